// ShellRun.dll, the installer's own NSIS plug-in: starts a program with the
// rights of the user of the desktop, not the elevated installer's. The
// documented way is the shell's: the desktop window's IShellDispatch2::
// ShellExecute runs in the shell's process (Explorer), with the token the
// user logged on with. Where no shell window answers (no Explorer running,
// another user elevated over the shoulder with a shell of their own), the
// program is not started at all rather than started elevated.
//
//   ShellRun::RunAsDesktopUser "<program>" "<folder>"
//
// pops the program and its working folder and pushes "ok", or the step that
// failed and its HRESULT.
#include <windows.h>
#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <wrl/client.h>

#include "packaging/NsisStack.h"
#include "win/ComScope.h"

#include <cwchar>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

// A BSTR owned for the length of a call.
class Bstr {
public:
    explicit Bstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

VARIANT textVariant(BSTR text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text;
    return v;
}

std::wstring failed(const wchar_t* step, HRESULT hr) {
    wchar_t code[16];
    swprintf(code, 16, L"%08lX", static_cast<unsigned long>(hr));
    return std::wstring(step) + L" failed (0x" + code + L")";
}

// The shell's dispatch object behind the desktop window's view: the desktop
// window, its browser, the active view's background, its Application.
std::wstring desktopShell(ComPtr<IShellDispatch2>& shell) {
    ComPtr<IShellWindows> windows;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&windows));
    if (FAILED(hr))
        return failed(L"finding the shell's windows", hr);
    VARIANT desktop;
    VariantInit(&desktop);
    V_VT(&desktop) = VT_I4;
    V_I4(&desktop) = CSIDL_DESKTOP;
    VARIANT empty;
    VariantInit(&empty);
    long window = 0;
    ComPtr<IDispatch> dispatch;
    hr = windows->FindWindowSW(&desktop, &empty, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &dispatch);
    if (hr != S_OK || !dispatch)  // S_FALSE: no desktop window
        return failed(L"finding the desktop window", hr == S_OK ? E_FAIL : hr);
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folderView;
    ComPtr<IDispatch> application;
    if (FAILED(hr = dispatch.As(&services)) ||
        FAILED(hr = services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(&browser))) ||
        FAILED(hr = browser->QueryActiveShellView(&view)) ||
        FAILED(hr = view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(&background))) ||
        FAILED(hr = background.As(&folderView)) || FAILED(hr = folderView->get_Application(&application)) ||
        FAILED(hr = application.As(&shell)))
        return failed(L"reaching the desktop's shell", hr);
    return {};
}

std::wstring runAsDesktopUser(const std::wstring& program, const std::wstring& folder) {
    win::ComScope com;
    if (!com.ok())
        return failed(L"starting COM", E_FAIL);
    ComPtr<IShellDispatch2> shell;
    std::wstring problem = desktopShell(shell);
    if (!problem.empty())
        return problem;
    Bstr file(program), arguments(L""), directory(folder), verb(L"open");
    VARIANT show;
    VariantInit(&show);
    V_VT(&show) = VT_I4;
    V_I4(&show) = SW_SHOWNORMAL;
    // S_FALSE: the shell could not start the program.
    HRESULT hr = shell->ShellExecute(file.get(), textVariant(arguments.get()), textVariant(directory.get()),
                                     textVariant(verb.get()), show);
    if (hr != S_OK)
        return failed(L"the shell's start of the program", hr == S_FALSE ? E_FAIL : hr);
    return L"ok";
}

}  // namespace

extern "C" __declspec(dllexport) void __cdecl RunAsDesktopUser(HWND, int stringSize, wchar_t*,
                                                              nsis::StackEntry** stack, void*) {
    std::wstring program = nsis::pop(stack);
    std::wstring folder = nsis::pop(stack);
    std::wstring result;
    try {
        result = program.empty() ? L"no program given" : runAsDesktopUser(program, folder);
    } catch (...) {
        result = L"out of memory";
    }
    nsis::push(stack, stringSize, result);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

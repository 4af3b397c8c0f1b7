#include "ui/Dpi.h"

#include "win/DllSearch.h"
#include "win/Scoped.h"

#include <commctrl.h>

#include <memory>

namespace dpi {

namespace {

// Calls newer than Windows 7 are looked up, never imported: an import the
// system lacks would stop the program from starting at all.
template <typename Fn>
Fn user32Function(const char* name) {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    return user ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user, name))) : nullptr;
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);                      // Windows 10 1607
using GetDpiForSystemFn = UINT(WINAPI*)();                          // Windows 10 1607
using GetWindowDpiAwarenessContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(HWND);
using AreDpiAwarenessContextsEqualFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);  // shcore, Windows 8.1
constexpr int kEffectiveDpi = 0;                                          // MDT_EFFECTIVE_DPI

// shcore.dll from the system folder only, loaded once, for Windows 8.1,
// where per-monitor awareness exists but GetDpiForWindow does not.
GetDpiForMonitorFn monitorDpiFunction() {
    static win::UniqueModule shcore;
    static GetDpiForMonitorFn function = [] {
        shcore.reset(win::loadSystemLibrary(L"shcore.dll"));
        return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                            reinterpret_cast<void*>(GetProcAddress(shcore.get(), "GetDpiForMonitor")))
                      : GetDpiForMonitorFn{};
    }();
    return function;
}

bool isPerMonitorAware(HWND window) {
    const auto context = user32Function<GetWindowDpiAwarenessContextFn>("GetWindowDpiAwarenessContext");
    const auto equal = user32Function<AreDpiAwarenessContextsEqualFn>("AreDpiAwarenessContextsEqual");
    // Before Windows 10 1607 the window cannot be asked. Only Windows 8.1 then
    // sends WM_DPICHANGED (our manifest makes us per-monitor there); on
    // Windows 7 and 8 the window's DPI is the system's, so following it is
    // following nothing.
    if (!context || !equal)
        return true;
    const DPI_AWARENESS_CONTEXT own = context(window);
    return equal(own, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) ||
           equal(own, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

struct FontTraits {
    using Type = HFONT;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type font) noexcept { DeleteObject(font); }
};
using UniqueFont = win::Scoped<FontTraits>;

// A dialog as the dialog manager laid it out, to be laid out at any other
// DPI from these figures (never from an earlier scaled layout, which would
// add up rounding).
struct DialogLayout {
    UINT dpi = kDefault;
    SIZE client = {};
    LOGFONTW font = {};
    std::vector<std::pair<HWND, RECT>> children;  // in client coordinates
    UniqueFont scaledFont;                        // the dialog's font at another DPI
};

constexpr UINT_PTR kSubclassId = 0x44504931;  // "DPI1"

// A combo box's height is that of its open list: the closed field alone
// would leave no room for the list.
RECT childRect(HWND dialog, HWND child) {
    RECT rect = {};
    GetWindowRect(child, &rect);
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    if (_wcsicmp(className, WC_COMBOBOXW) == 0) {
        RECT open = {};
        if (SendMessageW(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&open)))
            rect.bottom = rect.top + (open.bottom - open.top);
    }
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::unique_ptr<DialogLayout> captureLayout(HWND dialog) {
    auto layout = std::make_unique<DialogLayout>();
    layout->dpi = systemDpi();  // the dialog manager's scale for all but per-monitor v2
    RECT client = {};
    GetClientRect(dialog, &client);
    layout->client = {client.right, client.bottom};
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    if (!font || !GetObjectW(font, sizeof(layout->font), &layout->font))
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(layout->font), &layout->font);
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        layout->children.emplace_back(child, childRect(dialog, child));
    return layout;
}

// Lays the dialog out at `to` DPI, its top-left corner at `origin`.
void applyLayout(HWND dialog, DialogLayout& layout, UINT to, POINT origin) {
    LOGFONTW font = layout.font;
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(to), static_cast<int>(layout.dpi));
    UniqueFont scaled(CreateFontIndirectW(&font));

    // The frame as it is: a per-monitor v1 window keeps its caption and
    // borders at the system's scale, so only the client area grows.
    RECT window = {};
    RECT client = {};
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    const int frameWidth = (window.right - window.left) - client.right;
    const int frameHeight = (window.bottom - window.top) - client.bottom;
    SetWindowPos(dialog, nullptr, origin.x, origin.y,
                 MulDiv(layout.client.cx, static_cast<int>(to), static_cast<int>(layout.dpi)) + frameWidth,
                 MulDiv(layout.client.cy, static_cast<int>(to), static_cast<int>(layout.dpi)) + frameHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    HFONT childFont = scaled ? scaled.get() : reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    for (const auto& [child, rect] : layout.children) {
        if (!IsWindow(child))
            continue;
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(childFont), FALSE);
        const RECT at = scaleRect(rect, layout.dpi, to);
        SetWindowPos(child, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The controls now use the new font: the old one may go.
    if (scaled)
        layout.scaledFont = std::move(scaled);
    InvalidateRect(dialog, nullptr, TRUE);
}

LRESULT CALLBACK followDpiProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR data) {
    auto* layout = reinterpret_cast<DialogLayout*>(data);
    switch (message) {
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        RECT now = {};
        GetWindowRect(dialog, &now);
        const POINT origin = suggested ? POINT{suggested->left, suggested->top} : POINT{now.left, now.top};
        applyLayout(dialog, *layout, HIWORD(wParam), origin);
        return 0;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(dialog, followDpiProc, kSubclassId);
        delete layout;  // after the controls, which used its font, have gone
        break;
    }
    return DefSubclassProc(dialog, message, wParam, lParam);
}

}  // namespace

void completeAwareness() {
    if (IsProcessDPIAware())
        return;
    using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);  // Windows 10 1703
    if (const auto setContext = user32Function<SetContextFn>("SetProcessDpiAwarenessContext")) {
        if (setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
            setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))
            return;
        if (GetLastError() == ERROR_ACCESS_DENIED)
            return;  // set already, on purpose
    }
    SetProcessDPIAware();
}

UINT systemDpi() {
    if (const auto forSystem = user32Function<GetDpiForSystemFn>("GetDpiForSystem"))
        return forSystem();
    HDC screen = GetDC(nullptr);
    const int value = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    return value > 0 ? static_cast<UINT>(value) : kDefault;
}

UINT windowDpi(HWND window) {
    if (!window)
        return systemDpi();
    if (const auto forWindow = user32Function<GetDpiForWindowFn>("GetDpiForWindow")) {
        const UINT value = forWindow(window);
        return value ? value : systemDpi();
    }
    UINT x = 0;
    UINT y = 0;
    const GetDpiForMonitorFn forMonitor = monitorDpiFunction();
    if (forMonitor && SUCCEEDED(forMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kEffectiveDpi, &x, &y)) &&
        y > 0)
        return y;
    return systemDpi();
}

bool systemScalesDialogs(HWND window) {
    const auto context = user32Function<GetWindowDpiAwarenessContextFn>("GetWindowDpiAwarenessContext");
    const auto equal = user32Function<AreDpiAwarenessContextsEqualFn>("AreDpiAwarenessContextsEqual");
    return context && equal && equal(context(window), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

int scale(int value, UINT dpiValue) {
    return MulDiv(value, static_cast<int>(dpiValue), static_cast<int>(kDefault));
}

RECT scaleRect(const RECT& rect, UINT from, UINT to) {
    // Edges, not sizes, are scaled: neighbours that touch keep touching.
    auto edge = [&](LONG v) { return static_cast<LONG>(MulDiv(v, static_cast<int>(to), static_cast<int>(from))); };
    return {edge(rect.left), edge(rect.top), edge(rect.right), edge(rect.bottom)};
}

void followWindowDpi(HWND dialog) {
    if (!dialog || systemScalesDialogs(dialog) || !isPerMonitorAware(dialog))
        return;
    std::unique_ptr<DialogLayout> layout = captureLayout(dialog);
    DialogLayout& kept = *layout;
    if (!SetWindowSubclass(dialog, followDpiProc, kSubclassId, reinterpret_cast<DWORD_PTR>(layout.get())))
        return;
    layout.release();  // the subclass owns it now and frees it with the window
    const UINT shown = windowDpi(dialog);
    if (shown != kept.dpi) {
        RECT now = {};
        GetWindowRect(dialog, &now);
        applyLayout(dialog, kept, shown, {now.left, now.top});
    }
}

}  // namespace dpi

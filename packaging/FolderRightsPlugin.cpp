// FolderRights.dll, the installer's own NSIS plug-in: may the folder chosen
// hold the program? (FolderRights.h says what is judged.)
//
//   FolderRights::Check "<full path of the install folder>"
//
// pops the folder and pushes "ok", or what is wrong with which folder.
#include "packaging/FolderRights.h"
#include "packaging/NsisStack.h"

#include <string>

extern "C" __declspec(dllexport) void __cdecl Check(HWND, int stringSize, wchar_t*, nsis::StackEntry** stack,
                                                   void*) {
    const std::wstring folder = nsis::pop(stack);
    std::wstring result;
    try {
        result = folder.empty() ? L"no folder given" : folder_rights::problemOnTheWayTo(folder);
        if (result.empty())
            result = L"ok";
    } catch (...) {
        result = L"out of memory";
    }
    nsis::push(stack, stringSize, result);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

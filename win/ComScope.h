// COM on the calling thread for the length of a scope: the shell's dialogs
// and ShellExecuteEx ask for it.
#pragma once

#include <objbase.h>
#include <windows.h>

namespace win {

class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        // S_FALSE (already initialised on this thread) also needs its CoUninitialize.
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    // False when COM could not be initialised (e.g. the thread is multithreaded already).
    bool ok() const { return SUCCEEDED(result_); }

private:
    HRESULT result_;
};

}  // namespace win

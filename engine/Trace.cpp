#include "engine/Trace.h"

#include "win/Text.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace engine {

void trace(const char* format, ...) {
    char line[64];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    OutputDebugStringA(line);
}

void traceText(const char* text) { OutputDebugStringA(text); }

void traceFailure(const wchar_t* call) {
    // As 8-bit text with the error code: Wine 8 shows no OutputDebugStringW line.
    const DWORD error = GetLastError();
    OutputDebugStringA((win::toUtf8(call) + " failed: " + std::to_string(error) + "\n").c_str());
    SetLastError(error);
}

void traceStep(const char* name) { trace("step %s\n", name); }

}  // namespace engine

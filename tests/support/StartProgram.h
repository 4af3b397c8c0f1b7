// Starting a program of ours from a test.
#pragma once

#include <windows.h>

#include <string>

namespace support {

// CreateProcessW with the same arguments, tried once more when it fails.
// Under Wine the creation of a new process now and then fails before the
// program has run at all (the engine tries its scripts once more for the
// same reason); a test of the program must not fail on that. A first
// failure is told on standard error with its error code.
bool startProgram(const wchar_t* application, std::wstring commandLine, BOOL inheritHandles, DWORD flags,
                  const wchar_t* folder, STARTUPINFOW& startup, PROCESS_INFORMATION& info);

}  // namespace support

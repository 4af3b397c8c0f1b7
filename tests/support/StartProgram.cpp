/*
 * Wraps CreateProcessW in one retry, so that a passing failure to create the process does not fail
 * the test that starts the program.
 */
#include "tests/support/StartProgram.h"

#include <cstdio>
#include <vector>

namespace support {

bool startProgram(const wchar_t* application, std::wstring commandLine, BOOL inheritHandles, DWORD flags,
                  const wchar_t* folder, STARTUPINFOW& startup, PROCESS_INFORMATION& info) {
    // Two attempts at most. The second failure is reported on standard error without the retry
    // note, and the function then returns false.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // CreateProcessW may write into the command line: a fresh copy each time.
        std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
        line.push_back(L'\0');
        if (CreateProcessW(application, line.data(), nullptr, nullptr, inheritHandles, flags, nullptr, folder,
                           &startup, &info))
            return true;
        fprintf(stderr, "CreateProcessW failed (error %lu)%s\n", GetLastError(),
                attempt == 0 ? "; once more" : "");
    }
    return false;
}

}  // namespace support

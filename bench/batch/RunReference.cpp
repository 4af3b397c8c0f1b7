// batch_reference.exe: the batch benchmark's reference, each converter run on
// its own, one after the other, inside Wine like the window's runs. Reads one
// command line a line (UTF-8) from a file and writes "timed <ms> <exit code>"
// a line, then "end", into another:
//   batch_reference.exe <commands file> <facts file>
#include "tests/support/Text.h"
#include "win/Scoped.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The output is thrown away, as the converter's console is not part of the work.
DWORD runTimed(std::wstring commandLine, ULONGLONG& elapsed) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    win::UniqueFile sink(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = sink.get();
    startup.hStdOutput = sink.get();
    startup.hStdError = sink.get();
    PROCESS_INFORMATION info = {};
    const ULONGLONG begin = GetTickCount64();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
        return static_cast<DWORD>(-1);
    win::UniqueHandle thread(info.hThread);
    win::UniqueHandle process(info.hProcess);
    WaitForSingleObject(process.get(), INFINITE);
    elapsed = GetTickCount64() - begin;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fwprintf(stderr, L"usage: batch_reference <commands file> <facts file>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    FILE* facts = _wfopen(argv[2], L"wb");
    if (!in || !facts)
        return 2;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.empty())
            continue;
        ULONGLONG elapsed = 0;
        const DWORD code = runTimed(win::fromUtf8(line), elapsed);
        fprintf(facts, "timed %llu %lu\n", elapsed, static_cast<unsigned long>(code));
    }
    fputs("end\n", facts);
    fclose(facts);
    return 0;
}

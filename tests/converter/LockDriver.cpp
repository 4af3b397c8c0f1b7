// Test driver: holds an exclusive byte-range lock on the middle fifth of a
// file (40 % to 60 %) while a command runs, as a failing drive or a share
// that drops makes a source unreadable mid-file. The lock is taken before the
// command starts, on bytes that opening a long media file never reads (the
// probe reads its first seconds): the converter reads the header, converts,
// and meets the lock in its read loop, with no race between the processes.
// Prints "exit=<code>" and the command's output (standard output and error).
#include "win/Scoped.h"

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: converter_lock_driver file \"command line\"\n");
        return 2;
    }
    win::UniqueFile file(CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file.valid() || !GetFileSizeEx(file.get(), &size))
        return 3;
    const ULONGLONG from = static_cast<ULONGLONG>(size.QuadPart) * 2 / 5;
    const ULONGLONG length = static_cast<ULONGLONG>(size.QuadPart) / 5;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at))
        return 4;

    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win::UniqueHandle outRead, outWrite;
    if (!CreatePipe(outRead.receive(), outWrite.receive(), &sa, 0))
        return 5;
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = outWrite.get();
    si.hStdError = outWrite.get();
    PROCESS_INFORMATION pi{};
    std::wstring command = argv[2];
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
        return 6;
    win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    outWrite.reset();  // only the child holds it now: the reads end when it ends

    std::string output;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(outRead.get(), buf, sizeof buf, &got, nullptr) && got)
        output.append(buf, got);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    UnlockFileEx(file.get(), 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
    printf("exit=%lu\n", static_cast<unsigned long>(code));
    fwrite(output.data(), 1, output.size(), stdout);
    return 0;
}

// Test driver: serves a file as a source that drops mid-file, as a USB stick
// pulled out or a share that goes away. The file's first part (40 %) goes out
// through a named pipe that the command reads as its input; once the reader
// has taken all of it, the pipe is disconnected and the next read fails.
// Nothing races: the reader cannot pass the cut, whatever the machine's speed.
// (A byte-range lock would do the same on Windows; Wine does not make reads
// honour such locks.)
// usage: converter_dropping_source file pipe-name "command line"; the command
// names the pipe as \\.\pipe\<pipe-name>. Prints "exit=<code>" and the
// command's output (standard output and error).
#include "win/Scoped.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Connects the reader, writes the head of the file, waits until the reader has
// taken every byte of it, and cuts the pipe.
void serveHead(HANDLE pipe, const std::vector<char>& head) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
        return;
    size_t done = 0;
    while (done < head.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(head.size() - done, 65536));
        if (!WriteFile(pipe, head.data() + done, chunk, &written, nullptr))
            return;
        done += written;
    }
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: converter_dropping_source file pipe-name \"command line\"\n");
        return 2;
    }
    std::vector<char> head;
    {
        win::UniqueFile file(CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size{};
        if (!file.valid() || !GetFileSizeEx(file.get(), &size))
            return 3;
        head.resize(static_cast<size_t>(size.QuadPart * 2 / 5));
        DWORD got = 0;
        if (!ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &got, nullptr) ||
            got != head.size())
            return 3;
    }
    const std::wstring pipeName = std::wstring(L"\\\\.\\pipe\\") + argv[2];
    win::UniqueHandle pipe(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND,
                                            PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
    if (!pipe.valid())
        return 4;
    std::thread server(serveHead, pipe.get(), std::cref(head));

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
    std::wstring command = argv[3];
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        CancelIoEx(pipe.get(), nullptr);
        DisconnectNamedPipe(pipe.get());
        server.join();
        return 6;
    }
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
    server.join();
    printf("exit=%lu\n", static_cast<unsigned long>(code));
    fwrite(output.data(), 1, output.size(), stdout);
    return 0;
}

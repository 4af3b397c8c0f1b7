// Stands in for icacls.exe while the package test runs under Wine, whose
// icacls does nothing and whose files keep no ACLs: it appends its command
// line to the file that PACKAGE_TEST_ICACLS_LOG names, one line per call.
#include <windows.h>

int wmain() {
    wchar_t log[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"PACKAGE_TEST_ICACLS_LOG", log, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 0;
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    const wchar_t* line = GetCommandLineW();
    DWORD written = 0;
    WriteFile(file, line, lstrlenW(line) * sizeof(wchar_t), &written, nullptr);
    WriteFile(file, L"\n", sizeof(wchar_t), &written, nullptr);
    CloseHandle(file);
    return 0;
}

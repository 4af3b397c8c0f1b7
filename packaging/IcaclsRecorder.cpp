// Stands in for icacls.exe while the package test runs under Wine, whose
// icacls does nothing and whose files keep no ACLs: it appends its command
// line to the file that PACKAGE_TEST_ICACLS_LOG names, one line per call.
// To show what the installer does when icacls fails, or when someone changes
// the new folder before its rights are set, it answers PACKAGE_TEST_ICACLS_EXIT
// as its exit code, and creates the file PACKAGE_TEST_ICACLS_PLANT names.
#include <windows.h>

#include <cwchar>

namespace {

bool environment(const wchar_t* name, wchar_t (&value)[MAX_PATH]) {
    DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH;
}

}  // namespace

int wmain() {
    wchar_t log[MAX_PATH];
    if (!environment(L"PACKAGE_TEST_ICACLS_LOG", log))
        return 0;
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    const wchar_t* line = GetCommandLineW();
    DWORD written = 0;
    WriteFile(file, line, lstrlenW(line) * sizeof(wchar_t), &written, nullptr);
    WriteFile(file, L"\n", sizeof(wchar_t), &written, nullptr);
    CloseHandle(file);

    wchar_t plant[MAX_PATH];
    if (environment(L"PACKAGE_TEST_ICACLS_PLANT", plant))
        CloseHandle(CreateFileW(plant, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    wchar_t exitCode[MAX_PATH];
    return environment(L"PACKAGE_TEST_ICACLS_EXIT", exitCode) ? static_cast<int>(wcstol(exitCode, nullptr, 10)) : 0;
}

// The installer of this tree's target, used as a user or an administrator's
// script would: silent install, a start of the installed program, silent
// uninstall. Only the user's settings may stay behind.
#include <windows.h>
#include <aclapi.h>
#include <commctrl.h>
#include <sddl.h>
#include <tlhelp32.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "win/DllSearch.h"
#include "win/Scoped.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const wchar_t kUserKey[] = L"Software\\Brivane Media Converter\\package test";
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quandril";

std::wstring besideTestProgram(const std::wstring& relative) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + relative;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
        result = path;
    CoTaskMemFree(path);
    return result;
}

win::UniqueHandle start(const std::wstring& program, const std::wstring& arguments, const wchar_t* folder,
                        DWORD* pid = nullptr) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup,
                        &process))
        return win::UniqueHandle();
    win::UniqueHandle thread(process.hThread);
    if (pid)
        *pid = process.dwProcessId;
    return win::UniqueHandle(process.hProcess);
}

// Runs a program to its end; its exit code, or -1 when it could not start or did not end in time.
long runToEnd(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs) {
    win::UniqueHandle process = start(program, arguments, nullptr);
    if (!process)
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.get(), &code);
    else
        TerminateProcess(process.get(), 1);
    return static_cast<long>(code);
}

struct WindowSearch {
    DWORD pid;
    HWND found;
};

// A window a user would close: visible, top-level, owned by no other window,
// and not a tooltip.
BOOL CALLBACK findMainWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (pid == search->pid && IsWindowVisible(window) && !GetWindow(window, GW_OWNER) &&
        lstrcmpiW(className, TOOLTIPS_CLASSW) != 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Starts the installed program as the Start-menu shortcut would and closes
// each window it shows, as a user would, until it ends; it must end with 0.
// Empty when all went well, else what went wrong.
std::string startAndClose(const std::wstring& exe, const std::wstring& folder) {
    DWORD pid = 0;
    win::UniqueHandle process = start(exe, L"", folder.c_str(), &pid);
    if (!process)
        return "the installed program does not start, error " + std::to_string(GetLastError());
    // Start-up may wait up to 3 s for the update feed before its window appears.
    int windowsClosed = 0;
    HWND lastClosed = nullptr;
    for (int i = 0; i < 600 && WaitForSingleObject(process.get(), 100) == WAIT_TIMEOUT; ++i) {
        WindowSearch search = {pid, nullptr};
        EnumWindows(findMainWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found && search.found != lastClosed) {
            PostMessageW(search.found, WM_CLOSE, 0, 0);
            lastClosed = search.found;
            ++windowsClosed;
        }
    }
    std::string problem;
    if (WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        problem = "the program did not end; windows closed: " + std::to_string(windowsClosed);
    } else {
        DWORD code = 1;
        GetExitCodeProcess(process.get(), &code);
        if (code != 0)
            problem = "the program ended with exit code " + std::to_string(code);
    }
    std::printf("installed program: %d window(s) closed, %s\n", windowsClosed, problem.empty() ? "ended cleanly" : problem.c_str());
    return problem;
}

std::wstring shortcutTarget(const std::wstring& link) {
    IShellLinkW* shellLink = nullptr;
    std::wstring target;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shellLink))))
        return target;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
            SUCCEEDED(shellLink->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)))
            target = path;
        file->Release();
    }
    shellLink->Release();
    return target;
}

// The installer writes the registry view of its own target, which is this
// test's: the 32-bit view for the win32 installer on 64-bit Windows.
bool keyExists(HKEY root, const wchar_t* path) {
    win::UniqueKey key;
    return RegOpenKeyExW(root, path, 0, KEY_READ, key.receive()) == ERROR_SUCCESS;
}

std::wstring readString(HKEY root, const wchar_t* path, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    if (RegGetValueW(root, path, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

// The uninstaller copies itself away and returns at once; its copy does the
// work, and its last two steps remove these two keys.
void waitForUninstallerEnd() {
    for (int i = 0; i < 600 && (keyExists(HKEY_LOCAL_MACHINE, kUninstallKey) ||
                                keyExists(HKEY_LOCAL_MACHINE, L"Software\\Quandril"));
         ++i)
        Sleep(100);
}

// An installation that an interrupted earlier run left behind is removed the
// way a user would remove it, so that one bad run does not fail every later one.
void uninstallLeftover(const std::wstring& folder) {
    if (exists(folder + L"\\Uninstall.exe")) {
        runToEnd(folder + L"\\Uninstall.exe", L"/S", 60000);
        waitForUninstallerEnd();
    }
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Wine mirrors Start-menu shortcuts onto the host's desktop menus; a
        // test must not, so its prefix gets winemenubuilder turned off.
        if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
            win::UniqueKey overrides;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, overrides.receive(), nullptr) == ERROR_SUCCESS)
                RegSetValueExW(overrides.get(), L"winemenubuilder.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                               sizeof(wchar_t));
        }
        setup_ = besideTestProgram(L"..\\package\\" QUANDRIL_SETUP_NAME);
        withConverter_ = exists(besideTestProgram(L"..\\package\\stage\\Quandril\\core\\mirovex.exe"));
        win::UniqueKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kUserKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.receive(),
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key.get(), L"marker", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"keep"), 5 * sizeof(wchar_t));
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kUserKey);
        CoUninitialize();
    }

    std::wstring setup_;
    bool withConverter_ = false;
};

}  // namespace

TEST_F(PackageTest, InstallsStartsAndUninstallsLeavingOnlyTheUsersSettings) {
    ASSERT_TRUE(exists(setup_)) << "no installer was built";
    // The test has the installer's bitness, so this is the folder it installs
    // into: "Program Files (x86)" for the 32-bit one on 64-bit Windows.
    const std::wstring programFiles = knownFolder(FOLDERID_ProgramFiles);
    const std::wstring startMenu = knownFolder(FOLDERID_CommonPrograms) + L"\\Quandril";
    ASSERT_FALSE(programFiles.empty());
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    ASSERT_EQ(programFiles.find(L"(x86)") != std::wstring::npos, wow64 != FALSE) << programFiles;

    struct Case {
        const char* why;
        std::wstring arguments;
        std::wstring folder;
    } cases[] = {
        {"default folder", L"/S", programFiles + L"\\Quandril"},
        // /D= comes last and unquoted, spaces and all, as NSIS wants it.
        {"chosen folder", L"/S /D=C:\\Quandril test (1) \u00e4&%", L"C:\\Quandril test (1) \u00e4&%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        uninstallLeftover(c.folder);
        ASSERT_FALSE(exists(c.folder)) << "left over from an earlier run";
        ASSERT_EQ(runToEnd(setup_, c.arguments, 120000), 0);

        std::vector<std::wstring> files = {L"Quandril.exe",
                                           L"brivaneupdate.dll",
                                           L"Uninstall.exe",
                                           L"licences\\NOTICE.txt",
                                           L"licences\\COPYING.GPL-2.txt",
                                           L"licences\\COPYING.GPL-3.txt",
                                           L"licences\\MinGW-w64-runtime.txt"};
        if (withConverter_)
            files.push_back(L"core\\mirovex.exe");
        for (const std::wstring& file : files)
            EXPECT_TRUE(exists(c.folder + L"\\" + file)) << "missing: " << std::string(file.begin(), file.end());
        EXPECT_EQ(shortcutTarget(startMenu + L"\\Quandril.lnk"), c.folder + L"\\Quandril.exe");
        EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString"),
                  L"\"" + c.folder + L"\\Uninstall.exe\"");
        EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion"), QUANDRIL_VERSION_TEXT);

        std::string problem = startAndClose(c.folder + L"\\Quandril.exe", c.folder);
        EXPECT_EQ(problem, "");

        ASSERT_EQ(runToEnd(c.folder + L"\\Uninstall.exe", L"/S", 60000), 0);
        waitForUninstallerEnd();
        EXPECT_FALSE(exists(c.folder)) << "the install folder is still there";
        EXPECT_FALSE(exists(startMenu)) << "the Start-menu folder is still there";
        EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, L"Software\\Quandril"));
        EXPECT_EQ(readString(HKEY_CURRENT_USER, kUserKey, L"marker"), L"keep");
    }
}

TEST_F(PackageTest, UninstallerKeepsFilesTheUserPutInTheFolder) {
    ASSERT_TRUE(exists(setup_)) << "no installer was built";
    const std::wstring folder = L"C:\\Quandril keep test";
    uninstallLeftover(folder);
    DeleteFileW((folder + L"\\core\\my notes.txt").c_str());
    RemoveDirectoryW((folder + L"\\core").c_str());
    RemoveDirectoryW(folder.c_str());
    ASSERT_FALSE(exists(folder)) << "left over from an earlier run";
    ASSERT_EQ(runToEnd(setup_, L"/S /D=" + folder, 120000), 0);
    const std::wstring mine = folder + L"\\core\\my notes.txt";
    ASSERT_TRUE(win::UniqueFile(
        CreateFileW(mine.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));

    ASSERT_EQ(runToEnd(folder + L"\\Uninstall.exe", L"/S", 60000), 0);
    waitForUninstallerEnd();
    EXPECT_TRUE(exists(mine));
    EXPECT_FALSE(exists(folder + L"\\Quandril.exe"));
    EXPECT_FALSE(exists(folder + L"\\brivaneupdate.dll"));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    DeleteFileW(mine.c_str());
    RemoveDirectoryW((folder + L"\\core").c_str());
    RemoveDirectoryW(folder.c_str());
}

namespace {

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The folder's owner and DACL in SDDL form, inheritance flags included.
std::wstring securityOf(const std::wstring& folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return {};
    LPWSTR text = nullptr;
    std::wstring result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr))
        result = text;
    LocalFree(text);
    LocalFree(descriptor);
    return result;
}

// Removes the empty folders from `folder` up to `top`, as a test leaves them.
void removeFoldersUpTo(std::wstring folder, const std::wstring& top) {
    for (; folder.size() >= top.size(); folder = folder.substr(0, folder.find_last_of(L'\\')))
        RemoveDirectoryW(folder.c_str());
}

}  // namespace

// Every folder the installer creates outside Program Files has the rights
// Program Files has from the call that creates it: read right after the
// installer ends, before anything else changes them. In Program Files, and
// in a folder that was there before, the rights are inherited as they are.
// The uninstaller removes the folders the installer created, and no other.
// (Wine keeps no owner and maps rights onto the Unix mode: there a
// protected folder shows no entry for Everyone, an inheriting one shows
// Everyone's read and execute.)
TEST_F(PackageTest, CreatesEachNewFolderOutsideProgramFilesProtected) {
    ASSERT_TRUE(exists(setup_)) << "no installer was built";
    const std::wstring programFiles = knownFolder(FOLDERID_ProgramFiles);
    const std::wstring existing = L"C:\\Quandril acl existing";
    struct Case {
        const char* why;
        std::wstring asked;  // /D= as given
        std::wstring folder;  // where it goes
        std::wstring top;     // the top-most new folder
        bool protectedFolders;
    } cases[] = {
        {"a new folder of the user's choice", L"C:\\Quandril acl test \u00e4&%", L"C:\\Quandril acl test \u00e4&%",
         L"C:\\Quandril acl test \u00e4&%", true},
        {"new folders in a new folder", L"C:\\Quandril acl tools\\sub\\Quandril", L"C:\\Quandril acl tools\\sub\\Quandril",
         L"C:\\Quandril acl tools", true},
        {"out of Program Files through ..", programFiles + L"\\..\\Quandril acl dots\\Quandril",
         L"C:\\Quandril acl dots\\Quandril", L"C:\\Quandril acl dots", true},
        {"Program Files", programFiles + L"\\Quandril", programFiles + L"\\Quandril", programFiles + L"\\Quandril", false},
        {"a new folder in Program Files", programFiles + L"\\Quandril acl vendor\\Quandril",
         programFiles + L"\\Quandril acl vendor\\Quandril", programFiles + L"\\Quandril acl vendor", false},
        {"a folder that existed", existing, existing, existing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        uninstallLeftover(c.folder);
        removeFoldersUpTo(c.folder, c.top);
        if (c.folder == existing) {
            ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
        } else {
            ASSERT_FALSE(exists(c.top)) << "left over from an earlier run";
        }
        ASSERT_EQ(runToEnd(setup_, L"/S /D=" + c.asked, 120000), 0);
        EXPECT_TRUE(exists(c.folder + L"\\Quandril.exe"));
        EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation"), c.folder);
        for (std::wstring folder = c.folder; folder.size() >= c.top.size();
             folder = folder.substr(0, folder.find_last_of(L'\\'))) {
            const std::wstring rights = securityOf(folder);
            SCOPED_TRACE(std::string(rights.begin(), rights.end()));
            if (underWine()) {
                EXPECT_EQ(rights.find(L";;;WD)") == std::wstring::npos, c.protectedFolders);
            } else if (c.protectedFolders) {
                EXPECT_EQ(rights.substr(0, 7), L"O:BAD:P");
                EXPECT_NE(rights.find(L"(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"), std::wstring::npos);
            } else {
                EXPECT_EQ(rights.find(L"D:P"), std::wstring::npos) << "its inherited rights were replaced";
            }
        }
        ASSERT_EQ(runToEnd(c.folder + L"\\Uninstall.exe", L"/S", 60000), 0);
        waitForUninstallerEnd();
        EXPECT_EQ(exists(c.top), c.folder == existing) << "a folder the installer created stayed, or one it found went";
        removeFoldersUpTo(c.folder, c.top);
    }
    RemoveDirectoryW(existing.c_str());
}

namespace {

// The SID of the user this test runs as, in SDDL form.
std::wstring ownUser() {
    win::UniqueHandle token;
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    LPWSTR text = nullptr;
    std::wstring result;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()) &&
        GetTokenInformation(token.get(), TokenUser, &info, sizeof info, &size) &&
        ConvertSidToStringSidW(info.user.User.Sid, &text))
        result = text;
    LocalFree(text);
    return result;
}

bool setSecurity(const std::wstring& folder, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION;
    if (sddl.compare(0, 2, L"O:") == 0)
        parts |= OWNER_SECURITY_INFORMATION;
    const bool done = SetFileSecurityW(folder.c_str(), parts, descriptor) != 0;
    LocalFree(descriptor);
    return done;
}

}  // namespace

// A folder that exists is judged before anything goes into it: the install
// folder and every folder above it, in Program Files too. Where a user other
// than the machine's administrators owns one or could take it over, nothing
// is installed and the silent installer ends with 2; the folders stay as
// they were. (Wine keeps no owner of its own for a file: the owner cases
// show on Windows only, the rights cases everywhere.)
TEST_F(PackageTest, RefusesFoldersThatOtherUsersControl) {
    ASSERT_TRUE(exists(setup_)) << "no installer was built";
    const std::wstring programFiles = knownFolder(FOLDERID_ProgramFiles);
    const std::wstring user = ownUser();
    ASSERT_FALSE(user.empty());
    const std::wstring ownedByUser = L"O:" + user + L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + L")";
    const std::wstring everyoneMayChange = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)";
    struct Case {
        const char* why;
        std::wstring judged;  // the folder that exists, with the rights below
        std::wstring folder;  // /D=
        std::wstring sddl;
        bool windowsOnly;
    } cases[] = {
        {"the install folder owned by a user", L"C:\\Quandril owned", L"C:\\Quandril owned", ownedByUser, true},
        {"a folder above it owned by a user", L"C:\\Quandril owned parent", L"C:\\Quandril owned parent\\Quandril",
         ownedByUser, true},
        {"the install folder everyone may change", L"C:\\Quandril open", L"C:\\Quandril open", everyoneMayChange,
         false},
        {"a folder above it everyone may change", L"C:\\Quandril open parent", L"C:\\Quandril open parent\\Quandril",
         everyoneMayChange, false},
        {"a folder in Program Files everyone may change", programFiles + L"\\Quandril open vendor",
         programFiles + L"\\Quandril open vendor\\Quandril", everyoneMayChange, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.windowsOnly && underWine()) {
            std::printf("%s: shown on Windows only\n", c.why);
            continue;
        }
        uninstallLeftover(c.folder);
        RemoveDirectoryW(c.folder.c_str());
        RemoveDirectoryW(c.judged.c_str());
        ASSERT_FALSE(exists(c.judged)) << "left over from an earlier run";
        ASSERT_TRUE(CreateDirectoryW(c.judged.c_str(), nullptr));
        ASSERT_TRUE(setSecurity(c.judged, c.sddl));
        const std::wstring before = securityOf(c.judged);

        EXPECT_EQ(runToEnd(setup_, L"/S /D=" + c.folder, 120000), 2) << "not the exit code of a refusal";
        EXPECT_FALSE(exists(c.folder + L"\\Quandril.exe"));
        EXPECT_FALSE(exists(c.folder + L"\\Uninstall.exe"));
        EXPECT_EQ(exists(c.folder), c.folder == c.judged) << "a folder was created in a refused one";
        EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        EXPECT_EQ(securityOf(c.judged), before) << "the refused folder's rights were changed";

        setSecurity(c.judged, L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
        RemoveDirectoryW(c.folder.c_str());
        RemoveDirectoryW(c.judged.c_str());
    }
}

namespace {

// The machine a program file is built for: IMAGE_FILE_MACHINE_I386 (PE32) or _AMD64 (PE32+).
WORD machineOf(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (in.gcount() < 0x40 || head[0] != 'M' || head[1] != 'Z')
        return 0;
    DWORD pe = 0;
    memcpy(&pe, head.data() + 0x3C, sizeof pe);
    if (pe + 6 > static_cast<DWORD>(in.gcount()) || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    WORD machine = 0;
    memcpy(&machine, head.data() + pe + 4, sizeof machine);
    return machine;
}

bool nativeAmd64() {
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

}  // namespace

// The program is of the installer's target; the converter is 64-bit on
// 64-bit Windows, also when an update runs over an installation whose
// converter is not, and 32-bit elsewhere. The uninstaller removes it.
TEST_F(PackageTest, InstallsTheConverterThatSuitsThisWindows) {
    ASSERT_TRUE(exists(setup_)) << "no installer was built";
    if (!withConverter_)
        GTEST_SKIP() << "the package was built without the converter";
    const bool win32 = sizeof(void*) == 4;
    const WORD program = win32 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
    const WORD converter = nativeAmd64() ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    std::printf("Windows is %s: the converter must be %s\n", nativeAmd64() ? "64-bit" : "32-bit",
                converter == IMAGE_FILE_MACHINE_AMD64 ? "PE32+" : "PE32");
    const std::wstring folder = L"C:\\Quandril converter test";
    uninstallLeftover(folder);
    ASSERT_FALSE(exists(folder)) << "left over from an earlier run";
    ASSERT_EQ(runToEnd(setup_, L"/S /D=" + folder, 120000), 0);
    EXPECT_EQ(machineOf(folder + L"\\Quandril.exe"), program);
    EXPECT_EQ(machineOf(folder + L"\\core\\mirovex.exe"), converter);

    // An update over an installation whose converter is of the other kind.
    // In the win32 tree this test program is a 32-bit one.
    const std::wstring other = converter == IMAGE_FILE_MACHINE_AMD64 ? besideTestProgram(L"package_test.exe") : L"";
    if (win32 && !other.empty()) {
        ASSERT_TRUE(CopyFileW(other.c_str(), (folder + L"\\core\\mirovex.exe").c_str(), FALSE));
        ASSERT_EQ(machineOf(folder + L"\\core\\mirovex.exe"), IMAGE_FILE_MACHINE_I386);
        ASSERT_EQ(runToEnd(setup_, L"/S /D=" + folder, 120000), 0);
        EXPECT_EQ(machineOf(folder + L"\\core\\mirovex.exe"), converter) << "after an update";
    }
    ASSERT_EQ(runToEnd(folder + L"\\Uninstall.exe", L"/S", 60000), 0);
    waitForUninstallerEnd();
    EXPECT_FALSE(exists(folder + L"\\core\\mirovex.exe"));
    EXPECT_FALSE(exists(folder));
}

namespace {

struct ProcessEntry {
    DWORD parent = 0;
    std::wstring exe;
};

ProcessEntry processEntry(DWORD pid) {
    ProcessEntry entry;
    win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W process = {};
    process.dwSize = sizeof process;
    if (snapshot.get() == INVALID_HANDLE_VALUE || !Process32FirstW(snapshot.get(), &process))
        return entry;
    do {
        if (process.th32ProcessID == pid) {
            entry.parent = process.th32ParentProcessID;
            entry.exe = process.szExeFile;
        }
    } while (Process32NextW(snapshot.get(), &process));
    return entry;
}

struct ChildWindowSearch {
    HWND found;
};

// The installer's wizard: the visible top-level dialog of its process.
HWND wizardOf(DWORD pid) {
    WindowSearch search = {pid, nullptr};
    EnumWindows(findMainWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring processImage(DWORD pid) {
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!process || !QueryFullProcessImageNameW(process.get(), 0, path, &size))
        return {};
    return std::wstring(path, size);
}

// The main window of a program started from `exe`: other tests may run
// Quandril at the same time, from elsewhere.
struct ProgramSearch {
    std::wstring exe;
    HWND found;
};

const wchar_t kTitle[] = L"Quandril " QUANDRIL_TITLE_VERSION;

BOOL CALLBACK findProgramWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<ProgramSearch*>(param);
    wchar_t text[128] = {};
    GetWindowTextW(window, text, 128);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (IsWindowVisible(window) && wcsncmp(text, kTitle, std::size(kTitle) - 1) == 0 &&
        lstrcmpiW(processImage(pid).c_str(), search->exe.c_str()) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

namespace {

struct ChildSearch {
    const wchar_t* text;  // a part of the window's text
    HWND found;
};

BOOL CALLBACK findChildWithText(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<ChildSearch*>(param);
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    if (IsWindowVisible(window) && wcsstr(text, search->text)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND childWithText(HWND parent, const wchar_t* text) {
    ChildSearch search = {text, nullptr};
    if (parent)
        EnumChildWindows(parent, findChildWithText, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The text of `window` without its access-key marks.
std::wstring plainText(HWND window) {
    wchar_t text[64] = {};
    GetWindowTextW(window, text, 64);
    std::wstring plain;
    for (const wchar_t* c = text; *c; ++c)
        if (*c != L'&')
            plain += *c;
    return plain;
}

// The wizard's default button where it leads on towards the finish page:
// the welcome page's Next, the licence's I Agree, the folder page's Install;
// the files page moves on by itself. Null on any other page, or while the
// button is not enabled. Next is pressed only under the welcome page's title:
// as the files page hands over to the finish page, the wizard enables the
// button under a page's usual text before the finish page names it Finish,
// and a click sent then is taken as soon as that page shows, before the test
// has looked at it.
HWND buttonTowardsFinish(HWND wizard) {
    HWND button = wizard ? GetDlgItem(wizard, IDOK) : nullptr;
    if (!button || !IsWindowEnabled(button) || !IsWindowVisible(button))
        return nullptr;
    const std::wstring text = plainText(button);
    if (text == L"I Agree" || text == L"Install")
        return button;
    if (text == L"Next >" && childWithText(wizard, L"Welcome to Quandril"))
        return button;
    return nullptr;
}

// The installer's wizard for `folder`, once what an earlier run left there is
// gone; empty when it is not, or the installer does not start.
win::UniqueHandle startWizard(const std::wstring& setup, const std::wstring& folder, DWORD* pid) {
    uninstallLeftover(folder);
    if (exists(folder))
        return win::UniqueHandle();
    return start(setup, L"/D=" + folder, nullptr, pid);
}

}  // namespace

// Through the wizard, as a user installs: the finish page's "Start Quandril"
// hands the program to the desktop's shell, which starts it with the user's
// own rights: neither the elevated installer nor a program it started
// (explorer.exe run by the installer runs elevated too) is its parent.
TEST_F(PackageTest, FinishPageStartsTheProgramThroughTheShell) {
    ASSERT_TRUE(exists(setup_)) << "no installer was built";
    const std::wstring folder = L"C:\\Quandril run test";
    DWORD setupPid = 0;
    win::UniqueHandle setup = startWizard(setup_, folder, &setupPid);
    ASSERT_TRUE(setup) << "left over from an earlier run, or the installer does not start";
    // Next, I Agree, Install, Next, Finish: the default button each time,
    // pressed once it is enabled; the run box on the finish page is ticked.
    HWND program = nullptr;
    HWND notStarted = nullptr;
    int clicks = 0;
    for (int i = 0; i < 1200 && !program && !notStarted; ++i) {
        Sleep(100);
        ProgramSearch search = {folder + L"\\Quandril.exe", nullptr};
        EnumWindows(findProgramWindow, reinterpret_cast<LPARAM>(&search));
        program = search.found;
        HWND wizard = WaitForSingleObject(setup.get(), 0) == WAIT_TIMEOUT ? wizardOf(setupPid) : nullptr;
        notStarted = childWithText(wizard, L"could not be started with your own rights");
        HWND next = wizard ? GetDlgItem(wizard, IDOK) : nullptr;
        if (!notStarted && next && IsWindowEnabled(next) && IsWindowVisible(next) && i % 5 == 0) {
            PostMessageW(next, BM_CLICK, 0, 0);
            ++clicks;
        }
    }
    if (notStarted && underWine()) {
        // Wine 8's desktop loses its registration of the shell windows now
        // and then: the start through the shell is shown on Windows only.
        // Here the page must have said so and nothing may have started.
        std::printf("Wine's shell did not answer: the finish page said so and started nothing\n");
        PostMessageW(GetDlgItem(wizardOf(setupPid), IDOK), BM_CLICK, 0, 0);
        EXPECT_EQ(WaitForSingleObject(setup.get(), 30000), WAIT_OBJECT_0) << "the installer did not end after Finish";
        ProgramSearch search = {folder + L"\\Quandril.exe", nullptr};
        EnumWindows(findProgramWindow, reinterpret_cast<LPARAM>(&search));
        EXPECT_EQ(search.found, nullptr) << "the program was started after all";
        ASSERT_EQ(runToEnd(folder + L"\\Uninstall.exe", L"/S", 60000), 0);
        waitForUninstallerEnd();
        return;
    }
    ASSERT_NE(program, nullptr) << "the finish page did not start the program (" << clicks << " clicks)";
    DWORD programPid = 0;
    GetWindowThreadProcessId(program, &programPid);
    ProcessEntry entry = processEntry(programPid);
    EXPECT_NE(entry.parent, setupPid) << "started by the elevated installer itself";
    ProcessEntry parent = processEntry(entry.parent);
    EXPECT_FALSE(parent.exe.empty()) << "its parent is gone: started by a program that ended";
    EXPECT_EQ(lstrcmpiW(parent.exe.c_str(), L"explorer.exe"), 0) << "started by another program than the shell";
    EXPECT_NE(parent.parent, setupPid) << "started by a program that the elevated installer started";
    if (!underWine()) {  // Wine gives every process the same full token
        win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, programPid));
        HANDLE token = nullptr;
        TOKEN_ELEVATION elevation = {};
        DWORD size = 0;
        if (process && OpenProcessToken(process.get(), TOKEN_QUERY, &token)) {
            GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
            CloseHandle(token);
            EXPECT_EQ(elevation.TokenIsElevated, 0u) << "the program runs elevated";
        }
    }
    PostMessageW(program, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(setup.get(), 30000) != WAIT_OBJECT_0) {
        TerminateProcess(setup.get(), 1);
        ADD_FAILURE() << "the installer did not end after Finish";
    }
    for (int i = 0; i < 100 && IsWindow(program); ++i)
        Sleep(100);
    ASSERT_EQ(runToEnd(folder + L"\\Uninstall.exe", L"/S", 60000), 0);
    waitForUninstallerEnd();
    EXPECT_FALSE(exists(folder));
}

// Where the shell cannot start the program, nothing starts it, least of all
// the installer: the finish page says so, and Finish then closes Setup.
// (Under Wine the shell's ShellExecute reports a program it cannot start;
// the test takes the program away just before Finish is pressed.)
TEST_F(PackageTest, FinishPageSaysSoWhenTheShellCannotStartTheProgram) {
    ASSERT_TRUE(exists(setup_)) << "no installer was built";
    const std::wstring folder = L"C:\\Quandril no run test";
    const std::wstring exe = folder + L"\\Quandril.exe";
    DWORD setupPid = 0;
    win::UniqueHandle setup = startWizard(setup_, folder, &setupPid);
    ASSERT_TRUE(setup) << "left over from an earlier run, or the installer does not start";
    // Next, I Agree, Install, until the finish page with its run box shows.
    // Each click is sent, not posted, so that none is still queued when the
    // finish page shows, and none goes to any other page: the finish page
    // would take it before the program is moved away.
    HWND runBox = nullptr;
    for (int i = 0; i < 1200 && !runBox && WaitForSingleObject(setup.get(), 100) == WAIT_TIMEOUT; ++i) {
        HWND wizard = wizardOf(setupPid);
        runBox = childWithText(wizard, L"Start Quandril");
        HWND next = runBox ? nullptr : buttonTowardsFinish(wizard);
        if (next && i % 5 == 0)
            SendMessageTimeoutW(next, BM_CLICK, 0, 0, SMTO_NORMAL, 30000, nullptr);
    }
    DWORD setupEnd = STILL_ACTIVE;
    GetExitCodeProcess(setup.get(), &setupEnd);
    ASSERT_NE(runBox, nullptr) << "no finish page; the installer "
                               << (setupEnd == STILL_ACTIVE ? "still runs" : "ended with " + std::to_string(setupEnd));
    EXPECT_EQ(SendMessageW(runBox, BM_GETCHECK, 0, 0), BST_CHECKED);
    ASSERT_TRUE(MoveFileW(exe.c_str(), (exe + L".away").c_str()));
    HWND wizard = wizardOf(setupPid);
    PostMessageW(GetDlgItem(wizard, IDOK), BM_CLICK, 0, 0);
    HWND message = nullptr;
    for (int i = 0; i < 300 && !message && WaitForSingleObject(setup.get(), 100) == WAIT_TIMEOUT; ++i)
        message = childWithText(wizard, L"could not be started with your own rights");
    EXPECT_NE(message, nullptr) << "the page does not say that the program was not started";
    EXPECT_EQ(SendMessageW(runBox, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_FALSE(IsWindowEnabled(runBox));
    ASSERT_TRUE(MoveFileW((exe + L".away").c_str(), exe.c_str()));
    PostMessageW(GetDlgItem(wizard, IDOK), BM_CLICK, 0, 0);
    if (WaitForSingleObject(setup.get(), 30000) != WAIT_OBJECT_0) {
        TerminateProcess(setup.get(), 1);
        ADD_FAILURE() << "the installer did not end after Finish";
    }
    ProgramSearch search = {exe, nullptr};
    EnumWindows(findProgramWindow, reinterpret_cast<LPARAM>(&search));
    EXPECT_EQ(search.found, nullptr) << "the program was started after all";
    if (search.found)
        PostMessageW(search.found, WM_CLOSE, 0, 0);
    ASSERT_EQ(runToEnd(folder + L"\\Uninstall.exe", L"/S", 60000), 0);
    waitForUninstallerEnd();
    EXPECT_FALSE(exists(folder));
}

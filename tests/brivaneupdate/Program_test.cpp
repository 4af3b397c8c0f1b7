// The real Quandril.exe, copied into a folder of its own as the portable
// package lays it out, with a build of the module beside it: what a user sees
// at start-up when an update is offered, and which libraries it loads.
#include "UpdateTesting.h"
#include "app/UpdateFlavour.h"
#include "brivaneupdate/Updater.h"
#include "tests/ui/DialogDriver.h"
#include "win/ModulePath.h"
#include "win/Scoped.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <memory>
#include <vector>

using namespace brivaneup_test;

namespace {

const wchar_t kProgramKey[] = L"Software\\Brivane Media Converter\\update";  // the program's own; out_dir is left alone
// The flavour of an installation of this build's target: the program's own
// update record names the folder of each copy these tests start.
#ifdef _WIN64
const wchar_t kProgramId[] = L"Quandrix-win64";
const char kProgramProduct[] = "Quandrix-win64";
#else
const wchar_t kProgramId[] = L"Quandrix";
const char kProgramProduct[] = "Quandrix";
#endif

// The installer's record in HKEY_LOCAL_MACHINE (app/UpdateFlavour.h) names
// `folder` while this lives; the record of before comes back afterwards.
class InstallRecord {
public:
    explicit InstallRecord(const std::wstring& folder) {
        DWORD size = sizeof saved_;
        had_ = RegGetValueW(HKEY_LOCAL_MACHINE, kInstallRecordKey, kInstallRecordValue, RRF_RT_REG_SZ, nullptr, saved_,
                            &size) == ERROR_SUCCESS;
        set(folder.c_str());
    }
    ~InstallRecord() {
        if (had_)
            set(saved_);
        else
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kInstallRecordKey, kInstallRecordValue);
    }
    InstallRecord(const InstallRecord&) = delete;
    InstallRecord& operator=(const InstallRecord&) = delete;

private:
    static void set(const wchar_t* folder) {
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, kInstallRecordKey, kInstallRecordValue, REG_SZ, folder,
                        static_cast<DWORD>((wcslen(folder) + 1) * sizeof(wchar_t)));
    }
    wchar_t saved_[MAX_PATH + 1] = {};
    bool had_ = false;
};

enum class Module { test, shipped };

struct WindowSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK findVisibleWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && IsWindowVisible(window))
        search->found = window;
    return search->found == nullptr;
}

class Program {
public:
    // Installed: the installer's record names the copy's folder; else a portable copy.
    explicit Program(Module module, bool installed = true) {
        static int serial = 0;
        wchar_t temp[MAX_PATH + 1];
        folder_ = std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)) + L"Quandril program test " +
                  std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
        CreateDirectoryW(folder_.c_str(), nullptr);
        const std::wstring dist = besideTestProgram(L"..\\dist\\");
        if (installed)
            record_ = std::make_unique<InstallRecord>(folder_);
        copied_ = CopyFileW((dist + L"Quandril.exe").c_str(), file(L"Quandril.exe").c_str(), FALSE) &&
                  CopyFileW(module == Module::test ? besideTestProgram(L"brivaneupdate.dll").c_str()
                                                   : (dist + L"brivaneupdate.dll").c_str(),
                            file(L"brivaneupdate.dll").c_str(), FALSE);
    }
    ~Program() {
        end();
        for (const std::wstring& name : filesIn(folder_))
            DeleteFileW(file(name).c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool ready() const { return copied_; }
    DWORD pid() const { return pid_; }
    std::wstring file(const std::wstring& name) const { return folder_ + L'\\' + name; }

    bool startExe(const std::wstring& exe) {
        end();
        std::wstring commandLine = L"\"" + file(exe) + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(file(exe).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            folder_.c_str(), &startup, &info))
            return false;
        process_.reset(info.hProcess);
        CloseHandle(info.hThread);
        pid_ = info.dwProcessId;
        return true;
    }
    bool start() { return startExe(L"Quandril.exe"); }

    // The program's first visible window; null when it ended without one.
    HWND waitForWindow() {
        WindowSearch search = {pid_, nullptr};
        for (int i = 0; i < 600 && !search.found; ++i) {
            EnumWindows(findVisibleWindow, reinterpret_cast<LPARAM>(&search));
            if (!search.found && WaitForSingleObject(process_.get(), 50) == WAIT_OBJECT_0)
                break;
        }
        return search.found;
    }
    // The exit code once the program has ended; -1 when it does not end.
    long waitForExit() {
        if (WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        return static_cast<long>(code);
    }
    // Closes the main window as a user would and waits for the end.
    long close(HWND window) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return waitForExit();
    }

private:
    void end() {
        if (process_ && WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_.get(), 1);
            WaitForSingleObject(process_.get(), 5000);
        }
        process_.reset();
    }

    std::wstring folder_;
    std::unique_ptr<InstallRecord> record_;
    bool copied_ = false;
    win::UniqueHandle process_;
    DWORD pid_ = 0;
};

std::string readMarker(const std::wstring& marker) {
    std::string ran;
    for (int i = 0; i < 200 && ran.empty(); ++i) {
        ran = readFile(marker);
        if (ran.empty())
            Sleep(50);
    }
    return ran;
}

// Wine prefers its own copy of a system library to one beside the program;
// for these programs it looks beside the program first, as Windows does.
// (Ignored by Windows. Other programs of the prefix are not affected.)
class NativeFirst {
public:
    NativeFirst(std::initializer_list<const wchar_t*> programs, std::initializer_list<const wchar_t*> libraries) {
        for (const wchar_t* program : programs) {
            std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + program;
            keys_.push_back(key);
            for (const wchar_t* library : libraries)
                RegSetKeyValueW(HKEY_CURRENT_USER, (key + L"\\DllOverrides").c_str(), library, REG_SZ,
                                L"native,builtin", sizeof L"native,builtin");
        }
    }
    ~NativeFirst() {
        for (const std::wstring& key : keys_)
            RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    }
    NativeFirst(const NativeFirst&) = delete;
    NativeFirst& operator=(const NativeFirst&) = delete;

private:
    std::vector<std::wstring> keys_;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (GetFileAttributesW(besideTestProgram(L"..\\dist\\Quandril.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "Quandril.exe is not built";
        RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
        removeDownloadFolder(kProgramId);
        installer_ = readFile(besideTestProgram(L"brivaneup_fake_installer.exe"));
        ASSERT_GT(installer_.size(), 1000u);
        server_.set("/setup.exe", Reply{200, installer_});
        server_.set("/feed", Reply{200, signFeed(feedBody(server_, "1.0.0.2", "/setup.exe", sha256Of(installer_), kProgramProduct))});
        marker_ = downloadFolder(kProgramId) + L" marker.txt";
        DeleteFileW(marker_.c_str());
        SetEnvironmentVariableW(L"QUANDRIL_UPDATE_FEED", server_.url("/feed").c_str());
        SetEnvironmentVariableW(L"BRIVANEUP_TEST_MARKER", marker_.c_str());
        // A busy machine must not turn a quick download into a background
        // one; the test of the bound itself takes this away.
        SetEnvironmentVariableW(L"QUANDRIL_UPDATE_WAIT_MS", L"60000");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"QUANDRIL_UPDATE_WAIT_MS", nullptr);
        SetEnvironmentVariableW(L"QUANDRIL_UPDATE_FEED", nullptr);
        SetEnvironmentVariableW(L"BRIVANEUP_TEST_MARKER", nullptr);
        Sleep(200);  // a fake installer that was started has ended by now; its file can go
        DeleteFileW(marker_.c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
        removeDownloadFolder(kProgramId);
    }

    LoopbackServer server_;
    std::string installer_;
    std::wstring marker_;
};

}  // namespace

// Offered a newer version, the program downloads it, starts it and ends
// without showing a window.
TEST_F(ProgramTest, HandsOverToANewerVersionWithoutAWindow) {
    Program program(Module::test);
    ASSERT_TRUE(program.ready());
    ASSERT_TRUE(program.start());
    EXPECT_EQ(program.waitForWindow(), nullptr) << "a window was shown";
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_FALSE(readMarker(marker_).empty()) << "the installer did not run";
    EXPECT_EQ(server_.hits("/feed"), 1);
    EXPECT_EQ(server_.hits("/setup.exe"), 1);
}

// A slow installer never holds the window back: it opens while the download
// is still under way, the download finishes behind it, and the next start
// installs without downloading again.
TEST_F(ProgramTest, OpensItsWindowWhileTheInstallerDownloads) {
    SetEnvironmentVariableW(L"QUANDRIL_UPDATE_WAIT_MS", nullptr);  // the shipped bound
    win::UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    server_.set("/setup.exe", Reply{200, installer_, false, false, "", gate.get()});
    // The feed from an earlier start, so that no feed fetch races the bound.
    placeKeptFeed(kProgramId, "1.0.0.2", signFeed(feedBody(server_, "1.0.0.2", "/setup.exe", sha256Of(installer_), kProgramProduct)));
    brivaneup::writeLastCheck(L"Brivane Media Converter", brivaneup::secondsSince1970());
    Program program(Module::test);
    ASSERT_TRUE(program.ready());
    ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(program.start());
    HWND window = program.waitForWindow();
    ULONGLONG shownAfter = GetTickCount64() - start;
    // The gate holds the download until the window is up, so a window at all
    // shows that start-up stopped waiting; how soon is the benchmark's to say
    // (a shared machine's load alone made it 14 s here).
    ASSERT_NE(window, nullptr) << "no window while the installer was still downloading";
    std::cout << "window shown " << shownAfter << " ms after the start, the installer half downloaded\n";

    SetEvent(gate.get());
    const std::wstring installer = downloadSubfolder(kProgramId) + L"\\" + kProgramId + L"-1.0.0.2-setup.exe";
    for (int i = 0; i < 1200 && GetFileAttributesW(installer.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(50);
    EXPECT_NE(GetFileAttributesW(installer.c_str()), INVALID_FILE_ATTRIBUTES) << "the download did not finish";
    EXPECT_EQ(program.close(window), 0);
    EXPECT_TRUE(readFile(marker_).empty()) << "an installer ran during the first start";

    ASSERT_TRUE(program.start());
    EXPECT_EQ(program.waitForWindow(), nullptr) << "a window was shown";
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_FALSE(readMarker(marker_).empty()) << "the installer did not run";
    EXPECT_EQ(server_.hits("/setup.exe"), 1);
    EXPECT_EQ(server_.hits("/feed"), 0);
}

// A portable copy never runs an installer: offered a newer version, it tells
// the user which one and where to get it, and opens its window as usual.
TEST_F(ProgramTest, APortableCopyTellsOfANewerVersionAndOpens) {
    const std::string page = "http://127.0.0.1:" + std::to_string(server_.port()) + "/download/";
    server_.set("/feed", Reply{200, signFeed("version=1.0.0.2\nurl=" + page + "\nproduct=Quandrix-portable\nissued=" +
                                             utcTimeFromNow(0) + "\nexpires=" + utcTimeFromNow(86400) + "\n")});
    Program program(Module::test, false);
    ASSERT_TRUE(program.ready());
    ASSERT_TRUE(program.start());
    driver::setTargetProcess(program.pid());
    const std::wstring told = driver::answerMessageBox(IDNO);
    driver::setTargetProcess(0);
    EXPECT_NE(told.find(L"1.0.0.2"), std::wstring::npos) << "no box naming the new version";
    HWND window = program.waitForWindow();
    ASSERT_NE(window, nullptr) << "the portable copy did not open";
    EXPECT_EQ(program.close(window), 0);
    EXPECT_TRUE(readFile(marker_).empty()) << "an installer ran";
    EXPECT_EQ(server_.hits("/setup.exe"), 0);
    EXPECT_EQ(GetFileAttributesW(downloadFolder(L"Quandrix-portable").c_str()), INVALID_FILE_ATTRIBUTES);
}

// An install that was cancelled or failed hands over once; the next start
// opens the window as usual.
TEST_F(ProgramTest, OpensNormallyAfterAnInstallThatDidNotTake) {
    struct Case {
        const char* why;
        std::string installer;
    } cases[] = {
        {"the installer ran and the version stayed", installer_},
        {"the shell could not start the file", std::string(4096, 'x')},
    };
    for (const Case& c : cases) {
        RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
        removeDownloadFolder(kProgramId);
        server_.set("/setup.exe", Reply{200, c.installer});
        server_.set("/feed", Reply{200, signFeed(feedBody(server_, "1.0.0.2", "/setup.exe", sha256Of(c.installer), kProgramProduct))});
        Program program(Module::test);
        ASSERT_TRUE(program.ready());
        ASSERT_TRUE(program.start());
        EXPECT_EQ(program.waitForWindow(), nullptr) << c.why;
        EXPECT_EQ(program.waitForExit(), 0) << c.why;

        RegDeleteKeyValueW(HKEY_CURRENT_USER, kProgramKey, L"last_check");  // a check is due again
        ASSERT_TRUE(program.start());
        HWND window = program.waitForWindow();
        ASSERT_NE(window, nullptr) << c.why << ": the program did not open";
        EXPECT_EQ(program.close(window), 0) << c.why;
        Sleep(200);
    }
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// System libraries planted beside the program are never loaded for the
// module (delay-loaded from the system folder) nor for the program's GDI+.
// The shipped module, besides, takes no feed address from the environment.
TEST_F(ProgramTest, NeverLoadsSystemLibrariesPlantedBesideIt) {
    server_.set("/feed", Reply{200, signFeed(feedBody(server_, "1.0.0.0", "/setup.exe", sha256Of(installer_), kProgramProduct))});
    NativeFirst nativeFirst({L"Quandril.exe", L"brivaneup_planted_probe.exe", L"brivaneup_update_host.exe"},
                            {L"version", L"winhttp", L"bcrypt", L"gdiplus"});
    // Under Wine, two loads happen that Windows does not make: Wine's user32
    // imports version.dll, and Wine's winhttp delay-loads crypt32, which
    // imports bcrypt.dll; Wine looks for both beside the program first
    // (measured with WINEDEBUG=+module). Where Wine itself loads a library,
    // it is checked on Windows only.
    const bool wine = underWine();
    const std::vector<std::wstring> moduleLibraries =
        wine ? std::vector<std::wstring>{L"version.dll", L"winhttp.dll"}
             : std::vector<std::wstring>{L"version.dll", L"winhttp.dll", L"bcrypt.dll"};
    struct Case {
        const char* why;
        Module module;
        const wchar_t* exe;
        std::vector<std::wstring> planted;
        int feedRequests;
    } cases[] = {
        {"the probe, which imports version.dll the ordinary way", Module::test, L"brivaneup_planted_probe.exe",
         {L"version.dll"}, 0},
        {"the module (test build) in a host of its own", Module::test, L"brivaneup_update_host.exe",
         moduleLibraries, 1},
        {"the shipped module in a host of its own", Module::shipped, L"brivaneup_update_host.exe",
         moduleLibraries, 0},
        {"Quandril with the test module", Module::test, L"Quandril.exe",
         wine ? std::vector<std::wstring>{L"winhttp.dll", L"gdiplus.dll"}
              : std::vector<std::wstring>{L"version.dll", L"winhttp.dll", L"bcrypt.dll", L"gdiplus.dll"},
         1},
    };
    for (const Case& c : cases) {
        RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
        int feedBefore = server_.hits("/feed");
        Program program(c.module);
        ASSERT_TRUE(program.ready());
        for (const std::wstring& name : c.planted)
            ASSERT_TRUE(CopyFileW(besideTestProgram(L"brivaneup_planted.dll").c_str(), program.file(name).c_str(), FALSE));
        const bool quandril = std::wstring(c.exe) == L"Quandril.exe";
        if (!quandril) {
            ASSERT_TRUE(CopyFileW(besideTestProgram(c.exe).c_str(), program.file(c.exe).c_str(), FALSE));
        }
        ASSERT_TRUE(program.startExe(c.exe)) << c.why;
        if (quandril) {
            HWND window = program.waitForWindow();
            ASSERT_NE(window, nullptr) << c.why << ": no window";
            EXPECT_EQ(program.close(window), 0) << c.why;
        } else {
            EXPECT_EQ(program.waitForExit(), 0) << c.why;
        }
        const bool probe = std::wstring(c.exe) == L"brivaneup_planted_probe.exe";
        for (const std::wstring& name : c.planted) {
            bool loaded = GetFileAttributesW(program.file(name + L".marker").c_str()) != INVALID_FILE_ATTRIBUTES;
            EXPECT_EQ(loaded, probe) << c.why << ": " << std::string(name.begin(), name.end())
                                     << (probe ? " was not loaded; this test would prove nothing" : " was loaded");
        }
        EXPECT_EQ(server_.hits("/feed") - feedBefore, c.feedRequests) << c.why;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quandril Host Test");
}

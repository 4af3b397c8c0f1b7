// Quandril.exe as its own process, beside a test update module: the update
// check's paths, the template it opens, and the output folder kept between
// runs in the registry.
#include "app/UpdateFlavour.h"
#include "brivaneupdate/ProductIds.h"
#include "presets/VideoPreset.h"
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "state/Settings.h"
#include "tests/support/ConverterSteering.h"
#include "tests/support/StartProgram.h"
#include "tests/ui/DialogDriver.h"
#include "win/Scoped.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A path of the build tree (Linux) as Wine shows it.
std::wstring hostPath(const char* path) {
    // Prefixes the Z: drive and turns each forward slash into a backslash, widening each byte on
    // its own; "/tmp/a.exe" becomes "Z:\tmp\a.exe", so the path is taken as single-byte text.
    std::wstring result = L"Z:";
    for (const char* c = path; *c; ++c)
        result += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return result;
}

// The values start() puts in the CREATE, HAVE_NEW and DOWNLOAD variables, "1" or "0" in the tests:
// per the expected logs, "0" for create leaves only "create null", "0" for haveNew ends with
// release after "haveNew false", and "0" for download releases without installing.
struct Steering {
    const wchar_t* create;
    const wchar_t* haveNew;
    const wchar_t* download;
};

// Copies the built program and the test update module into a fresh temporary folder and keeps the
// process it starts, so TearDown can end whatever a failed test left running.
class QuandrilProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // Quandril.exe and brivaneupdate.dll sit side by side in folder_, which start() also
        // passes as the working directory.
        ASSERT_TRUE(CopyFileW(hostPath(QUANDRIL_EXE).c_str(), folder_.file(L"Quandril.exe").c_str(), FALSE));
        ASSERT_TRUE(
            CopyFileW(hostPath(TEST_UPDATE_MODULE).c_str(), folder_.file(L"brivaneupdate.dll").c_str(), FALSE));
        // Set before any start(); the log file it names is what calls() reads back line by line.
        SetEnvironmentVariableW(L"QUANDRIL_TEST_UPDATE_LOG", log_.c_str());
        // The settings key path is built from g_presetFamily's output extension, so the global
        // must point at an FlvMp4 before the user's stored folder is read for TearDown to restore.
        family_ = std::make_unique<FlvMp4>();
        g_presetFamily = family_.get();  // the real key of the shipped family
        storedBefore_ = loadOutputFolder();
    }
    void TearDown() override {
        // Clears all four variables the fixture may have set, so a later test starts without them.
        for (const wchar_t* name : {L"QUANDRIL_TEST_UPDATE_LOG", L"QUANDRIL_TEST_UPDATE_CREATE",
                                    L"QUANDRIL_TEST_UPDATE_HAVE_NEW", L"QUANDRIL_TEST_UPDATE_DOWNLOAD"})
            SetEnvironmentVariableW(name, nullptr);
        // Tests that ended their process close the handles and reset process_ to zeros, so only a
        // process still running here is killed and no handle is closed twice.
        if (process_.hProcess) {
            TerminateProcess(process_.hProcess, 1);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        // Writes back the folder read in SetUp, then clears the global; settingsKeyPath then ends
        // at the product folder.
        saveOutputFolder(storedBefore_);
        g_presetFamily = nullptr;
    }

    // The steering is set before the process starts so it sees it; the arguments follow the quoted
    // executable path after one space.
    void start(const Steering& steering, const std::wstring& arguments = L"") {
        SetEnvironmentVariableW(L"QUANDRIL_TEST_UPDATE_CREATE", steering.create);
        SetEnvironmentVariableW(L"QUANDRIL_TEST_UPDATE_HAVE_NEW", steering.haveNew);
        SetEnvironmentVariableW(L"QUANDRIL_TEST_UPDATE_DOWNLOAD", steering.download);
        std::wstring commandLine = L"\"" + folder_.file(L"Quandril.exe") + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        ASSERT_TRUE(support::startProgram(nullptr, commandLine, FALSE, 0, folder_.path().c_str(), startup, process_));
    }
    // Polls until a dialog titled "Quandril 1.1" belongs to the process or the process has ended;
    // null when the process ended first or no window turned up during the wait.
    HWND waitForMainWindow() {
        HWND found = nullptr;
        driver::waitFor([&] {
            // The assignment keeps the handle in found, and the || skips the exit check once a
            // window is found.
            return (found = driver::findDialogOf(process_.dwProcessId, L"Quandril 1.1")) != nullptr ||
                   WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
        });
        return found;
    }
    // Waits for the end of the process; its exit code, or -1.
    long exitCode() {
        // The wait is bounded by driver::kWaitMs, so a program that never ends fails the
        // expectation instead of hanging the suite.
        if (WaitForSingleObject(process_.hProcess, driver::kWaitMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<long>(code);
    }
    // Reads the update module's log as UTF-8, one entry per line; a missing file gives an empty
    // list, and a line longer than 511 characters would come back as two entries.
    std::vector<std::wstring> calls() {
        std::vector<std::wstring> lines;
        FILE* file = _wfopen(log_.c_str(), L"r, ccs=UTF-8");
        if (!file)
            return lines;
        wchar_t line[512];
        while (fgetws(line, 512, file)) {
            std::wstring text(line);
            // Both CR and LF are stripped, so the comparison holds whichever line ending was
            // written.
            while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
                text.pop_back();
            lines.push_back(text);
        }
        fclose(file);
        return lines;
    }

    // Declared before log_ so it is constructed first: log_'s initializer calls folder_.file.
    driver::TempFolder folder_{L"app"};
    std::wstring log_ = folder_.file(L"update.log");
    PROCESS_INFORMATION process_ = {};
    // Owns the family g_presetFamily points at during a test; it outlives TearDown, which clears
    // the global first.
    std::unique_ptr<FlvMp4> family_;
    std::wstring storedBefore_;
};

// The calls up to haveNew, for a copy of the flavour `productId`: a copy that
// no installer put where it runs is portable.
std::vector<std::wstring> params(const std::wstring& productId = brivaneup::kPortableId) {
    // Create, then five parameters numbered 1 to 4 and 6, then haveNew; only parameter 2, the
    // flavour id, changes between cases.
    return {
        L"create null",
        L"setParam 1 Brivane Media Converter",
        L"setParam 2 " + productId,
        L"setParam 3 Quandril",
        L"setParam 4 2",
        L"setParam 6 86400",
        L"haveNew false",
    };
}
// The portable list, built once at static initialisation and shared by the tests that expect no
// installation record.
const std::vector<std::wstring> kParams = params();

// head is taken by value, so kParams stays unchanged; with(kParams, {L"release"}) gives the seven
// lines followed by "release".
std::vector<std::wstring> with(std::vector<std::wstring> head, std::initializer_list<std::wstring> tail) {
    head.insert(head.end(), tail);
    return head;
}

// With all three steps succeeding the program installs and exits 0; waitForMainWindow returns null
// at once because the process has already ended.
TEST_F(QuandrilProcess, DownloadedUpdateIsInstalledAndTheProgramEndsWithoutAWindow) {
    start({L"1", L"1", L"1"});
    EXPECT_EQ(exitCode(), 0);
    EXPECT_EQ(calls(), with(kParams, {L"download", L"install", L"release"}));
    EXPECT_EQ(waitForMainWindow(), nullptr);
}

TEST_F(QuandrilProcess, WithoutAnInstalledUpdateTheMainWindowOpens) {
    struct Case {
        const char* name;
        Steering steering;
        std::vector<std::wstring> calls;
    } cases[] = {
        {"no update handle", {L"0", L"1", L"1"}, {L"create null"}},
        {"no newer version", {L"1", L"0", L"1"}, with(kParams, {L"release"})},
        {"download failed", {L"1", L"1", L"0"}, with(kParams, {L"download", L"release"})},
    };
    // Each case starts its own process: no handle logs only "create null", no newer version
    // releases after haveNew, and a failed download releases without installing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleted before each start so calls() sees only this run's lines.
        DeleteFileW(log_.c_str());
        start(c.steering);
        HWND main = waitForMainWindow();
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(calls(), c.calls);
        // Five presets: template 129, with the preset selector.
        EXPECT_NE(GetDlgItem(main, IDC_PRESET), nullptr);
        // IDCANCEL ends the main dialog with exit code 0; the handles are then closed and process_
        // zeroed so the next case and TearDown do not touch them.
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        EXPECT_EQ(exitCode(), 0);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        process_ = {};
    }
}

// Only the installer's record of this very folder, in the registry view of
// this build's own target, makes a copy an installation; anything else is
// portable and gets the portable flavour, which installs nothing.
TEST_F(QuandrilProcess, TellsTheUpdateModuleItsFlavour) {
#ifdef _WIN64
    // ownView is the registry view matching this build's bitness, otherView the opposite one; the
    // id expected for an installation follows the same choice.
    const REGSAM ownView = KEY_WOW64_64KEY, otherView = KEY_WOW64_32KEY;
    const std::wstring installed = brivaneup::kWin64InstallId;
#else
    const REGSAM ownView = KEY_WOW64_32KEY, otherView = KEY_WOW64_64KEY;
    const std::wstring installed = brivaneup::kWin32InstallId;
#endif
    // An existing folder that is not the program's, for the record that points elsewhere.
    driver::TempFolder elsewhere(L"installed-elsewhere");
    struct Case {
        const char* why;
        REGSAM view;           // 0: no record
        std::wstring folder;
        std::wstring productId;
    } cases[] = {
        {"no installation", 0, L"", brivaneup::kPortableId},
        {"installed right here", ownView, folder_.path(), installed},
        {"installed here, spelt otherwise", ownView, folder_.path() + L"\\.\\", installed},
        {"installed in another folder", ownView, elsewhere.path(), brivaneup::kPortableId},
        {"the other target installed here", otherView, folder_.path(), brivaneup::kPortableId},
    };
    // The third case adds "\.\" to the folder and still expects the installed id, so the record
    // must match the folder despite that spelling.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Records left by earlier cases are removed in both views, so each case sees only its own
        // record or none.
        for (REGSAM view : {ownView, otherView})
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kInstallRecordKey, view, 0);
        // A view of 0 writes no record; otherwise the folder is written in that view, its
        // terminating NUL counted in the size.
        if (c.view) {
            win::UniqueKey key;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallRecordKey, 0, nullptr, 0, KEY_SET_VALUE | c.view,
                                      nullptr, key.receive(), nullptr),
                      ERROR_SUCCESS);
            RegSetValueExW(key.get(), kInstallRecordValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.folder.c_str()),
                           static_cast<DWORD>((c.folder.size() + 1) * sizeof(wchar_t)));
        }
        DeleteFileW(log_.c_str());
        // Steering {1,0,0} stops after haveNew, so each log is the parameters with this case's id
        // followed by release.
        start({L"1", L"0", L"0"});
        HWND main = waitForMainWindow();
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(calls(), with(params(c.productId), {L"release"}));
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        EXPECT_EQ(exitCode(), 0);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        process_ = {};
    }
    // Removes the last case's record in both views so no record outlives the test.
    for (REGSAM view : {ownView, otherView})
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kInstallRecordKey, view, 0);
}

// The stored folder fills the output field at start, the command-line arguments add nothing to the
// file list, and the folder typed before WM_CLOSE is stored on close.
TEST_F(QuandrilProcess, KeepsTheOutputFolderBetweenRunsAndIgnoresArguments) {
    // Written under the FlvMp4 key set up in SetUp, the key the program reads at start.
    saveOutputFolder(L"Z:\\kept");
    start({L"0", L"0", L"0"}, L"/S --update Z:\\some.flv");
    HWND main = waitForMainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(driver::itemText(main, IDC_OUTPUT_FOLDER), L"Z:\\kept");
    EXPECT_EQ(SendMessageW(GetDlgItem(main, IDC_FILE_LIST), LB_GETCOUNT, 0, 0), 0);
    driver::setItemText(main, IDC_OUTPUT_FOLDER, L"Z:\\changed at close");
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(exitCode(), 0);
    EXPECT_EQ(loadOutputFolder(), L"Z:\\changed at close");
}

}  // namespace

namespace {

// The whole program with its real converter: two FLV files (made by the
// host's ffmpeg at build time) chosen in the open-file dialog, converted
// through the window, and selected afterwards.
TEST_F(QuandrilProcess, ConvertsRealFlvFilesThroughTheWindow) {
    // The real converter goes to core\mirovex.exe below the program's folder, where the fake one
    // goes in RunningQuandril too.
    ASSERT_TRUE(CreateDirectoryW(folder_.file(L"core").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(hostPath(REAL_CONVERTER).c_str(), folder_.file(L"core\\mirovex.exe").c_str(), FALSE));
    driver::TempFolder sources(L"real-in");
    driver::TempFolder outputs(L"real-out");
    const std::wstring fixtures = hostPath(FLV_FIXTURES);
    for (const wchar_t* name : {L"h264 aac.flv", L"sorenson mp3.flv"})
        ASSERT_TRUE(CopyFileW((fixtures + L"\\" + name).c_str(), sources.file(name).c_str(), FALSE));

    start({L"0", L"0", L"0"});
    driver::setTargetProcess(process_.dwProcessId);
    HWND main = waitForMainWindow();
    ASSERT_NE(main, nullptr);
    driver::click(main, IDC_ADD);
    // Both fixtures are chosen in one open-file dialog; the list must then hold two entries.
    driver::chooseInOpenDialog(sources.path(), {L"sorenson mp3.flv", L"h264 aac.flv"});
    HWND list = GetDlgItem(main, IDC_FILE_LIST);
    ASSERT_TRUE(driver::waitFor([&] { return driver::listEntries(list).size() == 2; }));
    driver::setItemText(main, IDC_OUTPUT_FOLDER, outputs.path());
    // CB_SETCURSEL sends no selection notification, so the dialog learns of row 2 only when it
    // reads the selection.
    SendMessageW(GetDlgItem(main, IDC_PRESET), CB_SETCURSEL, 2, 0);
    driver::click(main, IDC_CONVERT);
    HWND progress = driver::waitForDialog(L"Progress");
    ASSERT_NE(progress, nullptr);
    // Real encoding of two files can be slow, so this wait allows 240 seconds for the file line to
    // read "Complete".
    ASSERT_TRUE(driver::waitFor([&] { return driver::itemText(progress, IDC_FILE_LINE) == L"Complete"; }, 240000));
    EXPECT_EQ(driver::itemText(progress, IDC_COUNTER_LINE), L"2 / 2 (100%)");
    driver::click(progress, IDC_CLOSE);
    ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
    // After the progress window closes, both converted entries are selected in the main list.
    EXPECT_EQ(driver::selectedIndexes(list), (std::vector<int>{0, 1}));
    for (const wchar_t* name : {L"h264 aac.mp4", L"sorenson mp3.mp4"}) {
        const std::string mp4 = driver::readFile(outputs.file(name));
        EXPECT_GT(mp4.size(), 1000u) << "output " << std::wstring(name).size();
        // An MP4 file begins with a four-byte box size followed by "ftyp", so bytes 4 to 7 show
        // the output really is MP4.
        EXPECT_EQ(mp4.substr(4, 4), "ftyp");
    }
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    EXPECT_EQ(exitCode(), 0);
    driver::setTargetProcess(0);
}

}  // namespace

namespace {

// Ending Quandril during a run, as a person, a task manager or the session
// end does: with the test converter held at its first record by a file the
// test controls, so the run is certainly still going.
class RunningQuandril : public QuandrilProcess {
protected:
    void SetUp() override {
        QuandrilProcess::SetUp();
        ASSERT_TRUE(CreateDirectoryW(folder_.file(L"core").c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(hostPath(FAKE_CONVERTER).c_str(), folder_.file(L"core\\mirovex.exe").c_str(), FALSE));
        sources_.write(L"clip.flv");
    }
    // The driver's target is cleared before the base class kills the process and restores the
    // folder.
    void TearDown() override {
        driver::setTargetProcess(0);
        QuandrilProcess::TearDown();
    }
    // Starts Quandril, adds clip.flv, converts; returns the main window once
    // the progress window shows the first record.
    HWND startRun() {
        // A create that fails leaves only "create null" in the log, so no update step delays the
        // window.
        start({L"0", L"0", L"0"});
        driver::setTargetProcess(process_.dwProcessId);
        HWND main = waitForMainWindow();
        if (!main)
            return nullptr;
        driver::click(main, IDC_ADD);
        driver::chooseInOpenDialog(sources_.file(L"clip.flv"));
        HWND list = GetDlgItem(main, IDC_FILE_LIST);
        driver::waitFor([&] { return driver::listEntries(list).size() == 1; });
        driver::setItemText(main, IDC_OUTPUT_FOLDER, outputs_.path());
        driver::click(main, IDC_CONVERT);
        return main;
    }
    // Returns once the counter reads "1 / 1 (30%)", where the held converter stops; the wait's
    // result is not checked here.
    HWND waitForFirstRecord() {
        HWND progress = driver::waitForDialog(L"Progress");
        driver::waitFor([&] { return driver::itemText(progress, IDC_COUNTER_LINE) == L"1 / 1 (30%)"; });
        return progress;
    }
    // Names in outputs_ without "." and ".."; a folder with no files gives an empty list.
    std::vector<std::wstring> outputFiles() {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(outputs_.file(L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L".."))
                names.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

    driver::TempFolder sources_{L"closing-in"};
    driver::TempFolder outputs_{L"closing-out"};
    driver::TempFolder control_{L"closing-control"};
    // Declared after control_, whose file path it takes at construction.
    support::ConverterSteering steering_{support::heldConversion(control_.file(L"go"))};
};

const wchar_t kStopQuestion[] = L"Are you sure you want to stop the conversion?";

TEST_F(RunningQuandril, CloseDuringARunAsksToStopThenEndsCleanly) {
    // Runs twice: without clip.mp4, and with a user's clip.mp4 already there, which makes the
    // program ask whether to replace it.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "with an existing output" : "without an existing output");
        const std::wstring output = outputs_.file(L"clip.mp4");
        DeleteFileW(output.c_str());
        if (existing)
            outputs_.write(L"clip.mp4", "the user's file\n");
        HWND main = startRun();
        ASSERT_NE(main, nullptr);
        if (existing) {
            // The replace question is up when the close comes: the close
            // waits for it, and the window keeps answering meanwhile.
            ASSERT_NE(driver::waitForDialog(L"Quandril"), nullptr);
            PostMessageW(main, WM_CLOSE, 0, 0);
            DWORD_PTR ignored = 0;
            // SendMessageTimeout with WM_NULL succeeds only if the window's thread handles
            // messages within ten seconds, showing the pending close does not block it.
            EXPECT_TRUE(SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_BLOCK, 10000, &ignored));
            // Still a single dialog titled "Quandril": the close raised no second question over
            // the replace question.
            EXPECT_EQ(driver::countDialogs(L"Quandril"), 1);
            EXPECT_EQ(driver::answerMessageBox(IDYES),
                      L"'" + output + L"' already exists.\nDo you want to replace it?");
            waitForFirstRecord();
        } else {
            waitForFirstRecord();
            PostMessageW(main, WM_CLOSE, 0, 0);
        }
        // Whichever way the run got there, the close asks to stop, and answering yes ends the
        // process with 0.
        EXPECT_EQ(driver::answerMessageBox(IDYES), kStopQuestion);
        EXPECT_EQ(exitCode(), 0);
        // The stopped conversion left nothing; the user's file is untouched.
        EXPECT_EQ(outputFiles(), existing ? std::vector<std::wstring>{L"clip.mp4"} : std::vector<std::wstring>{});
        if (existing) {
            EXPECT_EQ(driver::readFile(output), "the user's file\n");
        }
        // The run's output folder is stored on exit even though the conversion was stopped.
        EXPECT_EQ(loadOutputFolder(), outputs_.path());
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        process_ = {};
    }
}

// The session end is sent as the system does: WM_QUERYENDSESSION must answer TRUE within 30
// seconds, then WM_ENDSESSION with TRUE; the process exits 0 without a question and leaves no
// output file.
TEST_F(RunningQuandril, SessionEndStopsTheRunAndExitsWithZero) {
    HWND main = startRun();
    ASSERT_NE(main, nullptr);
    ASSERT_NE(waitForFirstRecord(), nullptr);
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    EXPECT_TRUE(SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer));
    EXPECT_EQ(exitCode(), 0);
    EXPECT_EQ(outputFiles(), std::vector<std::wstring>{});
    EXPECT_EQ(loadOutputFolder(), outputs_.path());
}

}  // namespace

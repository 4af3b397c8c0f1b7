// The progress dialog over real runs of the engine with the test converter:
// the lines it shows, the summary, the replace question and stopping.
#include "ui/ProgressDialog.h"

#include "engine/ConvertCore.h"
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "tests/support/Text.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/FailureDetails.h"
#include "ui/Taskbar.h"

#include <gtest/gtest.h>

#include <commctrl.h>

namespace {

using driver::itemText;
using driver::selectedIndexes;
using uitest::ConvertFixture;
using uitest::ConverterSteering;

TEST(ProgressDialog, CounterLines) {
    struct Running {
        long index, count, percent;
        const wchar_t* text;
    } running[] = {
        {0, 1, 37, L"1 / 1 (37%)"},
        {0, 3, 50, L"1 / 3 (16%)"},  // the fraction is dropped
        {1, 3, 50, L"2 / 3 (50%)"},
        {699, 700, 100, L"700 / 700 (100%)"},
    };
    for (const Running& c : running)
        EXPECT_EQ(runningCounterText(c.index, c.count, c.percent), c.text);
    struct Complete {
        long done, count;
        const wchar_t* text;
    } complete[] = {
        {1, 1, L"1 / 1 (100%)"}, {2, 3, L"2 / 3 (67%)"}, {1, 3, L"1 / 3 (33%)"},
        {1, 8, L"1 / 8 (13%)"},  {0, 3, L"0 / 3 (0%)"},  {0, 0, L"0 / 0 (0%)"},
    };
    for (const Complete& c : complete)
        EXPECT_EQ(completeCounterText(c.done, c.count), c.text);
}

// A name too wide for the file line loses characters from its middle; the
// line itself shortens the folders. Here every character is one unit wide.
TEST(ProgressDialog, FileNameFittedToTheLine) {
    const std::wstring name = L"abcdefghijklmnopqrstuvwxyz.flv";
    struct Case {
        std::wstring path;
        int width;
        std::wstring shown;
    } cases[] = {
        // "C:\...\short.flv" fits; so does the name after any folders.
        {L"C:\\v\\short.flv", 16, L"C:\\v\\short.flv"},
        {L"C:\\" + std::wstring(300, L'f') + L"\\" + name, 37, L"C:\\" + std::wstring(300, L'f') + L"\\" + name},
        // One unit less: the name loses its middle, its start and end stay.
        {L"C:\\v\\" + name, 36, L"C:\\v\\abcdefghijklm...rstuvwxyz.flv"},
        {L"C:\\v\\" + name, 23, L"C:\\v\\abcdef...xyz.flv"},
        {L"\\\\srv\\share\\" + name, 29, L"\\\\srv\\share\\abcdefgh...wxyz.flv"},  // root "\\srv\"
        {name, 20, L"abcdef...xyz.flv"},
        {L"C:\\v\\" + name, 5, L"C:\\v\\..."},  // nothing fits: the line cuts the rest
        {L"C:\\v\\", 2, L"C:\\v\\"},
        {L"", 2, L""},
    };
    auto units = [](const std::wstring& text) { return static_cast<int>(text.size()); };
    for (const Case& c : cases)
        EXPECT_EQ(pathWithFittedName(c.path, c.width, units), c.shown) << c.width;
}

// Waits for the summary, checks what it shows, presses Close.
void expectSummary(HWND progress, const std::wstring& counter, bool failures = false) {
    ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_FILE_LINE) == L"Complete"; }));
    EXPECT_EQ(itemText(progress, IDC_COUNTER_LINE), counter);
    EXPECT_FALSE(driver::isShown(progress, IDC_PROGRESS_BAR));
    EXPECT_FALSE(driver::isShown(progress, IDC_PACE_LINE));
    EXPECT_FALSE(driver::isShown(progress, IDC_STOP));
    EXPECT_TRUE(driver::isShown(progress, IDC_CLOSE));
    EXPECT_EQ(driver::isShown(progress, IDC_DETAILS), failures);
    Sleep(300);  // the summary stays until Close
    EXPECT_TRUE(IsWindowVisible(progress));
    driver::click(progress, IDC_CLOSE);
    EXPECT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
}

TEST(ProgressDialog, ShowsTheFileCounterAndBarWhileRunningThenTheSummary) {
    // Four records over two seconds of source: 25, 50, 75, 100 percent.
    ConverterSteering steering({{L"FAKECONV_PACE_MS", L"400"}});
    ConvertFixture run(L"one");
    run.add({L"clip.flv"});
    HWND progress = run.convert();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(driver::isShown(progress, IDC_STOP));
    EXPECT_FALSE(driver::isShown(progress, IDC_CLOSE));
    const std::wstring source = run.sources().file(L"clip.flv");
    HWND bar = GetDlgItem(progress, IDC_PROGRESS_BAR);
    bool sawPartial = false;
    driver::waitFor([&] {
        const std::wstring counter = itemText(progress, IDC_COUNTER_LINE);
        if (counter == L"1 / 1 (50%)" || counter == L"1 / 1 (25%)" || counter == L"1 / 1 (75%)") {
            sawPartial = true;
            EXPECT_EQ(itemText(progress, IDC_FILE_LINE), source);
            EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
        }
        return sawPartial || itemText(progress, IDC_FILE_LINE) == L"Complete";
    });
    EXPECT_TRUE(sawPartial) << "no percentage between 0 and 100 was shown";
    expectSummary(progress, L"1 / 1 (100%)");
    EXPECT_EQ(selectedIndexes(run.list()), (std::vector<int>{0}));
}

TEST(ProgressDialog, SummaryCountsConvertedFilesAndTheListSelectsThem) {
    struct Case {
        const char* name;
        std::vector<std::wstring> files;  // "bad" ones get no output
        const wchar_t* counter;
        std::vector<int> selected;
    } cases[] = {
        {"two of three", {L"a.flv", L"b-bad.flv", L"c.flv"}, L"2 / 3 (67%)", {0, 2}},
        {"one of eight",
         {L"a.flv", L"b-bad.flv", L"c-bad.flv", L"d-bad.flv", L"e-bad.flv", L"f-bad.flv", L"g-bad.flv",
          L"h-bad.flv"},
         L"1 / 8 (13%)",
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConverterSteering steering(
            {{L"FAKECONV_PACE_MS", L"0"}, {L"FAKECONV_TIMES", L"2"}, {L"FAKECONV_NO_OUTPUT_FOR", L"-bad"}});
        ConvertFixture run(L"summary");
        run.add(c.files);
        HWND progress = run.convert();
        ASSERT_NE(progress, nullptr);
        expectSummary(progress, c.counter, true);
        EXPECT_EQ(selectedIndexes(run.list()), c.selected);
    }
}

TEST(ProgressDialog, AsksBeforeReplacingAnExistingOutput) {
    struct Case {
        int answer;
        bool replaced;
    } cases[] = {{IDYES, true}, {IDNO, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer == IDYES ? "Yes" : "No");
        ConverterSteering steering({{L"FAKECONV_PACE_MS", L"10"}});
        ConvertFixture run(L"replace");
        run.add({L"movie.flv"});
        const std::wstring output = run.outputs().write(L"movie.mp4", "old output\n");
        HWND progress = run.convert();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(driver::answerMessageBox(c.answer),
                  L"'" + output + L"' already exists.\nDo you want to replace it?");
        // A kept file counts as done, and Details says it was not replaced.
        expectSummary(progress, L"1 / 1 (100%)", !c.replaced);
        const std::string content = driver::readFile(output);
        EXPECT_EQ(content.rfind("fake mp4", 0) == 0, c.replaced) << content;
    }
}

using support::heldConversion;

TEST(ProgressDialog, EscapeAndAltF4DoNothingStopNoGoesOnStopYesWaitsForTheWorker) {
    driver::TempFolder control(L"stop-control");
    ConverterSteering steering(heldConversion(control.file(L"go"), control.file(L"quit")));
    ConvertFixture run(L"stop");
    run.add({L"long.flv", L"next.flv"});
    HWND progress = run.convert();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_COUNTER_LINE) == L"1 / 2 (15%)"; }));
    HWND bar = GetDlgItem(progress, IDC_PROGRESS_BAR);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 30);

    PostMessageW(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);  // Escape
    PostMessageW(progress, WM_SYSCOMMAND, SC_CLOSE, 0);               // Alt+F4
    PostMessageW(progress, WM_CLOSE, 0, 0);
    PostMessageW(progress, WM_COMMAND, MAKEWPARAM(IDC_CLOSE, 0), 0);  // the hidden Close
    driver::click(progress, IDC_STOP);
    EXPECT_EQ(driver::answerMessageBox(IDNO), L"Are you sure you want to stop the conversion?");
    EXPECT_TRUE(IsWindowVisible(progress));
    EXPECT_EQ(g_convertCore->runState, Running);
    EXPECT_TRUE(driver::isEnabled(progress, IDC_STOP));

    driver::click(progress, IDC_STOP);
    EXPECT_EQ(driver::answerMessageBox(IDYES), L"Are you sure you want to stop the conversion?");
    // The converter does not quit before the test lets it: the dialog stays,
    // Stop disabled, the file line says so, the counter and the bar keep their place.
    ASSERT_TRUE(driver::waitFor([&] { return g_convertCore->runState == StopRequested; }));
    ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_FILE_LINE) == kStoppingText; }));
    Sleep(300);  // ticks go by: nothing else changes
    EXPECT_EQ(itemText(progress, IDC_COUNTER_LINE), L"1 / 2 (15%)");
    EXPECT_EQ(itemText(progress, IDC_FILE_LINE), kStoppingText);
    EXPECT_TRUE(IsWindowVisible(progress));
    EXPECT_FALSE(driver::isEnabled(progress, IDC_STOP));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 30);
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 200);
    control.write(L"quit");
    ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
    EXPECT_EQ(g_convertCore->runState, Stopped);
    EXPECT_NE(itemText(progress, IDC_FILE_LINE), L"Complete");

    // Neither the stopped file nor the one the loop never came to was
    // converted: nothing is selected, no file is left. A new Convert runs at once.
    EXPECT_EQ(selectedIndexes(run.list()), std::vector<int>{});
    EXPECT_FALSE(driver::fileExists(run.outputs().file(L"long.mp4")));
    control.write(L"go");
    HWND again = run.convert();
    ASSERT_NE(again, nullptr);
    expectSummary(again, L"2 / 2 (100%)");
    EXPECT_EQ(selectedIndexes(run.list()), (std::vector<int>{0, 1}));
}

// What a person sees of the file line: a path as it is, "&" included, and
// one too long for the line shortened in its middle, so that its start and
// the name's end show, not a name cut off or wrapped out of sight.
TEST(ProgressDialog, FileLineShowsTheNameAndItsEnd) {
    struct Case {
        const char* what;
        std::wstring name;
        std::vector<std::wstring> shownInOrder;  // besides the path's start
    } cases[] = {
        {"a path of 200 characters", L"Tom & Jerry - the chase.flv", {L"...", L"Tom & Jerry - the chase.flv"}},
        {"a name wider than the line",
         L"Tom & Jerry - the chase through the house, the garden and the long street to the harbour part 3.flv",
         {L"...", L"Tom & Jerry", L"...", L"harbour part 3.flv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver::TempFolder control(L"file-line-control");
        ConverterSteering steering(heldConversion(control.file(L"go")));
        ConvertFixture run(L"file-line");
        // Words, as folder names have them, so that a line that wraps would wrap here.
        const size_t padding = 200 - run.sources().path().size() - 2 - std::min<size_t>(c.name.size(), 100);
        std::wstring folder;
        while (folder.size() < padding)
            folder += L"summer holiday ";
        folder.resize(padding);
        folder.back() = L'x';
        ASSERT_TRUE(CreateDirectoryW(run.sources().file(folder).c_str(), nullptr));
        run.add({folder + L"\\" + c.name});
        const std::wstring source = run.sources().file(folder + L"\\" + c.name);

        HWND progress = run.convert();
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_COUNTER_LINE) == L"1 / 1 (30%)"; }));
        HWND line = GetDlgItem(progress, IDC_FILE_LINE);
        const std::wstring last = c.shownInOrder.back();
        EXPECT_TRUE(driver::waitFor([&] { return driver::findShownText(line, last) >= 0; }, 5000))
            << "the name's end is not shown";
        int at = driver::findShownText(line, source.substr(0, 3));
        EXPECT_GE(at, 0) << "the path's start is not shown";
        for (const std::wstring& piece : c.shownInOrder) {
            // The first place after the previous piece where this one shows.
            const int next = driver::findShownText(line, piece, at + 1);
            EXPECT_GT(next, at) << std::string(piece.begin(), piece.end());
            at = next;
        }

        control.write(L"go");
        ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_FILE_LINE) == L"Complete"; }));
        driver::click(progress, IDC_CLOSE);
        EXPECT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
        EXPECT_EQ(selectedIndexes(run.list()), (std::vector<int>{0}));
    }
}

// The stop question and a replace question never show together: whichever
// comes second waits until the first is answered.
TEST(ProgressDialog, OneQuestionAtATime) {
    driver::TempFolder control(L"questions-control");
    ConverterSteering steering(heldConversion(control.file(L"go"), L""));
    {
        SCOPED_TRACE("the close comes while the replace question is open");
        ConvertFixture run(L"replace-first");
        run.add({L"movie.flv"});
        run.outputs().write(L"movie.mp4", "old output\n");
        HWND progress = run.convert();
        ASSERT_NE(progress, nullptr);
        ASSERT_NE(driver::waitForDialog(L"Quandril"), nullptr);
        PostMessageW(run.session().dialog(), WM_CLOSE, 0, 0);
        // The close has been handled once the main dialog answers again.
        SendMessageW(run.session().dialog(), WM_NULL, 0, 0);
        EXPECT_EQ(driver::countDialogs(L"Quandril"), 1);
        // Yes: the conversion starts and stays at its first record until the
        // test lets it go on, so the run is still going when the stop is asked.
        EXPECT_EQ(driver::answerMessageBox(IDYES), L"'" + run.outputs().file(L"movie.mp4") +
                                                        L"' already exists.\nDo you want to replace it?");
        EXPECT_EQ(driver::answerMessageBox(IDNO), L"Are you sure you want to stop the conversion?");
        control.write(L"go");
        expectSummary(progress, L"1 / 1 (100%)");
        EXPECT_EQ(driver::readFile(run.outputs().file(L"movie.mp4")).rfind("fake mp4", 0), 0u);
    }
    {
        SCOPED_TRACE("the replace question comes while the stop question is open");
        ConvertFixture run(L"stop-first");
        run.add({L"a.flv", L"b.flv"});
        run.outputs().write(L"b.mp4", "old output\n");
        DeleteFileW(control.file(L"go").c_str());
        HWND progress = run.convert();
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_COUNTER_LINE) == L"1 / 2 (15%)"; }));
        driver::click(progress, IDC_STOP);
        ASSERT_NE(driver::waitForDialog(L"Quandril"), nullptr);
        control.write(L"go");  // a.flv ends; the worker asks about b.mp4
        ASSERT_TRUE(driver::waitFor([&] {
            TaskSnapshot task;
            return g_convertCore->getCurrentTask(task) && task.index == 1;
        }));
        // The worker has asked (its question is queued behind the open one);
        // a tick later still only one box is up.
        Sleep(300);
        EXPECT_EQ(driver::countDialogs(L"Quandril"), 1);
        EXPECT_EQ(driver::answerMessageBox(IDNO), L"Are you sure you want to stop the conversion?");
        EXPECT_EQ(driver::answerMessageBox(IDYES), L"'" + run.outputs().file(L"b.mp4") +
                                                        L"' already exists.\nDo you want to replace it?");
        expectSummary(progress, L"2 / 2 (100%)");
        EXPECT_EQ(driver::readFile(run.outputs().file(L"b.mp4")).rfind("fake mp4", 0), 0u);
    }
}

// A failed file in the summary: the texts stay, Details lists the file with
// the converter's last error line; Close has the focus and Enter closes.
TEST(ProgressDialog, SummaryShowsWhyAFileFailedAndEnterClosesIt) {
    ConvertFixture run(L"details");
    // As the converter says it: the input's path first, as it was given.
    const std::wstring broken = run.sources().file(L"broken-bad.flv");
    ConverterSteering steering({{L"FAKECONV_PACE_MS", L"0"},
                                {L"FAKECONV_NO_OUTPUT_FOR", L"-bad"},
                                {L"FAKECONV_ERROR", broken + L": Invalid data found when processing input"}});
    run.add({L"a.flv", L"broken-bad.flv", L"gone.flv"});
    ASSERT_TRUE(DeleteFileW(run.sources().file(L"gone.flv").c_str()));
    HWND progress = run.convert();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_FILE_LINE) == L"Complete"; }));
    EXPECT_EQ(itemText(progress, IDC_COUNTER_LINE), L"1 / 3 (33%)");
    ASSERT_TRUE(driver::isShown(progress, IDC_DETAILS));

    // As the button would send it, without moving the focus as a click does.
    PostMessageW(progress, WM_COMMAND, MAKEWPARAM(IDC_DETAILS, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(progress, IDC_DETAILS)));
    HWND details = driver::waitForDialog(L"Files not converted");
    ASSERT_NE(details, nullptr);
    // Each path once, with the reason under it.
    EXPECT_EQ(itemText(details, IDC_FAILURE_LIST), broken + L"\r\n    Invalid data found when processing input\r\n" +
                                                       run.sources().file(L"gone.flv") +
                                                       L"\r\n    No such file or directory");
    driver::click(details, IDOK);
    ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(details); }));

    GUITHREADINFO focus = {};
    focus.cbSize = sizeof(focus);
    ASSERT_TRUE(driver::waitFor([&] {
        return GetGUIThreadInfo(GetWindowThreadProcessId(progress, nullptr), &focus) &&
               focus.hwndFocus == GetDlgItem(progress, IDC_CLOSE);
    }));
    PostMessageW(GetDlgItem(progress, IDC_CLOSE), WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(GetDlgItem(progress, IDC_CLOSE), WM_KEYUP, VK_RETURN, 0);
    EXPECT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
    EXPECT_EQ(selectedIndexes(run.list()), (std::vector<int>{0}));
}

TEST(ProgressDialog, FailureDetailsText) {
    TaskSnapshot a, b;
    a.inputPath = L"C:\\v\\a.flv";
    a.lastError = L"Decoder not found";
    b.inputPath = L"C:\\v\\b.flv";
    EXPECT_EQ(failureDetailsText({}), L"");
    EXPECT_EQ(failureDetailsText({a, b}), L"C:\\v\\a.flv\r\n    Decoder not found\r\n"
                                          L"C:\\v\\b.flv\r\n    No output was made; the converter gave no reason.");
}

// The path heads each entry: a reason that starts with it loses it.
TEST(ProgressDialog, FailureReasonWithoutTheRepeatedPath) {
    const std::wstring path = L"C:\\Videos\\Skate park.flv";
    struct Case {
        std::wstring lastError;
        std::wstring reason;
    } cases[] = {
        {path + L": Invalid data found when processing input", L"Invalid data found when processing input"},
        {path + L":No such file or directory", L"No such file or directory"},
        // Another file named, or the path not at the start: the line as it is.
        {L"C:\\out\\Skate park.mp4: Permission denied", L"C:\\out\\Skate park.mp4: Permission denied"},
        {L"C:\\Videos\\Skate park.flv.old: Invalid data", L"C:\\Videos\\Skate park.flv.old: Invalid data"},
        {L"Error opening " + path + L": I/O error", L"Error opening " + path + L": I/O error"},
        {path + L": ", path + L": "},  // nothing after the path: kept whole
        {L"The conversion was stopped.", L"The conversion was stopped."},
        {L"", L"No output was made; the converter gave no reason."},
    };
    for (const Case& c : cases) {
        TaskSnapshot task;
        task.inputPath = path;
        task.lastError = c.lastError;
        EXPECT_EQ(failureReason(task), c.reason) << std::string(c.lastError.begin(), c.lastError.end());
    }
}

// A long list of failed files scrolls, down and across.
TEST(ProgressDialog, LongFailureListScrolls) {
    const std::wstring folder = L"C:\\Videos\\a folder with a long name, kept for the holiday videos of the family";
    std::vector<TaskSnapshot> failed(60);
    for (size_t i = 0; i < failed.size(); ++i) {
        failed[i].inputPath = folder + L"\\clip " + std::to_wstring(i) + L".flv";
        failed[i].lastError = failed[i].inputPath + L": Invalid data found when processing input";
    }
    const std::wstring text = failureDetailsText(failed);
    driver::ModalThread shown([&] { showFailureDetails(nullptr, text); });
    HWND details = driver::waitForDialog(L"Files not converted");
    ASSERT_NE(details, nullptr);
    HWND list = GetDlgItem(details, IDC_FAILURE_LIST);
    EXPECT_EQ(driver::text(list), text);
    EXPECT_EQ(SendMessageW(list, EM_GETLINECOUNT, 0, 0), 120);
    SendMessageW(list, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_GT(SendMessageW(list, EM_GETFIRSTVISIBLELINE, 0, 0), 100);
    SCROLLINFO across = {};
    across.cbSize = sizeof(across);
    across.fMask = SIF_RANGE | SIF_PAGE;
    ASSERT_TRUE(GetScrollInfo(list, SB_HORZ, &across));
    EXPECT_GT(across.nMax - across.nMin + 1, static_cast<int>(across.nPage));
    driver::click(details, IDOK);
    EXPECT_TRUE(driver::waitFor([&] { return driver::dialogGone(details); }));
}

TEST(ProgressDialog, TaskbarStates) {
    struct Case {
        LONG state;
        bool failed;
        TBPFLAG shown;
    } cases[] = {
        {Running, false, TBPF_NORMAL},         {Running, true, TBPF_ERROR},
        {StopRequested, false, TBPF_PAUSED},   {StopRequested, true, TBPF_PAUSED},
        {Completed, false, TBPF_NOPROGRESS},   {Completed, true, TBPF_ERROR},
        {Stopped, true, TBPF_NOPROGRESS},      {Idle, false, TBPF_NOPROGRESS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(taskbarStateFor(c.state, c.failed), c.shown) << c.state << " " << c.failed;
}

}  // namespace

namespace {

// 700 files chosen at once in the open-file dialog: all listed, and the bar's
// range covers them all (beyond the 16-bit range of PBM_SETRANGE).
TEST(ProgressDialog, SevenHundredFilesFromTheOpenDialog) {
    driver::TempFolder control(L"many-control");
    ConverterSteering steering(heldConversion(control.file(L"go")));
    ConvertFixture run(L"many");
    std::vector<std::wstring> names;
    for (int i = 0; i < 700; ++i) {
        wchar_t name[64];
        swprintf(name, 64, L"holiday video number %04d from the old camera.flv", i);
        names.push_back(run.sources().write(name).substr(run.sources().path().size() + 1));
    }
    driver::click(run.session().dialog(), IDC_ADD);
    driver::chooseInOpenDialog(run.sources().path(), names);
    ASSERT_TRUE(driver::waitFor([&] { return driver::listEntries(run.list()).size() == 700; }));
    EXPECT_EQ(driver::listEntries(run.list()).front(), run.sources().file(names.front()));
    EXPECT_EQ(driver::listEntries(run.list()).back(), run.sources().file(names.back()));

    HWND progress = run.convert();
    ASSERT_NE(progress, nullptr);
    // The first record (30% of the first file) is 30 of 70000: 0% overall.
    HWND bar = GetDlgItem(progress, IDC_PROGRESS_BAR);
    ASSERT_TRUE(driver::waitFor([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 30; }));
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 70000);
    EXPECT_EQ(itemText(progress, IDC_COUNTER_LINE), L"1 / 700 (0%)");
    driver::click(progress, IDC_STOP);
    EXPECT_EQ(driver::answerMessageBox(IDYES), L"Are you sure you want to stop the conversion?");
    ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
}

}  // namespace

namespace {

// The shell's taskbar list as the progress dialog uses it. Wine has the
// interface (explorerframe) but draws no taskbar button progress, so what
// can be checked here is that it is found and that every state is taken.
TEST(ProgressDialog, TaskbarListThroughTheShell) {
    uitest::MainDialogSession session;
    TaskbarProgress taskbar(session.dialog());
    EXPECT_TRUE(taskbar.available());
    for (TBPFLAG state : {TBPF_NORMAL, TBPF_ERROR, TBPF_PAUSED, TBPF_NOPROGRESS})
        taskbar.show(state, 150, 300);
    // Without a window manager the window created last is in front: ours.
    EXPECT_FALSE(flashUnlessInFront(session.dialog()));
}

}  // namespace

namespace {

// Without a core (the main dialog has closed) the dialog ends at once with
// result 2, as when a run cannot start, instead of touching a deleted object.
TEST(ProgressDialog, WithoutACoreEndsAtOnce) {
    ASSERT_EQ(g_convertCore, nullptr);
    EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS), nullptr, progressDialogProc, 0),
              2);
    EXPECT_EQ(progressDialogWindow(), nullptr);
}

}  // namespace

namespace {

TEST(ProgressDialog, FileLineNamesAnOutputWrittenUnderAnotherName) {
    const struct {
        std::wstring input, output, shown;
    } cases[] = {
        {L"C:\\v\\clip.flv", L"D:\\out\\clip.mp4", L"C:\\v\\clip.flv"},
        {L"C:\\v\\Clip.flv", L"D:\\out\\clip.MP4", L"C:\\v\\Clip.flv"},  // Windows ignores case
        {L"C:\\L2\\video.flv", L"D:\\out\\video (2).mp4", L"C:\\L2\\video.flv \u2192 video (2).mp4"},
        {L"C:\\v\\clip.flv", L"", L"C:\\v\\clip.flv"},  // not derived yet
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileLineFor(c.input, c.output, L"mp4"), c.shown);
}

bool isMarquee(HWND bar) {
    return (GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0;
}

// A file whose length the probe cannot tell: the bar moves on its own while
// it converts, and the line under it gives the converter's speed. A file of
// known length has a bar that stands at its percentage.
TEST(ProgressDialog, UnknownLengthShowsAMovingBarAndThePaceLineTheSpeed) {
    const struct {
        const char* what;
        const wchar_t* duration;
        bool marquee;
    } cases[] = {{"length unknown", L"none", true}, {"length known", L"00:00:10.00", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver::TempFolder control(L"marquee-control");
        uitest::SteeringValues values = heldConversion(control.file(L"go"));
        values.push_back({L"FAKECONV_DURATION", c.duration});
        ConverterSteering steering(values);
        ConvertFixture run(L"marquee");
        run.add({L"a.flv"});
        HWND progress = run.convert();
        ASSERT_NE(progress, nullptr);
        HWND bar = GetDlgItem(progress, IDC_PROGRESS_BAR);
        // The test converter reports "speed=1.0x" with its first record.
        ASSERT_TRUE(driver::waitFor([&] {
            return itemText(progress, IDC_PACE_LINE).rfind(L"1.0\u00D7 real time", 0) == 0;
        })) << support::utf8(itemText(progress, IDC_PACE_LINE));
        // Under ten seconds into the run: no time left to tell yet.
        EXPECT_EQ(itemText(progress, IDC_PACE_LINE), L"1.0\u00D7 real time  \u00B7  \u2014");
        EXPECT_TRUE(driver::waitFor([&] { return isMarquee(bar) == c.marquee; }, 2000));
        if (!c.marquee) {
            EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 30);
        }
        control.write(L"go");
        expectSummary(progress, L"1 / 1 (100%)");
    }
}

}  // namespace

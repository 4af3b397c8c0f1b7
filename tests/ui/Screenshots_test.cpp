// Not a check: takes the documentation's screenshots of the real dialogs.
// Run it inside a Wine virtual desktop, which draws the window captions:
//   QUANDRIL_SCREENSHOT_DIR=<Windows folder> wine explorer /desktop=shot,1024x768
//     ui_test.exe --gtest_also_run_disabled_tests --gtest_filter='DISABLED_Screenshots*'
// (docs/screenshots/take-screenshots.sh does exactly that).
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Dpi.h"
#include "ui/MainDialog.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <fstream>

namespace {

std::wstring shotPath(const std::wstring& name) {
    wchar_t folder[MAX_PATH] = {};
    GetEnvironmentVariableW(L"QUANDRIL_SCREENSHOT_DIR", folder, MAX_PATH);
    return std::wstring(folder) + L"\\" + name;
}

// The videos the pictures show, under a short plain path, with an output
// folder beside them; everything is removed again at the end.
class ShotVideos {
public:
    const std::wstring folder = L"C:\\Videos";

    ShotVideos() {
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\MP4").c_str(), nullptr);
        for (const wchar_t* name : kNames)
            std::ofstream((folder + L"\\" + name).c_str()) << "FLV";
    }
    ~ShotVideos() {
        removeOutputs();
        for (const wchar_t* name : kNames)
            DeleteFileW((folder + L"\\" + name).c_str());
        RemoveDirectoryW((folder + L"\\MP4").c_str());
        RemoveDirectoryW(folder.c_str());
    }
    // Lists them in the main dialog and chooses the output folder.
    void addTo(HWND dialog) const {
        for (const wchar_t* name : kNames)
            addToList((folder + L"\\" + name).c_str());
        driver::setItemText(dialog, IDC_OUTPUT_FOLDER, folder + L"\\MP4");
    }
    // An output of the first video from an earlier run: the run asks about it.
    void writeOutput() const {
        std::wstring output = folder + L"\\MP4\\" + kNames[0];
        output.replace(output.size() - 3, 3, L"mp4");
        std::ofstream(output.c_str()) << "MP4";
    }
    void removeOutputs() const {
        for (const wchar_t* name : kNames) {
            std::wstring output = folder + L"\\MP4\\" + name;
            output.replace(output.size() - 3, 3, L"mp4");
            DeleteFileW(output.c_str());
        }
    }

private:
    static constexpr const wchar_t* kNames[] = {L"Birthday party 2026.flv", L"Harbour at dusk.flv",
                                                L"Lecture - week 3.flv", L"Skate park.flv"};
};

// Ten seconds a file, a record every 0.6 s: slow enough to be seen, and
// long enough for the time left to be told during the third file.
const uitest::SteeringValues kVisiblePace = {{L"FAKECONV_DURATION", L"00:00:10.00"},
                                             {L"FAKECONV_TIMES", L"1,2,3,4,5,6,7,8,9,10"},
                                             {L"FAKECONV_PACE_MS", L"600"}};

// Shoots the replace question about the first video's existing output, and
// answers Yes.
void shootReplaceQuestion(const std::wstring& name) {
    HWND question = driver::waitForDialog(L"Quandril");
    ASSERT_NE(question, nullptr);
    Sleep(500);
    EXPECT_TRUE(driver::saveScreenshot(question, shotPath(name)));
    driver::waitFor([&] {
        PostMessageW(question, TDM_CLICK_BUTTON, IDYES, 0);
        return driver::waitFor([&] { return !IsWindow(question); }, 300);
    });
}

// Shoots the main window with the videos listed, the replace question, then
// the progress window during the third file; leaves the run at its summary.
HWND shootMainAndProgress(HWND dialog, const std::wstring& scale) {
    Sleep(500);
    EXPECT_TRUE(driver::saveScreenshot(dialog, shotPath(L"main-window" + scale + L".png")));
    driver::click(dialog, IDC_CONVERT);
    HWND progress = driver::waitForDialog(L"Progress");
    if (!progress)
        return nullptr;
    shootReplaceQuestion(L"replace-question" + scale + L".png");
    driver::waitFor([&] { return driver::itemText(progress, IDC_COUNTER_LINE).rfind(L"3 / 4 (6", 0) == 0; });
    EXPECT_TRUE(driver::saveScreenshot(progress, shotPath(L"progress" + scale + L".png")));
    driver::waitFor([&] { return driver::itemText(progress, IDC_FILE_LINE) == L"Complete"; });
    return progress;
}

void closeProgress(HWND progress) {
    driver::click(progress, IDC_CLOSE);
    driver::waitFor([&] { return driver::dialogGone(progress); });
}

TEST(DISABLED_Screenshots, MainWindowProgressAndSummary) {
    ShotVideos videos;
    uitest::ConverterSteering steering(kVisiblePace);
    uitest::MainDialogSession session;
    HWND dialog = session.dialog();
    videos.addTo(dialog);
    videos.writeOutput();
    HWND progress = shootMainAndProgress(dialog, L"");
    ASSERT_NE(progress, nullptr);
    Sleep(300);
    EXPECT_TRUE(driver::saveScreenshot(progress, shotPath(L"summary.png")));
    closeProgress(progress);
    Sleep(500);
    EXPECT_TRUE(driver::saveScreenshot(dialog, shotPath(L"after-run.png")));

    // Again, with one file the converter cannot read: the summary offers Details.
    videos.removeOutputs();
    uitest::ConverterSteering failing(
        {{L"FAKECONV_PACE_MS", L"20"},
         {L"FAKECONV_NO_OUTPUT_FOR", L"Skate"},
         {L"FAKECONV_ERROR", videos.folder + L"\\Skate park.flv: Invalid data found when processing input"}});
    driver::click(dialog, IDC_CONVERT);
    progress = driver::waitForDialog(L"Progress");
    ASSERT_NE(progress, nullptr);
    driver::waitFor([&] { return driver::itemText(progress, IDC_FILE_LINE) == L"Complete"; });
    Sleep(300);
    EXPECT_TRUE(driver::saveScreenshot(progress, shotPath(L"summary-failure.png")));
    PostMessageW(progress, WM_COMMAND, MAKEWPARAM(IDC_DETAILS, BN_CLICKED), 0);
    HWND details = driver::waitForDialog(L"Files not converted");
    ASSERT_NE(details, nullptr);
    Sleep(300);
    EXPECT_TRUE(driver::saveScreenshot(details, shotPath(L"failure-details.png")));
    driver::click(details, IDOK);
    driver::waitFor([&] { return driver::dialogGone(details); });
    closeProgress(progress);
}

// The main window, the replace question and the progress window at the
// display's scale, saved as main-window-<dpi>.png, replace-question-<dpi>.png
// and progress-<dpi>.png (the script runs it at 144 and 192 DPI).
TEST(DISABLED_Screenshots, MainWindowAndProgressAtThisScale) {
    const std::wstring scale = std::to_wstring(dpi::systemDpi());
    ShotVideos videos;
    uitest::ConverterSteering steering(kVisiblePace);
    uitest::MainDialogSession session;
    videos.addTo(session.dialog());
    videos.writeOutput();
    HWND progress = shootMainAndProgress(session.dialog(), L"-" + scale);
    ASSERT_NE(progress, nullptr);
    closeProgress(progress);
}

}  // namespace

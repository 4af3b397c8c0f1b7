// The replace question's check box: one answer for the rest of the run, and
// only for that run.
#include "ui/ReplaceQuestion.h"

#include "engine/ConvertCore.h"
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <commctrl.h>

namespace {

using driver::itemText;
using uitest::ConvertFixture;
using uitest::ConverterSteering;

BOOL CALLBACK collectText(HWND child, LPARAM param) {
    *reinterpret_cast<std::wstring*>(param) += driver::text(child) + L"|";
    return TRUE;
}

// The texts of all the question's controls, "|" after each.
std::wstring questionTexts(HWND box) {
    std::wstring texts;
    EnumChildWindows(box, collectText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// Waits for the replace question, ticks its check box when `forRemaining`,
// answers with `button` (IDYES, IDNO) and returns its controls' texts.
std::wstring answerReplace(int button, bool forRemaining) {
    HWND box = driver::waitForDialog(L"Quandril");
    if (!box)
        return {};
    std::wstring texts;
    driver::waitFor([&] { return (texts = questionTexts(box)).find(L"already exists") != std::wstring::npos; },
                    5000);
    if (forRemaining)
        SendMessageW(box, TDM_CLICK_VERIFICATION, TRUE, FALSE);
    // Pressed again until it is gone: under Wine a new dialog may not answer
    // for a second or two.
    driver::waitFor([&] {
        PostMessageW(box, TDM_CLICK_BUTTON, static_cast<WPARAM>(button), 0);
        return driver::waitFor([&] { return !IsWindow(box); }, 300);
    });
    return texts;
}

// Waits for the summary; true when no further question came meanwhile.
bool summaryWithoutQuestion(HWND progress) {
    bool asked = false;
    driver::waitFor([&] {
        asked = asked || driver::findDialog(L"Quandril") != nullptr;
        return asked || itemText(progress, IDC_FILE_LINE) == L"Complete";
    });
    return !asked;
}

void closeSummary(HWND progress) {
    driver::click(progress, IDC_CLOSE);
    EXPECT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
}

TEST(ReplaceQuestion, ATickedAnswerHoldsForTheRestOfThisRunOnly) {
    const struct {
        const char* what;
        int answer;
        bool replaced;
    } cases[] = {{"Yes for all", IDYES, true}, {"No for all", IDNO, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConverterSteering steering({{L"FAKECONV_PACE_MS", L"10"}});
        ConvertFixture run(L"for-remaining");
        run.add({L"a.flv", L"b.flv", L"c.flv"});
        for (const wchar_t* name : {L"a.mp4", L"b.mp4", L"c.mp4"})
            run.outputs().write(name, "old output\n");
        HWND progress = run.convert();
        ASSERT_NE(progress, nullptr);
        const std::wstring texts = answerReplace(c.answer, true);
        EXPECT_NE(texts.find(replaceQuestionText(run.outputs().file(L"a.mp4"))), std::wstring::npos)
            << std::string(texts.begin(), texts.end());
        EXPECT_NE(texts.find(kForRemainingText), std::wstring::npos);
        EXPECT_TRUE(summaryWithoutQuestion(progress)) << "asked again in the same run";
        EXPECT_EQ(itemText(progress, IDC_COUNTER_LINE), L"3 / 3 (100%)");
        closeSummary(progress);
        for (const wchar_t* name : {L"a.mp4", L"b.mp4", L"c.mp4"})
            EXPECT_EQ(driver::readFile(run.outputs().file(name)).rfind("fake mp4", 0) == 0, c.replaced);

        // The next run asks again, about each file while the box stays clear.
        progress = run.convert();
        ASSERT_NE(progress, nullptr);
        for (const wchar_t* name : {L"a.mp4", L"b.mp4", L"c.mp4"}) {
            const std::wstring texts = answerReplace(IDNO, false);
            EXPECT_NE(texts.find(replaceQuestionText(run.outputs().file(name))), std::wstring::npos);
        }
        EXPECT_TRUE(summaryWithoutQuestion(progress));
        closeSummary(progress);
    }
}

// Where no task dialog exists: the same text and buttons in a message box,
// with a last line that says how to answer for the remaining files.
TEST(ReplaceQuestion, TheMessageBoxAsksTheSame) {
    ReplaceAnswer answer;
    driver::ModalThread asked([&] { answer = askReplaceByMessageBox(nullptr, L"C:\\out\\a.mp4"); });
    EXPECT_EQ(driver::answerMessageBox(IDYES),
              replaceQuestionText(L"C:\\out\\a.mp4") + L"\n\n(Hold down Shift as you answer: " + kForRemainingText +
                  L".)");
    asked.join();
    EXPECT_TRUE(answer.replace);
    EXPECT_FALSE(answer.forRemaining);
}

}  // namespace

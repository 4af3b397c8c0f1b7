// A run keeps the system awake, and lets it sleep again however it ends.
// Wine does not sleep, so the calls are observed through the seam.
#include "ui/StayAwake.h"

#include "engine/ConvertCore.h"
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using uitest::ConvertFixture;
using uitest::ConverterSteering;

// The last state asked for and the number of calls. They are atomic because the seam may be called
// on a thread other than the test's.
std::atomic<EXECUTION_STATE> g_state{0};
std::atomic<int> g_calls{0};

// Installed through setExecutionStateCall. It keeps the state passed in and counts the call.
EXECUTION_STATE WINAPI recordState(EXECUTION_STATE state) {
    g_state = state;
    ++g_calls;
    return ES_CONTINUOUS;
}

// Puts the recorder in for a test, the system's call back at its end.
struct RecordedState {
    // The counters are reset before the recorder goes in, so each case of the loop counts its own
    // calls from zero.
    RecordedState() {
        g_state = 0;
        g_calls = 0;
        setExecutionStateCall(recordState);
    }
    // Runs at the end of each loop pass, so a failing ASSERT in one case still takes the recorder
    // out.
    ~RecordedState() { setExecutionStateCall(nullptr); }
};

// kReleased is ES_CONTINUOUS alone, which clears the system-required flag that kAwake sets.
constexpr EXECUTION_STATE kAwake = ES_SYSTEM_REQUIRED | ES_CONTINUOUS;
constexpr EXECUTION_STATE kReleased = ES_CONTINUOUS;

// Each case holds one conversion at 30%, checks that the system is kept awake, then ends the run
// by completion, Stop or closing the main dialog. Every ending must leave exactly two calls.
TEST(StayAwake, WhileARunGoesOnAndReleasedHoweverItEnds) {
    enum class Ending { Completes, Stopped, ProgramClosed };
    const struct {
        const char* what;
        Ending ending;
    } cases[] = {{"complete", Ending::Completes}, {"stop", Ending::Stopped}, {"close", Ending::ProgramClosed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedState recorded;
        driver::TempFolder control(L"awake-control");
        // The conversion is held until the control folder's "go" file is written, which only the
        // Completes case does.
        ConverterSteering steering(support::heldConversion(control.file(L"go")));
        ConvertFixture run(L"awake");
        run.add({L"a.flv"});
        // Adding a source must not touch the execution state; only Convert does.
        EXPECT_EQ(g_calls, 0);
        HWND progress = run.convert();
        ASSERT_NE(progress, nullptr);
        // Waiting for 30% makes sure the run has really started before the state is checked.
        ASSERT_TRUE(driver::waitFor([&] { return driver::itemText(progress, IDC_COUNTER_LINE) == L"1 / 1 (30%)"; }));
        EXPECT_EQ(g_state, kAwake);
        switch (c.ending) {
        case Ending::Completes:
            control.write(L"go");
            ASSERT_TRUE(driver::waitFor([&] { return driver::itemText(progress, IDC_FILE_LINE) == L"Complete"; }));
            // The state must already be released when the summary shows, not only once the dialog
            // closes.
            EXPECT_EQ(g_state, kReleased) << "still awake at the summary";
            driver::click(progress, IDC_CLOSE);
            break;
        case Ending::Stopped:
            driver::click(progress, IDC_STOP);
            // Stop and WM_CLOSE both ask for confirmation; Yes ends the run unfinished.
            EXPECT_EQ(driver::answerMessageBox(IDYES), L"Are you sure you want to stop the conversion?");
            break;
        case Ending::ProgramClosed:
            PostMessageW(run.session().dialog(), WM_CLOSE, 0, 0);
            EXPECT_EQ(driver::answerMessageBox(IDYES), L"Are you sure you want to stop the conversion?");
            break;
        }
        ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
        EXPECT_EQ(g_state, kReleased);
        // A second release, or an awake call per file, would make this count wrong.
        EXPECT_EQ(g_calls, 2);  // once awake, once released
    }
}

}  // namespace

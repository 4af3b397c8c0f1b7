// The main dialog, run from its real templates and driven as a person would.
#include "ui/MainDialog.h"

#include "engine/ConvertCore.h"
#include "presets/VideoPreset.h"
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "state/Settings.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/SourceNames.h"
#include "win/ComScope.h"
#include "win/Scoped.h"
#include "win/Text.h"

#include <gtest/gtest.h>

#include <oleacc.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

using driver::itemText;
using driver::listEntries;
using driver::selectedIndexes;
using driver::setItemText;
using uitest::ConvertFixture;
using uitest::ConverterSteering;
using uitest::MainDialogSession;

// Only the text after the final dot counts, compared without regard to case: "clip.flv.part" ends
// in ".part", "C:\v.flv\clip" has its last dot in a folder name, and "C:\v\.flv" passes because
// its last dot is followed by exactly "flv". An empty path and a trailing dot are both refused.
TEST(MainDialog, FlvExtensionIsTheLastDotOfTheWholePath) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"C:\\v\\clip.flv", true},       {L"C:\\v\\clip.FLV", true},  {L"C:\\v\\clip.Flv", true},
        {L"C:\\v\\clip.flv.part", false}, {L"C:\\v\\clip", false},     {L"C:\\v.flv\\clip", false},
        {L"C:\\v\\clip.", false},         {L"C:\\v\\clip.flvx", false}, {L"C:\\v\\.flv", true},
        {L"", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(hasFlvExtension(path), expected) << std::wstring(path).size();
}

// Exactly one backslash separates folder and name. A folder already ending in one, like the drive
// root "C:\", gets none added. An empty folder still gets one, giving "\a.flv".
TEST(MainDialog, ChosenNamesJoinTheirFolderWithOneBackslash) {
    EXPECT_EQ(joinFolderAndName(L"C:\\v", L"a.flv"), L"C:\\v\\a.flv");
    EXPECT_EQ(joinFolderAndName(L"C:\\", L"a.flv"), L"C:\\a.flv");
    EXPECT_EQ(joinFolderAndName(L"", L"a.flv"), L"\\a.flv");
}

// The folder is saved before the session starts, so the dialog has a stored value to load into its
// field.
TEST(MainDialog, OpensWithCaptionIconPresetsAndTheStoredFolder) {
    saveOutputFolder(L"Z:\\stored folder");
    MainDialogSession session;
    HWND dialog = session.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(driver::text(dialog), L"Quandril 1.1");
    EXPECT_NE(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), 0);
    HWND combo = session.item(IDC_PRESET);
    // An assertion, because the loop below reads one combo entry per preset index; with a
    // different count it would compare the wrong entries.
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), g_presetFamily->presetCount());
    for (int i = 0; i < g_presetFamily->presetCount(); ++i) {
        // The 100-character buffer bounds the preset names this check can read back.
        wchar_t name[100] = {};
        SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(name));
        EXPECT_EQ(name, g_presetFamily->presetName(i));
    }
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(itemText(dialog, IDC_OUTPUT_FOLDER), L"Z:\\stored folder");
    EXPECT_EQ(SendMessageW(session.item(IDC_FILE_LIST), LB_GETCOUNT, 0, 0), 0);
}

TEST(MainDialog, ClosingSavesTheOutputFolderAlsoWhenEmpty) {
    struct Case {
        const char* name;
        std::wstring folder;
        UINT closeMessage;  // Escape, or the caption's close box / Alt+F4
    } cases[] = {
        {"typed folder, Escape", L"Z:\\typed\\out", WM_COMMAND},
        {"empty, close box", L"", WM_CLOSE},
    };
    // Each case starts from the stored value "Z:\before". A save that does not happen then shows
    // as that old text. The empty case proves an empty field overwrites the stored folder rather
    // than being skipped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saveOutputFolder(L"Z:\\before");
        MainDialogSession session;
        ASSERT_NE(session.dialog(), nullptr);
        setItemText(session.dialog(), IDC_OUTPUT_FOLDER, c.folder);
        // The close is posted, not sent, so the dialog handles it on its own message loop while
        // the test waits for the window to disappear. IDCANCEL in a WM_COMMAND is what Escape
        // produces in a dialog.
        if (c.closeMessage == WM_CLOSE)
            PostMessageW(session.dialog(), WM_CLOSE, 0, 0);
        else
            PostMessageW(session.dialog(), WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        EXPECT_TRUE(driver::waitFor([&] { return !IsWindow(session.dialog()); }));
        // The session is ended even though the window is gone, so the stored folder and the global
        // core pointer are checked only after it has finished.
        session.close();
        EXPECT_EQ(loadOutputFolder(), c.folder);
        EXPECT_EQ(g_convertCore, nullptr);
    }
}

TEST(MainDialog, AddTakesFilesFromTheOpenDialogSortedWithoutDuplicates) {
    driver::TempFolder folder(L"add");
    // notes.txt is written among the FLV files so choosing it shows that a file of another kind is
    // left out. "b.FLV" shows an upper-case extension is accepted.
    for (const wchar_t* name : {L"c.flv", L"a.flv", L"b.FLV", L"notes.txt"})
        folder.write(name);
    MainDialogSession session;
    HWND dialog = session.dialog();
    HWND list = session.item(IDC_FILE_LIST);

    // One file, typed as a full path.
    driver::click(dialog, IDC_ADD);
    driver::chooseInOpenDialog(folder.file(L"c.flv"));
    ASSERT_TRUE(driver::waitFor([&] { return listEntries(list).size() == 1; }));
    EXPECT_EQ(listEntries(list)[0], folder.file(L"c.flv"));

    // Several in one folder, c again among them, and a file of another kind.
    driver::click(dialog, IDC_ADD);
    // c.flv was already listed, so of the four names only a.flv and b.FLV are new: 1 + 2 = 3
    // entries. The expected order a, b, c, with c added first, shows the list keeps its entries
    // sorted.
    driver::chooseInOpenDialog(folder.path(), {L"c.flv", L"a.flv", L"notes.txt", L"b.FLV"});
    ASSERT_TRUE(driver::waitFor([&] { return listEntries(list).size() == 3; }));
    // Waiting for three entries succeeds as soon as the third arrives. The pause lets a late wrong
    // entry, such as a second c.flv or notes.txt, show up before the exact list is compared.
    Sleep(200);  // nothing more arrives
    EXPECT_EQ(listEntries(list),
              (std::vector<std::wstring>{folder.file(L"a.flv"), folder.file(L"b.FLV"), folder.file(L"c.flv")}));

    // Cancelled: nothing added.
    driver::click(dialog, IDC_ADD);
    // After cancelling, the same pause gives any wrongly added entry time to appear; the count
    // must still be three.
    driver::cancelOpenDialog();
    Sleep(200);
    EXPECT_EQ(listEntries(list).size(), 3u);
}

TEST(MainDialog, AddInADriveRootUsesOneBackslash) {
    // C:\ of the test prefix is writable: names of this process alone.
    const std::wstring prefix = L"quandril-" + std::to_wstring(GetCurrentProcessId());
    // The process id in each name keeps concurrent test runs from sharing files in the one drive
    // root.
    const std::vector<std::wstring> names = {prefix + L"-r1.flv", prefix + L"-r2.flv"};
    for (const std::wstring& name : names)
        std::ofstream((L"C:\\" + name).c_str()) << "FLV";
    {
        // The session lives in an inner block so the dialog is closed before the files are
        // deleted.
        MainDialogSession session;
        HWND list = session.item(IDC_FILE_LIST);
        driver::click(session.dialog(), IDC_ADD);
        // Several names chosen in "C:\" come back with the root, trailing backslash included, as
        // their folder. The expected paths show that no second backslash is added.
        driver::chooseInOpenDialog(L"C:\\", names);
        EXPECT_TRUE(driver::waitFor([&] { return listEntries(list).size() == 2; }));
        EXPECT_EQ(listEntries(list), (std::vector<std::wstring>{L"C:\\" + names[0], L"C:\\" + names[1]}));
    }
    for (const std::wstring& name : names)
        DeleteFileW((L"C:\\" + name).c_str());
}

TEST(MainDialog, ListRefusesDuplicatesOtherKindsAndOverlongPaths) {
    MainDialogSession session;
    HWND list = session.item(IDC_FILE_LIST);
    // addToList returns a non-negative index when it lists a path and -1 when it refuses one.
    EXPECT_GE(addToList(L"C:\\v\\a.flv"), 0);
    EXPECT_EQ(addToList(L"C:\\v\\a.flv"), -1);
    EXPECT_GE(addToList(L"C:\\v\\A.FLV"), 0);  // the comparison is case-sensitive
    EXPECT_EQ(addToList(L"C:\\v\\clip.flv.part"), -1);
    EXPECT_EQ(addToList(L"C:\\v.flv\\clip"), -1);
    EXPECT_TRUE(isInList(L"C:\\v\\A.FLV"));
    // isInList is case-sensitive as well: the lower-case "c:\v\a.flv" is not found, though
    // "C:\v\a.flv" is listed.
    EXPECT_FALSE(isInList(L"c:\\v\\a.flv"));

    // The longest path the program can convert is accepted whole; one more
    // character is refused like any file it cannot convert.
    const std::wstring longest = L"C:\\" + std::wstring(kMaxSourcePath - 7, L'x') + L".flv";
    // "C:\" is 3 characters and ".flv" 4, so 3 + (kMaxSourcePath - 7) + 4 = kMaxSourcePath. The
    // assertion guards this arithmetic before the boundary is tested.
    ASSERT_EQ(longest.size(), kMaxSourcePath);
    // One more x gives kMaxSourcePath + 1 characters, the shortest length that must be refused.
    const std::wstring tooLong = L"C:\\" + std::wstring(kMaxSourcePath - 6, L'x') + L".flv";
    EXPECT_GE(addToList(longest.c_str()), 0);
    EXPECT_EQ(addToList(tooLong.c_str()), -1);
    EXPECT_TRUE(isInList(longest.c_str()));
    auto entries = listEntries(list);
    // Sorting makes the comparison independent of list order. Upper-case code units sort first, so
    // "A.FLV" precedes "a.flv", and 'v' sorts before 'x', which puts the long path last.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::wstring>{L"C:\\v\\A.FLV", L"C:\\v\\a.flv", longest}));
}

TEST(MainDialog, RemoveTakesTheSelectedEntriesAndClearTakesAll) {
    MainDialogSession session;
    HWND list = session.item(IDC_FILE_LIST);
    for (const wchar_t* path : {L"C:\\v\\1.flv", L"C:\\v\\2.flv", L"C:\\v\\3.flv", L"C:\\v\\4.flv"})
        addToList(path);
    // With TRUE, LB_SETSEL adds the entry at the index in lParam to the selection. Indexes 0 and 2
    // are 1.flv and 3.flv, so Remove must leave 2.flv and 4.flv.
    SendMessageW(list, LB_SETSEL, TRUE, 0);
    SendMessageW(list, LB_SETSEL, TRUE, 2);
    driver::click(session.dialog(), IDC_REMOVE);
    ASSERT_TRUE(driver::waitFor([&] { return listEntries(list).size() == 2; }));
    EXPECT_EQ(listEntries(list), (std::vector<std::wstring>{L"C:\\v\\2.flv", L"C:\\v\\4.flv"}));
    driver::click(session.dialog(), IDC_CLEAR);
    EXPECT_TRUE(driver::waitFor([&] { return listEntries(list).empty(); }));
}

// Delete and Ctrl+A in the list, as the keyboard sends them to it, with a
// run shown or not.
TEST(MainDialog, DeleteRemovesTheSelectedEntriesAndCtrlASelectsAll) {
    // A marker value, posted after the key, whose arrival in the item data shows the key has been
    // handled.
    constexpr LPARAM kHandled = 0x51AB;
    const struct {
        const char* what;
        UINT message;
        WPARAM key;
        bool running;
        std::vector<std::wstring> entries;  // after the key, in list order
        // Every case starts with entries 0 and 2 selected. Delete leaves b and d with nothing
        // selected, Ctrl+A selects all four, and every other case keeps 0 and 2 and all four
        // entries.
        std::vector<int> selected;
    } cases[] = {
        {"Delete", WM_KEYDOWN, VK_DELETE, false, {L"b.flv", L"d.flv"}, {}},
        {"Ctrl+A", WM_CHAR, 1, false, {L"a.flv", L"b.flv", L"c.flv", L"d.flv"}, {0, 1, 2, 3}},
        {"another key", WM_KEYDOWN, VK_INSERT, false, {L"a.flv", L"b.flv", L"c.flv", L"d.flv"}, {0, 2}},
        {"Delete during a run", WM_KEYDOWN, VK_DELETE, true, {L"a.flv", L"b.flv", L"c.flv", L"d.flv"}, {0, 2}},
        {"Ctrl+A during a run", WM_CHAR, 1, true, {L"a.flv", L"b.flv", L"c.flv", L"d.flv"}, {0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver::TempFolder control(L"list-keys-control");
        // The conversion is tied to the control folder's "go" file, which the test writes only
        // before waiting for completion. A run started in this case therefore stays open while the
        // key is sent.
        ConverterSteering steering(support::heldConversion(control.file(L"go")));
        ConvertFixture run(L"list-keys");
        run.add({L"a.flv", L"b.flv", L"c.flv", L"d.flv"});
        HWND list = run.list();
        HWND progress = nullptr;
        if (c.running) {
            progress = run.convert();
            ASSERT_NE(progress, nullptr);
        }
        // Index -1 with FALSE clears every selection, so each case starts from exactly 0 and 2
        // selected.
        SendMessageW(list, LB_SETSEL, FALSE, -1);
        SendMessageW(list, LB_SETSEL, TRUE, 0);
        SendMessageW(list, LB_SETSEL, TRUE, 2);
        // The key is posted, not sent, so it reaches the list through its message queue as a real
        // key press would. An lParam of 1 is a repeat count of one.
        PostMessageW(list, c.message, c.key, 1);
        // Handled in order: once the item data posted after the key is set,
        // the key has been handled.
        PostMessageW(list, LB_SETITEMDATA, 0, kHandled);
        ASSERT_TRUE(driver::waitFor([&] { return SendMessageW(list, LB_GETITEMDATA, 0, 0) == kHandled; }));
        std::vector<std::wstring> expected;
        for (const std::wstring& name : c.entries)
            expected.push_back(run.sources().file(name));
        EXPECT_EQ(listEntries(list), expected);
        EXPECT_EQ(selectedIndexes(list), c.selected);
        // Only running cases have a progress dialog. It is released and closed here so the next
        // case starts without a run in progress.
        if (progress) {
            control.write(L"go");
            ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_FILE_LINE) == L"Complete"; }));
            driver::click(progress, IDC_CLOSE);
            ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
        }
    }
}

// What a screen reader says for each control: the image buttons their
// window texts; the preset box and the folder field have their labels just
// before them, which is where the system takes their names from.
TEST(MainDialog, AccessibleNamesAreTheVisibleLabels) {
    // COM is initialized for the accessibility calls that follow.
    win::ComScope com;
    MainDialogSession session;
    const struct {
        int id;
        const wchar_t* name;
    } buttons[] = {
        {IDC_ADD, L"Add"},         {IDC_REMOVE, L"Remove"}, {IDC_CLEAR, L"Clear"},
        {IDC_CONVERT, L"Convert"}, {IDC_BROWSE, L"..."},    {IDC_OPEN_FOLDER, L"Open"},
    };
    for (const auto& c : buttons) {
        IAccessible* accessible = nullptr;
        // OBJID_CLIENT asks for the window's client object. Its name for CHILDID_SELF is the name
        // a screen reader announces.
        ASSERT_TRUE(SUCCEEDED(AccessibleObjectFromWindow(session.item(c.id), static_cast<DWORD>(OBJID_CLIENT),
                                                         __uuidof(IAccessible), reinterpret_cast<void**>(&accessible))))
            << c.id;
        VARIANT self = {};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        accessible->get_accName(self, &name);
        // A null name is compared as "(none)", so a missing name fails with a readable message
        // rather than building a string from null.
        EXPECT_EQ(std::wstring(name ? name : L"(none)"), c.name) << c.id;
        SysFreeString(name);
        accessible->Release();
    }
    const struct {
        int id;
        const wchar_t* label;
    } fields[] = {{IDC_PRESET, L"Preset:"}, {IDC_OUTPUT_FOLDER, L"Output Folder:"}};
    for (const auto& c : fields) {
        // GW_HWNDPREV gives the sibling just before the field in window order. It must be a static
        // control whose text is the visible label.
        HWND before = GetWindow(session.item(c.id), GW_HWNDPREV);
        wchar_t className[16] = {};
        GetClassNameW(before, className, 16);
        EXPECT_EQ(_wcsicmp(className, L"Static"), 0) << c.id;
        EXPECT_EQ(driver::text(before), c.label);
    }
}

TEST(MainDialog, ListKeyCommands) {
    const struct {
        UINT message;
        WPARAM key;
        bool running;
        ListKeyCommand command;
    } cases[] = {
        {WM_KEYDOWN, VK_DELETE, false, ListKeyCommand::RemoveSelected},
        {WM_KEYDOWN, VK_DELETE, true, ListKeyCommand::None},
        {WM_CHAR, 1, false, ListKeyCommand::SelectAll},
        {WM_CHAR, 1, true, ListKeyCommand::None},
        {WM_CHAR, 'a', false, ListKeyCommand::None},
        {WM_KEYDOWN, 'A', false, ListKeyCommand::None},  // Ctrl+A arrives as its character
        {WM_KEYUP, VK_DELETE, false, ListKeyCommand::None},
        {WM_CHAR, VK_DELETE, false, ListKeyCommand::None},
    };
    // During a run both Delete and Ctrl+A map to None. Only WM_KEYDOWN with VK_DELETE and WM_CHAR
    // with code 1 ever give a command.
    for (const auto& c : cases)
        EXPECT_EQ(listKeyCommand(c.message, c.key, c.running), c.command) << c.message << " " << c.key;
}

// Moves the test converter away for the length of a test.
class CoreFileHidden {
public:
    // The converter is renamed, not deleted, so the destructor can rename it back when the case
    // ends.
    CoreFileHidden() : path_(uitest::exeFolder() + L"\\core\\mirovex.exe") {
        MoveFileW(path_.c_str(), (path_ + L".away").c_str());
    }
    ~CoreFileHidden() { MoveFileW((path_ + L".away").c_str(), path_.c_str()); }

private:
    std::wstring path_;
};

// The cases follow the order of the checks: each one passes every earlier check and fails only the
// next. The message therefore shows that an empty list is reported before an empty folder, and a
// missing folder before a missing core file.
TEST(MainDialog, ConvertChecksItsInputInOrderAndChangesNothing) {
    driver::TempFolder out(L"checks");
    const std::wstring aFile = out.write(L"file.txt");
    struct Case {
        const char* name;
        bool withEntry;
        std::wstring folder;
        bool coreMissing;
        const wchar_t* message;
    } cases[] = {
        {"empty list, empty folder", false, L"", false, L"Please add source files."},
        {"empty folder", true, L"", false, L"Please select output folder."},
        {"folder names nothing", true, out.path() + L"\\missing", false, L"The output folder doesn't exist."},
        {"folder names a file", true, aFile, false, L"The output folder doesn't exist."},
        {"no core file", true, out.path(), true, L"There isn't a core file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer leaves the converter in place. Declared before the session, the hider is
        // destroyed after it, so the file is restored only once the dialog has closed.
        std::unique_ptr<CoreFileHidden> hidden(c.coreMissing ? new CoreFileHidden : nullptr);
        MainDialogSession session;
        HWND list = session.item(IDC_FILE_LIST);
        if (c.withEntry)
            addToList(L"C:\\v\\a.flv");
        setItemText(session.dialog(), IDC_OUTPUT_FOLDER, c.folder);
        driver::click(session.dialog(), IDC_CONVERT);
        // The message box is answered with OK, and its text is returned for comparison.
        EXPECT_EQ(driver::answerMessageBox(IDOK), c.message);
        // A refused Convert opens no progress dialog and changes nothing: the list, the folder
        // text and the core's tasks all stay as they were.
        EXPECT_EQ(driver::findDialog(L"Progress"), nullptr);
        EXPECT_EQ(listEntries(list).size(), c.withEntry ? 1u : 0u);
        EXPECT_EQ(itemText(session.dialog(), IDC_OUTPUT_FOLDER), c.folder);
        EXPECT_TRUE(g_convertCore->tasks.empty());
    }
}

TEST(MainDialog, ConvertHandsTheChosenPresetAndListOrderToTheCore) {
    driver::TempFolder logFolder(L"log");
    const std::wstring log = logFolder.file(L"conv.log");
    // A short pace keeps the run brief, and the log file records what the converter was given, for
    // reading after the run.
    ConverterSteering steering({{L"FAKECONV_PACE_MS", L"10"}, {L"FAKECONV_LOG", log}});
    ConvertFixture run(L"preset");
    // The files are added out of order; the list sorts them, so the core's tasks and the log must
    // follow a, b, c.
    run.add({L"b.flv", L"c.flv", L"a.flv"});
    // Index 3 is selected so that a preset other than the default first one is handed to the core.
    SendMessageW(run.session().item(IDC_PRESET), CB_SETCURSEL, 3, 0);
    HWND progress = run.convert();
    ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_FILE_LINE) == L"Complete"; }));
    driver::click(progress, IDC_CLOSE);
    ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));

    ConvertCore& core = *g_convertCore;
    EXPECT_EQ(core.presetParams, g_presetFamily->presetParameters(3));
    EXPECT_EQ(core.outputExt, L"mp4");
    EXPECT_EQ(core.outputFolder, run.outputs().path());
    EXPECT_EQ(core.converterPath, uitest::exeFolder() + L"\\core\\mirovex.exe");
    ASSERT_EQ(core.tasks.size(), 3u);
    EXPECT_EQ(core.tasks[0]->inputPath, run.sources().file(L"a.flv"));
    EXPECT_EQ(core.tasks[2]->inputPath, run.sources().file(L"c.flv"));
    // The converter was given the preset's options, for the files in list order.
    const std::string text = driver::readFile(log);
    // The logged arguments are tab-separated. This sequence must appear, showing the options of
    // the chosen preset reached the converter.
    EXPECT_NE(text.find("-vf\tscale=640:480\t-aspect\t4:3"), std::string::npos);
    const size_t a = text.find("preset-in\\a.flv"), b = text.find("preset-in\\b.flv"),
                 c = text.find("preset-in\\c.flv");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // After the run, every entry of the list is selected.
    EXPECT_EQ(selectedIndexes(run.list()), (std::vector<int>{0, 1, 2}));
}

// A family with a single preset, as template 131 serves it.
class OnePresetFamily : public VideoPreset {
public:
    OnePresetFamily() : VideoPreset(table_) {}
    const wchar_t* outputExtension() const override { return L"mp4"; }

private:
    // The null pair ends the table, so the family holds the single preset "Only".
    static constexpr PresetEntry table_[] = {{L"Only", L"-crf 20"}, {nullptr, nullptr}};
};

TEST(MainDialog, OnePresetTemplateHasNoSelectorAndUsesPresetZero) {
    OnePresetFamily family;
    VideoPreset* shipped = g_presetFamily;
    // The global family is replaced for the block and put back after it.
    g_presetFamily = &family;
    {
        ConverterSteering steering({{L"FAKECONV_PACE_MS", L"10"}});
        // The single-preset template has neither the preset combo nor its label; the session finds
        // no window for either id.
        ConvertFixture run(L"single", IDD_MAIN_SINGLE);
        EXPECT_EQ(run.session().item(IDC_PRESET), nullptr);
        EXPECT_EQ(run.session().item(IDC_PRESET_LABEL), nullptr);
        run.add({L"one.flv"});
        HWND progress = run.convert();
        ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_FILE_LINE) == L"Complete"; }));
        driver::click(progress, IDC_CLOSE);
        ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
        // With no selector, the core gets the parameters of preset 0.
        EXPECT_EQ(g_convertCore->presetParams, L"-crf 20");
        // The family's "mp4" extension gives the output name "one.mp4".
        EXPECT_TRUE(driver::fileExists(run.outputs().file(L"one.mp4")));
    }
    g_presetFamily = shipped;
}

}  // namespace

namespace {

// State for the window enumeration: the owner to match and the first window found.
struct OwnedSearch {
    HWND owner;
    HWND found;
};

// Returning FALSE stops the enumeration at the first match.
BOOL CALLBACK matchOwned(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<OwnedSearch*>(param);
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    // "#32770" is the system's dialog class. A visible dialog owned by the main dialog is taken to
    // be the folder browser.
    if (IsWindowVisible(window) && wcscmp(className, L"#32770") == 0 && GetWindow(window, GW_OWNER) == search->owner) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The folder browser: the dialog the main dialog owns.
HWND waitForFolderBrowser(HWND mainDialog) {
    OwnedSearch search{mainDialog, nullptr};
    // The result of the wait is ignored: on timeout found stays null, and each caller asserts on
    // it.
    driver::waitFor([&] {
        EnumWindows(matchOwned, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    });
    return search.found;
}

TEST(MainDialog, BrowsePutsTheChosenFolderInTheFieldAndCancelKeepsTheText) {
    driver::TempFolder folder(L"browse");
    const std::wstring chosen = folder.path() + L"\\Chosen";
    CreateDirectoryW(chosen.c_str(), nullptr);
    MainDialogSession session;
    setItemText(session.dialog(), IDC_OUTPUT_FOLDER, chosen);

    // OK at once: the folder the browser has selected goes into the field.
    // (Wine's browser opens at the desktop whatever selection it is given,
    // so the test does not insist on which folder that is.)
    driver::click(session.dialog(), IDC_BROWSE);
    HWND browser = waitForFolderBrowser(session.dialog());
    ASSERT_NE(browser, nullptr);
    // Text typed while the browser is open must be replaced once OK is pressed, showing the
    // browser's result is what fills the field.
    setItemText(session.dialog(), IDC_OUTPUT_FOLDER, L"typed meanwhile");
    Sleep(500);
    driver::click(browser, IDOK);
    ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(browser); }));
    EXPECT_TRUE(driver::waitFor([&] { return itemText(session.dialog(), IDC_OUTPUT_FOLDER) != L"typed meanwhile"; }));
    // Which folder the browser selected is not fixed, so only its existence as a directory is
    // checked.
    const DWORD attributes = GetFileAttributesW(itemText(session.dialog(), IDC_OUTPUT_FOLDER).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));

    // Cancel: the text stays as it is, here an over-long one that the
    // browser could not open at (it starts at its default place instead).
    const std::wstring tooLong = L"C:\\" + std::wstring(300, L'x');
    setItemText(session.dialog(), IDC_OUTPUT_FOLDER, tooLong);
    driver::click(session.dialog(), IDC_BROWSE);
    browser = waitForFolderBrowser(session.dialog());
    ASSERT_NE(browser, nullptr);
    driver::click(browser, IDCANCEL);
    ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(browser); }));
    // The pause gives any wrong write to the field time to land before the text is compared.
    Sleep(300);
    EXPECT_EQ(itemText(session.dialog(), IDC_OUTPUT_FOLDER), tooLong);
}

}  // namespace

namespace {

TEST(MainDialog, ChosenFilesToldApartByTheNameOffset) {
    struct Case {
        const char* name;
        std::wstring buffer;  // as the open-file dialog fills it, NULs included
        size_t offset;
        std::vector<std::wstring> files;
    } cases[] = {
        {"one file", std::wstring(L"C:\\v\\a.flv\0\0", 12), 5, {L"C:\\v\\a.flv"}},
        {"one file in a root", std::wstring(L"C:\\a.flv\0\0", 10), 3, {L"C:\\a.flv"}},
        {"several", std::wstring(L"C:\\v\0a.flv\0b.flv\0\0", 18), 5, {L"C:\\v\\a.flv", L"C:\\v\\b.flv"}},
        {"several in a root", std::wstring(L"C:\\\0a.flv\0b.flv\0\0", 17), 4, {L"C:\\a.flv", L"C:\\b.flv"}},
        {"no offset", std::wstring(L"C:\\v\\a.flv\0\0", 12), 0, {}},
    };
    // The size passed includes the closing NULs.
    for (const Case& c : cases)
        EXPECT_EQ(chosenFiles(c.buffer.data(), c.buffer.size(), c.offset), c.files) << c.name;
}

// A chosen file that another program holds open without sharing (a player,
// a download still being written) is listed like any other, alone or among
// several: Add never drops a file without a word. Once free, it converts.
TEST(MainDialog, AddListsFilesThatAnotherProgramHolds) {
    ConverterSteering steering({{L"FAKECONV_PACE_MS", L"0"}});
    ConvertFixture run(L"held");
    HWND list = run.list();
    const std::wstring held = run.sources().write(L"held.flv");
    const std::wstring writing = run.sources().write(L"writing.flv");
    const std::wstring plain = run.sources().write(L"plain.flv");
    {
        // A share mode of 0 refuses every other open of the file while these handles live, as a
        // player or writer holding it would.
        win::UniqueFile holder(CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        win::UniqueFile writer(
            CreateFileW(writing.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        ASSERT_TRUE(writer.valid());

        driver::click(run.session().dialog(), IDC_ADD);
        driver::chooseInOpenDialog(held);
        ASSERT_TRUE(driver::waitFor([&] { return driver::findDialog(L"Select Files") == nullptr; }));
        // The sent WM_NULL is handled only after the dialog returns from the Add command, so the
        // list is complete when the check below runs.
        SendMessageW(run.session().dialog(), WM_NULL, 0, 0);  // the Add command has returned
        EXPECT_EQ(listEntries(list), std::vector<std::wstring>{held});

        driver::click(run.session().dialog(), IDC_ADD);
        driver::chooseInOpenDialog(run.sources().path(), {L"writing.flv", L"plain.flv"});
        ASSERT_TRUE(driver::waitFor([&] { return driver::findDialog(L"Select Files") == nullptr; }));
        SendMessageW(run.session().dialog(), WM_NULL, 0, 0);
        // Listed in sorted order, held first, with the held and written files among the rest.
        EXPECT_EQ(listEntries(list), (std::vector<std::wstring>{held, plain, writing}));
    }
    // The handles closed at the end of the block, so the files are free to convert.
    HWND progress = run.convert();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_FILE_LINE) == L"Complete"; }));
    EXPECT_EQ(itemText(progress, IDC_COUNTER_LINE), L"3 / 3 (100%)");
    driver::click(progress, IDC_CLOSE);
    ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
    EXPECT_EQ(selectedIndexes(list), (std::vector<int>{0, 1, 2}));
}

// The current folder of this moment holds an out.cmd and an "out" folder:
// Open never runs the script, and Convert makes the relative folder text the
// full path it used, which is also what is saved.
TEST(MainDialog, RelativeOutputFolderTextIsMadeFullAndOpenRunsNothing) {
    driver::TempFolder here(L"current");
    const std::wstring marker = here.file(L"ran.txt");
    // If the script were ever run, it would create the marker file.
    here.write(L"out.cmd", "@echo ran> \"" + win::toUtf8(marker) + "\"\r\n");
    ASSERT_TRUE(CreateDirectoryW(here.file(L"out").c_str(), nullptr));
    wchar_t before[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, before);
    // The current folder is switched to the temporary folder so the relative texts resolve inside
    // it.
    ASSERT_TRUE(SetCurrentDirectoryW(here.path().c_str()));
    {
        ConverterSteering steering({{L"FAKECONV_PACE_MS", L"0"}});
        ConvertFixture run(L"relative");
        // Both the bare name and the ".\" form would name the script in the current folder.
        for (const wchar_t* text : {L"out.cmd", L".\\out.cmd"}) {
            setItemText(run.session().dialog(), IDC_OUTPUT_FOLDER, text);
            SendMessageW(run.session().dialog(), WM_COMMAND, MAKEWPARAM(IDC_OPEN_FOLDER, 0), 0);
        }
        // No marker may appear within 2000 ms, so the wait is expected to time out.
        EXPECT_FALSE(driver::waitFor([&] { return driver::fileExists(marker); }, 2000));

        run.add({L"clip.flv"});
        setItemText(run.session().dialog(), IDC_OUTPUT_FOLDER, L"out");
        HWND progress = run.convert();
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(driver::waitFor([&] { return itemText(progress, IDC_FILE_LINE) == L"Complete"; }));
        driver::click(progress, IDC_CLOSE);
        ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));
        // After the run the field holds the full path that the relative text "out" resolved to.
        EXPECT_EQ(itemText(run.session().dialog(), IDC_OUTPUT_FOLDER), here.file(L"out"));
        EXPECT_TRUE(driver::fileExists(here.file(L"out\\clip.mp4")));
        // The current folder is restored before the session closes. The saved folder must still be
        // the full path, not text that depends on the current folder.
        SetCurrentDirectoryW(before);
        run.session().close();
        EXPECT_EQ(loadOutputFolder(), here.file(L"out"));
    }
    SetCurrentDirectoryW(before);
    // The marker's absence at the end shows that neither Open nor the run executed the script.
    EXPECT_FALSE(driver::fileExists(marker));
}

}  // namespace

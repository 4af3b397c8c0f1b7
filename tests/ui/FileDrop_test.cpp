// Files dropped onto the main window: real drops delivered from outside the
// process (a Linux drag source speaking XDND, which Wine's X11 driver turns
// into the drop a Windows window gets from Explorer), and the expansion of
// dropped folders.
#include "ui/FileDrop.h"

#include "engine/ConvertCore.h"
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "tests/ui/UiTestSupport.h"
#include "win/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using driver::TempFolder;

// Wine's own calls between Windows and host file names (kernel32 exports).
std::string unixPathOf(const std::wstring& path) {
    using Fn = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return {};
    char* name = toUnix(path.c_str());
    std::string result = name ? name : "";
    if (name)
        HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::wstring dosPathOf(const char* path) {
    using Fn = wchar_t*(CDECL*)(const char*);
    auto toDos = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!toDos)
        return {};
    wchar_t* name = toDos(path);
    std::wstring result = name ? name : L"";
    if (name)
        HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::wstring quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// Drops `paths` onto the window under `at` (screen coordinates, inside
// `dialog`) from a drag source in another process, and returns what the
// source saw: "accepted", "refused" or an error. A refused drop is offered
// again up to `attempts` times (see xdnd_drop.py).
std::string dropFromOutside(HWND dialog, POINT at, const std::vector<std::wstring>& paths, int attempts) {
    const auto xWindow = reinterpret_cast<ULONG_PTR>(GetPropW(dialog, L"__wine_x11_whole_window"));
    wchar_t display[64] = {};
    GetEnvironmentVariableW(L"DISPLAY", display, 64);
    const std::wstring python = dosPathOf("/usr/bin/python3");
    if (!xWindow || !display[0] || python.empty())
        return "error: no X11 window, display or python3 (not under Wine's X11 driver?)";

    TempFolder control(L"xdnd-result");
    const std::wstring result = control.file(L"result.txt");
    std::wstring commandLine = quoted(python) + L" " + quoted(win::fromUtf8(QUANDRIL_XDND_TOOL)) + L" --display " +
                               quoted(display) + L" --window " + std::to_wstring(xWindow) + L" --x " +
                               std::to_wstring(at.x) + L" --y " + std::to_wstring(at.y) + L" --attempts " +
                               std::to_wstring(attempts) + L" --result " + quoted(win::fromUtf8(unixPathOf(result)));
    for (const std::wstring& path : paths) {
        const std::string unixPath = unixPathOf(path);
        // Host names of our own files: UTF-8 of ASCII names, passed as they are.
        commandLine += L" " + quoted(win::fromUtf8(unixPath));
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // A host program: Wine starts it as a Unix process and gives no handle to
    // wait on, so the test waits for the result file it writes last.
    if (!CreateProcessW(python.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return "error: python3 did not start (" + std::to_string(GetLastError()) + ")";
    if (info.hProcess)
        CloseHandle(info.hProcess);
    if (info.hThread)
        CloseHandle(info.hThread);
    if (!driver::waitFor([&] { return driver::fileExists(result); }, 2 * driver::kWaitMs))
        return "error: the drag source did not finish";
    std::string answer = driver::readFile(result);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    return answer;
}

// A point well inside the list, away from the middle of the screen, where
// the progress window stands during a run.
POINT pointInList(HWND list) {
    RECT rect = {};
    GetWindowRect(list, &rect);
    return {rect.left + 20, rect.top + 12};
}

// What Explorer users drop: five videos, one of them in a dropped folder and
// one named with spaces and "&", beside files of other kinds.
TEST(FileDrop, DroppedFilesAndFoldersJoinTheListSortedFlvOnlyWithoutDuplicates) {
    uitest::ConvertFixture run(L"drop");
    TempFolder& in = run.sources();
    CreateDirectoryW(in.file(L"More videos").c_str(), nullptr);
    in.write(L"More videos\\inner.flv");
    in.write(L"More videos\\cover.jpg");
    const std::vector<std::wstring> dropped = {
        in.write(L"c.FLV"),      in.write(L"Holiday & friends 2026.flv"), in.write(L"notes.txt"),
        in.write(L"b clip.flv"), in.write(L"A.flv"),                      in.file(L"More videos"),
    };

    EXPECT_EQ(dropFromOutside(run.session().dialog(), pointInList(run.list()), dropped, 20), "accepted");
    const std::vector<std::wstring> expected = {
        in.file(L"A.flv"),
        in.file(L"b clip.flv"),
        in.file(L"c.FLV"),
        in.file(L"Holiday & friends 2026.flv"),
        in.file(L"More videos\\inner.flv"),
    };
    ASSERT_TRUE(driver::waitFor([&] { return driver::listEntries(run.list()).size() >= expected.size(); }));
    EXPECT_EQ(driver::listEntries(run.list()), expected);

    // The same drop again with one new video: only that one is added.
    std::vector<std::wstring> again = dropped;
    again.push_back(in.write(L"d.flv"));
    EXPECT_EQ(dropFromOutside(run.session().dialog(), pointInList(run.list()), again, 20), "accepted");
    std::vector<std::wstring> more = expected;
    more.insert(more.begin() + 3, in.file(L"d.flv"));
    ASSERT_TRUE(driver::waitFor([&] { return driver::listEntries(run.list()).size() >= more.size(); }));
    EXPECT_EQ(driver::listEntries(run.list()), more);
}

TEST(FileDrop, NoDropIsTakenWhileARunIsShown) {
    TempFolder control(L"drop-run-control");
    uitest::ConverterSteering steering(support::heldConversion(control.file(L"go")));
    uitest::ConvertFixture run(L"drop-run");
    run.add({L"first.flv"});
    const std::wstring late = run.sources().write(L"late.flv");
    HWND progress = run.convert();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(driver::waitFor([&] { return driver::itemText(progress, IDC_COUNTER_LINE) == L"1 / 1 (30%)"; }));

    // The window says no to the drag, so nothing is dropped.
    EXPECT_EQ(dropFromOutside(run.session().dialog(), pointInList(run.list()), {late}, 1), "refused");
    EXPECT_EQ(driver::listEntries(run.list()), std::vector<std::wstring>{run.sources().file(L"first.flv")});

    control.write(L"go");
    ASSERT_TRUE(driver::waitFor([&] { return driver::itemText(progress, IDC_FILE_LINE) == L"Complete"; }));
    driver::click(progress, IDC_CLOSE);
    ASSERT_TRUE(driver::waitFor([&] { return driver::dialogGone(progress); }));

    // After the run the window takes drops again.
    EXPECT_EQ(dropFromOutside(run.session().dialog(), pointInList(run.list()), {late}, 20), "accepted");
    ASSERT_TRUE(driver::waitFor([&] { return driver::listEntries(run.list()).size() == 2; }));
}

TEST(FileDrop, AFolderStandsForTheFlvFilesInItAndItsSubfolders) {
    TempFolder in(L"drop-tree");
    CreateDirectoryW(in.file(L"a").c_str(), nullptr);
    CreateDirectoryW(in.file(L"a\\b").c_str(), nullptr);
    CreateDirectoryW(in.file(L"a\\b\\empty").c_str(), nullptr);
    CreateDirectoryW(in.file(L"a\\clip.flv").c_str(), nullptr);  // a folder named like a video
    for (const wchar_t* name : {L"a\\one.flv", L"a\\one.txt", L"a\\b\\TWO.FLV", L"a\\b\\two.flv.part",
                                L"a\\clip.flv\\three.flv", L"top.flv", L"top.mp4"})
        in.write(name);

    struct Case {
        const char* name;
        std::vector<std::wstring> dropped;
        std::vector<std::wstring> files;  // in any order
    } cases[] = {
        {"a folder", {in.file(L"a")}, {in.file(L"a\\one.flv"), in.file(L"a\\b\\TWO.FLV"), in.file(L"a\\clip.flv\\three.flv")}},
        {"files pass as they are, for the list to judge", {in.file(L"top.mp4"), in.file(L"top.flv")},
         {in.file(L"top.mp4"), in.file(L"top.flv")}},
        {"an empty folder", {in.file(L"a\\b\\empty")}, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> files = filesOfDrop(c.dropped);
        std::sort(files.begin(), files.end());
        std::sort(c.files.begin(), c.files.end());
        EXPECT_EQ(files, c.files);
    }
}

}  // namespace

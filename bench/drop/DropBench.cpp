// drop_bench: what dropping N files onto the main window costs beside the
// Add command's own adding of the same N files, side by side in one run.
//
// A folder of N .flv files (N = 700 unless given). Each round empties the
// list and times, on the list the main dialog uses (sorted, extended
// selection):
//   1. add:         addPaths with the N paths, as Add does once the open-file
//                   dialog has returned them;
//   2. drop files:  dropFiles with a drop of the N files (reading the drop,
//                   looking at each path, adding);
//   3. drop folder: dropFiles with a drop of the folder alone (walking it).
// Prints the median of 5 rounds of each and its ratio to the first.
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "ui/FileDrop.h"
#include "ui/MainDialog.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

double milliseconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// A drop as Explorer hands it over: DROPFILES and the wide paths, each ended
// by a NUL, the list by another.
HDROP makeDrop(const std::vector<std::wstring>& paths) {
    size_t chars = 1;
    for (const std::wstring& path : paths)
        chars += path.size() + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* at = reinterpret_cast<wchar_t*>(drop + 1);
    for (const std::wstring& path : paths) {
        std::memcpy(at, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        at += path.size() + 1;
    }
    GlobalUnlock(block);
    return static_cast<HDROP>(block);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int count = argc > 1 ? _wtoi(argv[1]) : 700;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"quandril-drop-bench-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    std::vector<std::wstring> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(folder + L"\\Holiday video " + std::to_wstring(1000 + i) + L".flv");
        CloseHandle(CreateFileW(files.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }

    // The main dialog as far as adding needs it: a window with the sorted list.
    g_hMainDialog = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
    HWND list = CreateWindowExW(0, L"LISTBOX", L"",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_SORT | LBS_NOINTEGRALHEIGHT | LBS_EXTENDEDSEL,
                                0, 0, 600, 400, g_hMainDialog, reinterpret_cast<HMENU>(IDC_FILE_LIST), nullptr, nullptr);

    struct Way {
        const char* name;
        void (*run)(const std::vector<std::wstring>& files, const std::wstring& folder);
        std::vector<double> times;
    } ways[] = {
        {"add", [](const std::vector<std::wstring>& f, const std::wstring&) { addPaths(f); }, {}},
        {"drop files", [](const std::vector<std::wstring>& f, const std::wstring&) { dropFiles(makeDrop(f)); }, {}},
        {"drop folder", [](const std::vector<std::wstring>&, const std::wstring& d) { dropFiles(makeDrop({d})); }, {}},
    };
    for (int round = 0; round < 5; ++round) {
        for (Way& way : ways) {
            SendMessageW(list, LB_RESETCONTENT, 0, 0);
            const double begin = milliseconds();
            way.run(files, folder);
            way.times.push_back(milliseconds() - begin);
            if (SendMessageW(list, LB_GETCOUNT, 0, 0) != count)
                std::printf("%s listed %ld of %d files\n", way.name,
                            static_cast<long>(SendMessageW(list, LB_GETCOUNT, 0, 0)), count);
        }
    }
    const double base = median(ways[0].times);
    std::printf("%d files, median of 5 rounds\n", count);
    for (const Way& way : ways)
        std::printf("  %-12s %8.1f ms  x%.2f\n", way.name, median(way.times), median(way.times) / base);

    DestroyWindow(g_hMainDialog);
    for (const std::wstring& file : files)
        DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
    return 0;
}

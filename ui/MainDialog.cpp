#include "ui/MainDialog.h"

#include "engine/ConvertCore.h"
#include "presets/VideoPreset.h"
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "state/Settings.h"
#include "ui/Dpi.h"
#include "ui/FileDrop.h"
#include "ui/ImageButtons.h"
#include "ui/ProgressDialog.h"
#include "ui/SourceNames.h"
#include "win/ComScope.h"
#include "win/FileIdentity.h"
#include "win/ModulePath.h"
#include "win/Product.h"
#include "engine/TaskListLock.h"

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace {

const wchar_t kVersion[] = QUANDRIL_TITLE_VERSION;
// Room for a selection of thousands of files: a selection that does not fit
// makes Windows add nothing, and crashes Wine's open-file dialog.
constexpr DWORD kOpenFileChars = 1 << 20;

// The folder browser's initial selection and its result.
wchar_t g_browseBuffer[MAX_PATH];

void showMessage(const wchar_t* text) {
    MessageBoxW(g_hMainDialog, text, win::kProductName, MB_OK);
}

HWND fileList() {
    HWND list = GetDlgItem(g_hMainDialog, IDC_FILE_LIST);
    return IsWindow(list) ? list : nullptr;
}

// The entry's whole text, read by its own length; empty when unreadable.
std::wstring entryText(HWND list, int index) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, index, 0);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    if (copied <= 0)
        return {};
    text.resize(static_cast<size_t>(copied));
    return text;
}

int entryCount(HWND list) {
    return static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
}

constexpr UINT_PTR kListKeysId = 0x4C4B4559;  // "LKEY"
constexpr WPARAM kCtrlA = 1;                  // the character Ctrl+A types

LRESULT CALLBACK listKeysProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    switch (listKeyCommand(message, wParam, progressDialogWindow() != nullptr)) {
    case ListKeyCommand::RemoveSelected:
        removeSelected();
        return 0;
    case ListKeyCommand::SelectAll:
        SendMessageW(list, LB_SETSEL, TRUE, -1);
        return 0;
    case ListKeyCommand::None:
        break;
    }
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(list, listKeysProc, kListKeysId);
    return DefSubclassProc(list, message, wParam, lParam);
}

bool isFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        if (!initMainDialog(dialog))
            PostMessageW(dialog, WM_CLOSE, 0, 0);
        return TRUE;
    case WM_DRAWITEM:
        if (lParam)
            drawImageButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDCANCEL: onCancel(); return TRUE;
        case IDC_CONVERT: startConversion(); return TRUE;
        case IDC_BROWSE: browseOutputFolder(); return TRUE;
        case IDC_ADD: addFiles(); return TRUE;
        case IDC_REMOVE: removeSelected(); return TRUE;
        case IDC_CLEAR: clearList(); return TRUE;
        case IDC_OPEN_FOLDER: openOutputFolder(); return TRUE;
        }
        return FALSE;
    case WM_DROPFILES:
        dropFiles(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            endSession();
        return FALSE;
    }
    return FALSE;
}

void onCancel() {
    // During a run the progress dialog asks whether to stop; Yes closes both.
    if (progressDialogWindow())
        requestCloseDuringRun();
    else
        closeMainDialog();
}

void endSession() {
    stopRunForSessionEnd();
    if (g_hMainDialog && g_convertCore)
        closeMainDialog();
}

bool initMainDialog(HWND dialog) {
    g_hMainDialog = dialog;
    g_hAppIcon = LoadIconW(g_hInstance, MAKEINTRESOURCEW(IDI_APP));
    std::wstring caption = std::wstring(win::kProductName) + L" " + kVersion;
    SetWindowTextW(dialog, caption.c_str());
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_hAppIcon));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_hAppIcon));

    g_convertCore = new ConvertCore();
    const bool ready = g_convertCore->init();
    if (ready)
        fillPresetCombo();

    HWND folder = GetDlgItem(dialog, IDC_OUTPUT_FOLDER);
    if (IsWindow(folder))
        SetWindowTextW(folder, loadOutputFolder().c_str());
    createTooltips();
    if (HWND list = fileList())
        SetWindowSubclass(list, listKeysProc, kListKeysId, 0);
    dpi::followWindowDpi(dialog);
    acceptFileDrops(dialog, true);
    return ready;
}

void closeMainDialog() {
    saveOutputFolder(outputFolderText(g_hMainDialog));
    if (g_convertCore) {
        waitForRunEnd(*g_convertCore);
        g_convertCore->uninit();
        delete g_convertCore;
        g_convertCore = nullptr;
    }
    if (g_hTooltip) {
        DestroyWindow(g_hTooltip);
        g_hTooltip = nullptr;
    }
    EndDialog(g_hMainDialog, IDCANCEL);
}

void fillPresetCombo() {
    HWND combo = GetDlgItem(g_hMainDialog, IDC_PRESET);
    if (!IsWindow(combo) || !g_presetFamily)
        return;
    for (int i = 0; i < g_presetFamily->presetCount(); ++i) {
        const std::wstring name = g_presetFamily->presetName(i);
        if (!name.empty())
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

void addFiles() {
    std::vector<wchar_t> buffer;
    try {
        buffer.assign(kOpenFileChars, L'\0');
    } catch (const std::bad_alloc&) {
        return;
    }
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = g_hMainDialog;
    ofn.hInstance = g_hInstance;
    ofn.lpstrFilter = L"Media Files (*.flv)\0*.flv\0";
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = kOpenFileChars;
    ofn.lpstrTitle = L"Select Files";
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT;
    if (!GetOpenFileNameW(&ofn))
        return;
    // The last two characters stay NUL, so every walk ends inside the buffer.
    buffer[kOpenFileChars - 2] = buffer[kOpenFileChars - 1] = L'\0';
    addPaths(chosenFiles(buffer.data(), buffer.size(), ofn.nFileOffset));
}

void addPaths(const std::vector<std::wstring>& paths) {
    HWND list = fileList();
    if (list)
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);  // one repaint for the whole selection
    // The entries read once: asking the list box about each new file would
    // make a selection of n files cost n * n string comparisons.
    std::set<std::wstring> listed;
    if (list)
        for (int i = entryCount(list) - 1; i >= 0; --i)
            listed.insert(entryText(list, i));
    // A file that another program holds or is still writing is listed too:
    // it converts once it is free, or its reason shows in the summary.
    for (const std::wstring& path : paths) {
        if (list && !listed.count(path) && addNewToList(list, path.c_str()) >= 0)
            listed.insert(path);
    }
    if (list) {
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(list, nullptr, TRUE);
    }
}

void dropFiles(HDROP drop) {
    // The list is the run's source while a run is shown: nothing joins it then.
    const bool running = progressDialogWindow() != nullptr;
    const std::vector<std::wstring> paths = running ? std::vector<std::wstring>() : droppedPaths(drop);
    DragFinish(drop);
    if (!paths.empty())
        addPaths(filesOfDrop(paths));
}

std::vector<std::wstring> chosenFiles(const wchar_t* buffer, size_t size, size_t nameOffset) {
    std::vector<std::wstring> paths;
    if (size < 2 || nameOffset == 0 || nameOffset >= size)
        return paths;
    // One file: its full path, the name starting after a backslash. Several:
    // the folder, a NUL, then the names, each ended by a NUL, then a NUL.
    if (buffer[nameOffset - 1] != L'\0') {
        paths.emplace_back(buffer, wcsnlen(buffer, size));
        return paths;
    }
    const std::wstring folder(buffer, wcsnlen(buffer, size));
    for (size_t at = nameOffset; at < size && buffer[at] != L'\0';) {
        const size_t length = wcsnlen(buffer + at, size - at);
        paths.push_back(joinFolderAndName(folder, std::wstring(buffer + at, length).c_str()));
        at += length + 1;
    }
    return paths;
}

int addToList(const wchar_t* path) {
    HWND list = fileList();
    if (!list)
        return -1;
    if (isInList(path))
        return -1;
    return addNewToList(list, path);
}

int addNewToList(HWND list, const wchar_t* path) {
    if (!hasFlvExtension(path))
        return -1;
    // Refused like any other file the program cannot convert.
    if (wcslen(path) > kMaxSourcePath)
        return -1;
    if (!admitSource(path, [](const wchar_t* text) { return isInList(text); }))
        return -1;
    return static_cast<int>(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path)));
}

bool isInList(const wchar_t* path) {
    HWND list = fileList();
    if (!list)
        return false;
    // The list box finds the entries equal but for letter case in one call;
    // the exact comparison then decides among them. A walk over every entry
    // from here would make adding n files cost n * n messages.
    const LRESULT first = SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(path));
    LRESULT at = first;
    while (at != LB_ERR) {
        const std::wstring text = entryText(list, static_cast<int>(at));
        if (!text.empty() && lstrcmpW(path, text.c_str()) == 0)
            return true;
        at = SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(path));
        if (at == first)
            break;  // the search has wrapped around
    }
    return false;
}

void removeSelected() {
    HWND list = fileList();
    if (!list)
        return;
    for (int i = entryCount(list) - 1; i >= 0; --i)
        if (SendMessageW(list, LB_GETSEL, i, 0) > 0)
            SendMessageW(list, LB_DELETESTRING, i, 0);
}

ListKeyCommand listKeyCommand(UINT message, WPARAM key, bool running) {
    if (running)
        return ListKeyCommand::None;
    if (message == WM_KEYDOWN && key == VK_DELETE)
        return ListKeyCommand::RemoveSelected;
    if (message == WM_CHAR && key == kCtrlA)
        return ListKeyCommand::SelectAll;
    return ListKeyCommand::None;
}

void clearList() {
    HWND list = fileList();
    if (!list)
        return;
    for (int i = entryCount(list) - 1; i >= 0; --i)
        SendMessageW(list, LB_DELETESTRING, i, 0);
}

int CALLBACK browseCallback(HWND browser, UINT message, LPARAM, LPARAM) {
    if (message == BFFM_INITIALIZED)
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(g_browseBuffer));
    return 0;
}

void browseOutputFolder() {
    g_browseBuffer[0] = L'\0';
    // A folder text too long for the buffer cannot be a selection the
    // browser could open: it then starts at its default place.
    const std::wstring current = outputFolderText(g_hMainDialog);
    if (!current.empty() && current.size() < MAX_PATH)
        wcscpy(g_browseBuffer, current.c_str());

    win::ComScope com;
    BROWSEINFOW info = {};
    info.hwndOwner = g_hMainDialog;
    info.lpszTitle = L"Select a folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NONEWFOLDERBUTTON;
    info.lpfn = browseCallback;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (!chosen)
        return;
    if (SHGetPathFromIDListW(chosen, g_browseBuffer)) {
        HWND edit = GetDlgItem(g_hMainDialog, IDC_OUTPUT_FOLDER);
        if (IsWindow(edit))
            SetWindowTextW(edit, g_browseBuffer);
    }
    CoTaskMemFree(chosen);
}

void openOutputFolder() {
    // Only a folder, by its full path: a relative text would be found in the
    // current folder, and a file there would be run.
    const std::wstring folder = win::fullPathOf(outputFolderText(g_hMainDialog));
    if (folder.empty() || !isFolder(folder))
        return;
    win::ComScope com;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_CLASSNAME | SEE_MASK_NOASYNC;
    info.lpClass = L"Folder";
    info.lpVerb = L"open";
    info.lpFile = folder.c_str();
    info.nShow = SW_SHOW;
    ShellExecuteExW(&info);
}

std::wstring outputFolderText(HWND dialog) {
    HWND edit = GetDlgItem(dialog, IDC_OUTPUT_FOLDER);
    if (!IsWindow(edit))
        return {};
    const int length = GetWindowTextLengthW(edit);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(edit, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

std::wstring locateConverter() {
    // Beside our own file, whatever the current folder: never found through it.
    return win::folderOf(win::modulePath()) + L"\\core\\mirovex.exe";
}

bool startConversion() {
    HWND list = fileList();
    if (!list)
        return false;
    if (entryCount(list) <= 0) {
        showMessage(L"Please add source files.");
        return false;
    }
    const std::wstring typed = outputFolderText(g_hMainDialog);
    if (typed.empty()) {
        showMessage(L"Please select output folder.");
        return false;
    }
    // Relative to the current folder of this moment, which may change: the
    // run and the saved setting get the full path.
    const std::wstring folder = win::fullPathOf(typed);
    if (folder.empty() || !isFolder(folder)) {
        showMessage(L"The output folder doesn't exist.");
        return false;
    }
    int preset = 0;
    if (g_presetFamily && g_presetFamily->presetCount() >= 2) {
        HWND combo = GetDlgItem(g_hMainDialog, IDC_PRESET);
        preset = IsWindow(combo) ? static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)) : -1;
        if (preset < 0)
            preset = 0;
    }
    const std::wstring converter = locateConverter();
    const DWORD converterAttributes = GetFileAttributesW(converter.c_str());
    if (converterAttributes == INVALID_FILE_ATTRIBUTES || (converterAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        showMessage(L"There isn't a core file.");
        return false;
    }

    if (folder != typed)
        SetWindowTextW(GetDlgItem(g_hMainDialog, IDC_OUTPUT_FOLDER), folder.c_str());

    ConvertCore& core = *g_convertCore;
    waitForRunEnd(core);
    core.converterPath = converter;
    core.outputFolder = folder;
    core.outputExt = g_presetFamily ? g_presetFamily->outputExtension() : L"";
    core.presetParams = g_presetFamily ? g_presetFamily->presetParameters(preset) : L"";
    core.clearTasks();
    const int count = entryCount(list);
    for (int i = 0; i < count; ++i) {
        const std::wstring path = entryText(list, i);
        if (!path.empty())
            core.addTask(path.c_str());
    }
    if (core.tasks.empty())
        return false;

    const INT_PTR ended =
        DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_PROGRESS), g_hMainDialog, progressDialogProc, 0);
    selectCompleted();
    if (ended == kProgressClosesApp && g_convertCore)
        closeMainDialog();
    return true;
}

void selectCompleted() {
    HWND list = fileList();
    if (!list || !g_convertCore)
        return;
    const int count = entryCount(list);
    if (count <= 0)
        return;
    ConvertCore& core = *g_convertCore;
    const int n = std::min(count, static_cast<int>(core.tasks.size()));
    engine::TaskListLock lock(core.lockEvent);
    for (int i = 0; i < n; ++i)
        SendMessageW(list, LB_SETSEL, core.tasks[static_cast<size_t>(i)]->percent == 100 ? TRUE : FALSE, i);
}

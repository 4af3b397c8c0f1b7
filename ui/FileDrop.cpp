/*
 * Turns a WM_DROPFILES drop into file paths. droppedPaths reads each path the drop carries;
 * filesOfDrop keeps each path that is not a folder as it is and expands each folder through
 * collectFlvFiles, a depth-first walk kept on a vector rather than the call stack. Top-level files
 * are not filtered by extension here, only files found inside folders.
 */
#include "ui/FileDrop.h"

#include "ui/SourceNames.h"
#include "win/Scoped.h"

namespace {

bool isDots(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Appends the .flv files under `top` to `files`; folders are walked with a
// stack of their own, so a deep tree cannot exhaust ours.
void collectFlvFiles(const std::wstring& top, std::vector<std::wstring>& files) {
    std::vector<std::wstring> folders{top};
    while (!folders.empty()) {
        // Moved out before the pop: the back element is gone once popped.
        const std::wstring folder = std::move(folders.back());
        folders.pop_back();
        WIN32_FIND_DATAW found;
        // Basic information and large fetches: a folder of hundreds of files
        // is read in a few calls (both exist since Windows 7).
        win::UniqueFind find(FindFirstFileExW(joinFolderAndName(folder, L"*").c_str(), FindExInfoBasic, &found,
                                              FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
        // A folder that cannot be opened or listed is skipped without ending the walk.
        if (!find)
            continue;
        do {
            if (isDots(found.cFileName))
                continue;
            const std::wstring path = joinFolderAndName(folder, found.cFileName);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Junctions and symbolic links to folders are not entered, so a link back up the
                // tree cannot make the walk endless.
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    folders.push_back(path);
            } else if (hasFlvExtension(path.c_str())) {
                files.push_back(path);
            }
        } while (FindNextFileW(find.get(), &found));
    }
}

}  // namespace

void acceptFileDrops(HWND window, bool accept) {
    if (window)
        DragAcceptFiles(window, accept ? TRUE : FALSE);
}

std::vector<std::wstring> droppedPaths(HDROP drop) {
    std::vector<std::wstring> paths;
    // The index 0xFFFFFFFF asks for the number of paths instead of a path.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    paths.reserve(count);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0)
            continue;
        // The returned length leaves out the terminating NUL, so the buffer takes one more;
        // resizing to the copied count drops the NUL again.
        std::wstring path(length + 1, L'\0');
        const UINT copied = DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(copied);
        if (!path.empty())
            paths.push_back(std::move(path));
    }
    return paths;
}

std::vector<std::wstring> filesOfDrop(const std::vector<std::wstring>& paths) {
    std::vector<std::wstring> files;
    for (const std::wstring& path : paths) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // A path whose attributes cannot be read is passed on as a file.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            collectFlvFiles(path, files);
        else
            files.push_back(path);
    }
    return files;
}

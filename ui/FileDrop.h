// Files and folders dragged from Explorer and dropped onto the main window.
// Drops come as WM_DROPFILES (DragAcceptFiles): from Explorer at the user's
// own rights into our window, which runs at the same rights.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

// Whether `window` takes dropped files (and shows the copy cursor for them).
void acceptFileDrops(HWND window, bool accept);

// The full paths a drop carries, in its order, each read by its own length.
std::vector<std::wstring> droppedPaths(HDROP drop);

// The files that dropped paths stand for: a file as it is, a folder as the
// .flv files in it and in its subfolders. Links to folders inside a dropped
// folder are not followed (they could lead back into it).
std::vector<std::wstring> filesOfDrop(const std::vector<std::wstring>& paths);

// Rules for the names of source files: which names the list takes, the
// path of a name chosen or found in a folder, and one file under two names.
#pragma once

#include <functional>
#include <string>

// Whether a path ends in ".flv", in any letter case.
bool hasFlvExtension(const wchar_t* path);

// A name chosen in a folder: the folder, a backslash unless the folder
// already ends with one (a drive root), and the name.
std::wstring joinFolderAndName(const std::wstring& folder, const wchar_t* name);

// Whether the list may take `path` as a new entry: false when the file it
// names is listed already under another spelling (letter case, a mapped
// drive and its UNC path, an 8.3 short name, ".." in the path), known by
// its file identity. `isListed` says whether a text is still an entry (the
// list drops entries without telling). A file that cannot be opened is
// judged by its text alone, as exact duplicates are.
bool admitSource(const wchar_t* path, const std::function<bool(const wchar_t* text)>& isListed);

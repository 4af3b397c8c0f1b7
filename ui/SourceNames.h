// Rules for the names of source files: which names the list takes, and the
// path of a name chosen or found in a folder.
#pragma once

#include <string>

// Whether a path ends in ".flv", in any letter case.
bool hasFlvExtension(const wchar_t* path);

// A name chosen in a folder: the folder, a backslash unless the folder
// already ends with one (a drive root), and the name.
std::wstring joinFolderAndName(const std::wstring& folder, const wchar_t* name);

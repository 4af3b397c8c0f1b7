// The download folder's rights: the installer that the module starts lies
// there, and whoever could change the folder could change what is started.
#pragma once

#include <windows.h>

#include <string>

namespace brivaneup {

// The current user's SID in its text form ("S-1-5-21-..."); empty on failure.
std::wstring currentUserSid();

// Creates a folder that the current user owns and alone may use: its DACL is
// protected, so nothing is inherited from the folder above (a %TEMP% that
// points to a shared folder, say), and what is made in it inherits the same.
bool createOwnerOnlyFolder(const std::wstring& path);

// Gives the folder behind `handle` (opened with WRITE_DAC) the rights that
// createOwnerOnlyFolder gives a new one: a folder made earlier, or by an
// older version, is the user's alone again before anything is put into it.
bool restrictToOwner(HANDLE handle);

// Whether the current user owns the file or folder behind `handle` (opened
// with READ_CONTROL): a folder made by anyone else is not the module's.
bool isOwnedByCurrentUser(HANDLE handle);

}  // namespace brivaneup

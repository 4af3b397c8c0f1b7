// The download folder's rights: the installer that the module starts lies
// there, and whoever could change the folder could change what is started.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace brivaneup {

// The current user's SID in its text form ("S-1-5-21-..."); empty on failure.
std::wstring currentUserSid();

// Creates a folder that the current user owns and alone may use: its DACL is
// protected, so nothing is inherited from the folder above (a %TEMP% that
// points to a shared folder, say), and what is made in it inherits the same.
bool createOwnerOnlyFolder(const std::wstring& path);

// Creates a new folder in `parent`, with the rights createOwnerOnlyFolder
// gives from the moment it exists, under the first of the names
// nameOf(0), nameOf(1), ... (at most `attempts`) that nothing bears yet, and
// answers that name. A file, folder or link that already bears a name is
// never taken over, whoever made it: the next name is tried. Empty when no
// folder was made (an empty name from nameOf ends the attempts).
std::wstring createFreshOwnerOnlyFolder(const std::wstring& parent, const std::function<std::wstring(unsigned)>& nameOf,
                                        unsigned attempts);

// Gives the folder behind `handle` (opened with WRITE_DAC) the rights that
// createOwnerOnlyFolder gives a new one: a folder made earlier, or by an
// older version, is the user's alone again before anything is put into it.
bool restrictToOwner(HANDLE handle);

// Whether the current user owns the file or folder behind `handle` (opened
// with READ_CONTROL): a folder made by anyone else is not the module's.
bool isOwnedByCurrentUser(HANDLE handle);

}  // namespace brivaneup

// Whether a folder may hold a program that administrators run: nobody but
// the machine's administrators may own it, take it away, or change its
// rights, and nobody else may put anything into the folder the program
// goes into. The installer asks this of the folder it installs into and of
// every folder above it, up to the drive's root.
#pragma once

#include <windows.h>

#include <string>

namespace folder_rights {

enum class Role {
    InstallFolder,  // the program's own folder: nobody else may add to it either
    Above,          // a folder on the way to it: others may add, not take away
};

// Why users other than Administrators, SYSTEM and TrustedInstaller (and
// `alsoTrusted`, where it is given) could change what a folder with this
// owner and DACL holds; empty when they cannot. Inherit-only entries do not
// apply to the folder itself and are passed over; deny entries only take
// rights away and are passed over too.
std::wstring problemWith(PSECURITY_DESCRIPTOR descriptor, Role role, PSID alsoTrusted = nullptr);

// Judges `folder` (a full path) if it exists, else the first folder above it
// that does, and every folder above that up to the root. Links (reparse
// points) on the way are refused: what they lead to is not what was judged.
// Empty when all may be trusted, else what is wrong, naming the folder.
std::wstring problemOnTheWayTo(const std::wstring& folder);

}  // namespace folder_rights

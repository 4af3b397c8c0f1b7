// Which flavour of the program this copy is, for the update check: each
// flavour has its own product id and feed (brivaneupdate/ProductIds.h).
#pragma once

#include <string>

// The product id for a build of the given target that was, or was not,
// installed by that target's installer.
const wchar_t* updateProductIdFor(bool win64Build, bool installed);

// Whether the installer of this build's own target installed this very copy:
// its record in HKEY_LOCAL_MACHINE (only an administrator can write there,
// and the installer writes it in the registry view of its own target) names
// the folder this program runs from. A copy anywhere else, or a record that
// names another folder, is portable: it never runs an installer.
bool isInstalledCopy();

// The record's key and value, as packaging/Quandril.nsi writes them.
inline constexpr wchar_t kInstallRecordKey[] = L"Software\\Quandril";
inline constexpr wchar_t kInstallRecordValue[] = L"InstallDir";

// The product id of this copy.
const wchar_t* updateProductId();

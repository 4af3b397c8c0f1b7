// The product's names as the program shows and stores them.
#pragma once

namespace win {

// The display name: the caption of every message box and the start of the
// main window's title.
constexpr wchar_t kProductName[] = L"Quandril";

// The maker's folder name: the settings key under HKEY_CURRENT_USER\Software
// and the update module's product folder are both named by it.
constexpr wchar_t kProductFolder[] = L"Brivane Media Converter";

}  // namespace win

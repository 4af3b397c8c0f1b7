// The product's display name: the caption of every message box and the start
// of the main window's title.
#pragma once

namespace win {

constexpr wchar_t kProductName[] = L"Quandril";

}  // namespace win

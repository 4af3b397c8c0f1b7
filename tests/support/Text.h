// The tests' one UTF-8 conversion: the program's own (win/Text.h).
#pragma once

#include "win/Text.h"

namespace support {

inline std::string utf8(std::wstring_view text) { return win::toUtf8(text); }

}  // namespace support

// The one call of win/Text.h that the feed parser makes, for a host build
// of Feed.cpp (FeedCheck.cpp): strict UTF-8 to wide text, refusing what
// MultiByteToWideChar with MB_ERR_INVALID_CHARS refuses (bad or overlong
// sequences, surrogates, code points past U+10FFFF).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win {

inline std::optional<std::wstring> fromUtf8Strict(std::string_view text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                              : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        out += static_cast<wchar_t>(code);
        i += length;
    }
    return out;
}

}  // namespace win

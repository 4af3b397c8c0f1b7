// UTF-16 <-> UTF-8, the one conversion every component needs: the converter's
// command line and console, script bytes, the update feed.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace win {

inline std::string toUtf8(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

namespace detail {
inline std::optional<std::wstring> fromUtf8(std::string_view text, DWORD flags) {
    if (text.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}
}  // namespace detail

// Invalid sequences become U+FFFD: for text that is only shown or passed on.
inline std::wstring fromUtf8(std::string_view text) {
    return detail::fromUtf8(text, 0).value_or(std::wstring());
}

// Nothing for invalid UTF-8: for text whose bytes must mean exactly one thing.
inline std::optional<std::wstring> fromUtf8Strict(std::string_view text) {
    return detail::fromUtf8(text, MB_ERR_INVALID_CHARS);
}

}  // namespace win

// Path texts taken apart and put together: the folder, the file name and its
// extension, and the names of a kind of file told apart by a number. Pure
// text: nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win {

// Everything before the last backslash; empty when there is none.
inline std::wstring folderOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The text after the last backslash; the whole path when it holds none.
// Only the backslash separates: a forward slash is an ordinary character.
inline std::wstring fileNameOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Where the extension of the path's file name begins (its last dot), or the
// end of the text when the file name has none.
inline size_t extensionStart(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return path.size();
    return dot;
}

// The names of one kind of file: "<prefix><number><suffix>", where the
// number tells the files of the kind apart (a tick count, a process id, a
// counter). Letters compare exactly.
struct NumberedName {
    std::wstring prefix;
    std::wstring suffix;

    std::wstring make(std::wstring_view number) const {
        std::wstring name = prefix;
        name.append(number).append(suffix);
        return name;
    }
    // The number's text when `fileName` is a name of the kind with a number
    // of at least one character; nothing otherwise.
    std::optional<std::wstring> numberOf(std::wstring_view fileName) const {
        if (fileName.size() <= prefix.size() + suffix.size() || fileName.substr(0, prefix.size()) != prefix ||
            fileName.substr(fileName.size() - suffix.size()) != suffix)
            return std::nullopt;
        return std::wstring(fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size()));
    }
    // Every name of the kind, as FindFirstFileW matches it.
    std::wstring pattern() const { return prefix + L"*" + suffix; }
};

// Whether `text` is a decimal number of 1 to `maxDigits` digits, no sign.
inline bool isDigits(std::wstring_view text, size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits)
        return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

}  // namespace win

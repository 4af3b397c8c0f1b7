#include "ui/SourceNames.h"

#include <cwchar>

bool hasFlvExtension(const wchar_t* path) {
    const wchar_t* dot = wcsrchr(path, L'.');
    if (!dot || dot[1] == L'\0')
        return false;
    std::wstring tail(dot + 1);
    for (wchar_t& c : tail)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return tail == L"flv";
}

std::wstring joinFolderAndName(const std::wstring& folder, const wchar_t* name) {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += name;
    return path;
}

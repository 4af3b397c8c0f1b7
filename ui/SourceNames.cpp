#include "ui/SourceNames.h"

#include "win/FileIdentity.h"

#include <cwchar>
#include <map>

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

bool admitSource(const wchar_t* path, const std::function<bool(const wchar_t* text)>& isListed) {
    // The text each file was last taken under; the user-interface thread's alone.
    static std::map<win::FileKey, std::wstring> listedAs;
    const std::optional<win::FileKey> key = win::fileKeyOf(path);
    if (!key)
        return true;
    // A file's identity is given anew once the file has gone (an inode on
    // Wine, an NTFS file id): the entry that took it counts only while its
    // text still names this very file.
    const auto found = listedAs.find(*key);
    if (found != listedAs.end() && isListed(found->second.c_str()) && win::fileKeyOf(found->second) == key)
        return false;
    listedAs[*key] = path;
    return true;
}

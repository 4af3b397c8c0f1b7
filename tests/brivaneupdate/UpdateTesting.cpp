#include "UpdateTesting.h"

#include "brivaneupdate/Sha256.h"
#include "win/Scoped.h"

#include <algorithm>
#include <cstdio>

namespace brivaneup_test {

std::wstring downloadFolder(const std::wstring& productId) {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, length) + productId + L" update";
}

std::vector<std::wstring> filesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    win::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!find)
        return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find.get(), &found));
    std::sort(names.begin(), names.end());
    return names;
}

void removeDownloadFolder(const std::wstring& productId) {
    std::wstring folder = downloadFolder(productId);
    for (const std::wstring& name : filesIn(folder))
        DeleteFileW((folder + L'\\' + name).c_str());
    RemoveDirectoryW(folder.c_str());
}

void placeKeptFeed(const std::wstring& productId, const std::string& version, const std::string& signedFeed) {
    std::wstring folder = downloadFolder(productId);
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring path = folder + L'\\' + productId + L'-' + std::wstring(version.begin(), version.end()) + L".feed";
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file)
        WriteFile(file.get(), signedFeed.data(), static_cast<DWORD>(signedFeed.size()), &written, nullptr);
}

std::string feedBody(const LoopbackServer& server, const std::string& version, const std::string& path,
                     const std::string& sha256, const std::string& product, const std::string& expires,
                     const std::string& issued) {
    return "version=" + version + "\nurl=http://127.0.0.1:" + std::to_string(server.port()) + path +
           "\nsha256=" + sha256 + "\nproduct=" + product + "\nissued=" + (issued.empty() ? utcTimeFromNow(0) : issued) +
           "\nexpires=" + (expires.empty() ? utcTimeFromNow(86400) : expires) + "\n";
}

std::string utcTimeFromNow(long long seconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart += static_cast<ULONGLONG>(seconds * 10'000'000LL);
    FILETIME then = {ticks.LowPart, ticks.HighPart};
    SYSTEMTIME t;
    FileTimeToSystemTime(&then, &t);
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    return text;
}

std::string sha256Of(const std::string& data) {
    brivaneup::Sha256 hash;
    hash.update(data.data(), data.size());
    return hash.finishHex();
}

}  // namespace brivaneup_test

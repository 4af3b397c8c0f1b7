/*
 * Helpers the module's tests share: they find and clear the tests' own download folder in the
 * temporary folder, plant files as an earlier start would leave them, and compose the feed bodies
 * the loopback server offers. downloadFolder is the root the other folder helpers build on, and
 * filesIn lists what they walk. placeKeptFeed writes through placeFile, whose CREATE_NEW refuses
 * an existing file, so it deletes the target first.
 */
#include "UpdateTesting.h"

#include "brivaneupdate/Sha256.h"
#include "brivaneupdate/Updater.h"
#include "win/Scoped.h"

#include <algorithm>
#include <cstdio>

namespace brivaneup_test {

std::wstring downloadFolder(const std::wstring& productId) {
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminating null, and the temporary path it
    // gives ends in a backslash, so the product id is appended directly.
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, length) + productId + L" update";
}

std::vector<std::wstring> filesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    win::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!find)
        return names;
    // FindFirstFileW has already filled `found` with the first entry, so the loop body runs before
    // the first FindNextFileW.
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find.get(), &found));
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// A reparse point, such as a link to a folder, is not counted as a real folder, so the helpers
// below never list or empty its target.
bool isRealFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

std::wstring downloadSubfolder(const std::wstring& productId) {
    const std::wstring folder = downloadFolder(productId);
    std::vector<std::wstring> found;
    for (const std::wstring& name : filesIn(folder)) {
        if (isRealFolder(folder + L'\\' + name))
            found.push_back(folder + L'\\' + name);
    }
    // With zero or two sub-folders the returned path names nothing, so a test that opens a file
    // under it fails instead of reading the wrong download.
    return found.size() == 1 ? found.front() : folder + L"\\<not one download sub-folder>";
}

bool removeDownloadFolder(const std::wstring& productId) {
    std::wstring folder = downloadFolder(productId);
    for (const std::wstring& name : filesIn(folder)) {
        const std::wstring path = folder + L'\\' + name;
        if (isRealFolder(path)) {
            for (const std::wstring& inner : filesIn(path))
                DeleteFileW((path + L'\\' + inner).c_str());
        }
        // A plain file goes with DeleteFileW; when that fails the entry is taken for a folder or a
        // link to one, and RemoveDirectoryW removes only the entry itself. Only one level is
        // emptied.
        if (!DeleteFileW(path.c_str()))
            RemoveDirectoryW(path.c_str());
    }
    RemoveDirectoryW(folder.c_str());
    // The folder counts as gone only when its attributes can no longer be read.
    return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
}

std::wstring earlierSubfolder(const std::wstring& productId) {
    return downloadFolder(productId) + L'\\' + brivaneup::downloadSubfolderName(0x0123456789abcdefull);
}

void placeKeptFeed(const std::wstring& productId, const std::string& version, const std::string& signedFeed) {
    CreateDirectoryW(downloadFolder(productId).c_str(), nullptr);
    const std::wstring folder = earlierSubfolder(productId);
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring path = folder + L'\\' + productId + L'-' + std::wstring(version.begin(), version.end()) + L".feed";
    DeleteFileW(path.c_str());
    placeFile(path, signedFeed);
}

bool placeFile(const std::wstring& path, const std::string& content) {
    win::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // A short write counts as failure: all of `content` must be written.
    return file && WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
           written == content.size();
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
    // FILETIME counts 100-nanosecond ticks, so one second is 10,000,000 ticks; a negative
    // `seconds` wraps in the unsigned sum and moves the time back.
    ticks.QuadPart += static_cast<ULONGLONG>(seconds * 10'000'000LL);
    FILETIME then = {ticks.LowPart, ticks.HighPart};
    SYSTEMTIME t;
    FileTimeToSystemTime(&then, &t);
    char text[32];
    // Fractions of a second are dropped, giving the form YYYY-MM-DDThh:mm:ssZ.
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

#include "tests/support/TempFolder.h"

#include <windows.h>

#include <shellapi.h>

#include <fstream>
#include <iterator>

namespace support {

namespace {

void removeTree(const std::wstring& path) {
    // SHFileOperation wants a double-NUL-terminated list.
    std::wstring from = path;
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    SHFileOperationW(&op);
}

}  // namespace

TempFolder::TempFolder(const std::wstring& name) {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"quandril-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
    // A folder of this name is left from a test program that was killed:
    // Wine hands out process IDs anew once its server has restarted, and no
    // live program of this prefix can hold our ID. Its files would be taken
    // for this test's own.
    if (GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES)
        removeTree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
    removeTree(path_);
}

std::wstring TempFolder::write(const std::wstring& name, const std::string& content) const {
    const std::wstring full = file(name);
    std::ofstream(full.c_str(), std::ios::binary) << content;
    return full;
}

std::string readFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace support

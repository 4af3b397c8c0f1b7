// Files for a test: a fresh folder under the temporary folder, removed with
// everything in it at the end.
#pragma once

#include <string>

namespace support {

class TempFolder {
public:
    // Named after this process and `name`, so parallel test runs never share it.
    explicit TempFolder(const std::wstring& name);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }
    // Writes `content` into a new file; returns its full path.
    std::wstring write(const std::wstring& name, const std::string& content = "FLV") const;

private:
    std::wstring path_;
};

std::string readFile(const std::wstring& path);
bool fileExists(const std::wstring& path);

}  // namespace support

#include "engine/OutputNames.h"

#include "engine/WorkFiles.h"

namespace {

// The position where the extension of the file name begins (its dot), or the
// end of the text when the file name has none.
size_t extensionStart(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return path.size();
    return dot;
}

}  // namespace

std::wstring fileNameOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

namespace engine {

std::wstring outputPathFor(const std::wstring& inputPath, const std::wstring& folder, const std::wstring& ext) {
    std::wstring path = folder + L"\\" + fileNameOf(inputPath);
    if (ext.empty())
        return path;
    const size_t dot = path.rfind(L'.');
    const size_t slash = path.rfind(L'\\');
    if (dot != std::wstring::npos && dot > slash)
        return path.substr(0, dot + 1) + ext;
    return path + L"." + ext;
}

std::wstring partialOutputPath(const std::wstring& outputPath, DWORD tick) {
    const size_t dot = extensionStart(outputPath);
    return outputPath.substr(0, dot) + L".partial" + tickText(tick) + outputPath.substr(dot);
}

std::wstring convertersTemporaryPattern(const std::wstring& partialPath) { return partialPath + L".*.part"; }

std::wstring keptAsidePath(const std::wstring& outputPath, int n) {
    const size_t dot = extensionStart(outputPath);
    const std::wstring mark = n > 1 ? L" (new " + std::to_wstring(n) + L")" : std::wstring(L" (new)");
    return outputPath.substr(0, dot) + mark + outputPath.substr(dot);
}

bool outputNamesFit(const std::wstring& outputPath) {
    // The widest tick is "-2147483648", the widest process id "4294967295";
    // the kept-aside names are shorter than the partial one.
    const std::wstring widest = partialOutputPath(outputPath, 0x80000000u) + L".4294967295.part";
    return widest.size() <= kMaxWorkPath;
}

}  // namespace engine

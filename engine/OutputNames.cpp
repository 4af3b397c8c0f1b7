#include "engine/OutputNames.h"

#include "converter/TemporaryName.h"
#include "engine/WorkFiles.h"
#include "win/FileIdentity.h"

namespace {

constexpr wchar_t kPartialStem[] = L"~quandril";

// The position where the extension of the file name begins (its dot), or the
// end of the text when the file name has none.
size_t extensionStart(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return path.size();
    return dot;
}

bool endsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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
    const size_t slash = outputPath.rfind(L'\\');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : outputPath.substr(0, slash + 1);
    const std::wstring partial = folder + kPartialStem + tickText(tick) + outputPath.substr(extensionStart(outputPath));
    if (partial.size() + mirovex::kWidestTemporarySuffix <= kMaxWorkPath)
        return partial;
    const std::wstring extended = win::extendedLengthPath(partial);
    return extended.empty() ? partial : extended;
}

bool isPartialName(const std::wstring& fileName, const std::wstring& ext) {
    const std::wstring stem = kPartialStem;
    const std::wstring end = ext.empty() ? std::wstring() : L"." + ext;
    if (fileName.size() <= stem.size() + end.size() || fileName.compare(0, stem.size(), stem) != 0 ||
        !endsWith(fileName, end))
        return false;
    return isTickText(fileName.substr(stem.size(), fileName.size() - stem.size() - end.size()));
}

bool isLeftoverOutputName(const std::wstring& fileName, const std::wstring& ext) {
    if (isPartialName(fileName, ext))
        return true;
    const std::wstring end = mirovex::kTemporaryNameEnd;
    if (!endsWith(fileName, end))
        return false;
    const std::wstring withoutEnd = fileName.substr(0, fileName.size() - end.size());
    const size_t dot = withoutEnd.rfind(L'.');
    return dot != std::wstring::npos && mirovex::isTemporaryNameOf(fileName, withoutEnd.substr(0, dot)) &&
           isPartialName(withoutEnd.substr(0, dot), ext);
}

std::wstring keptAsidePath(const std::wstring& outputPath, int n) {
    const size_t dot = extensionStart(outputPath);
    const std::wstring mark = n > 1 ? L" (new " + std::to_wstring(n) + L")" : std::wstring(L" (new)");
    return outputPath.substr(0, dot) + mark + outputPath.substr(dot);
}

bool outputNamesFit(const std::wstring& outputPath) { return outputPath.size() <= kMaxWorkPath; }

}  // namespace engine

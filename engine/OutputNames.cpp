/*
 * Derives every name a run writes: the output path from the input's name, numbered variants that
 * keep namesakes apart, and partial names carrying the reserving process id and a serial.
 * partialOwner reads those partial names back, and the converter's temporary names built on them,
 * to tell which engine left a file behind; isLeftoverOutputName and the clean-up pattern rest on
 * it. Paths are compared by ordinal text with case ignored, both in the planning set and in
 * samePathText.
 */
#include "engine/OutputNames.h"

#include "converter/TemporaryName.h"
#include "engine/WorkFiles.h"
#include "win/FileIdentity.h"

#include <set>

namespace engine {
namespace {

constexpr wchar_t kPartialPrefix[] = L"~quandril";

// "~quandril<number><.ext>": the partial outputs of one extension.
win::NumberedName partialNames(const std::wstring& ext) {
    // With no extension the partial names carry no suffix after the number.
    return {kPartialPrefix, ext.empty() ? std::wstring() : L"." + ext};
}

int compareIgnoringCase(const std::wstring& a, const std::wstring& b) {
    // Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, or 0 when the comparison fails,
    // which neither caller counts as equal or less.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE);
}

// The owner of a partial's number: "<owner>-<serial>", or a tick count
// alone in the names of earlier versions, which carry no owner (0).
std::optional<DWORD> ownerOfNumber(const std::wstring& number) {
    if (isTickText(number))
        return 0;
    const size_t dash = number.find(L'-');
    if (dash == std::wstring::npos)
        return std::nullopt;
    const std::wstring owner = number.substr(0, dash);
    // Both the owner and the serial must be digits within the process id's width; only the owner's
    // value is returned.
    if (!win::isDigits(owner, mirovex::kMaxProcessIdDigits) ||
        !win::isDigits(std::wstring_view(number).substr(dash + 1), mirovex::kMaxProcessIdDigits))
        return std::nullopt;
    const unsigned long long value = std::stoull(owner);
    // Re-spelling the value rejects leading zeros, e.g. "0123" becomes "123" and is refused, and
    // values past a DWORD are refused too.
    if (value > 0xFFFFFFFFull || std::to_wstring(value) != owner)
        return std::nullopt;
    return static_cast<DWORD>(value);
}

}  // namespace

std::wstring outputPathFor(const std::wstring& inputPath, const std::wstring& folder, const std::wstring& ext) {
    const std::wstring path = folder + L"\\" + fileNameOf(inputPath);
    if (ext.empty())
        return path;
    const size_t dot = win::extensionStart(path);
    return path.substr(0, dot) + L"." + ext;
}

std::wstring numberedVariant(const std::wstring& path, const std::wstring& label, int n) {
    if (label.empty() && n <= 1)
        return path;
    const std::wstring number = n <= 1 ? std::wstring() : std::to_wstring(n);
    // E.g. label "new" with n = 3 gives "new 3", with n = 1 just "new"; no label with n = 2 gives
    // "2".
    const std::wstring mark = label.empty() ? number : n <= 1 ? label : label + L" " + number;
    const size_t dot = win::extensionStart(path);
    const win::NumberedName variants{path.substr(0, dot) + L" (", L")" + path.substr(dot)};
    return variants.make(mark);
}

std::optional<std::wstring> firstFreeVariant(const std::wstring& path, const std::wstring& label, int first,
                                             const std::function<bool(const std::wstring&)>& isTaken) {
    // At most kMaxVariants - first + 1 candidates are tried before giving up.
    for (int n = first; n <= kMaxVariants; ++n) {
        std::wstring candidate = numberedVariant(path, label, n);
        if (!isTaken(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool samePathText(const std::wstring& a, const std::wstring& b) { return compareIgnoringCase(a, b) == CSTR_EQUAL; }

bool PathTextLess::operator()(const std::wstring& a, const std::wstring& b) const {
    return compareIgnoringCase(a, b) == CSTR_LESS_THAN;
}

std::vector<std::wstring> plannedOutputPaths(const std::vector<std::wstring>& inputPaths, const std::wstring& folder,
                                             const std::wstring& ext) {
    std::vector<std::wstring> planned;
    planned.reserve(inputPaths.size());
    std::set<std::wstring, PathTextLess> taken;
    const auto isTaken = [&taken](const std::wstring& path) { return taken.count(path) != 0; };
    for (const std::wstring& input : inputPaths) {
        const std::wstring own = outputPathFor(input, folder, ext);
        // Past every variant (a list of a thousand namesakes) the name stays
        // its own; the run then asks before it replaces.
        std::wstring path = isTaken(own) ? firstFreeVariant(own, L"", 2, isTaken).value_or(own) : own;
        // The chosen path enters the set even when it fell back to its own name, e.g. inputs
        // "a\x.mov" and "b\X.mov" into "E:\out" with "mp4" plan "E:\out\x.mp4" then "E:\out\X
        // (2).mp4".
        taken.insert(path);
        planned.push_back(std::move(path));
    }
    return planned;
}

std::wstring partialOutputPath(const std::wstring& outputPath, DWORD owner, DWORD serial) {
    const std::wstring folder = win::folderOf(outputPath);
    // The number is "<owner>-<serial>", e.g. owner 4120 and serial 7 give "4120-7"; the output's
    // extension is appended after it.
    const std::wstring name = partialNames(L"").make(std::to_wstring(owner) + L"-" + std::to_wstring(serial));
    // An output path without a backslash gives a partial with no folder in front.
    const std::wstring partial = (outputPath.find(L'\\') == std::wstring::npos ? std::wstring() : folder + L"\\") +
                                 name + outputPath.substr(win::extensionStart(outputPath));
    // The room left below kMaxWorkPath must hold the converter's widest temporary suffix too; when
    // the extended form cannot be made, the plain path is returned.
    if (partial.size() + mirovex::kWidestTemporarySuffix <= kMaxWorkPath)
        return partial;
    const std::wstring extended = win::extendedLengthPath(partial);
    return extended.empty() ? partial : extended;
}

std::optional<DWORD> partialOwner(const std::wstring& fileName, const std::wstring& ext) {
    const auto number = partialNames(ext).numberOf(fileName);
    if (const auto owner = number ? ownerOfNumber(*number) : std::nullopt)
        return owner;
    // The converter's temporary file of a partial: "<partial>.<pid>.part".
    const std::wstring end = mirovex::kTemporaryNameEnd;
    const auto withoutEnd = win::NumberedName{L"", end}.numberOf(fileName);
    if (!withoutEnd)
        return std::nullopt;
    // The temporary name ends in ".<pid>" after the partial's own name, so the last dot splits
    // them; isTemporaryNameOf then confirms the whole name.
    const size_t dot = withoutEnd->rfind(L'.');
    if (dot == std::wstring::npos)
        return std::nullopt;
    const std::wstring partial = withoutEnd->substr(0, dot);
    if (!mirovex::isTemporaryNameOf(fileName, partial))
        return std::nullopt;
    const auto partialNumber = partialNames(ext).numberOf(partial);
    return partialNumber ? ownerOfNumber(*partialNumber) : std::nullopt;
}

// Matches every name with the partial prefix; isLeftoverOutputName narrows what it finds.
std::wstring leftoverOutputPattern() { return std::wstring(kPartialPrefix) + L"*"; }

bool isLeftoverOutputName(const std::wstring& fileName, const std::wstring& ext) {
    return partialOwner(fileName, ext).has_value();
}

std::wstring keptAsidePath(const std::wstring& outputPath, int n) { return numberedVariant(outputPath, L"new", n); }

bool outputNamesFit(const std::wstring& outputPath) { return outputPath.size() <= kMaxWorkPath; }

}  // namespace engine

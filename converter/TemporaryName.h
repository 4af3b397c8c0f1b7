// The converter's temporary name for its output: "<target>.<process id>.part",
// beside the target so that the final rename stays on one volume. The
// converter writes there; the engine, which starts the converter, leaves room
// for it when it names a target and removes what a converter that died left
// behind. Both sides read the rule from here.
#pragma once

#include "win/Path.h"

#include <string>

namespace mirovex {

// A process id is a DWORD: at most ten digits.
constexpr size_t kMaxProcessIdDigits = sizeof("4294967295") - 1;
constexpr wchar_t kTemporaryNameEnd[] = L".part";
// ".<process id>.part" with the widest process id.
constexpr size_t kWidestTemporarySuffix = 1 + kMaxProcessIdDigits + sizeof(kTemporaryNameEnd) / sizeof(wchar_t) - 1;

// The temporary names of the file `targetName`, one per converter process.
inline win::NumberedName temporaryNamesOf(const std::wstring& targetName) {
    return {targetName + L".", kTemporaryNameEnd};
}

inline std::wstring temporaryPathFor(const std::wstring& target, unsigned long processId) {
    return temporaryNamesOf(target).make(std::to_wstring(processId));
}

// Whether `fileName` is the temporary name that some converter process gives
// the file `targetName`: "<targetName>.<digits>.part".
inline bool isTemporaryNameOf(const std::wstring& fileName, const std::wstring& targetName) {
    const auto processId = temporaryNamesOf(targetName).numberOf(fileName);
    return processId && win::isDigits(*processId, kMaxProcessIdDigits);
}

}  // namespace mirovex

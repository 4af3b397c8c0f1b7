// The converter's temporary name for its output: "<target>.<process id>.part",
// beside the target so that the final rename stays on one volume. The
// converter writes there; the engine, which starts the converter, leaves room
// for it when it names a target and removes what a converter that died left
// behind. Both sides read the rule from here.
#pragma once

#include <string>

namespace mirovex {

// A process id is a DWORD: at most ten digits.
constexpr size_t kMaxProcessIdDigits = sizeof("4294967295") - 1;
constexpr wchar_t kTemporaryNameEnd[] = L".part";
// ".<process id>.part" with the widest process id.
constexpr size_t kWidestTemporarySuffix = 1 + kMaxProcessIdDigits + sizeof(kTemporaryNameEnd) / sizeof(wchar_t) - 1;

inline std::wstring temporaryPathFor(const std::wstring& target, unsigned long processId) {
    return target + L"." + std::to_wstring(processId) + kTemporaryNameEnd;
}

// Whether `fileName` is the temporary name that some converter process gives
// the file `targetName`: "<targetName>.<digits>.part".
inline bool isTemporaryNameOf(const std::wstring& fileName, const std::wstring& targetName) {
    const std::wstring head = targetName + L".";
    const std::wstring end = kTemporaryNameEnd;
    if (fileName.size() <= head.size() + end.size() || fileName.compare(0, head.size(), head) != 0 ||
        fileName.compare(fileName.size() - end.size(), end.size(), end) != 0)
        return false;
    const size_t digitsEnd = fileName.size() - end.size();
    if (digitsEnd - head.size() > kMaxProcessIdDigits)
        return false;
    for (size_t i = head.size(); i < digitsEnd; ++i)
        if (fileName[i] < L'0' || fileName[i] > L'9')
            return false;
    return true;
}

}  // namespace mirovex

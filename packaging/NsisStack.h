// NSIS's plug-in interface, as much of it as our plug-ins use: the string
// stack, whose entries hold `string_size` characters each.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>

namespace nsis {

struct StackEntry {
    StackEntry* next;
    wchar_t text[1];
};

inline std::wstring pop(StackEntry** top) {
    if (!top || !*top)
        return {};
    StackEntry* entry = *top;
    std::wstring text = entry->text;
    *top = entry->next;
    GlobalFree(entry);
    return text;
}

inline void push(StackEntry** top, int stringSize, const std::wstring& text) {
    if (!top || stringSize <= 0)
        return;
    auto* entry = static_cast<StackEntry*>(
        GlobalAlloc(GPTR, sizeof(StackEntry) + static_cast<size_t>(stringSize) * sizeof(wchar_t)));
    if (!entry)
        return;
    wcsncpy(entry->text, text.c_str(), static_cast<size_t>(stringSize) - 1);
    entry->next = *top;
    *top = entry;
}

}  // namespace nsis

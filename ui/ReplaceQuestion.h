// The question whether an existing output may be replaced, with a check box
// that gives the same answer for the rest of the run.
#pragma once

#include <windows.h>

#include <string>

extern const wchar_t kForRemainingText[];  // the check box's label

struct ReplaceAnswer {
    bool replace = false;       // Yes
    bool forRemaining = false;  // the check box was ticked
};

// "'<path>' already exists.\nDo you want to replace it?"
std::wstring replaceQuestionText(const std::wstring& outputPath);

// Asks, modal to `owner`, with Yes and No: a task dialog whose verification
// check box is kForRemainingText where common controls 6 offer one, else a
// message box with the same text and buttons that takes Shift held down
// while answering as the ticked box, and says so in a last line.
ReplaceAnswer askReplaceQuestion(HWND owner, const std::wstring& outputPath);
// The message box alone, as systems without task dialogs show it.
ReplaceAnswer askReplaceByMessageBox(HWND owner, const std::wstring& outputPath);

#include "ui/ReplaceQuestion.h"

#include "win/Product.h"

#include <commctrl.h>

const wchar_t kForRemainingText[] = L"Do this for the remaining files";

namespace {

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Looked up, never imported: only common controls 6 (which our manifest
// asks for) have task dialogs, and an import that comctl32 5 lacks would keep
// the program from starting where the manifest is not honoured. The module
// is already loaded for the progress bar, in the version the manifest chose.
TaskDialogIndirectFn taskDialogFunction() {
    HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    return controls ? reinterpret_cast<TaskDialogIndirectFn>(
                          reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")))
                    : nullptr;
}

}  // namespace

std::wstring replaceQuestionText(const std::wstring& outputPath) {
    return L"'" + outputPath + L"' already exists.\nDo you want to replace it?";
}

ReplaceAnswer askReplaceQuestion(HWND owner, const std::wstring& outputPath) {
    const TaskDialogIndirectFn taskDialog = taskDialogFunction();
    if (!taskDialog)
        return askReplaceByMessageBox(owner, outputPath);
    const std::wstring text = replaceQuestionText(outputPath);
    TASKDIALOGCONFIG config = {};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    // No Cancel and no dialog cancellation: as with the message box, Escape
    // and the close box do not answer for the user.
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
    config.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
    config.pszWindowTitle = win::kProductName;
    config.pszContent = text.c_str();
    config.nDefaultButton = IDYES;
    config.pszVerificationText = kForRemainingText;
    int button = 0;
    BOOL ticked = FALSE;
    if (FAILED(taskDialog(&config, &button, nullptr, &ticked)))
        return askReplaceByMessageBox(owner, outputPath);
    return {button == IDYES, ticked != FALSE};
}

ReplaceAnswer askReplaceByMessageBox(HWND owner, const std::wstring& outputPath) {
    const std::wstring text =
        replaceQuestionText(outputPath) + L"\n\n(Hold down Shift as you answer: " + kForRemainingText + L".)";
    const int button = MessageBoxW(owner, text.c_str(), win::kProductName, MB_YESNO);
    // The key state of this thread as of the answer's own input message.
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    return {button == IDYES, button != 0 && shift};
}

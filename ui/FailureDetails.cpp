/*
 * Builds the text of the details dialog from task snapshots and shows it. failureDetailsText walks
 * the listed tasks and asks detailsReason for each; detailsReason chooses among the converter's
 * failure line (through failureReason, which drops the leading input path), a kept-output note and
 * a rename note. showFailureDetails passes the finished text by address to the modal dialog, whose
 * procedure copies it into the list control during WM_INITDIALOG, while the caller's string still
 * lives.
 */
#include "ui/FailureDetails.h"

#include "engine/ConvertCore.h"
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "ui/Dpi.h"
#include "win/Path.h"

namespace {

INT_PTR CALLBACK failureDetailsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        dpi::followWindowDpi(dialog);
        HWND list = GetDlgItem(dialog, IDC_FAILURE_LIST);
        if (IsWindow(list) && lParam)
            SetWindowTextW(list, reinterpret_cast<const std::wstring*>(lParam)->c_str());
        // OK has the focus, so Enter and Escape both close at once.
        SetFocus(GetDlgItem(dialog, IDOK));
        // FALSE because the focus was set by hand above; TRUE would let the system move it to the
        // first tab stop.
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

}  // namespace

std::wstring failureReason(const TaskSnapshot& task) {
    if (task.lastError.empty())
        return L"No output was made; the converter gave no reason.";
    // The converter names the input it could not read the way it was given:
    // the path heads the entry already.
    const std::wstring& line = task.lastError;
    const std::wstring prefix = task.inputPath + L":";
    if (task.inputPath.empty() || line.compare(0, prefix.size(), prefix) != 0)
        return line;
    // Example: input "C:\a.flv", line "C:\a.flv: Invalid data"; the prefix has 9 characters, the
    // first non-space after it is at 10, giving "Invalid data". A line of only prefix and spaces
    // comes back whole.
    const size_t reason = line.find_first_not_of(L' ', prefix.size());
    return reason == std::wstring::npos ? line : line.substr(reason);
}

bool needsDetails(const TaskSnapshot& task) {
    return task.percent != 100 || task.kept != KeptOutput::None || task.renamed;
}

std::wstring detailsReason(const TaskSnapshot& task) {
    // A failure outranks a kept or renamed output, so a task that failed never reports those.
    if (task.percent != 100)
        return failureReason(task);
    switch (task.kept) {
    case KeptOutput::AfterStop:
        return L"stopped: the earlier output was kept";
    case KeptOutput::Declined:
        return L"not replaced: you chose to keep the existing file";
    case KeptOutput::None:
        break;
    }
    if (task.renamed)
        return L"written as \"" + win::fileNameOf(task.outputPath) + L"\": another file of the list has the same name";
    return {};
}

std::wstring failureDetailsText(const std::vector<TaskSnapshot>& listed) {
    std::wstring text;
    for (const TaskSnapshot& task : listed) {
        if (!text.empty())
            text += L"\r\n";
        // Each block is the path, CR LF, four spaces and the reason; blocks follow one another
        // with no blank line between.
        text += task.inputPath + L"\r\n    " + detailsReason(task);
    }
    return text;
}

void showFailureDetails(HWND owner, const std::wstring& text) {
    DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_FAILURES), owner, failureDetailsProc,
                    reinterpret_cast<LPARAM>(&text));
}

// The files a run could not convert, each with the converter's last error
// line: opened from the summary's Details button.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct TaskSnapshot;

// Why the task failed, without the path that the entry shows above it: the
// converter's line names the input first ("<path>: Invalid data ...").
std::wstring failureReason(const TaskSnapshot& task);

// One block per failed file: its path, then the reason indented on the next
// line. CR LF line ends, as a multiline edit control wants them.
std::wstring failureDetailsText(const std::vector<TaskSnapshot>& failed);

// Shows `text` in the "Files not converted" dialog, modal to `owner`.
void showFailureDetails(HWND owner, const std::wstring& text);

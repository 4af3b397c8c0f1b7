// What the summary's Details button shows: the files a run could not
// convert, each with the line that says why, and the files that kept their
// earlier output or took a name of their own, each with what happened.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct TaskSnapshot;

// Why the task failed, without the path that the entry shows above it: the
// converter's line names the input first ("<path>: Invalid data ...").
std::wstring failureReason(const TaskSnapshot& task);

// Whether Details lists the task: not converted, its earlier output kept,
// or its output written under a free name of its own.
bool needsDetails(const TaskSnapshot& task);

// What Details says of a listed task: why it failed, that it kept its
// earlier output (after a stop, or by the user's choice), or the name its
// output was written under.
std::wstring detailsReason(const TaskSnapshot& task);

// One block per listed task: its path, then what happened indented on the
// next line. CR LF line ends, as a multiline edit control wants them.
std::wstring failureDetailsText(const std::vector<TaskSnapshot>& listed);

// Shows `text` in the "Files not converted" dialog, modal to `owner`.
void showFailureDetails(HWND owner, const std::wstring& text);

// The main dialog: the list of source files, the preset, the output folder
// and the commands that act on them.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

// Longest source path the list accepts. The entries are read back by their
// real length, but the engine writes each path into a script line and a
// converter command, which are bounded by MAX_PATH-sized names on Windows.
constexpr size_t kMaxSourcePath = MAX_PATH - 1;

INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

bool initMainDialog(HWND dialog);
// Escape or the close box: during a run, the progress dialog's stop question;
// otherwise closeMainDialog.
void onCancel();
// The session ends: a run is stopped cleanly and the dialog closes as usual.
void endSession();
void closeMainDialog();
void fillPresetCombo();
void addFiles();
// Adds files by the Add command's rules: readable .flv files not listed yet
// (silently skipping the others), repainting the list once.
void addPaths(const std::vector<std::wstring>& paths);
// WM_DROPFILES: the files go into the list by the Add command's rules, unless
// a run is shown. The drop is released either way.
void dropFiles(HDROP drop);
int addToList(const wchar_t* path);
// addToList for a path known not to be listed yet: the other checks, then the entry.
int addNewToList(HWND list, const wchar_t* path);
bool isInList(const wchar_t* path);
void removeSelected();

// What a key in the file list does: Delete removes the selected entries,
// Ctrl+A (the character 1 it types) selects all; neither while a run is shown.
enum class ListKeyCommand { None, RemoveSelected, SelectAll };
ListKeyCommand listKeyCommand(UINT message, WPARAM key, bool running);
void clearList();
void browseOutputFolder();
int CALLBACK browseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM data);
void openOutputFolder();
std::wstring outputFolderText(HWND dialog);
std::wstring locateConverter();
bool startConversion();
void selectCompleted();

// The files of an open-file dialog's buffer: one full path, or a folder and
// names, told apart by what precedes the name offset (a backslash, or the
// folder's ending NUL).
std::vector<std::wstring> chosenFiles(const wchar_t* buffer, size_t size, size_t nameOffset);

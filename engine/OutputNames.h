// The names of a run's output files: the output itself, derived from the
// source's name, and the names the new file carries before it takes the
// output's name or when it cannot.
#pragma once

#include <windows.h>

#include <string>

// The text after the last backslash; the whole path when it holds none.
// Only the backslash separates: a forward slash is an ordinary character.
std::wstring fileNameOf(const std::wstring& path);

namespace engine {

// "<folder>\<file name of the input>" with its extension replaced by `ext`
// (or added when the name has none); unchanged when `ext` is empty.
std::wstring outputPathFor(const std::wstring& inputPath, const std::wstring& folder, const std::wstring& ext);

// Where the converter writes before its file takes the output's name:
// "<stem>.partial<tick><.ext>" beside the output. The extension stays last:
// the converter picks its format by it.
std::wstring partialOutputPath(const std::wstring& outputPath, DWORD tick);

// The converter's own temporary files for a partial name ("<partial>.<pid>.part"),
// as a pattern for FindFirstFileW.
std::wstring convertersTemporaryPattern(const std::wstring& partialPath);

// Where a new file is kept when it cannot take the output's name:
// "<stem> (new)<.ext>", then "<stem> (new 2)<.ext>" and so on for n > 1.
std::wstring keptAsidePath(const std::wstring& outputPath, int n);

// Whether every name a conversion of `outputPath` may use stays below
// MAX_PATH: the partial name with the widest tick, and the converter's
// temporary name beside it with the widest process id.
bool outputNamesFit(const std::wstring& outputPath);

}  // namespace engine

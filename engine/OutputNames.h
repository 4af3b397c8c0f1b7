// The names of a run's output files: the output itself, derived from the
// source's name; the free names that keep two files apart; and the names
// the new file carries before it takes the output's name or when it cannot.
#pragma once

#include "win/Path.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The run's naming rule reads the file name as the path splitting does.
using win::fileNameOf;

namespace engine {

// "<folder>\<file name of the input>" with its extension replaced by `ext`
// (or added when the name has none); unchanged when `ext` is empty.
std::wstring outputPathFor(const std::wstring& inputPath, const std::wstring& folder, const std::wstring& ext);

// The free-name rule, one for every file that needs a name of its own beside
// another: the n-th variant of `path` carries a mark before its extension.
// Without a label: n = 1 is the path itself, then "<stem> (2)<.ext>",
// "<stem> (3)<.ext>"... With one: "<stem> (new)<.ext>", then
// "<stem> (new 2)<.ext>"...
std::wstring numberedVariant(const std::wstring& path, const std::wstring& label, int n);
// The first variant from n = `first` on that `isTaken` does not refuse, up
// to kMaxVariants; nothing when every one is taken.
constexpr int kMaxVariants = 999;
std::optional<std::wstring> firstFreeVariant(const std::wstring& path, const std::wstring& label, int first,
                                             const std::function<bool(const std::wstring&)>& isTaken);

// Whether two paths are one text, letter case aside, as Windows compares
// file names (CompareStringOrdinal, ignoring case).
bool samePathText(const std::wstring& a, const std::wstring& b);
// Orders paths by that comparison, for sets of paths.
struct PathTextLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// The output path of each input, in order: its own name (outputPathFor),
// or, where an earlier input's output has that path already (letter case
// aside), its first free numbered variant. So two sources of one name from
// two folders never write one file.
std::vector<std::wstring> plannedOutputPaths(const std::vector<std::wstring>& inputPaths, const std::wstring& folder,
                                             const std::wstring& ext);

// Where the converter writes before its file takes the output's name:
// "~quandril<owner>-<serial><.ext>" in the output's folder, `owner` the
// process id of the engine that reserved it, so that no two engines ever
// share one and the clean-up can tell a live engine's file. The name does
// not grow with the output's, so every output name the platform accepts
// converts; the extension stays last, as the converter picks its format by
// it. Where the converter's own temporary name beside it would pass
// MAX_PATH, the path is given in its extended-length form ("\\?\..."),
// which has no such limit.
std::wstring partialOutputPath(const std::wstring& outputPath, DWORD owner, DWORD serial);

// The engine that made a partial output `fileName` (of outputs with the
// extension `ext`), or the converter's temporary file of one: the process
// id of its owner, 0 for the older names that carry no owner. Nothing when
// the name is none of ours.
std::optional<DWORD> partialOwner(const std::wstring& fileName, const std::wstring& ext);
// Every such name and more, as FindFirstFileW matches them.
std::wstring leftoverOutputPattern();
// Whether `fileName` is what a conversion into a folder may leave there
// when its program dies (a partial output or its temporary file).
bool isLeftoverOutputName(const std::wstring& fileName, const std::wstring& ext);

// Where a new file is kept when it cannot take the output's name: the n-th
// "(new)" variant of the output.
std::wstring keptAsidePath(const std::wstring& outputPath, int n);

// Whether the output's path is one ordinary programs can open: below
// MAX_PATH. The names of the conversion's own files always fit (see
// partialOutputPath).
bool outputNamesFit(const std::wstring& outputPath);

}  // namespace engine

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
// "~quandril<tick><.ext>" in the output's folder. The name does not grow with
// the output's, so every output name the platform accepts converts; the
// extension stays last, as the converter picks its format by it. Where the
// converter's own temporary name beside it would pass MAX_PATH, the path is
// given in its extended-length form ("\\?\..."), which has no such limit.
std::wstring partialOutputPath(const std::wstring& outputPath, DWORD tick);

// Whether `fileName` is a partial name ("~quandril<tick><.ext>", the tick as
// tickText writes it) of outputs with the extension `ext`.
bool isPartialName(const std::wstring& fileName, const std::wstring& ext);

// Whether `fileName` is a partial name, or a converter's temporary name of
// one: what a conversion into a folder may leave there when its program dies.
bool isLeftoverOutputName(const std::wstring& fileName, const std::wstring& ext);

// Where a new file is kept when it cannot take the output's name:
// "<stem> (new)<.ext>", then "<stem> (new 2)<.ext>" and so on for n > 1.
std::wstring keptAsidePath(const std::wstring& outputPath, int n);

// Whether the output's path is one ordinary programs can open: below
// MAX_PATH. The names of the conversion's own files always fit (see
// partialOutputPath).
bool outputNamesFit(const std::wstring& outputPath);

}  // namespace engine

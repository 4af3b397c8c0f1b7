#include "engine/PlaceOutput.h"

#include "converter/TemporaryName.h"
#include "engine/OutputNames.h"
#include "engine/Trace.h"
#include "win/ModulePath.h"
#include "win/Scoped.h"

namespace engine {
namespace {

// The final rename retries this long while a player holds the old output open.
constexpr DWORD kRenameRetryMs = 3000;
constexpr DWORD kRenameStepMs = 200;
// Names tried for a new file that cannot take the output's name.
constexpr int kKeptAsideNames = 99;

constexpr wchar_t kNotReplaced[] = L"The output file could not be replaced.";
constexpr wchar_t kNotRenamed[] = L"The new file could not take the output file's name.";

// The new file's data reaches the disk before it takes the place of the
// user's file: after a power cut the user has one file or the other, never
// a renamed file whose data was still only in the cache. A file that cannot
// be opened for writing (another program holds it) fails with that error.
DWORD flushFile(const std::wstring& path) {
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.get()))
        return GetLastError();
    return ERROR_SUCCESS;
}

bool heldOpen(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool nameTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// Why a move failed; never ERROR_SUCCESS, which would read as a success.
DWORD moveFailure() {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// Over the user's file, which they agreed to replace. A player holding the
// old output open, or a scanner the new one, lets go of it within seconds,
// or not at all; a stop ends the wait. ERROR_SUCCESS once replaced, or why not.
DWORD replaceOutput(const std::wstring& partial, const std::wstring& outputPath, const StopSignal& stop,
                    bool& stopped) {
    const ULONGLONG begin = GetTickCount64();
    bool flushed = false;
    for (;;) {
        DWORD failure = flushed ? ERROR_SUCCESS : flushFile(partial);
        flushed = failure == ERROR_SUCCESS;
        if (flushed) {
            if (MoveFileExW(partial.c_str(), outputPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return ERROR_SUCCESS;
            failure = moveFailure();
        }
        if (!heldOpen(failure) || GetTickCount64() - begin >= kRenameRetryMs)
            return failure;
        traceStep("output held");
        if (stop.waitFor(kRenameStepMs)) {
            stopped = true;
            return failure;
        }
    }
}

// The new file under "<stem> (new)<.ext>" or the next free such name; false
// when there is none.
bool keepAside(const std::wstring& partial, const std::wstring& outputPath, bool replaceAgreed, DWORD failure,
               std::wstring& error) {
    for (int n = 1; n <= kKeptAsideNames; ++n) {
        const std::wstring aside = keptAsidePath(outputPath, n);
        if (MoveFileExW(partial.c_str(), aside.c_str(), 0)) {
            const std::wstring kept = L"the new file was kept as \"" + fileNameOf(aside) + L"\".";
            if (!replaceAgreed && nameTaken(failure))
                error = L"A file with the output file's name appeared during the conversion; " + kept;
            else
                error = std::wstring(replaceAgreed ? L"The output file could not be replaced; "
                                                   : L"The new file could not take the output file's name; ") +
                        kept;
            return true;
        }
        if (!nameTaken(GetLastError()))
            break;
    }
    return false;
}

}  // namespace

bool canOpenForReading(const std::wstring& path) {
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
}

bool isNonEmptyFile(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    return !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (data.nFileSizeHigh != 0 || data.nFileSizeLow != 0);
}

void removePartial(const std::wstring& partial) {
    DeleteFileW(partial.c_str());
    const std::wstring folder = win::folderOf(partial);
    const std::wstring name = fileNameOf(partial);
    WIN32_FIND_DATAW found;
    win::UniqueFind find(FindFirstFileW((partial + L".*" + mirovex::kTemporaryNameEnd).c_str(), &found));
    if (!find)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && mirovex::isTemporaryNameOf(found.cFileName, name))
            DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(find.get(), &found));
}

Outcome placeOutput(const std::wstring& partial, const std::wstring& outputPath, bool replaceAgreed,
                    const StopSignal& stop, std::wstring& error) {
    DWORD failure = ERROR_SUCCESS;
    if (replaceAgreed) {
        bool stopped = false;
        failure = replaceOutput(partial, outputPath, stop, stopped);
        if (stopped) {
            removePartial(partial);
            error = kStoppedText;
            return Outcome::Stopped;
        }
    } else if (!MoveFileExW(partial.c_str(), outputPath.c_str(), 0)) {
        // Nothing of the user's is replaced here: no flush is needed.
        failure = moveFailure();
    }
    if (failure == ERROR_SUCCESS)
        return Outcome::Converted;
    traceFailure(L"MoveFileEx");
    if (keepAside(partial, outputPath, replaceAgreed, failure, error))
        return Outcome::Failed;
    removePartial(partial);
    error = replaceAgreed ? kNotReplaced : kNotRenamed;
    return Outcome::Failed;
}

}  // namespace engine

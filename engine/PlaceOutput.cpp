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
// Partial names tried before one is free.
constexpr DWORD kReserveAttempts = 1000;


// The new file's data reaches the disk before it takes its name: after a
// power cut the user has one file or the other, never a renamed file whose
// data was still only in the cache. A file that cannot be opened for
// writing (another program holds it) fails with that error. A network
// redirector that cannot flush says so, and then there is nothing to wait for.
DWORD flushFile(const std::wstring& path) {
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return GetLastError();
    if (!FlushFileBuffers(file.get()) && !flushNotSupported(GetLastError()))
        return GetLastError();
    return ERROR_SUCCESS;
}

bool nameTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// Why a call failed; never ERROR_SUCCESS, which would read as a success.
DWORD lastFailure() {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// The new file takes the output's name: over the user's file only when they
// agreed to replace it. A player holding the old output open, or a
// thumbnailer, an anti-virus or a sync tool the new one, lets go of it
// within seconds, or not at all; a stop ends the wait. ERROR_SUCCESS once
// placed, or why not.
DWORD moveIntoPlace(const std::wstring& partial, const std::wstring& outputPath, bool replace, const StopSignal& stop,
                    bool& stopped) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const ULONGLONG begin = GetTickCount64();
    bool flushed = false;
    for (;;) {
        DWORD failure = flushed ? ERROR_SUCCESS : flushFile(partial);
        flushed = failure == ERROR_SUCCESS;
        if (flushed) {
            if (MoveFileExW(partial.c_str(), outputPath.c_str(), flags))
                return ERROR_SUCCESS;
            failure = lastFailure();
        }
        if (!isHeldOpen(failure) || GetTickCount64() - begin >= kRenameRetryMs)
            return failure;
        traceStep("output held");
        if (stop.waitFor(kRenameStepMs)) {
            stopped = true;
            return failure;
        }
    }
}

// The new file under `aside`: renamed, or copied where another program
// holds it so that it cannot be renamed (the copy is then the new file).
// ERROR_SUCCESS, or why not.
DWORD moveAside(const std::wstring& partial, const std::wstring& aside) {
    if (MoveFileExW(partial.c_str(), aside.c_str(), 0))
        return ERROR_SUCCESS;
    const DWORD failure = lastFailure();
    if (!isHeldOpen(failure))
        return failure;
    if (!CopyFileW(partial.c_str(), aside.c_str(), TRUE))
        return lastFailure();
    removePartial(partial);
    return ERROR_SUCCESS;
}

// Why the new file is not under the output's name, and where it is.
std::wstring keptText(const std::wstring& kept, bool replaceAgreed, DWORD failure) {
    const std::wstring where = L"the new file was kept as \"" + fileNameOf(kept) + L"\".";
    if (!replaceAgreed && nameTaken(failure))
        return L"A file with the output file's name appeared during the conversion; " + where;
    return std::wstring(replaceAgreed ? L"The output file could not be replaced; "
                                      : L"The new file could not take the output file's name; ") +
           where;
}

// The complete new file is never deleted: it goes under the first free
// "(new)" name, or, where none can take it, stays under its partial name.
void keepAside(const std::wstring& partial, const std::wstring& outputPath, bool replaceAgreed, DWORD failure,
               std::wstring& error) {
    for (int n = 1; n <= kKeptAsideNames; ++n) {
        const std::wstring aside = keptAsidePath(outputPath, n);
        const DWORD asideFailure = moveAside(partial, aside);
        if (asideFailure == ERROR_SUCCESS) {
            error = keptText(aside, replaceAgreed, failure);
            return;
        }
        if (!nameTaken(asideFailure))
            break;
    }
    traceFailure(L"MoveFileEx");
    error = keptText(partial, replaceAgreed, failure);
}

}  // namespace

std::wstring reservePartial(const std::wstring& outputPath) {
    const DWORD owner = GetCurrentProcessId();
    const DWORD first = GetTickCount();
    std::wstring partial;
    for (DWORD serial = first; serial - first < kReserveAttempts; ++serial) {
        partial = partialOutputPath(outputPath, owner, serial);
        win::UniqueFile file(CreateFileW(partial.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file)
            return partial;
        // A name still being deleted (its converter may hold it) is taken too.
        if (!nameTaken(GetLastError()) && GetLastError() != ERROR_ACCESS_DENIED)
            break;
    }
    return partial;
}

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
    const std::wstring pattern = folder + L"\\" + mirovex::temporaryNamesOf(name).pattern();
    win::UniqueFind find(FindFirstFileW(pattern.c_str(), &found));
    if (!find)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && mirovex::isTemporaryNameOf(found.cFileName, name))
            DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(find.get(), &found));
}

Outcome placeOutput(const std::wstring& partial, const std::wstring& outputPath, bool replaceAgreed,
                    const StopSignal& stop, std::wstring& error) {
    bool stopped = false;
    const DWORD failure = moveIntoPlace(partial, outputPath, replaceAgreed, stop, stopped);
    if (failure == ERROR_SUCCESS)
        return Outcome::Converted;
    // A stop while the user's file was held: it stays as it was, and the
    // replacement they agreed to is not made.
    if (stopped && replaceAgreed) {
        removePartial(partial);
        error = kStoppedText;
        return Outcome::Stopped;
    }
    traceFailure(L"MoveFileEx");
    keepAside(partial, outputPath, replaceAgreed, failure, error);
    return Outcome::Failed;
}

bool isHeldOpen(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool flushNotSupported(DWORD error) { return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION; }

}  // namespace engine

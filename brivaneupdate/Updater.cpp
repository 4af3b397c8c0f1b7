#include "brivaneupdate/Updater.h"

#include "brivaneupdate/Cng.h"
#include "brivaneupdate/Flavour.h"
#include "brivaneupdate/HttpGet.h"
#include "brivaneupdate/OwnerOnly.h"
#include "brivaneupdate/ProductIds.h"
#include "brivaneupdate/Sha256.h"
#include "brivaneupdate/Signature.h"
#include "win/ComScope.h"
#include "win/DllSearch.h"
#include "win/ModulePath.h"
#include "win/Text.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <mutex>
#include <new>
#include <vector>

namespace brivaneup {

namespace {

constexpr wchar_t kLastCheckValue[] = L"last_check";
// The names of each hand-over record's version and time.
constexpr const wchar_t* kHandoverValues[][2] = {
    {L"attempted_version", L"attempted_at"}, {L"failed_version", L"failed_at"}, {L"told_version", L"told_at"}};
constexpr std::uint64_t kMaxFeedBytes = 64 * 1024;
constexpr std::uint64_t kMaxInstallerBytes = 512ull * 1024 * 1024;
constexpr std::wstring_view kSubfolderPrefix = L"download-";
constexpr std::wstring_view kHexDigits = L"0123456789abcdef";
constexpr size_t kSubfolderIdDigits = 16;

// The installer downloads in the background, so a slow line may take its
// time; a server that stops sending for this long is given up, and the next
// start resumes where it stopped.
constexpr HttpLimits kInstallerLimits = {10000, 30000, 60 * 60 * 1000, kMaxInstallerBytes};

void trace(const std::wstring& text) {
    OutputDebugStringW((L"brivaneupdate: " + text + L"\n").c_str());
}

std::wstring outcomeText(const HttpOutcome& outcome) {
    return L"result " + std::to_wstring(static_cast<int>(outcome.result)) + L", status " +
           std::to_wstring(outcome.status) + L", error " + std::to_wstring(outcome.error);
}

std::wstring updateKeyPath(const std::wstring& productFolder) {
    return L"Software\\" + productFolder + L"\\update";
}

// Each product id's feeds are signed and replaced apart, so each has its own history.
constexpr wchar_t kIssuedValue[] = L"newest_issued";
constexpr wchar_t kSignerValue[] = L"newest_signer";
std::wstring feedHistoryKeyPath(const std::wstring& productFolder, const std::wstring& productId) {
    return updateKeyPath(productFolder) + L"\\feeds\\" + fileNamePart(productId);
}

// A thread that may outlive the handle that started it: it owns its share
// of the state and keeps this module loaded until it has ended. Its state
// tells the waiting handle that the work is done through its `done` event,
// which the thread sets only once it has let go of its share: whoever has
// seen the work done and released the handle has released everything the
// work held (a download's sub-folder, for one), not a moment later.
template <typename State>
struct Detached {
    std::shared_ptr<State> state;
    void (*work)(State&);
    win::UniqueHandle done;  // the state's event, for after the state is gone
};

// A test build's threads, once they have said they are done, wait for the
// event that QUANDRIL_UPDATE_THREAD_END names before they end, so that a test
// can look at what a done thread still holds while it is still there.
void holdDoneThreadForTest() {
    if constexpr (kTestBuild) {
        wchar_t name[64] = {};
        DWORD length = GetEnvironmentVariableW(L"QUANDRIL_UPDATE_THREAD_END", name, ARRAYSIZE(name));
        if (length == 0 || length >= ARRAYSIZE(name))
            return;
        win::UniqueHandle end(OpenEventW(SYNCHRONIZE, FALSE, name));
        if (end)
            WaitForSingleObject(end.get(), 60000);
    }
}

template <typename State>
DWORD WINAPI detachedThread(void* param) {
    HMODULE module = nullptr;
    {
        std::unique_ptr<Detached<State>> owned(static_cast<Detached<State>*>(param));
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&trace), &module);
        try {
            owned->work(*owned->state);
        } catch (...) {
        }
        owned->state.reset();
        SetEvent(owned->done.get());
        holdDoneThreadForTest();
    }
    if (module)
        FreeLibraryAndExitThread(module, 0);  // the reference startDetached took
    return 0;
}

template <typename State>
bool startDetached(std::shared_ptr<State> state, void (*work)(State&)) {
    win::UniqueHandle done;
    if (!DuplicateHandle(GetCurrentProcess(), state->done.get(), GetCurrentProcess(), done.receive(), 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    std::unique_ptr<Detached<State>> start(new (std::nothrow) Detached<State>{std::move(state), work, std::move(done)});
    HMODULE self = nullptr;
    if (!start || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&trace), &self))
        return false;
    win::UniqueHandle thread(CreateThread(nullptr, 0, detachedThread<State>, start.get(), 0, nullptr));
    if (!thread) {
        FreeLibrary(self);
        return false;
    }
    start.release();  // the thread owns it now
    return true;
}

// The feed fetch runs on a thread of its own so that the caller's wait has a
// hard end even where WinHTTP's own timeouts do not hold (name resolution,
// for one). A fetch that outlives the wait is abandoned.
struct FeedFetch {
    std::wstring url;
    std::wstring userAgent;
    DWORD deadlineMs = kFeedDeadlineMs;
    std::string body;
    HttpOutcome outcome;
    win::UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

void fetchFeedText(FeedFetch& fetch) {
    // The fetch itself stops a little before the caller's wait does, so that
    // the ordinary failure is a clean one.
    const HttpLimits limits = {fetch.deadlineMs - 500, fetch.deadlineMs - 500, fetch.deadlineMs - 300, kMaxFeedBytes};
    fetch.outcome = httpGet(fetch.url, fetch.userAgent, limits, [&](std::uint64_t, const char* data, size_t size) {
        fetch.body.append(data, size);
        return true;
    });
}

std::optional<std::string> fetchFeed(const std::wstring& url, const std::wstring& userAgent, DWORD deadlineMs) {
    auto fetch = std::make_shared<FeedFetch>();
    fetch->url = url;
    fetch->userAgent = userAgent;
    fetch->deadlineMs = deadlineMs;
    if (!fetch->done || !startDetached(fetch, fetchFeedText)) {
        trace(L"the feed fetch could not start");
        return std::nullopt;
    }
    if (WaitForSingleObject(fetch->done.get(), deadlineMs) != WAIT_OBJECT_0) {
        trace(L"the feed did not come in time: " + url);
        return std::nullopt;
    }
    if (fetch->outcome.result != HttpResult::ok) {
        trace(L"the feed could not be read (" + outcomeText(fetch->outcome) + L"): " + url);
        return std::nullopt;
    }
    return std::move(fetch->body);
}

// How long start-up may wait for the feed, and for the feed and the installer
// together. Tests whose subject is not this bound give their test build more,
// so that a busy machine cannot turn a quick download into a background one.
DWORD waitMs(DWORD shipped) {
    if constexpr (kTestBuild) {
        wchar_t text[16] = {};
        DWORD length = GetEnvironmentVariableW(L"QUANDRIL_UPDATE_WAIT_MS", text, ARRAYSIZE(text));
        if (length > 0 && length < ARRAYSIZE(text)) {
            DWORD value = static_cast<DWORD>(wcstoul(text, nullptr, 10));
            if (value >= 1000)
                return value;
        }
    }
    return shipped;
}

bool writeAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
        if (!WriteFile(file, data, piece, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Opens a file of the download folder itself, never what a link there points to.
win::UniqueFile openOwnFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    win::UniqueFile file(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (file && (!GetFileInformationByHandle(file.get(), &info) ||
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))))
        file.reset();
    return file;
}

// Feeds the whole file, from its start, to the hash; its size in `size`.
bool hashFile(HANDLE file, Sha256& hash, std::uint64_t& size) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
        return false;
    std::vector<char> buffer(256 * 1024);
    size = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
            return false;
        if (read == 0)
            return true;
        if (!hash.update(buffer.data(), read))
            return false;
        size += read;
    }
}

std::optional<std::string> readSmallFile(const std::wstring& path) {
    win::UniqueFile file = openOwnFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > static_cast<LONGLONG>(kMaxFeedBytes))
        return std::nullopt;
    std::string text(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!text.empty() && (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) ||
                          read != text.size()))
        return std::nullopt;
    return text;
}

}  // namespace

// A newer version as a signed feed offers it.
struct Offer {
    Feed feed;
    std::string signedText;  // the feed exactly as signed, to keep beside the download
};

// "<product id> update" in the user's temporary folder, held open so that it
// cannot be renamed or deleted, nor replaced by a link, while it is in use.
// The module makes it with owner-only rights and uses none that another
// user owns. Downloads go into sub-folders of it, never into it.
struct DownloadFolder {
    std::wstring path;
    win::UniqueFile handle;
};

// One download's sub-folder of the download folder, held the same way. Its
// partial download, its verified installer and the signed feed they belong
// to live there. The folder above may have been made by an older version
// with whatever rights %TEMP% gave, and someone else may have put anything
// into it before its rights were reset; a sub-folder made afresh with
// owner-only rights holds only what the user put there.
struct DownloadSubfolder {
    std::shared_ptr<DownloadFolder> parent;  // held as long as this is
    std::wstring path;
    win::UniqueFile handle;
};

namespace {

const wchar_t* verdictText(FeedVerdict verdict) {
    switch (verdict) {
    case FeedVerdict::otherProduct:
        return L"is for another product";
    case FeedVerdict::expired:
        return L"has expired";
    case FeedVerdict::tooLong:
        return L"claims a validity longer than 90 days";
    case FeedVerdict::older:
        return L"was signed before a feed seen earlier: a replay";
    case FeedVerdict::valid:
        break;
    }
    return L"is valid";
}

// The offer of a signed feed, when one of the keys still trusted signed it,
// it speaks to this product, it is valid now and it is no older than what
// `history` holds; `history` then takes in its signing time and key.
std::shared_ptr<const Offer> offerFromText(std::string text, const std::wstring& productId, std::int64_t now,
                                           FeedHistory& history) {
    const std::vector<PublicKey>& keys = feedKeys();
    if (keys.empty()) {
        trace(L"no valid public key is built in");
        return nullptr;
    }
    std::optional<VerifiedFeed> verified = verifiedBody(text, keys);
    if (!verified) {
        trace(L"the feed's signature is missing or wrong; it is ignored");
        return nullptr;
    }
    if (verified->signer < firstTrustedKey(keys, history.newestSigner)) {
        trace(L"the feed is signed with a key that a newer feed has replaced; it is ignored");
        return nullptr;
    }
    std::optional<Feed> feed = parseFeed(verified->body, offeringOf(productId));
    if (!feed) {
        trace(L"the signed feed is not in the expected form");
        return nullptr;
    }
    if (FeedVerdict verdict = judgeFeed(*feed, productId, now, history.newestIssued); verdict != FeedVerdict::valid) {
        trace(L"the signed feed for " + feed->product + L" " + verdictText(verdict) + L"; it is ignored");
        return nullptr;
    }
    if (!isAllowedAddress(feed->installerUrl, kTestBuild)) {
        trace(L"the feed names an installer address that is not fetched: " + feed->installerUrl);
        return nullptr;
    }
    history.newestIssued = feed->issued;
    history.newestSigner = keys[verified->signer];
    auto offer = std::make_shared<Offer>();
    offer->feed = std::move(*feed);
    offer->signedText = std::move(text);
    return offer;
}

// Opens a folder of the module's for use: a folder, not a link, that the
// user owns, whose rights are made the user's alone again. Held without
// FILE_SHARE_DELETE, so that nobody renames or removes it while it is held.
win::UniqueFile holdOwnFolder(const std::wstring& path) {
    constexpr DWORD kAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC;
    win::UniqueFile handle(CreateFileW(path.c_str(), kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle)
        return handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        trace(L"a link or not a folder; it is not used: " + path);
        handle.reset();
    } else if (!isOwnedByCurrentUser(handle.get()) || !restrictToOwner(handle.get())) {
        trace(L"a folder of someone else's, or its rights cannot be made the user's alone; it is not used: " + path);
        handle.reset();
    }
    return handle;
}

std::shared_ptr<DownloadFolder> openDownloadFolder(const std::wstring& product, bool create) {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(ARRAYSIZE(temp), temp);
    if (length == 0 || length > MAX_PATH)
        return nullptr;
    auto folder = std::make_shared<DownloadFolder>();
    folder->path = std::wstring(temp, length) + product + L" update";
    if (create)
        createOwnerOnlyFolder(folder->path);  // fails harmlessly where it exists already
    folder->handle = holdOwnFolder(folder->path);
    return folder->handle ? folder : nullptr;
}

std::shared_ptr<DownloadSubfolder> holdSubfolder(const std::shared_ptr<DownloadFolder>& folder,
                                                 const std::wstring& name) {
    auto subfolder = std::make_shared<DownloadSubfolder>();
    subfolder->parent = folder;
    subfolder->path = folder->path + L'\\' + name;
    subfolder->handle = holdOwnFolder(subfolder->path);
    return subfolder->handle ? subfolder : nullptr;
}

std::wstring randomSubfolderName() {
    std::uint64_t id = 0;
    if (!succeeded(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&id), sizeof id, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return {};
    return downloadSubfolderName(id);
}

// A new sub-folder for a download. Its name is random, so that nobody can
// make it beforehand; a name that is taken all the same is passed over.
std::shared_ptr<DownloadSubfolder> makeSubfolder(const std::shared_ptr<DownloadFolder>& folder) {
    constexpr unsigned kAttempts = 8;
    const std::wstring name =
        createFreshOwnerOnlyFolder(folder->path, [](unsigned) { return randomSubfolderName(); }, kAttempts);
    if (name.empty()) {
        trace(L"cannot make a sub-folder for the download in " + folder->path);
        return nullptr;
    }
    return holdSubfolder(folder, name);
}

// The sub-folders of earlier downloads: only folders that bear the names the
// module gives them and pass holdOwnFolder's checks. Links are never followed.
std::vector<std::shared_ptr<DownloadSubfolder>> keptSubfolders(const std::shared_ptr<DownloadFolder>& folder) {
    std::vector<std::shared_ptr<DownloadSubfolder>> kept;
    WIN32_FIND_DATAW found;
    win::UniqueFind find(FindFirstFileW((folder->path + L"\\*").c_str(), &found));
    if (!find)
        return kept;
    do {
        // The listing is asked too: under Wine a host symbolic link is marked
        // a link only there, while a handle opened on it is its target's.
        const DWORD attributes = found.dwFileAttributes;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !isDownloadSubfolderName(found.cFileName))
            continue;
        if (std::shared_ptr<DownloadSubfolder> subfolder = holdSubfolder(folder, found.cFileName))
            kept.push_back(std::move(subfolder));
    } while (FindNextFileW(find.get(), &found));
    return kept;
}

// Calls `visit` with the name and version of every file of the folder that
// the module made. Links and folders are never visited.
template <typename Visit>
void forEachOwnFile(const std::wstring& folder, const std::wstring& product, Visit visit) {
    WIN32_FIND_DATAW found;
    win::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!find)
        return;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (std::optional<Version> version = versionOfOwnFile(found.cFileName, product))
            visit(std::wstring(found.cFileName), *version);
    } while (FindNextFileW(find.get(), &found));
}

// Deletes the module's own files in `folder` except those of `keep`.
void sweep(const std::wstring& folder, const std::wstring& product, const std::optional<Version>& keep) {
    forEachOwnFile(folder, product, [&](const std::wstring& name, const Version& version) {
        if (!keep || version != *keep)
            DeleteFileW((folder + L'\\' + name).c_str());
    });
}

// Sweeps every kept sub-folder, and removes those it leaves empty but the one in use.
void sweepSubfolders(std::vector<std::shared_ptr<DownloadSubfolder>>& kept, const std::wstring& product,
                     const std::optional<Version>& keep, const std::shared_ptr<DownloadSubfolder>& inUse) {
    for (std::shared_ptr<DownloadSubfolder>& subfolder : kept) {
        sweep(subfolder->path, product, keep);
        if (subfolder == inUse)
            continue;
        const std::wstring path = subfolder->path;
        subfolder.reset();
        RemoveDirectoryW(path.c_str());  // only when empty, and a link only as a link
    }
    kept.clear();
}

// The kept sub-folder that holds files of `version`, to continue or use what it holds.
std::shared_ptr<DownloadSubfolder> subfolderHolding(const std::vector<std::shared_ptr<DownloadSubfolder>>& kept,
                                                    const std::wstring& product, const Version& version) {
    for (const std::shared_ptr<DownloadSubfolder>& subfolder : kept) {
        bool holds = false;
        forEachOwnFile(subfolder->path, product, [&](const std::wstring&, const Version& found) {
            holds = holds || found == version;
        });
        if (holds)
            return subfolder;
    }
    return nullptr;
}

// The newest signed feed kept beside an earlier download.
std::shared_ptr<const Offer> keptOffer(const std::vector<std::shared_ptr<DownloadSubfolder>>& kept,
                                       const std::wstring& product, const std::wstring& productId, std::int64_t now,
                                       FeedHistory& history) {
    std::shared_ptr<const Offer> best;
    for (const std::shared_ptr<DownloadSubfolder>& subfolder : kept) {
        forEachOwnFile(subfolder->path, product, [&](const std::wstring& name, const Version& version) {
            if (name != feedFileName(product, version))
                return;
            std::optional<std::string> text = readSmallFile(subfolder->path + L'\\' + name);
            std::shared_ptr<const Offer> offer =
                text ? offerFromText(std::move(*text), productId, now, history) : nullptr;
            if (offer && offer->feed.version == version &&
                (!best || compareVersions(offer->feed.version, best->feed.version) > 0))
                best = offer;
        });
    }
    return best;
}

void keepOffer(const DownloadSubfolder& subfolder, const std::wstring& product, const Offer& offer) {
    std::wstring path = subfolder.path + L'\\' + feedFileName(product, offer.feed.version);
    if (std::optional<std::string> old = readSmallFile(path); old && *old == offer.signedText)
        return;
    DeleteFileW(path.c_str());  // a link of that name goes, not what it points to
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !writeAll(file.get(), offer.signedText.data(), offer.signedText.size()))
        trace(L"cannot keep the feed in " + path);
}

// One installer download, shared by the handle that started it and the
// thread that does it; the thread may run on after the handle is released.
struct DownloadJob {
    std::shared_ptr<DownloadSubfolder> folder;
    std::wstring url;
    std::wstring userAgent;
    std::wstring partPath;
    std::wstring finalPath;
    std::string sha256;
    win::UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // The verified installer, held open for the handle that takes it (under g_jobsLock).
    win::UniqueFile verified;
};

std::mutex g_jobsLock;
std::weak_ptr<DownloadJob> g_job;  // the one download this process runs

// The partial download with the hash and the size of what it holds.
struct PartialFile {
    win::UniqueFile file;
    std::unique_ptr<Sha256> hash = std::make_unique<Sha256>();
    std::uint64_t size = 0;
};

bool emptyPartialFile(PartialFile& part) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(part.file.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(part.file.get()))
        return false;
    part.hash = std::make_unique<Sha256>();
    part.size = 0;
    return true;
}

// Fetches what the partial file lacks, or the whole installer anew when the
// server sends it from its first byte.
HttpOutcome fetchRest(const DownloadJob& job, PartialFile& part) {
    return httpGet(job.url, job.userAgent, kInstallerLimits,
                   [&](std::uint64_t offset, const char* data, size_t size) {
                       if (offset != part.size && (offset != 0 || !emptyPartialFile(part)))
                           return false;
                       if (!part.hash->update(data, size) || !writeAll(part.file.get(), data, size))
                           return false;
                       part.size += size;
                       return true;
                   },
                   part.size);
}

// A server that cannot continue the partial file: it refuses the range
// (416), or answers with another piece than the one asked for.
bool cannotContinue(const HttpOutcome& outcome) {
    return outcome.status == 416 || outcome.result == HttpResult::badRange;
}

bool downloadInstaller(DownloadJob& job) {
    // A partial file of an earlier start is continued where it stopped.
    PartialFile part;
    part.file = openOwnFile(job.partPath, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    if (!part.file) {
        DeleteFileW(job.partPath.c_str());  // a link of that name goes, not what it points to
        part.file.reset(CreateFileW(job.partPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!part.file) {
        trace(L"cannot write " + job.partPath);
        return false;
    }
    if (!hashFile(part.file.get(), *part.hash, part.size)) {
        trace(L"cannot read " + job.partPath);
        return false;
    }
    bool complete = false;
    if (part.size > 0) {
        Sha256 probe;  // an earlier start may have ended between the last byte and the rename
        std::uint64_t size = 0;
        complete = hashFile(part.file.get(), probe, size) && probe.finishHex() == job.sha256;
    }
    if (!complete) {
        HttpOutcome outcome = fetchRest(job, part);
        // Kept, such a part would fail the same way at every start: it starts again from 0.
        if (part.size > 0 && cannotContinue(outcome) && emptyPartialFile(part)) {
            trace(L"the server cannot continue the partial download (" + outcomeText(outcome) + L"); it starts again");
            outcome = fetchRest(job, part);
        }
        if (outcome.result != HttpResult::ok) {
            trace(L"the installer download stopped (" + outcomeText(outcome) + L"): " + job.url);
            // A part that the server cannot continue, or that grew too large,
            // is started afresh next time; an empty one is not kept at all.
            if (part.size == 0 || cannotContinue(outcome) || outcome.result == HttpResult::tooLarge) {
                part.file.reset();
                DeleteFileW(job.partPath.c_str());
            }
            return false;
        }
        complete = FlushFileBuffers(part.file.get()) && part.hash->finishHex() == job.sha256;
    }
    part.file.reset();
    if (!complete) {
        trace(L"the installer's SHA-256 is not the signed feed's; it is deleted");
        DeleteFileW(job.partPath.c_str());
        return false;
    }
    // Only a complete, verified file ever carries the name that is started.
    DeleteFileW(job.finalPath.c_str());
    if (!MoveFileExW(job.partPath.c_str(), job.finalPath.c_str(), 0)) {
        trace(L"cannot rename the download to " + job.finalPath);
        return false;
    }
    return true;
}

// Opens the installer for reading alone and checks its SHA-256: from this
// check until the shell has started it, nobody can write, delete or rename
// it. A file that is not the one the feed names is deleted.
win::UniqueFile openVerifiedInstaller(const std::wstring& path, const std::string& sha256) {
    win::UniqueFile file = openOwnFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!file)
        return file;
    Sha256 hash;
    std::uint64_t size = 0;
    if (!hashFile(file.get(), hash, size) || hash.finishHex() != sha256) {
        trace(L"the downloaded installer is not the one the feed names; it is deleted");
        file.reset();
        DeleteFileW(path.c_str());
    }
    return file;
}

void runDownload(DownloadJob& job) {
    // An installer complete from an earlier start needs no download.
    win::UniqueFile verified = openVerifiedInstaller(job.finalPath, job.sha256);
    if (!verified && downloadInstaller(job))
        verified = openVerifiedInstaller(job.finalPath, job.sha256);
    {
        std::lock_guard<std::mutex> lock(g_jobsLock);
        job.verified = std::move(verified);
    }
}

std::shared_ptr<DownloadJob> startOrJoinDownload(std::shared_ptr<DownloadSubfolder> folder, const std::wstring& product,
                                                 const Offer& offer, const std::wstring& userAgent) {
    std::lock_guard<std::mutex> lock(g_jobsLock);
    std::wstring finalPath = folder->path + L'\\' + installerFileName(product, offer.feed.version);
    std::shared_ptr<DownloadJob> job = g_job.lock();
    if (job && job->finalPath == finalPath && WaitForSingleObject(job->done.get(), 0) == WAIT_TIMEOUT)
        return job;
    job = std::make_shared<DownloadJob>();
    job->folder = std::move(folder);
    job->url = offer.feed.installerUrl;
    job->userAgent = userAgent;
    job->partPath = job->folder->path + L'\\' + partialFileName(product, offer.feed.version);
    job->finalPath = finalPath;
    job->sha256 = offer.feed.sha256;
    if (!job->done || !startDetached(job, runDownload))
        return nullptr;
    g_job = job;
    return job;
}

}  // namespace

std::wstring downloadSubfolderName(std::uint64_t id) {
    std::wstring name(kSubfolderPrefix);
    for (int shift = 60; shift >= 0; shift -= 4)
        name += kHexDigits[(id >> shift) & 0xF];
    return name;
}

bool isDownloadSubfolderName(std::wstring_view name) {
    if (name.size() != kSubfolderPrefix.size() + kSubfolderIdDigits ||
        name.substr(0, kSubfolderPrefix.size()) != kSubfolderPrefix)
        return false;
    name.remove_prefix(kSubfolderPrefix.size());
    return name.find_first_not_of(kHexDigits) == std::wstring_view::npos;
}

Version runningVersion() {
    std::wstring exe = win::modulePath(nullptr);
    DWORD ignored = 0;
    DWORD size = exe.empty() ? 0 : GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size > 0) {
        std::vector<unsigned char> block(size);
        VS_FIXEDFILEINFO* info = nullptr;
        UINT infoSize = 0;
        if (GetFileVersionInfoW(exe.c_str(), 0, size, block.data()) &&
            VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) && info &&
            infoSize >= sizeof(VS_FIXEDFILEINFO) && info->dwSignature == 0xFEEF04BD) {
            return {HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
                    HIWORD(info->dwProductVersionLS), LOWORD(info->dwProductVersionLS)};
        }
    }
    std::optional<Version> built = parseVersion(BRIVANEUP_BUILT_VERSION);
    return built ? *built : Version{};
}

std::int64_t secondsSince1970() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;  // 100 ns units from 1601
    return static_cast<std::int64_t>((ticks.QuadPart - kTicksTo1970) / 10000000ull);
}

std::int64_t readLastCheck(const std::wstring& productFolder) {
    std::int64_t when = 0;
    DWORD size = sizeof when;
    if (RegGetValueW(HKEY_CURRENT_USER, updateKeyPath(productFolder).c_str(), kLastCheckValue, RRF_RT_REG_QWORD,
                     nullptr, &when, &size) != ERROR_SUCCESS)
        return 0;
    return when;
}

bool writeLastCheck(const std::wstring& productFolder, std::int64_t when) {
    win::UniqueKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, updateKeyPath(productFolder).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, key.receive(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(key.get(), kLastCheckValue, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&when),
                          sizeof when) == ERROR_SUCCESS;
}

HandoverRecord readHandover(const std::wstring& productFolder, Handover kind) {
    const auto& names = kHandoverValues[static_cast<int>(kind)];
    const std::wstring path = updateKeyPath(productFolder);
    HandoverRecord record;
    wchar_t text[64] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), names[0], RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return record;
    record.version = parseVersion(win::toUtf8(text));
    size = sizeof record.when;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), names[1], RRF_RT_REG_QWORD, nullptr, &record.when, &size) !=
        ERROR_SUCCESS)
        record.when = 0;
    return record;
}

bool writeHandover(const std::wstring& productFolder, Handover kind, const Version& version, std::int64_t when) {
    const auto& names = kHandoverValues[static_cast<int>(kind)];
    win::UniqueKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, updateKeyPath(productFolder).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, key.receive(), nullptr) != ERROR_SUCCESS)
        return false;
    std::wstring text = versionText(version);
    return RegSetValueExW(key.get(), names[0], 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
           RegSetValueExW(key.get(), names[1], 0, REG_QWORD, reinterpret_cast<const BYTE*>(&when), sizeof when) ==
               ERROR_SUCCESS;
}

FeedHistory readFeedHistory(const std::wstring& productFolder, const std::wstring& productId) {
    const std::wstring path = feedHistoryKeyPath(productFolder, productId);
    FeedHistory history;
    DWORD size = sizeof history.newestIssued;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), kIssuedValue, RRF_RT_REG_QWORD, nullptr, &history.newestIssued,
                     &size) != ERROR_SUCCESS)
        history.newestIssued = 0;
    PublicKey key;
    size = static_cast<DWORD>(key.size());
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), kSignerValue, RRF_RT_REG_BINARY, nullptr, key.data(), &size) ==
            ERROR_SUCCESS &&
        size == key.size())
        history.newestSigner = key;
    return history;
}

bool writeFeedHistory(const std::wstring& productFolder, const std::wstring& productId, const FeedHistory& history) {
    win::UniqueKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, feedHistoryKeyPath(productFolder, productId).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, key.receive(), nullptr) != ERROR_SUCCESS)
        return false;
    bool written = RegSetValueExW(key.get(), kIssuedValue, 0, REG_QWORD,
                                  reinterpret_cast<const BYTE*>(&history.newestIssued),
                                  sizeof history.newestIssued) == ERROR_SUCCESS;
    if (history.newestSigner)
        written = RegSetValueExW(key.get(), kSignerValue, 0, REG_BINARY, history.newestSigner->data(),
                                 static_cast<DWORD>(history.newestSigner->size())) == ERROR_SUCCESS &&
                  written;
    return written;
}

Updater::Updater(HWND owner) : owner_(owner) {}

Updater::~Updater() = default;

bool Updater::setParam(int param, LONG_PTR value) {
    const wchar_t* text = reinterpret_cast<const wchar_t*>(value);
    switch (param) {
    case 1:
    case 2:
    case 3:
        if (!text)
            return false;
        // Copied: the application promises static strings, but a copy costs nothing.
        (param == 1 ? productFolder_ : param == 2 ? productId_ : displayName_) = text;
        return true;
    case 4:
        param4_ = value;
        return true;
    case 6:
        interval_ = value;
        return true;
    default:
        return false;
    }
}

std::wstring Updater::feedUrl() const {
    if constexpr (kTestBuild) {
        wchar_t buffer[2048];
        DWORD length = GetEnvironmentVariableW(L"QUANDRIL_UPDATE_FEED", buffer, ARRAYSIZE(buffer));
        if (length > 0 && length < ARRAYSIZE(buffer))
            return buffer;
    }
    // Each flavour's own feed; a product id the build does not know has none.
    if (productId_ == kWin32InstallId)
        return BRIVANEUP_FEED_URL_WIN32;
    if (productId_ == kWin64InstallId)
        return BRIVANEUP_FEED_URL_WIN64;
    if (productId_ == kPortableId)
        return BRIVANEUP_FEED_URL_PORTABLE;
    return {};
}

std::wstring Updater::userAgent() const {
    return productId_ + L"/" + versionText(runningVersion());
}

std::wstring Updater::productPart() const {
    return fileNamePart(productId_);
}

bool Updater::haveNew(bool force) {
    trace(L"----- haveNew -----");
    waitEnds_ = GetTickCount64() + waitMs(kStartUpWaitMs);
    newer_.reset();
    installer_.reset();
    subfolder_.reset();
    std::wstring url = feedUrl();
    if (url.empty())
        return false;

    const std::wstring product = productPart();
    const std::int64_t now = secondsSince1970();
    // A page feed downloads nothing, so it keeps nothing in a download folder.
    const bool installs = offeringOf(productId_) == Offering::installer;
    FeedHistory history = productFolder_.empty() ? FeedHistory() : readFeedHistory(productFolder_, productId_);
    const FeedHistory historyBefore = history;
    folder_ = installs ? openDownloadFolder(product, false) : nullptr;
    std::vector<std::shared_ptr<DownloadSubfolder>> kept;
    if (folder_)
        kept = keptSubfolders(folder_);
    std::shared_ptr<const Offer> offer = keptOffer(kept, product, productId_, now, history);
    bool fetched = false;

    if (productFolder_.empty() || force || isCheckDue(now, readLastCheck(productFolder_), interval_)) {
        // Recorded before the attempt: a server that never answers must not
        // hold every start-up up for the whole of its wait.
        if (!productFolder_.empty())
            writeLastCheck(productFolder_, now);
        if (std::optional<std::string> text = fetchFeed(url, userAgent(), waitMs(kFeedDeadlineMs))) {
            if (std::shared_ptr<const Offer> latest = offerFromText(std::move(*text), productId_, now, history)) {
                offer = latest;  // the server's latest word wins over a kept one
                fetched = true;
            }
        }
    }

    if (!productFolder_.empty() && history != historyBefore)
        writeFeedHistory(productFolder_, productId_, history);

    if (offer && !isOfferedNow(offer->feed.version, now))
        offer.reset();
    if (offer && fetched && !folder_ && installs)
        folder_ = openDownloadFolder(product, true);
    if (folder_) {
        // Files beside the sub-folders are an older version's, from before
        // downloads had sub-folders: none is used any more.
        sweep(folder_->path, product, std::nullopt);
        const std::optional<Version> keep = offer ? std::optional<Version>(offer->feed.version) : std::nullopt;
        subfolder_ = keep ? subfolderHolding(kept, product, *keep) : nullptr;
        sweepSubfolders(kept, product, keep, subfolder_);
        if (offer && fetched && !subfolder_)
            subfolder_ = makeSubfolder(folder_);
        if (offer && fetched && subfolder_)
            keepOffer(*subfolder_, product, *offer);
        if (!offer) {
            std::wstring path = folder_->path;
            folder_.reset();
            RemoveDirectoryW(path.c_str());  // only when empty
        }
    }
    newer_ = offer;
    return newer_ != nullptr;
}

// Whether a version the feed offers is offered to the user now: it must be
// newer than the program, and not held back by an earlier hand-over of it.
bool Updater::isOfferedNow(const Version& offered, std::int64_t now) const {
    Version running = runningVersion();
    trace(L"offered " + versionText(offered) + L", running " + versionText(running));
    if (compareVersions(offered, running) <= 0)
        return false;
    if (productFolder_.empty())
        return true;
    HandoverRecord started = readHandover(productFolder_, Handover::started);
    if (isHeldBack(offered, started.version, started.when, now, kRetryAfterInstallSeconds)) {
        trace(L"an install of this version was started lately and did not take; it is offered again later");
        return false;
    }
    HandoverRecord failed = readHandover(productFolder_, Handover::failed);
    if (isHeldBack(offered, failed.version, failed.when, now, kRetryAfterFailedStartSeconds)) {
        trace(L"the installer of this version could not be started lately; it is tried again later");
        return false;
    }
    if (offeringOf(productId_) != Offering::page)
        return true;  // the portable copy's record says nothing to an installation beside it
    HandoverRecord told = readHandover(productFolder_, Handover::told);
    if (isHeldBack(offered, told.version, told.when, now, kRemindAfterSeconds)) {
        trace(L"the user was told of this version lately; they are reminded later");
        return false;
    }
    return true;
}

// The portable copy's answer to a newer version: the user learns of it and
// where to get it, and may open that page; nothing is fetched or started.
void Updater::tellWhereToGetIt() {
    const std::wstring name = displayName_.empty() ? productId_ : displayName_;
    const std::wstring text = L"A newer version of " + name + L", " + versionText(newer_->feed.version) +
                              L", is available.\n\nThis copy of " + name +
                              L" is portable and does not update itself. Open the page where you can get the "
                              L"new version?\n\n" + newer_->feed.installerUrl;
    // user32 only now, and from the system folder: loaded with the module,
    // Wine's user32 would bring a version.dll from beside the program.
    using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    win::UniqueModule user32(win::loadSystemLibrary(L"user32.dll"));
    auto messageBox = user32 ? reinterpret_cast<MessageBoxFn>(
                                   reinterpret_cast<void*>(GetProcAddress(user32.get(), "MessageBoxW")))
                             : nullptr;
    if (!messageBox) {
        trace(L"cannot show the message of a newer version");
        return;
    }
    const int answer = messageBox(owner_, text.c_str(), name.c_str(), MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND);
    if (!productFolder_.empty())
        writeHandover(productFolder_, Handover::told, newer_->feed.version, secondsSince1970());
    if (answer == IDYES) {
        win::ComScope com;
        ShellExecuteW(owner_, L"open", newer_->feed.installerUrl.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
}

bool Updater::download() {
    trace(L"----- download -----");
    if (!newer_)
        return false;
    if (offeringOf(productId_) == Offering::page) {
        tellWhereToGetIt();
        return false;  // nothing was downloaded: the program opens as usual
    }
    if (installer_)
        return true;
    const std::wstring product = productPart();
    if (!subfolder_) {
        if (!folder_)
            folder_ = openDownloadFolder(product, true);
        if (folder_)
            subfolder_ = makeSubfolder(folder_);
    }
    if (!subfolder_)
        return false;
    // Even an installer kept from an earlier start is checked on the
    // download's thread: hashing it may take longer than start-up may wait.
    std::shared_ptr<DownloadJob> job = startOrJoinDownload(subfolder_, product, *newer_, userAgent());
    if (!job)
        return false;
    ULONGLONG now = GetTickCount64();
    DWORD wait = now >= waitEnds_ ? 0 : static_cast<DWORD>(waitEnds_ - now);
    if (WaitForSingleObject(job->done.get(), wait) != WAIT_OBJECT_0) {
        trace(L"the installer goes on downloading (or being checked) in the background");
        return false;
    }
    std::lock_guard<std::mutex> lock(g_jobsLock);
    if (!job->verified)
        return false;
    installer_ = std::move(job->verified);
    installerPath_ = job->finalPath;
    return true;
}

bool Updater::install() {
    trace(L"----- install -----");
    if (!installer_ || installed_)
        return false;
    installed_ = true;
    win::ComScope com;
    SHELLEXECUTEINFOW execute = {};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.hwnd = owner_;
    execute.lpVerb = L"open";  // through the shell, so that the installer may ask for elevation
    execute.lpFile = installerPath_.c_str();
    execute.nShow = SW_SHOWNORMAL;
    BOOL started = ShellExecuteExW(&execute);
    DWORD error = GetLastError();
    installer_.reset();
    // The application ends after this call whatever it answers: each record
    // makes a later start open the program instead of handing over again.
    const Handover record = started ? Handover::started : Handover::failed;
    if (!productFolder_.empty())
        writeHandover(productFolder_, record, newer_->feed.version, secondsSince1970());
    if (!started) {
        trace(L"ShellExecuteExW failed (" + std::to_wstring(error) + L") for " + installerPath_);
        return false;
    }
    win::UniqueHandle process(execute.hProcess);
    return true;
}

}  // namespace brivaneup

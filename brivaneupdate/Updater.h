// What one update handle knows and does: the parameters the application set,
// the signed feed it found, the installer it verified.
//
// Where the feed comes from: the https address compiled in for the product
// id (parameter 2) of the program's flavour (ProductIds.h; CMake cache
// variables QUANDRIL_UPDATE_FEED_URL for win32 installations,
// QUANDRIL_UPDATE_FEED_URL_WIN64 and QUANDRIL_UPDATE_FEED_URL_PORTABLE; empty
// turns that flavour's check off; an unknown product id has no feed). Only a feed
// signed with one of the keys compiled in counts, and only for this product
// (parameter 2) until its expiry, at most 90 days, and only if it is no
// older than the newest one seen (Feed.h gives the format, FeedHistory the record). Feed and
// installer come through the proxy that the system or the user's settings
// choose, over TLS 1.2 or later (HttpGet.h).
//
// How often: the feed is fetched at most once per interval (parameter 6, in
// seconds; 0 or less means at every start), remembered per user as the
// REG_QWORD "last_check" (seconds since 1970, UTC) under
// HKEY_CURRENT_USER\Software\<parameter 1>\update. A check counts when it is
// attempted, so an unreachable server costs at most one short wait per
// interval. haveNew(true) checks whatever the interval says.
//
// Start-up is never held for long: haveNew and download together return
// within kStartUpWaitMs of haveNew's start. An installer that is not complete
// by then goes on downloading in the background while the program runs. Each
// download has a sub-folder of its own in "<product id> update" in the
// user's temporary folder: one that the module makes afresh with owner-only
// rights (never one that bore its name already), or one of an earlier start
// that passes the checks the folder above passes too (a folder, no link, the
// user's, made the user's alone again). The signed feed is kept beside the
// download, so the next start continues (or installs) without fetching the
// feed again; sub-folders of older downloads are swept. Only a complete file
// whose SHA-256 is the signed feed's is ever started, and it is held open, so
// that nobody can change, delete or rename it, from its check until the shell
// has started it.
//
// An installer that really started is remembered (REG_SZ "attempted_version",
// REG_QWORD "attempted_at"): if the program still runs an older version at a
// later start, that install was cancelled or failed, and the same version is
// offered again only after 7 days (a newer one at once). A hand-over whose
// installer could not be started (declined elevation, a start that failed)
// is remembered apart ("failed_version", "failed_at") and tried again a day
// later, so that no start-up is spent on it again and again.
//
// The portable copy's feed offers a page, not an installer: download() then
// tells the user which version is available and offers to open the page,
// downloads nothing and answers 0. Its telling is remembered ("told_version",
// "told_at"), and the same version is told again after 7 days only.
#pragma once

#include "brivaneupdate/Feed.h"
#include "brivaneupdate/Signature.h"
#include "win/Scoped.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brivaneup {

// The feed fetch ends within this time, name resolution included.
constexpr DWORD kFeedDeadlineMs = 3000;
// haveNew and download together hold the caller at most this long.
constexpr DWORD kStartUpWaitMs = 3000;

// The version of the running program: the product version of the process's
// executable from its version resource, else the version this module was built with.
Version runningVersion();

std::int64_t secondsSince1970();

// The registry record of the last check; 0 when there is none.
std::int64_t readLastCheck(const std::wstring& productFolder);
bool writeLastCheck(const std::wstring& productFolder, std::int64_t when);

// The two records of a hand-over to an installer.
// `told`: the portable copy told the user of a version (it installs nothing).
enum class Handover { started, failed, told };
struct HandoverRecord {
    std::optional<Version> version;  // nothing when there is none
    std::int64_t when = 0;           // seconds since 1970; 0 when unknown
};
HandoverRecord readHandover(const std::wstring& productFolder, Handover kind);
bool writeHandover(const std::wstring& productFolder, Handover kind, const Version& version, std::int64_t when);

// What this user's installation has seen of one product id's signed feeds:
// the newest signing time and the key of the newest signer, kept as REG_QWORD
// "newest_issued" and REG_BINARY "newest_signer" under
// HKEY_CURRENT_USER\Software\<parameter 1>\update\feeds\<product id>. A
// feed signed before that time, or with a key listed before that one, is
// refused: whoever controls the feed's address cannot go back to an older
// feed, nor to a key the release owner has moved away from.
struct FeedHistory {
    std::int64_t newestIssued = 0;
    std::optional<PublicKey> newestSigner;
    bool operator==(const FeedHistory& other) const {
        return newestIssued == other.newestIssued && newestSigner == other.newestSigner;
    }
    bool operator!=(const FeedHistory& other) const { return !(*this == other); }
};
FeedHistory readFeedHistory(const std::wstring& productFolder, const std::wstring& productId);
bool writeFeedHistory(const std::wstring& productFolder, const std::wstring& productId, const FeedHistory& history);

// The name of a download's own sub-folder, "download-" and the 16 lowercase
// hexadecimal digits of `id`; and whether a name is of that form, so that
// the clean-up never enters a folder that the module did not name.
std::wstring downloadSubfolderName(std::uint64_t id);
bool isDownloadSubfolderName(std::wstring_view name);

struct DownloadFolder;
struct DownloadSubfolder;
struct Offer;

class Updater {
public:
    explicit Updater(HWND owner);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    bool setParam(int param, LONG_PTR value);
    bool haveNew(bool force);
    bool download();
    bool install();

private:
    std::wstring feedUrl() const;
    std::wstring userAgent() const;
    std::wstring productPart() const;
    bool isOfferedNow(const Version& offered, std::int64_t now) const;
    void tellWhereToGetIt();

    HWND owner_;
    std::wstring productFolder_;
    std::wstring productId_ = L"Quandrix";
    std::wstring displayName_;
    LONG_PTR param4_ = 0;  // kept; it changes nothing in this module
    std::int64_t interval_ = 86400;

    ULONGLONG waitEnds_ = 0;                  // start-up's wait for this handle ends at this tick
    std::shared_ptr<DownloadFolder> folder_;  // held open while the handle needs it
    std::shared_ptr<DownloadSubfolder> subfolder_;  // the offered version's, held likewise
    std::shared_ptr<const Offer> newer_;      // set by haveNew when a newer version is offered
    win::UniqueFile installer_;               // the verified installer, held open until it is started
    std::wstring installerPath_;
    bool installed_ = false;
};

}  // namespace brivaneup

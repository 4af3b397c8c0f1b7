// The update feed and the rules around it, as plain functions.
//
// The feed is a small UTF-8 text file of "key=value" lines, signed with one
// of the release keys:
//
//     version=1.0.0.2
//     url=https://updates.quandril.invalid/Quandril-1.0.0.2-win32-setup.exe
//     sha256=<64 hexadecimal digits of the installer's SHA-256>
//     product=Quandrix
//     issued=2026-12-12T12:00:00Z
//     expires=2027-01-11T12:00:00Z
//     signature=<128 hexadecimal digits>
//
// What is signed is every byte before the signature line, exactly as it
// stands in the file: from the first byte up to and including the line end
// before "signature=". The signature line is the last line; one line end
// (LF or CR LF) may follow it, nothing else. Its value is the ECDSA P-256
// signature over the SHA-256 of the signed bytes, as the two 32-byte numbers
// r and s, big-endian, one after the other (not the DER form openssl writes).
// packaging/sign-feed.sh makes such a line.
//
// In the signed part, blank lines and lines starting with '#' are skipped,
// unknown keys are ignored (a later feed may carry more), and each of the
// six keys must appear exactly once. A page feed (the portable copy's, see
// ProductIds.h) names in `url` the page where the new version is and has no
// `sha256`: the key is ignored there. `product` binds the feed to one
// product (the module's product id); `issued` and `expires` (UTC, ISO 8601)
// say when it was signed and when its validity ends, at most 90 days
// later. So an old signed feed can neither be served to another product nor
// replayed for long: the module also remembers the newest `issued` it has
// seen and refuses any feed signed before it.
#pragma once

#include "brivaneupdate/ProductIds.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivaneup {

// Up to four dotted numbers; missing trailing parts count as 0.
using Version = std::array<std::uint32_t, 4>;

struct Feed {
    Version version{};
    std::wstring installerUrl;
    std::string sha256;  // 64 lower-case hexadecimal digits; empty in a page feed
    std::wstring product;
    std::int64_t issued = 0;   // seconds since 1970, UTC
    std::int64_t expires = 0;  // seconds since 1970, UTC
};

// The longest validity a feed may claim, from its signing and from now: the
// longest time a feed can be replayed to a program that has not seen a newer one.
constexpr std::int64_t kMaxFeedValiditySeconds = 90 * 86400;

using Signature = std::array<unsigned char, 64>;  // r then s, big-endian

struct SignedText {
    std::string_view body;  // the signed bytes
    Signature signature;
};

// "1", "1.2", "1.2.3" or "1.2.3.4", each part a decimal number below 2^32.
std::optional<Version> parseVersion(std::string_view text);
std::wstring versionText(const Version& version);

// Negative, zero or positive as `a` is older than, equal to or newer than `b`.
int compareVersions(const Version& a, const Version& b);

// Splits a signed feed into its signed bytes and its signature; nothing when
// the signature line is missing, malformed or not the last line.
std::optional<SignedText> splitSignedFeed(std::string_view text);

// The keys of the signed part, for a feed that offers `offering`. The
// address is only checked to be an absolute http or https address here;
// which addresses may be fetched or shown is the HTTP layer's rule.
std::optional<Feed> parseFeed(std::string_view body, Offering offering = Offering::installer);

bool isHttpUrl(std::wstring_view url);

// "YYYY-MM-DDTHH:MM:SSZ", the one form of ISO 8601 the feed uses, as
// seconds since 1970; nothing for any other text or an impossible date.
std::optional<std::int64_t> parseUtcTime(std::string_view text);

// Why a signed feed is not taken; `valid` when it is.
enum class FeedVerdict {
    valid,
    otherProduct,   // signed for another product id
    expired,        // its expiry has passed
    tooLong,        // its expiry lies more than kMaxFeedValiditySeconds ahead of now or of its signing
    older,          // signed before the newest feed seen so far: a replay
};

// Whether a signed feed speaks to `product` (compared exactly), is valid at
// `now` (seconds since 1970), claims no longer a validity than the rule
// allows, and was signed no earlier than `newestIssued`, the newest signing
// time seen before (0: none).
FeedVerdict judgeFeed(const Feed& feed, std::wstring_view product, std::int64_t now, std::int64_t newestIssued);

// How long a version is held back after its installer was started and the
// program still runs an older version (cancelled or failed), and after a
// hand-over whose installer could not be started at all (the user declined
// the elevation prompt, say): then the next start opens the program instead
// of trying again and again.
constexpr std::int64_t kRetryAfterInstallSeconds = 7 * 86400;
constexpr std::int64_t kRetryAfterFailedStartSeconds = 86400;
// How long the portable copy keeps quiet about a version it told the user of.
constexpr std::int64_t kRemindAfterSeconds = 7 * 86400;

// Whether `offered` is held back by a record of that very version made at
// `recordedAt` (seconds since 1970; 0 when unknown), for `holdSeconds`. A
// newer version is never held back, and neither is one whose record lies in
// the future (the clock was set back) or carries no time.
bool isHeldBack(const Version& offered, const std::optional<Version>& recorded, std::int64_t recordedAt,
                std::int64_t now, std::int64_t holdSeconds);

// Whether a check is due `now`, given the time of the last one (seconds since
// 1970, 0 when there was none) and the interval in seconds. A last check in the
// future means the clock was set back: the check is due rather than blocked
// for an unknown time.
bool isCheckDue(std::int64_t now, std::int64_t lastCheck, std::int64_t interval);

// Turns a product name into a file-name part: characters that a file name
// cannot hold become '_'; an empty result becomes "update".
std::wstring fileNamePart(std::wstring_view name);

// The names the module gives its files in the download folder, for a product
// file-name part and a version: the installer, its partial download and the
// signed feed it belongs to.
std::wstring installerFileName(std::wstring_view product, const Version& version);
std::wstring partialFileName(std::wstring_view product, const Version& version);
std::wstring feedFileName(std::wstring_view product, const Version& version);

// The version in a name the module made for `product`; nothing for any other
// name, so that the clean-up never touches a file it did not make.
std::optional<Version> versionOfOwnFile(std::wstring_view name, std::wstring_view product);

}  // namespace brivaneup

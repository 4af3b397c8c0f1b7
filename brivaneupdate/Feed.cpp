/*
 * Parses and judges the update feed and names the module's own files. splitSignedFeed separates a
 * feed's body from its final "signature=" line of hex, parseFeed turns the body's key=value lines
 * into a Feed, and judgeFeed, isHeldBack and isCheckDue decide from Unix-second clock values
 * whether to act on it. The name helpers build "product-version-suffix" names and read the version
 * back from such a name. No function keeps state; each works on its arguments alone.
 */
#include "brivaneupdate/Feed.h"

#include "win/Text.h"

#include <algorithm>
#include <cwctype>

namespace brivaneup {

namespace {

// Blanks are space, tab, CR and LF; an all-blank view gives an empty result.
std::string_view trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isHexDigit(char c) {
    return hexValue(c) >= 0;
}

constexpr std::string_view kSignatureLine = "\nsignature=";
// The key alone, for a feed whose first line is the signature; elsewhere the key must follow a
// newline to start a line.
constexpr std::string_view kSignatureKey = kSignatureLine.substr(1);

}  // namespace

// Version{} starts all zero, so missing parts stay 0: "1.2" gives 1.2.0.0. Each part needs 1 to 10
// digits, so "1..2", a trailing dot or a fifth part fail. The 10-digit cap keeps the uint64 well
// clear of overflow before the 32-bit check.
std::optional<Version> parseVersion(std::string_view text) {
    Version version{};
    size_t part = 0;
    size_t pos = 0;
    while (true) {
        if (part == version.size())
            return std::nullopt;
        size_t end = text.find('.', pos);
        std::string_view digits = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (digits.empty() || digits.size() > 10)
            return std::nullopt;
        std::uint64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
        version[part++] = static_cast<std::uint32_t>(value);
        if (end == std::string_view::npos)
            return version;
        pos = end + 1;
    }
}

std::wstring versionText(const Version& v) {
    return std::to_wstring(v[0]) + L'.' + std::to_wstring(v[1]) + L'.' + std::to_wstring(v[2]) + L'.' +
           std::to_wstring(v[3]);
}

int compareVersions(const Version& a, const Version& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// The last "\nsignature=" is used, and the body keeps the newline before it. A text that opens
// with the key has no body and is refused. One LF, then one CR, are stripped from the value;
// anything else after the hex breaks the length check. Each hex pair becomes one byte: "a7" gives
// 167.
std::optional<SignedText> splitSignedFeed(std::string_view text) {
    size_t start;
    if (text.substr(0, kSignatureKey.size()) == kSignatureKey)
        start = 0;  // nothing signed: refused below
    else if (size_t found = text.rfind(kSignatureLine); found != std::string_view::npos)
        start = found + 1;
    else
        return std::nullopt;
    if (start == 0)
        return std::nullopt;
    std::string_view value = text.substr(start + kSignatureKey.size());
    if (value.size() >= 1 && value.back() == '\n')
        value.remove_suffix(1);
    if (value.size() >= 1 && value.back() == '\r')
        value.remove_suffix(1);
    SignedText signedText;
    if (value.size() != 2 * signedText.signature.size())
        return std::nullopt;
    for (size_t i = 0; i < signedText.signature.size(); ++i) {
        int high = hexValue(value[2 * i]);
        int low = hexValue(value[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        signedText.signature[i] = static_cast<unsigned char>(high * 16 + low);
    }
    signedText.body = text.substr(0, start);
    return signedText;
}

// A UTF-8 byte order mark is skipped. Blank and '#' lines are skipped, unknown keys are ignored,
// and a line without '=' fails the whole feed.
std::optional<Feed> parseFeed(std::string_view text, Offering offering) {
    const bool installer = offering == Offering::installer;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    std::optional<std::string_view> version, url, sha256, product, issued, expires;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        std::string_view key = trim(line.substr(0, equals));
        std::string_view value = trim(line.substr(equals + 1));
        // For any offering other than installer, "sha256" falls through every comparison to
        // nullptr and is ignored like an unknown key.
        std::optional<std::string_view>* slot = key == "version" ? &version
                                              : key == "url"     ? &url
                                              : key == "sha256" && installer ? &sha256
                                              : key == "product" ? &product
                                              : key == "issued"  ? &issued
                                              : key == "expires" ? &expires
                                                                 : nullptr;
        if (!slot)
            continue;
        if (slot->has_value())  // two answers to one question: trust neither
            return std::nullopt;
        *slot = value;
    }
    if (!version || !url || (installer && !sha256) || !product || !issued || !expires)
        return std::nullopt;

    Feed feed;
    std::optional<Version> parsed = parseVersion(*version);
    std::optional<std::wstring> wideUrl = win::fromUtf8Strict(*url);
    std::optional<std::wstring> wideProduct = win::fromUtf8Strict(*product);
    std::optional<std::int64_t> signing = parseUtcTime(*issued);
    std::optional<std::int64_t> expiry = parseUtcTime(*expires);
    // All six keys are needed. The url must be valid UTF-8 and an http or https address, and the
    // product must be non-empty.
    if (!parsed || !wideUrl || !isHttpUrl(*wideUrl) || !wideProduct || wideProduct->empty() || !signing || !expiry)
        return std::nullopt;
    if (installer && (sha256->size() != 64 || !std::all_of(sha256->begin(), sha256->end(), isHexDigit)))
        return std::nullopt;
    feed.version = *parsed;
    feed.installerUrl = std::move(*wideUrl);
    feed.product = std::move(*wideProduct);
    feed.issued = *signing;
    feed.expires = *expiry;
    if (installer)
        feed.sha256.assign(sha256->begin(), sha256->end());
    // The stored digest is always lower-case hex; for other offerings it stays empty and this does
    // nothing.
    std::transform(feed.sha256.begin(), feed.sha256.end(), feed.sha256.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
    return feed;
}

bool isHttpUrl(std::wstring_view url) {
    auto startsWith = [url](std::wstring_view prefix) {
        if (url.size() <= prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (static_cast<wchar_t>(std::towlower(url[i])) != prefix[i])
                return false;
        }
        return true;
    };
    bool control = std::any_of(url.begin(), url.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; });
    return !control && (startsWith(L"http://") || startsWith(L"https://"));
}

// Only the exact 20-character form, from 1970 on, with seconds 0 to 59 and the day checked against
// its month (29 February only in leap years). A non-digit makes number() return -1, which the
// range checks refuse.
std::optional<std::int64_t> parseUtcTime(std::string_view text) {
    // 0123456789012345678 9
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto number = [&](size_t at, size_t digits) -> int {
        int value = 0;
        for (size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return std::nullopt;
    // Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = y / 400;
    const std::int64_t yearOfEra = y - era * 400;
    // Months count from March, so January and February belong to the previous year. For
    // 1970-01-01: y 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, days 584388 +
    // 135080 - 719468 = 0.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Checks run in this order, so the first that fails names the verdict. A feed counts as expired at
// its expiry second. It is too long when its expiry lies too far from either now or its issue
// time. A feed issued at the same moment as the newest seen is still valid.
FeedVerdict judgeFeed(const Feed& feed, std::wstring_view product, std::int64_t now, std::int64_t newestIssued) {
    if (feed.product != product)
        return FeedVerdict::otherProduct;
    if (now >= feed.expires)
        return FeedVerdict::expired;
    if (feed.expires - now > kMaxFeedValiditySeconds || feed.expires - feed.issued > kMaxFeedValiditySeconds)
        return FeedVerdict::tooLong;
    if (feed.issued < newestIssued)
        return FeedVerdict::older;
    return FeedVerdict::valid;
}

// Held only while the offered version equals the recorded one and the record time lies in (0,
// now], less than holdSeconds ago. For example, recorded at 1000 with a hold of 3600: held at
// 1500, not at 4600. A zero or future record time holds nothing.
bool isHeldBack(const Version& offered, const std::optional<Version>& recorded, std::int64_t recordedAt,
                std::int64_t now, std::int64_t holdSeconds) {
    if (!recorded || *recorded != offered)
        return false;
    return recordedAt > 0 && recordedAt <= now && now - recordedAt < holdSeconds;
}

// A missing, zero or future last check, or a non-positive interval, makes a check due at once.
bool isCheckDue(std::int64_t now, std::int64_t lastCheck, std::int64_t interval) {
    if (lastCheck <= 0 || interval <= 0 || lastCheck > now)
        return true;
    return now - lastCheck >= interval;
}

// Control characters and characters Windows forbids in names become '_'. For example, "a/b. "
// gives "a_b", and a name left empty gives "update".
std::wstring fileNamePart(std::wstring_view name) {
    std::wstring part;
    for (wchar_t c : name)
        part += (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) ? L'_' : c;
    // Windows drops trailing dots and spaces from file names.
    while (!part.empty() && (part.back() == L'.' || part.back() == L' '))
        part.pop_back();
    return part.empty() ? L"update" : part;
}

namespace {

constexpr std::wstring_view kInstallerSuffix = L"-setup.exe";
constexpr std::wstring_view kPartialSuffix = L"-setup.exe.part";
constexpr std::wstring_view kFeedSuffix = L".feed";

std::wstring ownName(std::wstring_view product, const Version& version, std::wstring_view suffix) {
    return std::wstring(product) + L'-' + versionText(version) + std::wstring(suffix);
}

}  // namespace

std::wstring installerFileName(std::wstring_view product, const Version& version) {
    return ownName(product, version, kInstallerSuffix);
}

std::wstring partialFileName(std::wstring_view product, const Version& version) {
    return ownName(product, version, kPartialSuffix);
}

std::wstring feedFileName(std::wstring_view product, const Version& version) {
    return ownName(product, version, kFeedSuffix);
}

// An empty product is refused, since the bare "-" prefix would then match anything. The first
// suffix that fits decides, and its middle must be non-empty. Non-ASCII characters turn into '?',
// which parseVersion rejects.
std::optional<Version> versionOfOwnFile(std::wstring_view name, std::wstring_view product) {
    std::wstring prefix = std::wstring(product) + L'-';
    if (product.empty() || name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    name.remove_prefix(prefix.size());
    for (std::wstring_view suffix : {kPartialSuffix, kInstallerSuffix, kFeedSuffix}) {
        if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
            continue;
        std::wstring_view middle = name.substr(0, name.size() - suffix.size());
        std::string narrow;
        for (wchar_t c : middle)
            narrow += c < 0x80 ? static_cast<char>(c) : '?';
        std::optional<Version> version = parseVersion(narrow);
        // Only the exact text the module writes: "1.2" is not its name for 1.2.0.0.
        if (version && versionText(*version) == middle)
            return version;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace brivaneup

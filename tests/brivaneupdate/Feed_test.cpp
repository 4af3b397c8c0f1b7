/*
 * Unit tests for the feed helpers, each driven by a table of cases checked in one loop with the
 * case's text or reason attached to any failure. The tests cover parsing versions, feeds and UTC
 * times, splitting a signature line from the bytes it signs, and judging whether a feed's product
 * and time window can be accepted. They also cover the scheduling rules that decide whether a
 * check is due or an offered version is held back, and the file names the module writes and later
 * recognises. Every function is called directly with fixed inputs and a fixed "now", so no test
 * depends on the clock, the network or the disk.
 */
#include "brivaneupdate/Feed.h"

#include <gtest/gtest.h>

using namespace brivaneup;

TEST(FeedTest, ParsesVersions) {
    struct Case {
        const char* text;
        bool valid;
        // Expected value, compared only when the case is valid; invalid cases leave it zeroed.
        Version version;
    } cases[] = {
        {"1.0.0.1", true, {1, 0, 0, 1}},
        {"2", true, {2, 0, 0, 0}},
        {"1.2.3", true, {1, 2, 3, 0}},
        {"4294967295.0.0.1", true, {4294967295u, 0, 0, 1}},
        {"4294967296", false, {}},
        {"1.2.3.4.5", false, {}},
        {"", false, {}},
        {"1..2", false, {}},
        {"1.2.", false, {}},
        {".1", false, {}},
        {"1.-2", false, {}},
        {"1.2a", false, {}},
        {" 1.2", false, {}},
        {"99999999999", false, {}},
    };
    // The cases expect up to four dot-separated decimal parts, with missing trailing parts filled
    // with zero. Each part must fit in 32 bits, so 4294967295 passes and 4294967296 is refused.
    // Empty parts, signs, letters and leading spaces are refused.
    for (const Case& c : cases) {
        std::optional<Version> v = parseVersion(c.text);
        EXPECT_EQ(v.has_value(), c.valid) << c.text;
        // Checking v as well as c.valid keeps a mismatch in has_value from turning into a
        // dereference of an empty optional.
        if (v && c.valid) {
            EXPECT_EQ(*v, c.version) << c.text;
        }
    }
}

TEST(FeedTest, ComparesVersionsPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"1.0.0.2", "1.0.0.1", 1}, {"1.0.0.1", "1.0.0.1", 0}, {"1.0", "1.0.0.0", 0},
        {"1.0.0.1", "1.1", -1},    {"1.10", "1.9", 1},        {"2", "1.99.99.99", 1},
        {"0.9.9.9", "1", -1},
    };
    for (const Case& c : cases) {
        // Every string in this table parses, so the optionals are dereferenced unchecked;
        // compareVersions may return any magnitude, hence the sign is taken below.
        int result = compareVersions(*parseVersion(c.a), *parseVersion(c.b));
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(FeedTest, ReadsAWellFormedFeed) {
    const std::string hash(64, 'A');
    // The input starts with a UTF-8 byte order mark and uses a comment line, a blank line, CR LF
    // endings and spaces around the key and the value, all of which the parser must accept. The
    // URL keeps its query string intact.
    std::optional<Feed> feed = parseFeed("\xEF\xBB\xBF# Quandril\r\n\r\n  version = 1.0.0.2 \r\n"
                                         "url=https://updates.quandril.invalid/Setup.exe?x=1&y=2\r\n"
                                         "channel=stable\r\nsha256=" + hash + "\r\nproduct=Quandrix\r\n"
                                         "issued=2026-12-12T12:30:05Z\r\nexpires=2027-01-11T12:30:05Z\r\n");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->version, (Version{1, 0, 0, 2}));
    EXPECT_EQ(feed->installerUrl, L"https://updates.quandril.invalid/Setup.exe?x=1&y=2");
    EXPECT_EQ(feed->sha256, std::string(64, 'a'));  // compared in lower case later
    EXPECT_EQ(feed->product, L"Quandrix");
    // The expiry is 30 days after the signing time: 1799670605 - 30 * 86400 = 1797078605, which is
    // 2026-12-12T12:30:05Z.
    EXPECT_EQ(feed->issued, 1799670605 - 30 * 86400);
    EXPECT_EQ(feed->expires, 1799670605);  // date -u -d 2027-01-11T12:30:05Z +%s
}

TEST(FeedTest, RefusesFeedsItCannotTrust) {
    const std::string hash(64, 'b');
    const std::string issued = "issued=2026-12-12T00:00:00Z\n";
    const std::string url = "url=https://h/a.exe\nproduct=Quandrix\n" + issued + "expires=2027-01-11T00:00:00Z\n";
    // good lacks product and expires; each case below adds or breaks one field, so the reason
    // names the one rule that fails.
    const std::string good = "version=2\nurl=https://h/a.exe\nsha256=" + hash + "\n" + issued;
    ASSERT_TRUE(parseFeed(good + "product=Quandrix\nexpires=2027-01-11T00:00:00Z\n"));
    // Keys may come in any order, and the last line may end without a line break.
    ASSERT_TRUE(parseFeed("version=2\n" + url + "sha256=" + hash));
    struct Case {
        const char* why;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no product", good + "expires=2027-01-11T00:00:00Z\n"},
        {"no expiry", good + "product=Quandrix\n"},
        {"empty product", good + "product=\nexpires=2027-01-11T00:00:00Z\n"},
        {"two products", good + "product=Quandrix\nproduct=Other\nexpires=2027-01-11T00:00:00Z\n"},
        {"two expiries", good + "product=Quandrix\nexpires=2027-01-11T00:00:00Z\nexpires=2099-01-11T00:00:00Z\n"},
        {"expiry not UTC", good + "product=Quandrix\nexpires=2027-01-11T00:00:00+01:00\n"},
        {"no signing time", "version=2\nurl=https://h/a.exe\nsha256=" + hash + "\nproduct=Quandrix\nexpires=2027-01-11T00:00:00Z\n"},
        {"two signing times", good + issued + "product=Quandrix\nexpires=2027-01-11T00:00:00Z\n"},
        {"signing time not a time", "version=2\nurl=https://h/a.exe\nsha256=" + hash +
                                    "\nissued=yesterday\nproduct=Quandrix\nexpires=2027-01-11T00:00:00Z\n"},
        {"a second version behind a space", good + " version=3\nproduct=Quandrix\nexpires=2027-01-11T00:00:00Z\n"},
        {"no version", url + "sha256=" + hash},
        {"no url", "version=2\nsha256=" + hash},
        {"no checksum", "version=2\n" + url},
        {"bad version", "version=2.x\n" + url + "sha256=" + hash},
        {"short checksum", "version=2\n" + url + "sha256=" + hash.substr(1)},
        {"long checksum", "version=2\n" + url + "sha256=" + hash + "0"},
        {"checksum not hex", "version=2\n" + url + "sha256=" + std::string(63, 'b') + "g"},
        {"two versions", "version=2\nversion=3\n" + url + "sha256=" + hash},
        {"two urls", "version=2\n" + url + url + "sha256=" + hash},
        {"file url", "version=2\nurl=file:///C:/a.exe\nsha256=" + hash},
        {"relative url", "version=2\nurl=/a.exe\nsha256=" + hash},
        {"line without key", "version=2\n" + url + "sha256=" + hash + "\ngarbage"},
        {"an HTML page", "<html><body>Not found</body></html>"},
        {"not UTF-8", "version=2\nurl=http://127.0.0.1/\xFF.exe\nsha256=" + hash},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(parseFeed(c.text)) << c.why;
}

// The cases expect an http or https scheme in any case, followed by a host. Other schemes, UNC
// paths, an empty string and embedded CR LF are refused.
TEST(FeedTest, AcceptsOnlyAbsoluteHttpAddresses) {
    struct Case {
        const wchar_t* url;
        bool ok;
    } cases[] = {
        {L"http://127.0.0.1:8080/feed", true},
        {L"HTTPS://updates.quandril.invalid/quandril.feed", true},
        {L"http://", false},
        {L"ftp://host/feed", false},
        {L"file:///C:/feed", false},
        {L"\\\\server\\share\\feed", false},
        {L"http://host/a\r\nHost: evil", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isHttpUrl(c.url), c.ok) << c.url;
}

// A fixed now keeps each case independent of the real clock.
TEST(FeedTest, ChecksAtMostOncePerInterval) {
    const std::int64_t now = 1'800'000'000;
    const std::int64_t day = 86400;
    struct Case {
        const char* why;
        std::int64_t last;
        std::int64_t interval;
        // From the cases, a check is due when now - last >= interval. It is also due when last
        // lies in the future, when the interval is zero or negative, or when the record is
        // negative.
        bool due;
    } cases[] = {
        {"never checked", 0, day, true},
        {"an hour ago", now - 3600, day, false},
        {"a second short of a day", now - day + 1, day, false},
        {"exactly a day ago", now - day, day, true},
        {"two days ago", now - 2 * day, day, true},
        {"clock set back", now + 3600, day, true},
        {"no interval", now, 0, true},
        {"negative interval", now, -5, true},
        {"garbage record", -12345, day, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isCheckDue(now, c.last, c.interval), c.due) << c.why;
}

TEST(FeedTest, MakesFileNameParts) {
    struct Case {
        const wchar_t* name;
        const wchar_t* part;
    } cases[] = {
        {L"Quandrix", L"Quandrix"},
        {L"a/b\\c:d*e?f\"g<h>i|j", L"a_b_c_d_e_f_g_h_i_j"},
        {L"trailing. .", L"trailing"},
        {L"", L"update"},
        {L"...", L"update"},
        {L"tab\there", L"tab_here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileNamePart(c.name), c.part) << c.name;
}

// The signature must be the last line and start at the line's first character, as "signature="
// followed by exactly 128 hex digits (64 bytes), in either case. After it may come LF, CR LF or
// nothing. The signed body is every byte before that line, kept unchanged, and must not be empty.
TEST(FeedTest, SplitsTheSignatureLineFromTheSignedBytes) {
    const std::string sig(128, 'a');
    const std::string body = "version=2\nurl=https://h/a.exe\nsha256=" + std::string(64, 'b') + "\n";
    struct Case {
        const char* why;
        std::string text;
        bool valid;
        std::string signedPart;
    } cases[] = {
        {"line end after it", body + "signature=" + sig + "\n", true, body},
        {"CR LF", body + "signature=" + sig + "\r\n", true, body},
        {"no line end", body + "signature=" + sig, true, body},
        {"upper-case digits", body + "signature=" + std::string(128, 'F'), true, body},
        {"CR LF lines signed as they are", "version=2\r\nurl=x\r\nsignature=" + sig, true, "version=2\r\nurl=x\r\n"},
        {"no signature", body, false, ""},
        {"a line after it", body + "signature=" + sig + "\nversion=3\n", false, ""},
        {"a blank line after it", body + "signature=" + sig + "\n\n", false, ""},
        {"short", body + "signature=" + sig.substr(2) + "\n", false, ""},
        {"long", body + "signature=" + sig + "00\n", false, ""},
        {"not hex", body + "signature=" + sig.substr(1) + "g\n", false, ""},
        {"DER form", body + "signature=30440220" + sig.substr(64) + "0220" + sig.substr(64) + "\n", false, ""},
        {"space before the key", body + " signature=" + sig + "\n", false, ""},
        {"nothing signed", "signature=" + sig + "\n", false, ""},
    };
    for (const Case& c : cases) {
        std::optional<SignedText> split = splitSignedFeed(c.text);
        EXPECT_EQ(split.has_value(), c.valid) << c.why;
        if (split && c.valid) {
            EXPECT_EQ(split->body, c.signedPart) << c.why;
        }
    }
    // 128 digits: "00", "ff", then 62 bytes of "11". This checks that the hex digits are decoded
    // in order into the byte array.
    std::optional<SignedText> split = splitSignedFeed(body + "signature=00ff" + std::string(124, '1'));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->signature[0], 0x00);
    EXPECT_EQ(split->signature[1], 0xff);
    EXPECT_EQ(split->signature[63], 0x11);
}

// Names follow <product>-<four-part version>-setup.exe, the same with ".part", and
// <product>-<version>.feed.
TEST(FeedTest, KnowsOnlyTheNamesItMakes) {
    const Version v = {1, 0, 0, 2};
    EXPECT_EQ(installerFileName(L"Quandrix", v), L"Quandrix-1.0.0.2-setup.exe");
    EXPECT_EQ(partialFileName(L"Quandrix", v), L"Quandrix-1.0.0.2-setup.exe.part");
    EXPECT_EQ(feedFileName(L"Quandrix", v), L"Quandrix-1.0.0.2.feed");
    struct Case {
        const wchar_t* name;
        bool ours;
    } cases[] = {
        {L"Quandrix-1.0.0.2-setup.exe", true},
        {L"Quandrix-1.0.0.2-setup.exe.part", true},
        {L"Quandrix-1.0.0.2.feed", true},
        {L"Quandrix-1.0.0.2.exe", false},
        {L"Quandrix-1.0-setup.exe", false},  // not the form the module writes
        {L"Quandrix-1.0.0.2-setup.exe.bak", false},
        {L"Other-1.0.0.2-setup.exe", false},
        {L"quandrix-1.0.0.2-setup.exe", false},
        {L"Quandrix--setup.exe", false},
        {L"Quandrix-x.0.0.2-setup.exe", false},
        {L"notes.txt", false},
        {L"Quandrix", false},
    };
    for (const Case& c : cases) {
        // The cases expect only those three forms to be recognised, with the exact product name
        // (case-sensitive) and a full four-part version. Any other suffix or a shorter version
        // means the file is not one of the module's own.
        std::optional<Version> version = versionOfOwnFile(c.name, L"Quandrix");
        EXPECT_EQ(version.has_value(), c.ours) << c.name;
        if (version && c.ours) {
            EXPECT_EQ(*version, v) << c.name;
        }
    }
}

// Only the form YYYY-MM-DDTHH:MM:SSZ is accepted, with fixed-width fields and a literal Z. Dates
// are checked against the calendar, including the century leap-year rule, and times before 1970
// are refused.
TEST(FeedTest, ReadsUtcTimesInTheFeedsOneForm) {
    struct Case {
        const char* text;
        std::int64_t seconds;  // -1: refused
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2000-02-29T23:59:59Z", 951868799},
        {"2027-01-11T12:30:05Z", 1799670605},
        {"2100-03-01T00:00:00Z", 4107542400},  // 2100 is no leap year
        {"2038-01-19T03:14:08Z", 2147483648},  // past 32 bits
        {"2100-02-29T00:00:00Z", -1},
        {"2027-02-30T00:00:00Z", -1},
        {"2027-13-01T00:00:00Z", -1},
        {"2027-00-01T00:00:00Z", -1},
        {"2027-01-00T00:00:00Z", -1},
        {"2027-01-11T24:00:00Z", -1},
        {"2027-01-11T12:60:00Z", -1},
        {"2027-01-11T12:00:60Z", -1},
        {"1969-12-31T23:59:59Z", -1},
        {"2027-01-11T12:30:05", -1},
        {"2027-01-11 12:30:05Z", -1},
        {"2027-01-11T12:30:05+00:00", -1},
        {"2027-01-11", -1},
        {"2027-1-11T12:30:05Z", -1},
        {"2O27-01-11T12:30:05Z", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        std::optional<std::int64_t> seconds = parseUtcTime(c.text);
        // value_or(-1) folds a refusal into the table's -1 marker; this works because no accepted
        // time in the table is negative.
        EXPECT_EQ(seconds.value_or(-1), c.seconds) << c.text;
    }
}

// A feed speaks to one product, for at most 90 days, and never goes back in time.
TEST(FeedTest, JudgesAFeedByItsProductItsTimesAndTheNewestSeen) {
    // From the cases, a feed is valid only when its product matches exactly and expires > now. The
    // span expires - issued must not exceed 90 days, and issued must not be before newestSeen. For
    // example, issued now - 50 days with expiry now + 50 days spans 100 days, so it is tooLong
    // even though the expiry is only 50 days away.
    const std::int64_t now = 1'800'000'000;
    const std::int64_t day = 86400;
    struct Case {
        const char* why;
        const wchar_t* product;
        std::int64_t issued;
        std::int64_t expires;
        std::int64_t newestSeen;
        FeedVerdict verdict;
    } cases[] = {
        {"ours, a day to go", L"Quandrix", now - day, now + day, 0, FeedVerdict::valid},
        {"ours, a second to go", L"Quandrix", now - day, now + 1, 0, FeedVerdict::valid},
        {"ours, expires now", L"Quandrix", now - day, now, 0, FeedVerdict::expired},
        {"ours, expired a month ago", L"Quandrix", now - 60 * day, now - 30 * day, 0, FeedVerdict::expired},
        {"another product", L"Brivane Other", now - day, now + day, 0, FeedVerdict::otherProduct},
        {"another product's case", L"quandrix", now - day, now + day, 0, FeedVerdict::otherProduct},
        {"a longer name", L"QuandrixPro", now - day, now + day, 0, FeedVerdict::otherProduct},
        {"90 days from now, signed now", L"Quandrix", now, now + 90 * day, 0, FeedVerdict::valid},
        {"90 days and a second from now", L"Quandrix", now, now + 90 * day + 1, 0, FeedVerdict::tooLong},
        {"ten years ahead", L"Quandrix", now, now + 3650 * day, 0, FeedVerdict::tooLong},
        {"signed 100 days before its expiry", L"Quandrix", now - 50 * day, now + 50 * day, 0, FeedVerdict::tooLong},
        {"signed after the newest seen", L"Quandrix", now - day, now + day, now - 2 * day, FeedVerdict::valid},
        {"the newest seen itself again", L"Quandrix", now - day, now + day, now - day, FeedVerdict::valid},
        {"signed a second before the newest seen", L"Quandrix", now - day, now + day, now - day + 1, FeedVerdict::older},
        {"an old feed replayed", L"Quandrix", now - 20 * day, now + 10 * day, now - day, FeedVerdict::older},
    };
    for (const Case& c : cases) {
        Feed feed;
        feed.product = c.product;
        feed.issued = c.issued;
        feed.expires = c.expires;
        // Only product, issued and expires are set; the remaining fields of Feed stay default and
        // are not part of the verdict.
        EXPECT_EQ(judgeFeed(feed, L"Quandrix", now, c.newestSeen), c.verdict) << c.why;
    }
}

// From the cases, a version is held only when the recorded version equals the offered one and 0 <
// now - recordedAt < hold. For example, an hour ago with a 7-day hold is held, while exactly 7
// days ago is not. A zero or future recordedAt is not held either.
TEST(FeedTest, HoldsAVersionBackForAWhileAfterAHandover) {
    const std::int64_t now = 1'800'000'000;
    const std::int64_t day = 86400;
    const Version offered = {1, 0, 0, 2};
    struct Case {
        const char* why;
        std::optional<Version> recorded;
        std::int64_t recordedAt;
        std::int64_t hold;
        bool held;
    } cases[] = {
        {"no record", std::nullopt, now - day, 7 * day, false},
        {"started an hour ago", offered, now - 3600, 7 * day, true},
        {"started six days ago", offered, now - 6 * day, 7 * day, true},
        {"started seven days ago", offered, now - 7 * day, 7 * day, false},
        {"started a month ago", offered, now - 30 * day, 7 * day, false},
        {"an older version was started", Version{1, 0, 0, 1}, now - 3600, 7 * day, false},
        {"record without a time", offered, 0, 7 * day, false},
        {"record in the future: clock set back", offered, now + 3600, 7 * day, false},
        {"failed to start an hour ago", offered, now - 3600, day, true},
        {"failed to start a day ago", offered, now - day, day, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isHeldBack(offered, c.recorded, c.recordedAt, now, c.hold), c.held) << c.why;
    // A newer version is never held back by the record of an older one.
    EXPECT_FALSE(isHeldBack(Version{1, 0, 0, 3}, offered, now - 3600, now, 7 * day));
}

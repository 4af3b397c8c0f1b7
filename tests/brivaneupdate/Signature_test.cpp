#include "brivaneupdate/Signature.h"

#include "brivaneupdate/Updater.h"

#include "TestSigner.h"

#include <gtest/gtest.h>

using namespace brivaneup;
using brivaneup_test::besideTestProgram;
using brivaneup_test::readFile;
using brivaneup_test::SigningKey;
using brivaneup_test::signFeed;

namespace {

const std::string kBody = "version=1.0.0.2\nurl=https://updates.quandril.invalid/setup.exe\nsha256=" +
                          std::string(64, 'c') + "\nproduct=Quandrix\nissued=2026-12-12T00:00:00Z\nexpires=2027-01-11T00:00:00Z\n";

PublicKey keyFromFile(const wchar_t* name) {
    std::optional<PublicKey> key = publicKeyFromPem(readFile(besideTestProgram(name)));
    EXPECT_TRUE(key) << "the tests' key is missing";
    return key.value_or(PublicKey{});
}

}  // namespace

TEST(SignatureTest, ReadsPublicKeysInPemForm) {
    const std::string released = readFile(besideTestProgram(L"update-keys\\test-key.pub.pem"));
    ASSERT_FALSE(released.empty());
    EXPECT_TRUE(publicKeyFromPem(released));
    std::string broken = released;
    broken[40] = broken[40] == 'A' ? 'B' : 'A';  // still base64, another key: accepted as a key
    struct Case {
        const char* why;
        std::string pem;
        bool valid;
    } cases[] = {
        {"with CR LF lines", "-----BEGIN PUBLIC KEY-----\r\n" + released.substr(27), true},
        {"empty", "", false},
        {"a private key", readFile(besideTestProgram(L"update-keys\\test-key.pem")), false},
        {"cut short", released.substr(0, 60) + "\n-----END PUBLIC KEY-----\n", false},
        {"no end line", released.substr(0, released.find("-----END")), false},
        {"not base64", "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n", false},
        {"an RSA key", "-----BEGIN PUBLIC KEY-----\nMCgwDQYJKoZIhvcNAQEBBQADFwAwFAINAMZ5bXzU+8EdiGgCD8sCAwEAAQ==\n"
                       "-----END PUBLIC KEY-----\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(publicKeyFromPem(c.pem).has_value(), c.valid) << c.why;
}

// The module's list of keys: every block must be a key, and there must be one.
TEST(SignatureTest, ReadsAListOfPublicKeys) {
    const std::string first = readFile(besideTestProgram(L"update-keys\\test-key.pub.pem"));
    const std::string second = readFile(besideTestProgram(L"update-keys\\next-key.pub.pem"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::string broken = "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n";
    struct Case {
        const char* why;
        std::string pem;
        std::vector<PublicKey> keys;  // empty: refused
    } cases[] = {
        {"one key", first, {*publicKeyFromPem(first)}},
        {"two keys, in order, with a comment before", "Trusted keys:\n" + first + second,
         {*publicKeyFromPem(first), *publicKeyFromPem(second)}},
        {"a broken key after a good one", first + broken, {}},
        {"a private key after a good one", first + readFile(besideTestProgram(L"update-keys\\next-key.pem")),
         {*publicKeyFromPem(first)}},  // not a PUBLIC KEY block: not part of the list
        {"a key without its end", first + second.substr(0, second.find("-----END")), {}},
        {"no key", "", {}},
    };
    for (const Case& c : cases) {
        std::optional<std::vector<PublicKey>> keys = publicKeysFromPem(c.pem);
        EXPECT_EQ(keys.value_or(std::vector<PublicKey>()), c.keys) << c.why;
    }
}

// The release script's output (made at build time from sample.feed, with
// each trusted key) is what the module reads: the DER signature openssl
// writes is turned into r and s, and the script adds the product and an
// expiry, 30 days ahead unless told otherwise.
TEST(SignatureTest, VerifiesFeedsSignedByTheReleaseScript) {
    ASSERT_EQ(feedKeys().size(), 2u);
    struct Case {
        const wchar_t* file;
        std::int64_t days;
    } cases[] = {{L"update-keys\\script-signed.feed", 30}, {L"update-keys\\script-signed-next.feed", 2}};
    for (const Case& c : cases) {
        const std::string feed = readFile(besideTestProgram(c.file));
        ASSERT_FALSE(feed.empty());
        std::optional<VerifiedFeed> verified = verifiedBody(feed, feedKeys());
        ASSERT_TRUE(verified);
        std::optional<Feed> parsed = parseFeed(verified->body);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->version, (Version{1, 0, 0, 2}));
        EXPECT_EQ(parsed->product, L"QuandrilUpdateTest");
        // Signed at build time: some time before now, never after.
        const std::int64_t left = parsed->expires - brivaneup::secondsSince1970();
        EXPECT_LE(left, c.days * 86400);
        EXPECT_GT(left, c.days * 86400 - 7 * 86400) << "a build older than a week?";
    }
}

// Today's key and the next are both trusted, a key not in the list is not,
// and a list of one trusts that one alone (the release that drops the old key).
TEST(SignatureTest, TrustsEveryKeyOfItsListAndNoOther) {
    const PublicKey today = keyFromFile(L"update-keys\\test-key.pub.pem");
    const PublicKey next = keyFromFile(L"update-keys\\next-key.pub.pem");
    ASSERT_EQ(feedKeys(), (std::vector<PublicKey>{today, next}));
    struct Case {
        const char* why;
        SigningKey signer;
        std::vector<PublicKey> trusted;
        bool accepted;
    } cases[] = {
        {"today's key, both trusted", SigningKey::test, {today, next}, true},
        {"the next key, both trusted", SigningKey::next, {today, next}, true},
        {"a key not in the list", SigningKey::other, {today, next}, false},
        {"the next key alone, signed with it", SigningKey::next, {next}, true},
        {"the next key alone, signed with the old one", SigningKey::test, {next}, false},
        {"today's key alone, signed with the next", SigningKey::next, {today}, false},
        {"an empty list", SigningKey::test, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verifiedBody(signFeed(kBody, c.signer), c.trusted).has_value(), c.accepted) << c.why;
}

// Every single byte of a signed feed counts, and only the built-in key does.
TEST(SignatureTest, RefusesAnyChangeAndAnyOtherKey) {
    ASSERT_FALSE(feedKeys().empty());
    const std::string feed = signFeed(kBody);
    ASSERT_TRUE(verifiedBody(feed, feedKeys()));
    for (size_t i = 0; i + 1 < feed.size(); ++i) {  // the final line end is not part of either
        std::string changed = feed;
        changed[i] ^= 0x01;
        EXPECT_FALSE(verifiedBody(changed, feedKeys())) << "byte " << i << " flipped";
    }
    EXPECT_FALSE(verifiedBody(signFeed(kBody, SigningKey::other), feedKeys()));
    EXPECT_FALSE(verifiedBody(kBody, feedKeys()));
}

#include "brivaneupdate/Signature.h"

#include "TestSigner.h"

#include <gtest/gtest.h>

using namespace brivaneup;
using brivaneup_test::besideTestProgram;
using brivaneup_test::readFile;
using brivaneup_test::SigningKey;
using brivaneup_test::signFeed;

namespace {

const std::string kBody = "version=1.0.0.2\nurl=https://updates.quandril.invalid/setup.exe\nsha256=" +
                          std::string(64, 'c') + "\n";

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

// The release script's output (made at build time from sample.feed) is what
// the module reads: the DER signature openssl writes is turned into r and s.
TEST(SignatureTest, VerifiesAFeedSignedByTheReleaseScript) {
    const std::string feed = readFile(besideTestProgram(L"update-keys\\script-signed.feed"));
    ASSERT_FALSE(feed.empty());
    ASSERT_TRUE(feedKey());
    std::optional<std::string_view> body = verifiedBody(feed, *feedKey());
    ASSERT_TRUE(body);
    std::optional<Feed> parsed = parseFeed(*body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->version, (Version{1, 0, 0, 2}));
}

// Every single byte of a signed feed counts, and only the built-in key does.
TEST(SignatureTest, RefusesAnyChangeAndAnyOtherKey) {
    ASSERT_TRUE(feedKey());
    const std::string feed = signFeed(kBody);
    ASSERT_TRUE(verifiedBody(feed, *feedKey()));
    for (size_t i = 0; i + 1 < feed.size(); ++i) {  // the final line end is not part of either
        std::string changed = feed;
        changed[i] ^= 0x01;
        EXPECT_FALSE(verifiedBody(changed, *feedKey())) << "byte " << i << " flipped";
    }
    EXPECT_FALSE(verifiedBody(signFeed(kBody, SigningKey::other), *feedKey()));
    EXPECT_FALSE(verifiedBody(kBody, *feedKey()));
}

#include "brivaneupdate/HttpGet.h"

#include "LoopbackServer.h"

#include <gtest/gtest.h>

using namespace brivaneup;
using brivaneup_test::LoopbackServer;
using brivaneup_test::Reply;

namespace {

constexpr HttpLimits kQuick = {2000, 2000, 2000, 1024};

struct Got {
    HttpOutcome outcome;
    std::string body;
    DWORD ms;
};

Got get(const std::wstring& url, const HttpLimits& limits = kQuick) {
    Got got;
    ULONGLONG start = GetTickCount64();
    got.outcome = httpGet(url, L"test", limits, [&](std::uint64_t, const char* data, size_t size) {
        got.body.append(data, size);
        return true;
    });
    got.ms = static_cast<DWORD>(GetTickCount64() - start);
    return got;
}

}  // namespace

TEST(HttpGetTest, ReportsEachOutcome) {
    LoopbackServer server;
    server.set("/ok", Reply{200, "hello", false, false});
    server.set("/empty", Reply{200, "", false, false});
    server.set("/gone", Reply{404, "not here", false, false});
    server.set("/error", Reply{500, "", false, false});
    server.set("/big", Reply{200, std::string(1025, 'x'), false, false});
    server.set("/cut", Reply{200, "partial", false, true});
    struct Case {
        std::wstring url;
        HttpResult result;
        DWORD status;
        const char* body;
    } cases[] = {
        {server.url("/ok"), HttpResult::ok, 200, "hello"},
        {server.url("/ok?x=1"), HttpResult::notFound, 404, ""},  // the query reaches the server
        {server.url("/empty"), HttpResult::ok, 200, ""},
        {server.url("/gone"), HttpResult::notFound, 404, ""},
        {server.url("/error"), HttpResult::notFound, 500, ""},
        {server.url("/big"), HttpResult::tooLarge, 200, ""},
        {server.url("/cut"), HttpResult::incomplete, 200, "partial"},
        {brivaneup_test::closedPortUrl(), HttpResult::failed, 0, ""},
        {L"ftp://127.0.0.1/feed", HttpResult::badUrl, 0, ""},
        {L"http://quandril.invalid/feed", HttpResult::refused, 0, ""},
        {L"not a url", HttpResult::badUrl, 0, ""},
    };
    for (const Case& c : cases) {
        Got got = get(c.url);
        EXPECT_EQ(got.outcome.result, c.result) << c.url;
        EXPECT_EQ(got.outcome.status, c.status) << c.url;
        if (c.result != HttpResult::tooLarge) {
            EXPECT_EQ(got.body, c.body) << c.url;
        }
    }
}

TEST(HttpGetTest, StopsWhenTheSinkRefuses) {
    LoopbackServer server;
    server.set("/ok", Reply{200, "hello", false, false});
    HttpOutcome outcome = httpGet(server.url("/ok"), L"test", kQuick, [](std::uint64_t, const char*, size_t) { return false; });
    EXPECT_EQ(outcome.result, HttpResult::aborted);
}

// The bound holds in the request itself, not only in the caller's wait.
TEST(HttpGetTest, GivesUpOnAServerThatNeverAnswers) {
    LoopbackServer server;
    server.set("/hang", Reply{200, "", true, false});
    Got got = get(server.url("/hang"), HttpLimits{1500, 60000, 1500, 1024});
    EXPECT_EQ(got.outcome.result, HttpResult::timedOut);
    EXPECT_LT(got.ms, 1500u + 2000u);  // generous: the machine is shared
    EXPECT_EQ(server.hits("/hang"), 1);
}

// What each build fetches: https anywhere; plain http only from this
// computer, and only in the test build.
TEST(HttpGetTest, AllowsHttpsAndOnlyLoopbackHttpInTestBuilds) {
    struct Case {
        const wchar_t* url;
        bool shipped;
        bool test;
    } cases[] = {
        {L"https://updates.quandril.invalid/quandril.feed", true, true},
        {L"HTTPS://updates.quandril.invalid:8443/a.exe?x=1", true, true},
        {L"http://updates.quandril.invalid/quandril.feed", false, false},
        {L"http://127.0.0.1:8080/feed", false, true},
        {L"http://127.1.2.3/feed", false, true},
        {L"http://localhost/feed", false, true},
        {L"http://127.0.0.1.quandril.invalid/feed", false, false},
        {L"http://127.0.0.1@quandril.invalid/feed", false, false},
        {L"https://user:secret@updates.quandril.invalid/feed", false, false},
        {L"http://10.0.0.1/feed", false, false},
        {L"ftp://updates.quandril.invalid/feed", false, false},
        {L"file:///C:/feed", false, false},
        {L"https://updates.quandril.invalid\\@evil/feed", false, false},
        {L"https://updates.quandril.invalid/a b", false, false},
        {L"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAllowedAddress(c.url, false), c.shipped) << c.url;
        EXPECT_EQ(isAllowedAddress(c.url, true), c.test) << c.url;
    }
}

TEST(HttpGetTest, ResolvesRedirectTargets) {
    struct Case {
        const wchar_t* location;
        const wchar_t* resolved;  // null: refused
    } cases[] = {
        {L"https://cdn.quandril.invalid/a.exe", L"https://cdn.quandril.invalid/a.exe"},
        {L"HTTP://cdn.quandril.invalid/a.exe", L"HTTP://cdn.quandril.invalid/a.exe"},
        {L"//cdn.quandril.invalid/a.exe", L"https://cdn.quandril.invalid/a.exe"},
        {L"/b/c.exe", L"https://updates.quandril.invalid:8443/b/c.exe"},
        {L"c.exe", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::wstring> resolved =
            resolveLocation(L"https://updates.quandril.invalid:8443/a/feed?x=1", c.location);
        EXPECT_EQ(resolved.has_value(), c.resolved != nullptr) << c.location;
        if (resolved && c.resolved) {
            EXPECT_EQ(*resolved, c.resolved) << c.location;
        }
    }
}

// A redirect is followed only to an address the build would fetch anyway.
TEST(HttpGetTest, FollowsRedirectsOnlyToAllowedAddresses) {
    LoopbackServer server;
    server.set("/target", Reply{200, "arrived", false, false});
    server.set("/same-host", Reply{302, "", false, false, "/target"});
    server.set("/to-public-http", Reply{301, "", false, false, "http://quandril.invalid/target"});
    server.set("/to-userinfo", Reply{307, "", false, false, "http://127.0.0.1@quandril.invalid/target"});
    server.set("/loop", Reply{302, "", false, false, "/loop"});
    struct Case {
        const char* path;
        HttpResult result;
        const char* body;
    } cases[] = {
        {"/same-host", HttpResult::ok, "arrived"},
        {"/to-public-http", HttpResult::refused, ""},
        {"/to-userinfo", HttpResult::badUrl, ""},
        {"/loop", HttpResult::notFound, ""},
    };
    for (const Case& c : cases) {
        Got got = get(server.url(c.path));
        EXPECT_EQ(got.outcome.result, c.result) << c.path;
        EXPECT_EQ(got.body, c.body) << c.path;
    }
    EXPECT_EQ(server.hits("/target"), 1);
    EXPECT_EQ(server.hits("/loop"), 6);  // the first request and five redirects
}

// A download continues from a byte; a server that ignores the range sends
// the whole resource again, from offset 0.
TEST(HttpGetTest, ResumesFromAByteWhereTheServerCan) {
    LoopbackServer server;
    server.set("/ranges", Reply{200, "0123456789", false, false, "", nullptr, true});
    server.set("/whole", Reply{200, "0123456789", false, false});
    struct Case {
        const char* path;
        std::uint64_t from;
        std::uint64_t firstOffset;
        const char* body;
    } cases[] = {
        {"/ranges", 4, 4, "456789"},
        {"/ranges", 0, 0, "0123456789"},
        {"/whole", 4, 0, "0123456789"},
    };
    for (const Case& c : cases) {
        std::string body;
        std::uint64_t first = ~0ull;
        HttpOutcome outcome = httpGet(server.url(c.path), L"test", kQuick,
                                      [&](std::uint64_t offset, const char* data, size_t size) {
                                          if (first == ~0ull)
                                              first = offset;
                                          body.append(data, size);
                                          return true;
                                      },
                                      c.from);
        EXPECT_EQ(outcome.result, HttpResult::ok) << c.path << " from " << c.from;
        EXPECT_EQ(first, c.firstOffset) << c.path << " from " << c.from;
        EXPECT_EQ(body, c.body) << c.path << " from " << c.from;
    }
}

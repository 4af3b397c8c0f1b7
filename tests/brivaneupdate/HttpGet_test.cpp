#include "brivaneupdate/HttpGet.h"

#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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
    // Without the bound, WinHTTP's own 30 s receive timeout would end it;
    // anything well below that shows the bound, however busy the machine.
    EXPECT_LT(got.ms, 15000u);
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
    Reply otherPiece{200, "0123456789"};
    otherPiece.badRange = 206;
    server.set("/other-piece", otherPiece);
    Reply refused{200, "0123456789"};
    refused.badRange = 416;
    server.set("/refused", refused);
    struct Case {
        const char* path;
        std::uint64_t from;
        HttpResult result;
        DWORD status;
        std::uint64_t firstOffset;
        const char* body;
    } cases[] = {
        {"/ranges", 4, HttpResult::ok, 206, 4, "456789"},
        {"/ranges", 0, HttpResult::ok, 200, 0, "0123456789"},
        {"/whole", 4, HttpResult::ok, 200, 0, "0123456789"},
        // Bytes from 0 labelled as such, where bytes from 4 were asked for:
        // taken as the rest, they would corrupt the file.
        {"/other-piece", 4, HttpResult::badRange, 206, ~0ull, ""},
        {"/refused", 4, HttpResult::notFound, 416, ~0ull, ""},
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
        EXPECT_EQ(outcome.result, c.result) << c.path << " from " << c.from;
        EXPECT_EQ(outcome.status, c.status) << c.path << " from " << c.from;
        EXPECT_EQ(first, c.firstOffset) << c.path << " from " << c.from;
        EXPECT_EQ(body, c.body) << c.path << " from " << c.from;
    }
}

namespace {

// What the proxy choice asked of WinHTTP, one line per call, and what the
// system under test answers: whether it knows the automatic proxy (Windows
// 8.1 and later) and TLS 1.3 (Windows 11), the user's proxy settings, and
// the proxy that a look-up through them finds.
struct FakeSystem {
    bool automaticProxy = true;
    bool tls12 = true;
    bool tls13 = true;
    bool scriptAsksLogin = false;  // the look-up fails until it may log on
    bool ieConfig = true;
    BOOL autoDetect = FALSE;
    const wchar_t* autoConfigUrl = nullptr;
    const wchar_t* proxy = nullptr;
    const wchar_t* bypass = nullptr;
    const wchar_t* found = nullptr;  // null: the look-up fails
    std::vector<std::wstring> calls;
};
FakeSystem* g_system = nullptr;

const HINTERNET kSession = reinterpret_cast<HINTERNET>(0x5e55);
const HINTERNET kRequest = reinterpret_cast<HINTERNET>(0x4e9);

LPWSTR globalCopy(const wchar_t* text) {
    if (!text)
        return nullptr;
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(GlobalAlloc(GMEM_FIXED, bytes));
    memcpy(copy, text, bytes);
    return copy;
}

std::wstring text(const wchar_t* value) {
    return value ? value : L"-";
}

HINTERNET WINAPI fakeOpen(LPCWSTR, DWORD access, LPCWSTR, LPCWSTR, DWORD) {
    g_system->calls.push_back(L"open " + std::to_wstring(access));
    if (access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY && !g_system->automaticProxy) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return kSession;
}

BOOL WINAPI fakeSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD) {
    std::wstring on = handle == kSession ? L"session" : handle == kRequest ? L"request" : L"?";
    if (option == WINHTTP_OPTION_SECURE_PROTOCOLS) {
        DWORD protocols = *static_cast<DWORD*>(buffer);
        g_system->calls.push_back(L"protocols " + on + L" " + std::to_wstring(protocols));
        return (g_system->tls13 || !(protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3)) &&
               (g_system->tls12 || !(protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2));
    }
    if (option == WINHTTP_OPTION_PROXY) {
        auto* info = static_cast<WINHTTP_PROXY_INFO*>(buffer);
        g_system->calls.push_back(L"proxy " + on + L" " + text(info->lpszProxy) + L" bypass " +
                                  text(info->lpszProxyBypass));
        return TRUE;
    }
    g_system->calls.push_back(L"option " + std::to_wstring(option));
    return TRUE;
}

BOOL WINAPI fakeIeConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    g_system->calls.push_back(L"user settings");
    if (!g_system->ieConfig)
        return FALSE;
    config->fAutoDetect = g_system->autoDetect;
    config->lpszAutoConfigUrl = globalCopy(g_system->autoConfigUrl);
    config->lpszProxy = globalCopy(g_system->proxy);
    config->lpszProxyBypass = globalCopy(g_system->bypass);
    return TRUE;
}

BOOL WINAPI fakeProxyForUrl(HINTERNET, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options, WINHTTP_PROXY_INFO* info) {
    g_system->calls.push_back(L"look-up " + std::wstring(url) + L" flags " + std::to_wstring(options->dwFlags) +
                              L" detect " + std::to_wstring(options->dwAutoDetectFlags) + L" script " +
                              text(options->lpszAutoConfigUrl) + L" logon " +
                              std::to_wstring(options->fAutoLogonIfChallenged));
    if (g_system->scriptAsksLogin && !options->fAutoLogonIfChallenged) {
        SetLastError(ERROR_WINHTTP_LOGIN_FAILURE);
        return FALSE;
    }
    if (!g_system->found) {
        SetLastError(ERROR_WINHTTP_AUTODETECTION_FAILED);
        return FALSE;
    }
    info->dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info->lpszProxy = globalCopy(g_system->found);
    info->lpszProxyBypass = nullptr;
    return TRUE;
}

BOOL WINAPI fakeClose(HINTERNET handle) {
    g_system->calls.push_back(handle == kSession ? L"close session" : L"close ?");
    return TRUE;
}

}  // namespace

// Wine has no proxy settings to follow and speaks every TLS version, so the
// choice is checked as the calls it makes, against a system that answers as
// each Windows does. Windows 8.1 and later: the automatic proxy. Before:
// the user's own settings, looked up per request, WPAD and scripts through
// WinHttpGetProxyForUrl, the user's credentials only for a script's server
// that asks for a login. Always TLS 1.2 at least, or no session at all.
TEST(HttpGetTest, ReachesTheServerThroughTheProxyTheSystemChooses) {
    const std::wstring url = L"https://updates.quandril.invalid/quandril.feed";
    const std::wstring tls = L"protocols session " + std::to_wstring(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 |
                                                                     WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3);
    const std::wstring tls12 = L"protocols session " + std::to_wstring(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
    const std::wstring automatic = L"open " + std::to_wstring(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
    const std::wstring direct = L"open " + std::to_wstring(WINHTTP_ACCESS_TYPE_NO_PROXY);
    const std::wstring detect = L"look-up " + url + L" flags 1 detect 3 script - logon 0";
    const std::wstring script = L"look-up " + url + L" flags 2 detect 0 script http://config/proxy.pac logon ";
    struct Case {
        const char* why;
        bool loopback;
        FakeSystem system;
        std::vector<std::wstring> calls;
    } cases[] = {
        {"Windows 11", false, {}, {automatic, tls}},
        {"Windows 10", false, [] { FakeSystem s; s.tls13 = false; return s; }(), {automatic, tls, tls12}},
        {"the loopback address", true, {}, {direct, tls}},
        {"Windows 7, automatic detection", false,
         [] { FakeSystem s; s.automaticProxy = false; s.tls13 = false; s.autoDetect = TRUE; s.found = L"wpad-proxy:8080"; return s; }(),
         {automatic, direct, tls, tls12, L"user settings", detect, L"proxy request wpad-proxy:8080 bypass -"}},
        {"Windows 7, a configuration script", false,
         [] { FakeSystem s; s.automaticProxy = false; s.tls13 = false; s.autoConfigUrl = L"http://config/proxy.pac"; s.found = L"pac-proxy:3128"; return s; }(),
         {automatic, direct, tls, tls12, L"user settings", script + L"0", L"proxy request pac-proxy:3128 bypass -"}},
        {"Windows 7, a configuration script behind a login", false,
         [] { FakeSystem s; s.automaticProxy = false; s.tls13 = false; s.autoConfigUrl = L"http://config/proxy.pac"; s.scriptAsksLogin = true; s.found = L"pac-proxy:3128"; return s; }(),
         {automatic, direct, tls, tls12, L"user settings", script + L"0", script + L"1",
          L"proxy request pac-proxy:3128 bypass -"}},
        {"Windows 7 without TLS 1.2", false,
         [] { FakeSystem s; s.automaticProxy = false; s.tls12 = false; s.tls13 = false; return s; }(),
         {automatic, direct, tls, tls12, L"close session"}},
        {"Windows 7, a proxy server named", false,
         [] { FakeSystem s; s.automaticProxy = false; s.tls13 = false; s.proxy = L"named:3128"; s.bypass = L"<local>"; return s; }(),
         {automatic, direct, tls, tls12, L"user settings", L"proxy request named:3128 bypass <local>"}},
        {"Windows 7, detection finds nothing, a proxy server named", false,
         [] { FakeSystem s; s.automaticProxy = false; s.tls13 = false; s.autoDetect = TRUE; s.proxy = L"named:3128"; return s; }(),
         {automatic, direct, tls, tls12, L"user settings", detect, L"proxy request named:3128 bypass -"}},
        {"Windows 7, no proxy", false,
         [] { FakeSystem s; s.automaticProxy = false; s.tls13 = false; return s; }(),
         {automatic, direct, tls, tls12, L"user settings"}},
        {"Windows 7, settings unreadable", false,
         [] { FakeSystem s; s.automaticProxy = false; s.tls13 = false; s.ieConfig = false; return s; }(),
         {automatic, direct, tls, tls12, L"user settings"}},
    };
    const WinHttpCalls fake = {&fakeOpen, &fakeSetOption, &fakeIeConfig, &fakeProxyForUrl, &fakeClose};
    for (Case& c : cases) {
        g_system = &c.system;
        bool perRequest = false;
        HINTERNET session = openSession(fake, L"test", c.loopback, perRequest);
        EXPECT_EQ(session, c.system.tls12 ? kSession : nullptr) << c.why;
        if (perRequest && session)
            applyUserProxy(fake, session, kRequest, url);
        EXPECT_EQ(c.system.calls, c.calls) << c.why;
        g_system = nullptr;
    }
}

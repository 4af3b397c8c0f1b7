// One HTTP GET through WinHTTP, bounded in time and size, the body handed on
// piece by piece. Only addresses that isAllowedAddress accepts are fetched,
// also after a redirect.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brivaneup {

struct HttpLimits {
    DWORD connectMs;         // name resolution and connection
    DWORD stallMs;           // longest wait for the answer or the next piece of the body
    DWORD totalMs;           // the whole request, first call to last byte, redirects included
    std::uint64_t maxBytes;  // a longer body is refused
};

enum class HttpResult {
    ok,
    badUrl,      // not an absolute http or https address
    refused,     // an address this build does not fetch: plain http, or a redirect to one
    failed,      // no connection, a broken one, or a refused certificate
    notFound,    // an answer other than 200 or 206 (the status is in HttpOutcome)
    badRange,    // a 206 whose Content-Range does not start at the byte asked for
    timedOut,
    tooLarge,
    incomplete,  // the connection ended before Content-Length bytes arrived
    aborted,     // the sink refused a piece
};

struct HttpOutcome {
    HttpResult result = HttpResult::failed;
    DWORD status = 0;  // the HTTP status, once an answer came
    DWORD error = 0;   // the platform's error code of the call that failed
};

// https only; plain http only to this computer's loopback address, and only
// when `loopbackHttp` is set (test builds). No user name or password in the
// address.
bool isAllowedAddress(std::wstring_view url, bool loopbackHttp);

// Where a redirect's Location leads from `base`: an absolute address, one
// relative to the scheme ("//host/...") or to the host ("/path"); nothing for
// other forms.
std::optional<std::wstring> resolveLocation(std::wstring_view base, std::wstring_view location);

// The WinHTTP calls that choose how a session reaches the server: the
// system's own in the module, recorders in tests (Wine has no proxy
// settings to follow and knows every TLS version).
struct WinHttpCalls {
    decltype(&::WinHttpOpen) open;
    decltype(&::WinHttpSetOption) setOption;
    decltype(&::WinHttpGetIEProxyConfigForCurrentUser) getIeProxyConfig;
    decltype(&::WinHttpGetProxyForUrl) getProxyForUrl;
    decltype(&::WinHttpCloseHandle) close;
};
const WinHttpCalls& systemWinHttp();

// A session that speaks TLS 1.2 or later (Windows 7 enables only TLS 1.0 by
// default); none where the system cannot be made to (a Windows 7 without
// the update that brings TLS 1.2 to WinHTTP), rather than one that would
// fall back to older protocols. A `direct` one (the loopback address) uses no proxy. Otherwise
// the system's automatic proxy (WPAD and the user's settings, Windows 8.1
// and later); where the system does not know it, a session without a proxy,
// and `proxyPerRequest` is set: each request then gets the user's proxy
// from applyUserProxy. Null when no session can be opened.
HINTERNET openSession(const WinHttpCalls& calls, const std::wstring& userAgent, bool direct, bool& proxyPerRequest);

// Gives `request` the proxy that the user's settings choose for `url`:
// automatic detection (WPAD) or a configuration script through
// WinHttpGetProxyForUrl, else the proxy server named in the settings, else none.
// The look-up sends the user's Windows credentials to the configuration
// script's server only when that server asked for a login and the look-up
// without them failed.
void applyUserProxy(const WinHttpCalls& calls, HINTERNET session, HINTERNET request, const std::wstring& url);

// `sink` receives the body in pieces, each with the offset of its first byte
// in the whole resource, and returns false to stop the transfer. With
// `resumeFrom` above 0 the server is asked for the rest from that byte; a
// server that sends the whole resource instead starts again at offset 0, and
// one that sends another piece is refused (badRange).
using HttpSink = std::function<bool(std::uint64_t offset, const char* data, size_t size)>;
HttpOutcome httpGet(std::wstring_view url, const std::wstring& userAgent, const HttpLimits& limits,
                    const HttpSink& sink, std::uint64_t resumeFrom = 0);

}  // namespace brivaneup

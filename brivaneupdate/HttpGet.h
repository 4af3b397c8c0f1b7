// One HTTP GET through WinHTTP, bounded in time and size, the body handed on
// piece by piece. Only addresses that isAllowedAddress accepts are fetched,
// also after a redirect.
#pragma once

#include <windows.h>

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
    notFound,    // an answer other than 200 or the 206 asked for (the status is in HttpOutcome)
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

// `sink` receives the body in pieces, each with the offset of its first byte
// in the whole resource, and returns false to stop the transfer. With
// `resumeFrom` above 0 the server is asked for the rest from that byte; a
// server that sends the whole resource instead starts again at offset 0.
using HttpSink = std::function<bool(std::uint64_t offset, const char* data, size_t size)>;
HttpOutcome httpGet(std::wstring_view url, const std::wstring& userAgent, const HttpLimits& limits,
                    const HttpSink& sink, std::uint64_t resumeFrom = 0);

}  // namespace brivaneup

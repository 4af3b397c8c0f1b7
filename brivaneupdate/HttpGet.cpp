/*
 * Performs one bounded HTTP GET through WinHTTP and streams the body to a caller's sink. httpGet
 * runs a loop with one turn per address: it cracks the address, checks it with isAllowedAddress,
 * opens a session with openSession, adds the user's proxy with applyUserProxy when needed, sends
 * the request and reads the status. WinHTTP's own redirect handling is switched off, so a redirect
 * starts the next turn with the new address checked again. A single Deadline covers every turn,
 * and limitNextCall trims the WinHTTP timeouts before each blocking call so the whole exchange
 * fits the total budget.
 */
#include "brivaneupdate/HttpGet.h"

#include "brivaneupdate/Flavour.h"
#include "win/Scoped.h"

#include <winhttp.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace brivaneup {

namespace {

// WinHTTP uses one handle type for sessions, connections and requests, so one set of traits serves
// all three; null is the empty value and WinHttpCloseHandle is the closing call.
struct WinHttpHandleTraits {  // sessions, connections and requests alike
    using Type = HINTERNET;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type h) noexcept { ::WinHttpCloseHandle(h); }
};
using UniqueInternet = win::Scoped<WinHttpHandleTraits>;

// httpGet gives up on a redirect when `hop` equals this, so at most five redirects are followed:
// hops 0 to 4 may redirect, and a redirect on hop 5 ends with notFound.
constexpr int kMaxRedirects = 5;

// The end time is fixed once, from the 64-bit tick count, so remaining() stays correct across
// redirects and cannot wrap. Once the end has passed it returns 0 rather than a huge unsigned
// value.
class Deadline {
public:
    explicit Deadline(DWORD totalMs) : end_(GetTickCount64() + totalMs) {}
    DWORD remaining() const {
        ULONGLONG now = GetTickCount64();
        return now >= end_ ? 0 : static_cast<DWORD>(end_ - now);
    }

private:
    ULONGLONG end_;
};

// Gives the next blocking call no more than what is left of the whole
// request. WinHTTP reads 0 as "wait for ever", so there is always 1 ms at
// least; a request with nothing left is not continued at all.
bool limitNextCall(HINTERNET request, const HttpLimits& limits, const Deadline& deadline) {
    DWORD left = deadline.remaining();
    if (left == 0)
        return false;
    // Example: with connectMs 10000 and 3000 ms left, connection and resolution get 3000 ms; with
    // 0.4 ms rounded down to 0 left, the call returns false before this line.
    DWORD connect = std::max<DWORD>(1, std::min(limits.connectMs, left));
    DWORD stall = std::max<DWORD>(1, std::min(limits.stallMs, left));
    WinHttpSetTimeouts(request, static_cast<int>(connect), static_cast<int>(connect),
                       static_cast<int>(stall), static_cast<int>(stall));
    // Wine's WinHTTP leaves the wait for the response unbounded after
    // WinHttpSetTimeouts (measured: it waited for the server to hang up); it
    // honours these two options.
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &stall, sizeof stall);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &stall, sizeof stall);
    return true;
}

// Reads GetLastError first, so it must be called right after the WinHTTP call that failed. Only a
// plain `failed` is turned into `timedOut`; other kinds keep their meaning whatever the error
// code.
HttpOutcome failure(HttpResult result, DWORD status = 0) {
    HttpOutcome outcome;
    outcome.error = GetLastError();
    outcome.status = status;
    // Wine reports an expired wait as the socket's WSAETIMEDOUT.
    bool expired = outcome.error == ERROR_WINHTTP_TIMEOUT || outcome.error == WSAETIMEDOUT;
    outcome.result = result == HttpResult::failed && expired ? HttpResult::timedOut : result;
    return outcome;
}

std::wstring lowered(std::wstring_view text) {
    std::wstring out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](wchar_t c) { return std::towlower(c); });
    return out;
}

bool isLoopbackHost(std::wstring_view host) {
    std::wstring h = lowered(host);
    bool dottedNumbers = !h.empty() && std::all_of(h.begin(), h.end(), [](wchar_t c) {
        return c == L'.' || (c >= L'0' && c <= L'9');
    });
    return h == L"localhost" || h == L"::1" || h == L"[::1]" || (dottedNumbers && h.rfind(L"127.", 0) == 0);
}

struct UrlParts {
    INTERNET_SCHEME scheme = INTERNET_SCHEME_HTTP;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
};

// The parts as WinHTTP itself reads them, so that the address checked is the
// address connected to.
std::optional<UrlParts> crack(std::wstring_view url) {
    // Addresses holding spaces, control characters, DEL or backslashes, or longer than 4096
    // characters, are refused before WinHTTP sees them, so no unusual form of such an address is
    // ever cracked.
    if (url.empty() || url.size() > 4096 ||
        std::any_of(url.begin(), url.end(), [](wchar_t c) { return c <= 0x20 || c == 0x7F || c == L'\\'; }))
        return std::nullopt;
    std::wstring address(url);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point each part into `address`
    // and report its length. `address` therefore has to live until the parts are copied below.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUserNameLength = static_cast<DWORD>(-1);
    parts.dwPasswordLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0 || parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0 ||
        address.find(L'@') < address.find(L'/', address.find(L"//") + 2))
        return std::nullopt;
    UrlParts result;
    result.scheme = parts.nScheme;
    result.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    result.port = parts.nPort;
    result.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query is kept as part of the request path, and an address with no path asks for "/".
    result.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (result.path.empty())
        result.path = L"/";
    return result;
}

// Content-Length as a 64-bit number; nothing when absent or unreadable.
std::optional<std::uint64_t> contentLength(HINTERNET request) {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    std::uint64_t value = 0;
    int digits = 0;
    // Only plain digits are accepted, and at most 19 of them, so the value cannot overflow 64 bits
    // (10^19 - 1 is below 2^64). An empty header gives nothing.
    for (const wchar_t* p = text; *p; ++p) {
        if (*p < L'0' || *p > L'9' || ++digits > 19)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(*p - L'0');
    }
    return digits ? std::optional<std::uint64_t>(value) : std::nullopt;
}

std::wstring header(HINTERNET request, DWORD which) {
    // The first query only measures the header in bytes. The header is read only when it is 1 byte
    // to 64 KiB long, with one extra character for the terminator. The second query reports the
    // length without the terminator, which is what the resize keeps.
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (size == 0 || size > 64 * 1024)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

// The address WinHTTP ended at, in case it followed a redirect itself.
std::wstring finalUrl(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
    if (size == 0 || size > 64 * 1024)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, text.data(), &size))
        return {};
    // The text is cut at the first NUL, so the terminator the option writes is never compared as
    // part of the address.
    text.resize(wcsnlen(text.c_str(), size / sizeof(wchar_t)));
    return text;
}

// "bytes <first>-<last>/<total>": whether the piece starts where it was asked to.
bool rangeStartsAt(std::wstring_view contentRange, std::uint64_t first) {
    // Only the prefix is compared, without regard to case. Example: for first 1000 the expected
    // prefix is "bytes 1000-"; "Bytes 1000-1999/5000" matches, and "bytes 10000-…" fails at its
    // fifth digit, where a '-' is expected.
    const std::wstring expected = L"bytes " + std::to_wstring(first) + L"-";
    if (contentRange.size() < expected.size())
        return false;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (static_cast<wchar_t>(std::towlower(contentRange[i])) != expected[i])
            return false;
    }
    return true;
}

// WINHTTP_CURRENT_USER_IE_PROXY_CONFIG and WINHTTP_PROXY_INFO hold strings
// that the caller frees with GlobalFree.
struct GlobalText {
    // Owns one string returned by the proxy calls and frees it when the holder goes out of scope,
    // on every return path of applyUserProxy.
    LPWSTR text = nullptr;
    ~GlobalText() {
        if (text)
            GlobalFree(text);
    }
};

bool setProxy(const WinHttpCalls& calls, HINTERNET request, const WINHTTP_PROXY_INFO& proxy) {
    // A failure to set the proxy is ignored by the callers, so the request then goes out with the
    // session's setting, which is no proxy.
    WINHTTP_PROXY_INFO copy = proxy;  // the call takes a non-const buffer
    return calls.setOption(request, WINHTTP_OPTION_PROXY, &copy, sizeof copy);
}

bool isRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Built once, on first use, from the system's own entry points; tests pass their own table to
// openSession and applyUserProxy instead.
const WinHttpCalls& systemWinHttp() {
    static const WinHttpCalls calls = {&::WinHttpOpen, &::WinHttpSetOption, &::WinHttpGetIEProxyConfigForCurrentUser,
                                       &::WinHttpGetProxyForUrl, &::WinHttpCloseHandle};
    return calls;
}

HINTERNET openSession(const WinHttpCalls& calls, const std::wstring& userAgent, bool direct, bool& proxyPerRequest) {
    proxyPerRequest = false;
    HINTERNET session = nullptr;
    if (direct) {
        session = calls.open(userAgent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    } else {
        // Windows before 8.1 refuses this access type (ERROR_INVALID_PARAMETER).
        session = calls.open(userAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
        if (!session) {
            session = calls.open(userAgent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
            // A caller is told to look up a proxy for each request only when the automatic-proxy
            // session was refused and the fallback session without a proxy opened.
            proxyPerRequest = session != nullptr;
        }
    }
    if (!session)
        return nullptr;
    // TLS 1.3 where the system knows it (Windows 11), else TLS 1.2 alone:
    // a system that knows neither flag answers ERROR_INVALID_PARAMETER.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!calls.setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        if (!calls.setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
            calls.close(session);
            // The session is closed and the error is replaced, so a caller sees
            // ERROR_WINHTTP_SECURE_FAILURE rather than the setOption code. A null return never
            // leaves an open handle behind.
            SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
            return nullptr;
        }
    }
    return session;
}

void applyUserProxy(const WinHttpCalls& calls, HINTERNET session, HINTERNET request, const std::wstring& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!calls.getIeProxyConfig(&config))
        return;  // no settings: no proxy
    GlobalText autoConfigUrl{config.lpszAutoConfigUrl}, proxy{config.lpszProxy}, bypass{config.lpszProxyBypass};
    // The user's settings are tried in order: automatic detection or a configuration script first,
    // then the named proxy. Only a look-up that fails falls through to the named proxy.
    if (config.fAutoDetect || autoConfigUrl.text) {
        WINHTTP_AUTOPROXY_OPTIONS options = {};
        options.dwFlags = (config.fAutoDetect ? WINHTTP_AUTOPROXY_AUTO_DETECT : 0) |
                          (autoConfigUrl.text ? WINHTTP_AUTOPROXY_CONFIG_URL : 0);
        options.dwAutoDetectFlags = config.fAutoDetect ? WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A : 0;
        options.lpszAutoConfigUrl = autoConfigUrl.text;
        options.fAutoLogonIfChallenged = FALSE;
        WINHTTP_PROXY_INFO found = {};
        bool looked = calls.getProxyForUrl(session, url.c_str(), &options, &found);
        // The first look-up sends no credentials; it is retried with automatic logon only when
        // that look-up failed with ERROR_WINHTTP_LOGIN_FAILURE.
        if (!looked && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
            // The script's server asked for a login: only now the user's credentials.
            options.fAutoLogonIfChallenged = TRUE;
            looked = calls.getProxyForUrl(session, url.c_str(), &options, &found);
        }
        if (looked) {
            GlobalText foundProxy{found.lpszProxy}, foundBypass{found.lpszProxyBypass};
            if (found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && foundProxy.text)
                setProxy(calls, request, found);
            // After a successful look-up only a named proxy with a server is set. A "direct"
            // answer leaves the request without a proxy, even when the settings also name a proxy
            // server.
            return;  // the script's or the network's word, "direct" included
        }
    }
    if (proxy.text) {
        WINHTTP_PROXY_INFO named = {WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.text, bypass.text};
        setProxy(calls, request, named);
    }
}

bool isAllowedAddress(std::wstring_view url, bool loopbackHttp) {
    std::optional<UrlParts> parts = crack(url);
    if (!parts)
        return false;
    if (parts->scheme == INTERNET_SCHEME_HTTPS)
        return true;
    return loopbackHttp && isLoopbackHost(parts->host);
}

std::optional<std::wstring> resolveLocation(std::wstring_view base, std::wstring_view location) {
    std::wstring lower = lowered(location.substr(0, 8));
    if (lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0)
        return std::wstring(location);
    size_t schemeEnd = base.find(L"://");
    if (schemeEnd == std::wstring_view::npos || location.empty())
        return std::nullopt;
    if (location.substr(0, 2) == L"//")
        return std::wstring(base.substr(0, schemeEnd + 1)) + std::wstring(location);
    if (location[0] != L'/')
        return std::nullopt;
    size_t hostEnd = base.find_first_of(L"/?#", schemeEnd + 3);
    return std::wstring(base.substr(0, hostEnd)) + std::wstring(location);
}

HttpOutcome httpGet(std::wstring_view url, const std::wstring& userAgent, const HttpLimits& limits,
                    const HttpSink& sink, std::uint64_t resumeFrom) {
    Deadline deadline(limits.totalMs);
    std::wstring address(url);
    for (int hop = 0;; ++hop) {
        // Every turn, the first address and each redirect target alike, is cracked and checked
        // again before any connection is made.
        std::optional<UrlParts> parts = crack(address);
        if (!parts)
            return failure(HttpResult::badUrl);
        if (!isAllowedAddress(address, kTestBuild))
            return failure(HttpResult::refused);

        // No proxy can reach our own loopback address.
        bool proxyPerRequest = false;
        // Each turn opens a fresh session. A loopback host gets a direct session, and the request,
        // connection and session handles are released at the end of the turn.
        UniqueInternet session(openSession(systemWinHttp(), userAgent, isLoopbackHost(parts->host), proxyPerRequest));
        if (!session)
            return failure(HttpResult::failed);
        // The proxy look-up (a script download, a WPAD search) is bounded like a connection.
        const DWORD lookupMs = std::max<DWORD>(1, std::min(limits.connectMs, deadline.remaining()));
        WinHttpSetTimeouts(session.get(), static_cast<int>(lookupMs), static_cast<int>(lookupMs),
                           static_cast<int>(lookupMs), static_cast<int>(lookupMs));
        UniqueInternet connection(WinHttpConnect(session.get(), parts->host.c_str(), parts->port, 0));
        if (!connection)
            return failure(HttpResult::failed);
        // The refresh flag makes the request go to the server instead of being answered from a
        // cache. Secure is set only for https.
        DWORD flags = WINHTTP_FLAG_REFRESH | (parts->scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
        UniqueInternet request(WinHttpOpenRequest(connection.get(), L"GET", parts->path.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
        if (!request)
            return failure(HttpResult::failed);
        if (proxyPerRequest)
            applyUserProxy(systemWinHttp(), session.get(), request.get(), address);
        // Redirects are followed here, each new address checked like the first.
        DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

        std::wstring range;
        // The header is passed as a NUL-terminated string, which the length of -1 announces.
        if (resumeFrom > 0)
            range = L"Range: bytes=" + std::to_wstring(resumeFrom) + L"-";
        if (!limitNextCall(request.get(), limits, deadline))
            return failure(HttpResult::timedOut);
        if (!WinHttpSendRequest(request.get(), range.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : range.c_str(),
                                range.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
            return failure(HttpResult::failed);
        if (!limitNextCall(request.get(), limits, deadline))
            return failure(HttpResult::timedOut);
        if (!WinHttpReceiveResponse(request.get(), nullptr))
            return failure(HttpResult::failed);
        std::wstring reached = finalUrl(request.get());
        // An address WinHTTP reports as reached is checked again, so a target switched inside
        // WinHTTP is still judged by the same rule.
        if (!reached.empty() && !isAllowedAddress(reached, kTestBuild))
            return failure(HttpResult::refused);

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return failure(HttpResult::failed);
        if (isRedirect(status)) {
            std::optional<std::wstring> next = resolveLocation(address, header(request.get(), WINHTTP_QUERY_LOCATION));
            // An unreadable Location and one redirect too many both give notFound, which keeps the
            // redirect's status.
            if (!next || hop == kMaxRedirects)
                return failure(HttpResult::notFound, status);
            address = std::move(*next);
            continue;
        }

        std::uint64_t offset = 0;
        // A 206 is accepted only for a resumed request whose range starts at resumeFrom. A 200
        // keeps offset 0, so the sink sees the whole resource again from the start.
        if (status == 206) {
            const std::wstring contentRange = header(request.get(), WINHTTP_QUERY_CONTENT_RANGE);
            if (resumeFrom == 0 || !rangeStartsAt(contentRange, resumeFrom))
                return failure(HttpResult::badRange, status);
            offset = resumeFrom;
        } else if (status != 200) {
            return failure(HttpResult::notFound, status);
        }

        std::optional<std::uint64_t> expected = contentLength(request.get());
        // The subtraction never underflows because of the min. Example: with maxBytes 100, offset
        // 40 and a Content-Length of 70, 70 is more than 60, so the result is tooLarge before any
        // byte is read.
        if (expected && *expected > limits.maxBytes - std::min(offset, limits.maxBytes))
            return failure(HttpResult::tooLarge, status);

        std::vector<char> buffer(64 * 1024);
        std::uint64_t received = 0;
        while (true) {
            if (!limitNextCall(request.get(), limits, deadline))
                return failure(HttpResult::timedOut, status);
            DWORD read = 0;
            if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read))
                return failure(HttpResult::failed, status);
            if (read == 0)
                break;
            // The limit is checked before the sink is called, so the sink never receives a byte
            // beyond maxBytes.
            if (offset + received + read > limits.maxBytes)
                return failure(HttpResult::tooLarge, status);
            if (!sink(offset + received, buffer.data(), read))
                return failure(HttpResult::aborted, status);
            received += read;
        }
        // This count check is made only when Content-Length was given; a body without that header
        // is accepted at any length up to maxBytes.
        if (expected && received != *expected)
            return failure(HttpResult::incomplete, status);

        HttpOutcome outcome;
        outcome.result = HttpResult::ok;
        outcome.status = status;
        return outcome;
    }
}

}  // namespace brivaneup

// Winsock first: it must precede windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "LoopbackServer.h"

#include <cstdlib>
#include <stdexcept>

namespace brivaneup_test {

namespace {

struct WinsockInit {
    WinsockInit() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

SOCKET listenOnLoopback(int& port) {
    static WinsockInit winsock;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        throw std::runtime_error("socket failed");
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return s;
}

void sendAll(SOCKET s, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

LoopbackServer::LoopbackServer() {
    listener_ = listenOnLoopback(port_);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    SetEvent(stop_);
    closesocket(listener_);  // ends the accept loop
    acceptor_.join();
    for (std::thread& t : threads_)
        t.join();
    CloseHandle(stop_);
}

void LoopbackServer::set(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = std::move(reply);
}

int LoopbackServer::hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[path];
}

long long LoopbackServer::lastRangeStart(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = rangeStarts_.find(path);
    return found == rangeStarts_.end() ? -1 : found->second;
}

std::wstring LoopbackServer::url(const std::string& path) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + std::wstring(path.begin(), path.end());
}

void LoopbackServer::acceptLoop() {
    while (true) {
        SOCKET connection = accept(listener_, nullptr, nullptr);
        if (connection == INVALID_SOCKET)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([this, connection] { serve(connection); });
    }
}

void LoopbackServer::serve(UINT_PTR connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }
    // "GET /path HTTP/1.1"
    size_t start = request.find(' ');
    size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    std::string path = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);

    // "Range: bytes=N-" (WinHTTP writes the header name so).
    long long rangeStart = -1;
    if (size_t range = request.find("\r\nRange: bytes="); range != std::string::npos)
        rangeStart = std::atoll(request.c_str() + range + 15);

    Reply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++hits_[path];
        if (rangeStart >= 0)
            rangeStarts_[path] = rangeStart;
        auto found = replies_.find(path);
        if (found != replies_.end())
            reply = found->second;
        else
            reply.status = 404;
    }
    if (reply.hang) {
        WaitForSingleObject(stop_, INFINITE);
    } else {
        std::string headers;
        std::string body = reply.body;
        const std::string total = std::to_string(body.size());
        if (reply.badRange == 206 && rangeStart > 0) {
            reply.status = 206;
            headers += "Content-Range: bytes 0-" + std::to_string(body.size() - 1) + "/" + total + "\r\n";
        } else if (reply.badRange == 416 && rangeStart > 0) {
            reply.status = 416;
            headers += "Content-Range: bytes */" + total + "\r\n";
            body.clear();
        } else if (reply.ranges && rangeStart > 0 && static_cast<size_t>(rangeStart) <= body.size()) {
            reply.status = 206;
            headers += "Content-Range: bytes " + std::to_string(rangeStart) + "-" + std::to_string(body.size() - 1) +
                       "/" + std::to_string(body.size()) + "\r\n";
            body = body.substr(static_cast<size_t>(rangeStart));
        }
        if (!reply.location.empty())
            headers += "Location: " + reply.location + "\r\n";
        size_t promised = body.size() + (reply.truncate ? 1000 : 0);
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                           std::to_string(promised) + "\r\n" + headers + "Connection: close\r\n\r\n";
        if (reply.gate) {
            sendAll(connection, head + body.substr(0, body.size() / 2));
            HANDLE waits[] = {reply.gate, stop_};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
                sendAll(connection, body.substr(body.size() / 2));
        } else {
            sendAll(connection, head + body);
        }
    }
    shutdown(connection, SD_BOTH);
    closesocket(connection);
}

std::wstring closedPortUrl() {
    int port = 0;
    SOCKET s = listenOnLoopback(port);
    closesocket(s);  // the port was free a moment ago and nothing listens on it now
    return L"http://127.0.0.1:" + std::to_wstring(port) + L"/feed";
}

}  // namespace brivaneup_test

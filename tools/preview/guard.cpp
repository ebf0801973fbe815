/*
 * Bounds the time and the connections a client can take from the HTTP server. For each accepted
 * socket, process_and_close_socket counts the peer address through Admit, then lets the library
 * handle requests over a DeadlineStream until the connection ends, and gives the place back
 * through Leave. The counts are shared by all workers under one mutex, while a stream belongs to a
 * single connection. StartRequest must come before each request, as it sets the deadline that the
 * reads obey.
 */
#include "preview/guard.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace raycurtain::preview {

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to the deadline for the socket to be ready; polls in short steps
// so that a stopping server is noticed.
bool WaitFor(socket_t sock, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up: no time is left only once the deadline has passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{sock, events, 0};
        // The short step also keeps the value within int. After a timeout or EINTR the remaining
        // time is worked out anew, so interruptions do not extend the wait.
        const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        // poll reports hang-ups and errors unasked; they count as ready so that the following recv
        // or send returns the actual outcome.
        if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

// The numeric flags avoid name lookups, which could hold up a worker. Returns an empty string on
// failure; port may be null.
std::string NumericAddress(const sockaddr_storage& address, socklen_t length, int* port) {
    char host[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return {};
    }
    if (port != nullptr) *port = std::atoi(service);
    return host;
}

// A socket stream whose reads end at the request's deadline and whose
// writes end when the client stops taking bytes.
class DeadlineStream final : public httplib::Stream {
public:
    // Keeps a reference to limits, which must outlive the stream; the server passes its own
    // member.
    DeadlineStream(socket_t sock, const ConnectionLimits& limits) : sock_(sock), limits_(limits) {}

    // Until the first call the deadline is the time of construction, so reads fail as expired.
    void StartRequest() { deadline_ = Clock::now() + std::chrono::seconds(limits_.requestSeconds); }
    // Bytes already taken from the socket are invisible to poll, so this has to be asked before
    // waiting for more.
    bool buffered() const { return offset_ < size_; }
    // The request did not arrive in time (the library answers 400 and would
    // read the rest as the next request: the connection is closed instead).
    bool expired() const { return expired_; }

    bool is_readable() const override {
        if (Clock::now() < deadline_ && (buffered() || WaitFor(sock_, POLLIN, deadline_))) return true;
        // Tells a passed deadline from a socket error; the flag is mutable because this method is
        // const.
        expired_ = Clock::now() >= deadline_;
        return false;
    }
    bool is_writable() const override {
        // Each call gets a fresh allowance: a long response may take far more than stallSeconds in
        // all, as long as the client keeps taking bytes.
        return WaitFor(sock_, POLLOUT, Clock::now() + std::chrono::seconds(limits_.stallSeconds));
    }
    ssize_t read(char* ptr, size_t size) override {
        // Every read of the request counts against its deadline, however
        // steadily its bytes come.
        if (Clock::now() >= deadline_) {
            expired_ = true;
            return -1;
        }
        if (!buffered()) {
            if (!WaitFor(sock_, POLLIN, deadline_)) {
                expired_ = Clock::now() >= deadline_;
                return -1;
            }
            const ssize_t n = recv(sock_, buffer_, sizeof buffer_, 0);
            // 0 (the peer closed) and errors go to the caller unchanged, and the buffer stays
            // empty.
            if (n <= 0) return n;
            offset_ = 0;
            size_ = static_cast<size_t>(n);
        }
        // Hands out at most what is buffered: with 100 bytes held and 30 asked for, 30 are copied
        // and 70 stay for the next read.
        const size_t n = std::min(size, size_ - offset_);
        std::copy(buffer_ + offset_, buffer_ + offset_ + n, ptr);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT keeps
        // send from blocking beyond the stall limit.
        const ssize_t n = send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Nothing was taken, but the connection has not failed: 0 lets the caller try again,
        // whereas a negative result ends the response.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { Name(getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Name(getsockname, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    template <typename Get>
    void Name(Get get, std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        // When the lookup fails, ip and port keep the caller's values.
        if (get(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = NumericAddress(address, length, &port);
    }

    socket_t sock_;
    const ConnectionLimits& limits_;
    Clock::time_point deadline_ = Clock::now();
    char buffer_[4096];
    size_t offset_ = 0, size_ = 0;
    mutable bool expired_ = false;
};

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
    // The library calls this when it starts listening and owns the pool it gets.
    new_task_queue = [this] { return new httplib::ThreadPool(limits_.workers); };
    set_keep_alive_timeout(limits_.keepAliveSeconds);
}

bool GuardedServer::Admit(const std::string& address) {
    std::lock_guard lock(mutex_);
    // A new address starts at 0. With a limit of 12, the twelfth connection finds 11 open and is
    // let in; the thirteenth finds 12 and is refused.
    size_t& open = open_[address];
    if (open >= limits_.perAddress) return false;
    ++open;
    return true;
}

void GuardedServer::Leave(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(address);
    // Dropping the entry at zero keeps the map from growing with every address ever seen.
    if (it != open_.end() && --it->second == 0) open_.erase(it);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Peers whose address cannot be read share the empty string as their key, and so one common
    // count.
    const std::string address =
        getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? NumericAddress(peer, length, nullptr) : "";
    bool served = false;
    if (!Admit(address)) {
        const std::string body = "connections: too many from your address at once; try again\n";
        const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Connection: close\r\nRetry-After: 1\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
        // A single attempt that does not wait, so a refused client cannot hold the worker; whether
        // the answer got through is ignored.
        [[maybe_unused]] const ssize_t n = send(sock, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
        // One stream serves the whole connection, because a read may already have taken in the
        // start of the next request.
        DeadlineStream stream(sock, limits_);
        // Keep-alive: the next request of the connection, as the library's own loop does it.
        for (size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
            // The idle wait between requests has its own limit and is skipped when bytes are
            // already buffered.
            if (!stream.buffered() &&
                !WaitFor(sock, POLLIN, Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_))) {
                break;
            }
            // The server may have been stopped during the wait.
            if (svr_sock_ == INVALID_SOCKET) break;
            // The clock starts once bytes are there, so idle time does not count against the
            // request.
            stream.StartRequest();
            bool closed = false;
            // On the last permitted request, count == 1 tells the library to close the connection
            // afterwards.
            served = process_request(stream, count == 1, closed, nullptr);
            if (!served || closed || stream.expired()) break;
        }
        // Pairs with the successful Admit above; a refused connection was never counted and must
        // not come here.
        Leave(address);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return served;
}

}  // namespace raycurtain::preview

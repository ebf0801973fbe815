// The HTTP server with bounds on what one client can hold: a request must
// arrive whole within kRequestSeconds of its first byte (one header line
// every few seconds no longer keeps a worker for ever), a response that the
// client stops reading for kStallSeconds is dropped, and one address holds
// at most kConnectionsPerAddress connections at once, beyond which it gets
// 503 at once. Workers outnumber what one address may hold, so others keep
// being served.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

namespace raycurtain::preview {

struct ConnectionLimits {
    // A browser opens at most six connections to one server; two tabs and
    // a script beside them fit.
    size_t perAddress = 12;
    size_t workers = 48;
    time_t requestSeconds = 5;
    time_t stallSeconds = 10;
    time_t keepAliveSeconds = 2;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits = {});
    const ConnectionLimits& limits() const { return limits_; }

private:
    bool process_and_close_socket(socket_t sock) override;
    bool Admit(const std::string& address);
    void Leave(const std::string& address);

    ConnectionLimits limits_;
    std::mutex mutex_;
    std::map<std::string, size_t> open_;  // connections per peer address
};

}  // namespace raycurtain::preview

// The HTTP side of the preview: the page's own assets, compiled into the
// program (no request path ever reaches the file system), and the API the
// page calls. Every API request carries the whole setting as a query:
//   GET /api/description   the effect's parameters, the inputs, the timeline (JSON)
//   GET /api/state?...      interface state and the copy-commands (JSON)
//   GET /api/frame.rgba?... the frame as 8-bit RGBA bytes, row-major
//   GET /api/frame.png?...  the frame as a PNG at its working depth
// A query the command line would refuse gets 400 and a one-line message.
// Who may ask is access.h's policy: the Host header names this server,
// API requests come from no other origin and carry the token in the header
// kTokenHeader (the page reads it from its own address). The page names
// itself in kPageHeader, so that it keeps one effect instance. A frame
// whose memory would take the server beyond --max-memory gets 503.
#pragma once

#include "preview/guard.h"
#include "preview/session.h"

#include <memory>
#include <string>

namespace raycurtain::preview {

inline constexpr const char* kTokenHeader = "X-Raycurtain-Token";
inline constexpr const char* kPageHeader = "X-Raycurtain-Page";

class Server {
public:
    Server(Session& session, std::string token, ConnectionLimits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds host:port (port 0: any free port) and returns the port; throws
    // ToolError when it cannot.
    int Bind(const std::string& host, int port);
    // Serves until Stop(); returns false when the server failed.
    bool Serve();
    // From any thread (not from a signal handler).
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace raycurtain::preview

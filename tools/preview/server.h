// The HTTP side of the preview: the page's own assets, compiled into the
// program (no request path ever reaches the file system), and the API the
// page calls. Every API request carries the whole setting as a query:
//   GET /api/description   the effect's parameters and the pictures (JSON)
//   GET /api/state?...      interface state and copy-command (JSON)
//   GET /api/frame.rgba?... the frame as 8-bit RGBA bytes, row-major
//   GET /api/frame.png?...  the frame as a PNG at its working depth
// A query the command line would refuse gets 400 and a one-line message.
#pragma once

#include "preview/session.h"

#include <memory>
#include <string>

namespace raycurtain::preview {

class Server {
public:
    explicit Server(Session& session);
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

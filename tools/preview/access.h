// Who may use the preview. The server answers only requests that name it
// by the address it was started on (or localhost), so a page on another
// name that a DNS record points here (rebinding) is refused; its API only
// requests from its own page (no other origin) that carry the token printed
// at start, so another page in the same browser gets nothing, not even
// through an <img> or <script> tag, which cannot send the token.
#pragma once

#include <string>
#include <vector>

namespace raycurtain::preview {

struct AccessPolicy {
    std::vector<std::string> names;  // host names (lower case) the Host header may give
    bool anyAddress = false;         // also any IP address (the server listens on every network)
    int port = 0;
    std::string token;
};

// The policy of a server bound to bind:port (bind as given: an address,
// "localhost", 0.0.0.0 or ::) with this token.
AccessPolicy PolicyFor(const std::string& bind, int port, const std::string& token);

// Whether bind listens on every network (0.0.0.0, ::).
bool IsWildcard(const std::string& bind);

// A random token: 32 hexadecimal digits from the system's random source.
std::string NewToken();
// Throws UsageError("token", ...) unless it is 16 to 128 letters, digits, '-' or '_'.
void CheckToken(const std::string& token);

// What a request gives; empty = the header is absent.
struct RequestFacts {
    std::string host, origin, fetchSite, token;
    bool api = false;  // under /api/
};

// Empty when the request may be answered; else why not, in one line (the
// answer is 403 with it).
std::string Refusal(const AccessPolicy& policy, const RequestFacts& request);

}  // namespace raycurtain::preview

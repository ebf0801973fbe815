/*
 * Decides whether a preview request may be answered, and makes or checks the token that this
 * depends on. PolicyFor turns the bound address into the names, port and token that Refusal later
 * compares with the request's headers. The policy needs the port really bound, so it is built
 * after binding. Nothing here keeps state between calls.
 */
#include "preview/access.h"

#include "common/error.h"
#include "common/text.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace raycurtain::preview {

namespace {

bool IsAddress(const std::string& name) {
    // The buffer has the size of an IPv6 address, which also holds the four bytes of an IPv4 one;
    // only whether parsing succeeds matters.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// "name:port", "[v6]:port" or either without a port.
bool SplitHost(const std::string& host, std::string& name, int& port) {
    // Brackets are handled first because an IPv6 address has colons of its own: "[::1]:8080" gives
    // the name "::1" and the rest ":8080".
    std::string rest;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return false;
        name = host.substr(1, close - 1);
        rest = host.substr(close + 1);
    } else {
        const size_t colon = host.rfind(':');
        name = host.substr(0, colon);
        rest = colon == std::string::npos ? "" : host.substr(colon);
    }
    // Browsers leave the port out of Host when it is http's default, 80.
    port = 80;
    if (rest.empty()) return !name.empty();
    // Allows one to five digits after the colon, so the largest value is 99999 and the int cannot
    // overflow. Refusal then compares it with the one port served.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    port = 0;
    for (size_t i = 1; i < rest.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
        port = port * 10 + (rest[i] - '0');
    }
    return !name.empty();
}

// Compares without an early exit, so the time taken tells nothing of the token.
bool SameToken(const std::string& given, const std::string& token) {
    // Unequal lengths set diff at the start, and positions beyond the end of given are read as 0.
    // The loop length depends on the expected token alone.
    unsigned char diff = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < token.size(); ++i) {
        diff |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    }
    return diff == 0;
}

}  // namespace

bool IsWildcard(const std::string& bind) {
    return bind == "0.0.0.0" || bind == "::" || bind == "[::]" || bind == "0:0:0:0:0:0:0:0";
}

AccessPolicy PolicyFor(const std::string& bind, int port, const std::string& token) {
    AccessPolicy policy;
    policy.port = port;
    policy.token = token;
    policy.names.push_back("localhost");
    if (IsWildcard(bind)) {
        // On every network the server is reached under addresses not listed here, so Refusal takes
        // any literal IP address as well as the machine's own name.
        policy.anyAddress = true;
        // The last byte is never offered to gethostname and stays zero, so even a cut-off name is
        // terminated.
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') policy.names.push_back(Lower(name));
    } else {
        std::string name = bind;
        // SplitHost returns names without brackets, so "[::1]" has to be stored as "::1" to match.
        if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        policy.names.push_back(Lower(name));
    }
    return policy;
}

std::string NewToken() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop runs until all
    // 16 are filled.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ToolError("token", std::string("the system gives no random bytes (") + std::strerror(errno) + ")");
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    // High half first: the byte 0x3f becomes "3f", and 16 bytes make 32 digits.
    for (const unsigned char b : bytes) token += {kHex[b >> 4], kHex[b & 15]};
    return token;
}

void CheckToken(const std::string& token) {
    // These characters need no escaping in a URL, and RunPreview prints the token into the address
    // as it is.
    const bool plain = std::all_of(token.begin(), token.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
    if (token.size() < 16 || token.size() > 128 || !plain) {
        throw UsageError("token", "give 16 to 128 letters, digits, '-' or '_' (it guards the preview like a password)");
    }
}

std::string Refusal(const AccessPolicy& policy, const RequestFacts& request) {
    std::string name;
    int port = 0;
    if (!SplitHost(request.host, name, port)) return "host: the request names no host this server answers to";
    name = Lower(name);
    const bool named = std::find(policy.names.begin(), policy.names.end(), name) != policy.names.end() ||
                       (policy.anyAddress && IsAddress(name));
    if (!named || port != policy.port) {
        return "host: '" + request.host + "' is not this server's address (open the address raycurtain preview printed)";
    }
    // The page's own files need only the right host: a browser opening the address cannot add the
    // token header, so the page must load before its script can send it.
    if (!request.api) return {};
    // Browsers name the page that asks; only the preview's own page may.
    if (!request.origin.empty() && Lower(request.origin) != "http://" + Lower(request.host)) {
        return "origin: requests from other pages are refused";
    }
    // "none" is what browsers send when the user opens the address directly. Clients that send no
    // such header pass this test too, but still need the token below.
    if (!request.fetchSite.empty() && request.fetchSite != "same-origin" && request.fetchSite != "none") {
        return "origin: requests from other pages are refused";
    }
    if (!SameToken(request.token, policy.token)) {
        return "token: missing or wrong; open the address raycurtain preview printed, with its token";
    }
    return {};
}

}  // namespace raycurtain::preview

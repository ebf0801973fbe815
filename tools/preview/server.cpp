#include "preview/server.h"

#include "common/console.h"
#include "common/error.h"
#include "media/image_io.h"
#include "preview/access.h"
#include "preview/assets.h"
#include "preview/preview.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <thread>

namespace raycurtain::preview {

namespace {

// A page sends a request per change; reopening connections costs latency.
constexpr size_t kKeepAliveRequests = 10000;
// Every request of the page is a GET; nothing it sends needs a body.
constexpr size_t kMaxBody = 0;
// A page id is the page's own random text; anything else is refused.
constexpr size_t kMaxPageId = 64;

void Fail(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(message + "\n", "text/plain; charset=utf-8");
}

// A command-line name as the query names it.
std::string Message(const ToolError& e) {
    return e.KeyedThing() + ": " + e.reason();
}

Query QueryOf(const httplib::Request& req) {
    Query query;
    for (const auto& [key, value] : req.params) query.emplace_back(key, value);
    return query;
}

bool PlainId(const std::string& id) {
    return id.size() <= kMaxPageId && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

std::string MiB(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); }

}  // namespace

struct Server::Impl {
    Session& session;
    std::string token;
    GuardedServer http;
    AccessPolicy policy;
    // The listener's stop() does nothing until its loop runs, so a Stop()
    // that comes first (a test that is done at once, a signal at start-up)
    // would leave Serve() waiting for ever: each side says what it has
    // reached, and whichever comes second sees the other.
    std::atomic<bool> serving{false}, stopping{false}, served{false};

    Impl(Session& s, std::string t, ConnectionLimits limits) : session(s), token(std::move(t)), http(limits) {
        http.set_keep_alive_max_count(kKeepAliveRequests);
        http.set_payload_max_length(kMaxBody);
        // The library's default also sets SO_REUSEPORT, which lets a second
        // preview listen on a port already in use and take half its
        // connections; a restart only needs SO_REUSEADDR.
        http.set_socket_options([](socket_t socket) {
            const int yes = 1;
            setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::bad_alloc&) {
                Fail(res, 500, "memory: out of memory");
            } catch (const std::exception& e) {
                Fail(res, 500, std::string("internal: ") + e.what());
            } catch (...) {
                Fail(res, 500, "internal: unknown failure");
            }
        });
        // Nothing of the page may be framed, sniffed or fetched by another site,
        // and its address (with the token) is never sent on as a referrer.
        http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                  {"Cross-Origin-Resource-Policy", "same-origin"},
                                  {"Referrer-Policy", "no-referrer"},
                                  {"Content-Security-Policy",
                                   "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'"}});
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            RequestFacts facts{req.get_header_value("Host"), req.get_header_value("Origin"),
                               req.get_header_value("Sec-Fetch-Site"), req.get_header_value(kTokenHeader),
                               req.path.rfind("/api/", 0) == 0};
            const std::string refusal = Refusal(policy, facts);
            if (refusal.empty()) return httplib::Server::HandlerResponse::Unhandled;
            Fail(res, 403, refusal);
            return httplib::Server::HandlerResponse::Handled;
        });

        http.Get("/api/description", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(session.DescriptionJson(), "application/json");
        });
        http.Get("/api/state", [this](const httplib::Request& req, httplib::Response& res) {
            const std::optional<FrameRequest> request = Parse(req, res);
            if (!request) return;
            res.set_header("Cache-Control", "no-store");
            res.set_content(session.StateJson(*request), "application/json");
        });
        http.Get("/api/frame.rgba", [this](const httplib::Request& req, httplib::Response& res) {
            Frame(req, res, false);
        });
        http.Get("/api/frame.png", [this](const httplib::Request& req, httplib::Response& res) {
            Frame(req, res, true);
        });
        // Everything else is one of the compiled-in assets or nothing.
        http.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
            const Asset* asset = FindAsset(req.path);
            if (asset == nullptr) return Fail(res, 404, "no such page");
            res.set_header("Cache-Control", "no-cache");
            res.set_content(asset->body.data(), asset->body.size(), std::string(ContentType(asset->name)).c_str());
        });
    }

    std::optional<FrameRequest> Parse(const httplib::Request& req, httplib::Response& res) {
        try {
            return session.Parse(QueryOf(req));
        } catch (const ToolError& e) {
            Fail(res, 400, Message(e));
            return std::nullopt;
        }
    }

    void Frame(const httplib::Request& req, httplib::Response& res, bool png) {
        const std::optional<FrameRequest> request = Parse(req, res);
        if (!request) return;
        const std::string page = req.get_header_value(kPageHeader);
        if (!PlainId(page)) return Fail(res, 400, std::string(kPageHeader) + ": letters, digits, '-' and '_' only");
        // Counted before anything is allocated for it; held until it is sent.
        MemoryBudget& budget = session.budget();
        const uint64_t need = session.RequestBytes(*request, png);
        if (!budget.TryTake(need)) {
            res.set_header("Retry-After", "1");
            return Fail(res, 503,
                        "memory: this frame needs about " + MiB(need) + " MiB beside the " + MiB(budget.used()) +
                            " MiB the preview holds (frames in flight, pictures, cached frames); --max-memory is " +
                            MiB(budget.limit()) + " MiB");
        }
        Reservation reservation(budget, need);
        RenderedFrame frame;
        try {
            frame = session.Render(*request, page, &reservation);
        } catch (const ToolError& e) {
            return Fail(res, 500, Message(e));
        } catch (const standin::HostError& e) {
            return Fail(res, 500, std::string("host: ") + e.what());
        }
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.3f", frame.renderMs);
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Frame-Width", std::to_string(frame.image.width));
        res.set_header("X-Frame-Height", std::to_string(frame.image.height));
        res.set_header("X-Render-Ms", ms);
        res.set_header("X-Instance", frame.reused ? "kept" : "new");
        auto body = std::make_shared<std::string>(png ? EncodePng(frame.image) : session.Rgba8(frame.image));
        frame.image = Image{};
        reservation.ShrinkTo(body->size());
        auto held = std::make_shared<Reservation>(std::move(reservation));
        res.set_content_provider(
            body->size(), png ? "image/png" : "application/octet-stream",
            [body](size_t offset, size_t length, httplib::DataSink& sink) {
                return sink.write(body->data() + offset, length);
            },
            [body, held](bool) {});
    }
};

Server::Server(Session& session, std::string token, ConnectionLimits limits)
    : impl_(std::make_unique<Impl>(session, std::move(token), limits)) {}
Server::~Server() = default;

int Server::Bind(const std::string& host, int port) {
    const int bound = port == 0 ? impl_->http.bind_to_any_port(host)
                                : (impl_->http.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        throw ToolError(host + ":" + std::to_string(port),
                        "cannot listen there (the port is taken, or the address is not this machine's); "
                        "--port 0 picks a free port");
    }
    impl_->policy = PolicyFor(host, bound, impl_->token);
    return bound;
}

bool Server::Serve() {
    impl_->serving.store(true);
    if (impl_->stopping.load()) {
        impl_->served.store(true);
        return true;
    }
    const bool ok = impl_->http.listen_after_bind();
    impl_->served.store(true);
    return ok;
}

void Server::Stop() {
    impl_->stopping.store(true);
    if (impl_->serving.load()) {
        // Serve() is past its check: wait for its loop to run (or end) so
        // that stop() reaches it.
        while (!impl_->http.is_running() && !impl_->served.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->http.stop();
}

}  // namespace raycurtain::preview

namespace raycurtain {

namespace {

// Blocks SIGINT and SIGTERM on the calling thread and every thread it starts
// from now on (the render pool, the server's workers), so that only the one
// thread that waits for them sees them.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~StopSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    void Wait() const {
        int signal = 0;
        sigwait(&set_, &signal);
    }

private:
    sigset_t set_{}, previous_{};
};

}  // namespace

int RunPreview(const standin::Module& module, const PreviewArgs& args, std::ostream& out) {
    if (args.bind.empty()) throw UsageError("bind", "an empty address; give 127.0.0.1 (this machine only) or an address of it");
    std::string token = args.token;
    if (token.empty()) {
        token = preview::NewToken();
    } else {
        preview::CheckToken(token);
    }
    const StopSignals signals;
    preview::Session session(module, {args.a, args.b, args.timing, args.easing, args.timingGiven, args.moduleOption,
                                      args.threads, 0});
    preview::Server server(session, token);
    const int port = server.Bind(args.bind, args.port);
    if (preview::IsWildcard(args.bind)) {
        Warn("--bind " + args.bind, "every network this machine is on can reach the preview: anyone who learns "
                                    "the address with its token sees your pictures and can load the machine");
    }
    std::string host = args.bind.find(':') != std::string::npos && args.bind.front() != '[' ? "[" + args.bind + "]" : args.bind;
    if (preview::IsWildcard(args.bind)) host = "localhost";
    out << "raycurtain: preview of " << args.a << (args.b.empty() ? "" : " over " + args.b) << " at http://" << host
        << ":" << port << "/?token=" << token << " (Ctrl-C stops)" << std::endl;

    std::atomic<bool> serving{true};
    std::thread waiter([&] {
        signals.Wait();
        if (serving.load()) server.Stop();
    });
    const bool ok = server.Serve();
    serving.store(false);
    pthread_kill(waiter.native_handle(), SIGTERM);  // wakes it when serving ended by itself
    waiter.join();
    if (!ok) throw ToolError(host + ":" + std::to_string(port), "the server stopped on an error");
    out << "raycurtain: preview stopped" << std::endl;
    return 0;
}

}  // namespace raycurtain

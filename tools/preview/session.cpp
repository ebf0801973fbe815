/*
 * Turns a page's query into a rendered frame, a JSON state and the matching command lines, for a
 * picture or clip A and an optional B whose sizes and timing are fixed at construction. Parse
 * checks the query and yields the FrameRequest that the rendering, state and command methods take.
 * A render goes through InputsFor (decode, scale, cache) and Wanted (one value per parameter) to
 * the effect instance kept for the page, all under renderMutex_. StateJson works on an instance of
 * its own under stateMutex_, so it does not wait for a render. Cached frames and page instances
 * are counted in budget_ for as long as they are kept.
 */
#include "preview/session.h"

#include "common/error.h"
#include "common/frame_rate.h"
#include "common/memory_limit.h"
#include "common/text.h"
#include "edit/timing.h"
#include "hostkit/param_text.h"
#include "media/image_io.h"
#include "media/resample.h"

#include <hostkit/bands.h>
#include <hostkit/pixels.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <set>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace raycurtain::preview {

namespace {

// Host settings and the time a query may give, by their command-line names.
constexpr const char* kDepthKey = "depth";
constexpr const char* kQualityKey = "quality";
constexpr const char* kDownsampleKey = "downsample";
constexpr const char* kFrameKey = "frame";

// The resolutions the page offers; the server takes any value the command
// line takes.
constexpr int kPageDownsamples[] = {1, 2, 4};

// Decoded and prepared frames each input keeps, as a share of the memory
// limit: scrubbing back over what was shown costs no decoding.
constexpr uint64_t kCacheShareDivisor = 8;

// The single-frame command renders one frame however long the transition
// it belongs to: the most frames the transition command takes, so that
// "Completion" is exact to four decimals.
constexpr int64_t kMaxCommandFrames = 10000000;

// The file names the copied commands write.
constexpr const char* kFrameFile = "frame.png";
constexpr const char* kWholeVideo = "transition.mp4";
constexpr const char* kWholeSequence = "transition_%04d.png";

// Lets a copied command run from another directory. The path is cleaned as text only, without
// resolving links: from /work, "../a/./x.png" becomes "/a/x.png". If the current directory cannot
// be read, the path stays as given.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// Used for memory estimates; a depth other than 16 is costed as 8-bit.
uint64_t PixelBytes(int bits) { return bits == 16 ? sizeof(Pixel16) : sizeof(Pixel8); }

// A reader's own buffer for a frame of a clip (float RGBA, or a raw video frame).
constexpr uint64_t kDecodeBytesPerPixel = 4 * sizeof(float);

// The range fields exist for sliders only and the choices for popups only, so a reader has to look
// at "kind" first.
Json DescJson(const ParamDesc& desc) {
    Json j = {{"index", desc.index}, {"name", desc.name}, {"option", desc.option}, {"kind", KindName(desc.kind)},
              {"default", desc.dflt}, {"description", std::string(hostkit::ParamDescription(desc.name))}};
    if (desc.kind == ParamDesc::Kind::Slider) {
        j["validMin"] = desc.validMin;
        j["validMax"] = desc.validMax;
        j["sliderMin"] = desc.sliderMin;
        j["sliderMax"] = desc.sliderMax;
    }
    if (desc.kind == ParamDesc::Kind::Popup) {
        j["choices"] = desc.choices;
        Json texts = Json::array();
        // Runs parallel to "choices": the text at position i belongs to choice i.
        for (const std::string& choice : desc.choices) texts.push_back(std::string(hostkit::ChoiceDescription(desc.name, choice)));
        j["choiceDescriptions"] = texts;
    }
    return j;
}

// Decides whether a renderer can be kept. Ratios are compared by their parts, so 1/2 and 2/4 count
// as different, which costs a new renderer but never a wrong frame. Settings with an extent never
// match.
bool SameSettings(const standin::RenderSettings& x, const standin::RenderSettings& y) {
    auto same = [](const Rational& p, const Rational& q) { return p.num == q.num && p.den == q.den; };
    return x.quality == y.quality && same(x.downsampleX, y.downsampleX) && same(x.downsampleY, y.downsampleY) &&
           same(x.pixelAspect, y.pixelAspect) && !x.extent && !y.extent;
}

// A frame of the timeline, from 0 to last.
int64_t FrameNumber(const std::string& key, const std::string& text, int64_t last) {
    int64_t v = -1;
    const char* end = text.data() + text.size();
    // from_chars takes no leading space or plus sign and stops at the first non-digit, so "12x"
    // fails because ptr is short of the end. "-3" does parse and is refused by the range check
    // that follows.
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end) throw ToolError(key, "'" + text + "' is not a whole number");
    if (v < 0 || v > last) throw ToolError(key, std::to_string(v) + " is outside the frames 0 to " + std::to_string(last));
    return v;
}

}  // namespace

// One of A and B: its source, reopened to go back in a clip (a video is
// decoded forward only), and the frames it prepared at a working depth and
// resolution, the most recently used kept within a share of the budget.
struct Session::Input {
    std::string path;
    const char* which = "A";
    std::unique_ptr<FrameSource> source;
    FrameRate rate;  // its own, or the timeline's for stills and sequences
    // The index last asked of the source, not the last one served: a cache hit leaves it alone.
    int64_t lastIndex = -1;
    MemoryBudget* budget = nullptr;
    std::function<void(uint64_t)> hold;  // counts what the cache keeps
    // Both are in bytes, and the limit is for this input alone.
    uint64_t cacheLimit = 0, cacheBytes = 0;
    struct Entry {
        std::tuple<int64_t, int, int, int> key;  // index, bits, downsample x and y
        std::shared_ptr<const Image> image;
        uint64_t bytes = 0;
    };
    std::list<Entry> cache;  // most recently used first

    ~Input() {
        // Returns what the cache still holds, so the budget must outlive the input.
        if (budget != nullptr) budget->Give(cacheBytes);
    }

    // Looks in the cache, else decodes, scales and stores the frame. The result is shared, so a
    // caller's frame survives its eviction from the cache. Cache and reader have no lock of their
    // own; the calls come through RenderWith, under renderMutex_.
    std::shared_ptr<const Image> Prepared(int64_t index, int bits, int dx, int dy) {
        // A still is the same at every index; folding them to 0 keeps one entry per depth and
        // resolution instead of one per timeline frame.
        if (source->still()) index = 0;
        const std::tuple<int64_t, int, int, int> key{index, bits, dx, dy};
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->key == key) {
                // splice relinks the node without copying it and marks the entry as the most
                // recently used.
                cache.splice(cache.begin(), cache, it);
                return cache.front().image;
            }
        }
        // After frame 40, an uncached frame 12 reopens the file, while 41 simply reads on. Index
        // 40 itself, asked again at another depth, does not reopen.
        if (!source->still() && index < lastIndex) {
            const int32_t w = source->width(), h = source->height();
            source = OpenSource(path);
            // The file may have been replaced on disk since the start, and the budget and the
            // timeline's layer size rest on the first size.
            if (source->width() != w || source->height() != h) {
                throw ToolError(path, "changed size while the preview runs");
            }
        }
        // Set before decoding: should At throw with the reader already moved on, a later request
        // for an earlier frame still reopens the file.
        lastIndex = index;
        std::shared_ptr<const Image> frame = source->At(index, bits);
        if (frame->width != source->width() || frame->height != source->height()) {
            throw ToolError(which, "a frame is " + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                                       ", the first " + std::to_string(source->width()) + "x" + std::to_string(source->height()));
        }
        if (dx != 1 || dy != 1) frame = std::make_shared<const Image>(Downscale(*frame, dx, dy));
        const uint64_t bytes = frame->Bytes();
        // Drops the least recently used entries until the new one fits. With a limit of 100 MiB
        // and two entries of 40, a frame of 50 evicts one and leaves 90. A frame larger than the
        // limit empties the cache and is stored all the same, so the newest frame is always kept.
        while (!cache.empty() && cacheBytes + bytes > cacheLimit) {
            cacheBytes -= cache.back().bytes;
            budget->Give(cache.back().bytes);
            cache.pop_back();
        }
        cache.push_front(Entry{key, frame, bytes});
        cacheBytes += bytes;
        hold(bytes);
        return frame;
    }
};

// The effect instance kept for one open page, with the values it holds.
struct Session::Page {
    std::string id;
    std::unique_ptr<standin::Effect> effect;
    std::optional<FrameRenderer> renderer;
    // What the renderer was built with; meaningful only while there is a renderer.
    standin::RenderSettings settings;
    std::vector<std::optional<Value>> applied;  // per desc; none = the registered default
    uint64_t held = 0;                          // its frames and tables, counted in the budget
};

// Finds a frame i of an (n + 1)-frame transition that shows the given completion, trying one more
// decimal each round. For 12.5, d = 1 gives 13/100, which is 13 and not 12.5; d = 10 gives m =
// 125, gcd(125, 1000) = 125, so i = 1 and n = 8, and 100 * 1 / 8 is exact: frame 1 of 9.
TransitionFrame TransitionFrameFor(double completion, int64_t maxFrames) {
    // 100 * i / n with whole i and n is the completion when it is the
    // decimal m / D reduced: i / n = m / (100 D). The division is correctly
    // rounded, so it gives the same double as the value's decimal text.
    for (int64_t d = 1; d <= 1000000; d *= 10) {
        const int64_t m = std::llround(completion * static_cast<double>(d));
        // For completion 0 this is gcd(0, 100) = 100, which leaves i = 0 and n = 1: frame 0 of 2,
        // the shortest transition returned.
        const int64_t g = std::gcd(m, 100 * d);
        const int64_t i = g == 0 ? 0 : m / g;
        const int64_t n = g == 0 ? 1 : 100 * d / g;
        // Frames run from 0 to n, hence n + 1 of them. With a limit of 10000000, values of up to
        // four decimals need n of at most 1000000 and always fit; at five decimals n can reach
        // 10000000, one frame too many, and the search ends.
        if (n + 1 > maxFrames) break;
        if (100.0 * static_cast<double>(i) / static_cast<double>(n) == completion) return {i, n + 1, true};
    }
    // No exact frame was found, so the longest transition allowed gives the nearest one. 33.333333
    // with 10000000 frames is 3333332.97 steps, rounded to frame 3333333, and is marked inexact.
    const int64_t n = maxFrames - 1;
    return {std::llround(completion / 100.0 * static_cast<double>(n)), maxFrames, false};
}

// Leaves a word bare only if every character is on the list: clip_01.mp4 stays, while "my
// clip.mp4" is quoted for its space, as is a name with non-ASCII letters. An empty word must be
// quoted too, or the shell would drop it.
std::string ShellQuote(const std::string& word) {
    static const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./,:@%+=-";
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    return SingleQuoted(word);
}

// The member initializers read inputs_, not the argument, which has been moved from by then, so
// inputs_ has to stay declared ahead of budget_ and renderHost_. Both the budget and the limit it
// comes from are in bytes; the shift by 20 converts MiB.
Session::Session(const standin::Module& module, SessionInputs inputs)
    : module_(module),
      inputs_(std::move(inputs)),
      budget_(inputs_.maxMemory != 0 ? inputs_.maxMemory : MemoryLimitMiB() << 20),
      renderHost_(inputs_.threads) {
    {
        // A short-lived instance, made only to read the parameters and the depth flag; it is gone
        // at the end of the block.
        standin::Effect effect(stateHost_, module_);
        descs_ = DescsFromEffect(effect);
        deepColor_ = (effect.globalSetup().flags & HostFlagsDeepColor) != 0;
    }
    // Points into descs_, and other methods turn such pointers back into indexes, so descs_ must
    // not change after this. Null when the module has no such parameter.
    completion_ = FindDesc(descs_, kAnimatedParam);
    easing_ = inputs_.easing;

    if (inputs_.a == "-" || inputs_.b == "-") {
        // Going back in a clip reopens it by path, which a stream cannot offer.
        throw UsageError(inputs_.a == "-" ? "a" : "b", "the preview reads files, not standard input");
    }
    SourcePair sources = OpenSources(inputs_.a, {}, inputs_.b, {});
    width_ = sources.a->width();
    height_ = sources.a->height();
    bits_ = sources.a->bits();
    if (sources.b && (sources.b->width() != width_ || sources.b->height() != height_)) {
        throw ToolError(inputs_.b, "B is " + std::to_string(sources.b->width()) + "x" + std::to_string(sources.b->height()) +
                                       ", A is " + std::to_string(width_) + "x" + std::to_string(height_) +
                                       "; they must be the same size");
    }
    // Refused at the start because a query without a depth falls back to A's own, so even a plain
    // request would fail.
    if (bits_ == 16 && !deepColor_) throw ToolError(inputs_.a, "a 16-bit picture, and the module renders 8-bit only");

    // Only stills without timing options have no timeline; then "Completion" is set by the query
    // like other parameters. Two stills with a timing option do get one.
    timeline_ = !sources.a->still() || (sources.b && !sources.b->still()) || !inputs_.timingGiven.empty();
    plan_.a = sources.a.get();
    plan_.b = sources.b.get();
    if (timeline_) {
        if (completion_ == nullptr) throw ToolError("module", "registers no \"Completion\" parameter to animate");
        PlanTiming(inputs_.timing, plan_);
    }
    plan_.easing = easing_;
    plan_.completion = completion_;

    auto input = [&](std::unique_ptr<FrameSource> source, const std::string& path, const char* which) {
        auto in = std::make_unique<Input>();
        in->path = path;
        in->which = which;
        // Falls back on plan_.rate, so the inputs have to be built after PlanTiming.
        in->rate = source->rate().known() ? source->rate() : plan_.rate;
        in->source = std::move(source);
        in->budget = &budget_;
        // The inputs hold the session's own address here and in the budget pointer, so the session
        // must stay where it was constructed.
        in->hold = [this](uint64_t bytes) { Hold(bytes); };
        // With a budget of 4096 MiB each input may cache 512 MiB, so A and B together a quarter of
        // it.
        in->cacheLimit = budget_.limit() / kCacheShareDivisor;
        return in;
    };
    // Worked out before the moves below, which leave sources.a and sources.b null.
    const bool clips = !sources.a->still() || (sources.b && !sources.b->still());
    a_ = input(std::move(sources.a), inputs_.a, "A");
    if (sources.b) b_ = input(std::move(sources.b), inputs_.b, "B");
    // The plan only borrowed the sources. Prepared replaces a source when it reopens a clip, which
    // would leave these pointers dangling.
    plan_.a = plan_.b = nullptr;

    // The stills as read stay in their sources for the whole session.
    uint64_t stills = 0;
    for (const Input* in : {a_.get(), b_.get()}) {
        if (in != nullptr && in->source->still()) stills += uint64_t(width_) * uint64_t(height_) * PixelBytes(in->source->bits());
    }
    // Counted for the session's whole life, so later requests have to fit into what is left.
    budget_.Take(stills);
    // One frame at full resolution and the deepest depth must fit beside them.
    FrameRequest deepest;
    // A module that can do 16 bits may be asked for them even with 8-bit inputs, so that is the
    // case to check.
    deepest.bits = deepColor_ ? std::max(bits_, 16) : 8;
    deepest.settings.quality = 1;
    // RequestBytes looks at b_ and the layer size, both of which must be set by now. Decoding is
    // counted once per input as soon as either is a clip: for two at 1920x1080 that is 2 * 1920 *
    // 1080 * 16 bytes, about 63 MiB.
    const uint64_t one = RequestBytes(deepest, true) +
                         (clips ? (b_ ? 2 : 1) * uint64_t(width_) * uint64_t(height_) * kDecodeBytesPerPixel : 0);
    if (stills + one > budget_.limit()) {
        throw ToolError(inputs_.a, "the preview of " + std::to_string(width_) + "x" + std::to_string(height_) +
                                       " frames needs about " + std::to_string((stills + one) >> 20) +
                                       " MiB, more than --max-memory " + std::to_string(budget_.limit() >> 20) + " MiB");
    }

    Json params = Json::array();
    for (const ParamDesc& desc : descs_) params.push_back(DescJson(desc));
    Json depths = deepColor_ ? Json::array({8, 16}) : Json::array({8});
    auto about = [&](const Input* in) -> Json {
        if (in == nullptr) return nullptr;
        const FrameSource& s = *in->source;
        // Only the file name goes to the page, not its directory. A clip with a rate of its own is
        // shown as a video, one without as a sequence.
        return Json{{"name", fs::path(in->path).filename().string()},
                    {"kind", s.still() ? "still" : s.rate().known() ? "video" : "sequence"},
                    {"frames", s.frameCount()}};
    };
    Json timeline = nullptr;
    if (timeline_) {
        timeline = Json{{"frames", plan_.TotalFrames()},
                        {"head", plan_.headFrames},
                        {"transition", plan_.frames},
                        {"tail", plan_.tailFrames},
                        {"rate", FormatFrameRate(plan_.rate)},
                        {"fps", plan_.rate.value()},
                        {"key", kFrameKey}};
    }
    // Built once and kept as text, since nothing in it depends on a request. In these nested lists
    // nlohmann makes an object of a list whose elements are all pairs starting with a string, and
    // an array of others, such as the two quality names.
    Json description = {
        {"layer",
         {{"width", width_}, {"height", height_}, {"bits", bits_}, {"a", about(a_.get())}, {"b", about(b_.get())}}},
        {"animated", completion_ ? Json(completion_->option) : Json(nullptr)},
        {"timeline", timeline},
        {"params", params},
        {"host",
         {{"keys", {{"depth", kDepthKey}, {"quality", kQualityKey}, {"downsample", kDownsampleKey}}},
          {"downsample", kPageDownsamples},
          {"quality", {"high", "draft"}},
          {"depth", depths},
          {"defaults", {{"downsample", 1}, {"quality", HostOptions{}.quality}, {"depth", bits_}}}}},
    };
    description_ = description.dump();
}

// Gives back what the page instances were counted for; the inputs' caches do the same in their own
// destructor.
Session::~Session() {
    for (const auto& page : pages_) budget_.Give(page->held);
}

size_t Session::pagesKept() const { return pages_.size(); }

// Checks the whole query without touching the session. Host settings are collected as text and
// parsed together after the loop, so their order in the query does not matter. The first thing
// wrong throws.
FrameRequest Session::Parse(const Query& query) const {
    FrameRequest request;
    // One slot per descriptor: the values come out in the order of descs_, so the same settings
    // give the same command whatever the order of the query.
    std::vector<std::optional<GivenValue>> byDesc(descs_.size());
    std::set<std::string> seen;
    for (const auto& [key, text] : query) {
        // Covers settings and parameters alike; without it the last of two values would silently
        // win.
        if (!seen.insert(key).second) throw ToolError(key, "given twice");
        if (key == kDepthKey) {
            request.host.depth = text;
        } else if (key == kQualityKey) {
            request.host.quality = text;
        } else if (key == kDownsampleKey) {
            request.host.downsample = text;
        } else if (key == kFrameKey) {
            if (!timeline_) throw ToolError(key, "stills have no timeline: set \"Completion\" instead");
            request.frame = FrameNumber(key, text, plan_.TotalFrames() - 1);
        } else {
            size_t i = 0;
            while (i < descs_.size() && descs_[i].option != key) ++i;
            if (i == descs_.size()) throw ToolError(key, "no such parameter or setting");
            // completion_ points into descs_, so comparing addresses identifies the parameter.
            if (timeline_ && &descs_[i] == completion_) {
                throw ToolError(key, "the timeline sets it: give the output frame (frame=N) instead");
            }
            const Track track = Track::Parse(descs_[i], text);
            // The text is read with the syntax for animated values, so it could hold several
            // keyframes.
            if (track.keys().size() != 1) {
                throw UsageError(descs_[i].option, "one value: the preview shows one frame, not keyframes");
            }
            // Points in percent are pixels of the full-resolution layer, as on the command line.
            byDesc[i] = GivenValue{&descs_[i], text, track.InPixels(width_, height_).At(0.0)};
        }
    }
    for (auto& given : byDesc) {
        if (given) request.values.push_back(std::move(*given));
    }
    request.settings = ParseRenderSettings(request.host);
    const int depth = ParseDepth(request.host.depth);
    // A depth of 0 stands for none given and selects A's own depth.
    request.bits = depth != 0 ? depth : bits_;
    // Only an explicit 16 can fail here, as the constructor has refused 16-bit inputs for an 8-bit
    // module.
    if (request.bits == 16 && !deepColor_) throw UsageError("depth", "the module renders 8-bit frames only");
    request.downsampleX = DownsampleFactor(request.settings.downsampleX);
    request.downsampleY = DownsampleFactor(request.settings.downsampleY);
    return request;
}

// Estimates the bytes a request needs from its settings and the fixed sizes alone. Frames already
// cached are counted again, and B is counted even for output frames that show only A, so the
// figure leans to the high side.
uint64_t Session::RequestBytes(const FrameRequest& request, bool png) const {
    // Rounds up, so that a partial last column counts: 1921 pixels at downsample 2 make 961, not
    // 960.
    const uint64_t w = (uint64_t(width_) + uint64_t(request.downsampleX) - 1) / uint64_t(request.downsampleX);
    const uint64_t h = (uint64_t(height_) + uint64_t(request.downsampleY) - 1) / uint64_t(request.downsampleY);
    const uint64_t bytes = PixelBytes(request.bits);
    const uint64_t out = w * h * bytes;
    // What is sent: RGBA bytes, or a PNG, which at worst stores the pixels
    // with a byte per row and zlib's block overhead.
    const uint64_t sent = png ? out + h + out / 1000 + 4096 : w * h * 4;
    // The page's instance (made when its size or settings change) and the
    // inputs prepared for the frame: at the working size, and in full at the
    // working depth when they are converted or scaled.
    const uint64_t host = HostRenderBytes(int64_t(w), int64_t(h), request.bits, request.settings);
    const bool converted = request.downsampleX != 1 || request.downsampleY != 1 || request.bits != bits_;
    const uint64_t input = out + (converted ? uint64_t(width_) * uint64_t(height_) * bytes : 0);
    return out + sent + host + (b_ ? 2 : 1) * input;
}

// Fetches only the inputs that the requested frame shows and decides whether the effect runs at
// all. It may decode, and it fills the caches.
Session::Inputs Session::InputsFor(const FrameRequest& request) {
    Inputs in;
    const int bits = request.bits, dx = request.downsampleX, dy = request.downsampleY;
    // Without a timeline there is no time to look up: frame 0 stands for the still, and
    // "Completion" comes from the request's values.
    if (!timeline_) {
        in.a = a_->Prepared(0, bits, dx, dy);
        if (b_) in.b = b_->Prepared(0, bits, dx, dy);
        return in;
    }
    // As the transition command lays the output frame out.
    const int64_t j = request.frame;
    // With a head of 24 and a transition of 48, end is 72: frames 0 to 23 show A alone, 24 to 71
    // render with both, and from 72 on only B is read.
    const int64_t head = plan_.headFrames, end = plan_.headFrames + plan_.frames;
    if (j < end) in.a = a_->Prepared(SourceFrameAt(plan_.aStart, j, plan_.rate, a_->rate), bits, dx, dy);
    // B's time starts with the transition: with a head of 24, output frame 24 is offset 0 from
    // bStart, whereas A has been running since output frame 0.
    if (b_ && j >= head) in.b = b_->Prepared(SourceFrameAt(plan_.bStart, j - head, plan_.rate, b_->rate), bits, dx, dy);
    in.render = j >= head && j < end;
    if (in.render) in.completion = CompletionAt(j - head, plan_.frames, easing_);
    return in;
}

// One slot per descriptor, empty where the registered default applies. The index comes from
// pointer arithmetic, so the request must have been parsed by this session. On a timeline the
// computed completion fills its own slot.
std::vector<std::optional<Value>> Session::Wanted(const FrameRequest& request, const Inputs& inputs) const {
    std::vector<std::optional<Value>> wanted(descs_.size());
    for (const GivenValue& given : request.values) wanted[static_cast<size_t>(given.desc - descs_.data())] = given.value;
    if (timeline_ && completion_ != nullptr) {
        wanted[static_cast<size_t>(completion_ - descs_.data())] = Value{inputs.completion};
    }
    return wanted;
}

// Brings the page's instance to the request's values and settings, renders A through it and then
// adds B. The caller must hold renderMutex_, since the page, the caches and the render host are
// shared.
RenderedFrame Session::RenderWith(Page& page, const FrameRequest& request) {
    // Comes first, so that a decoding error leaves the page's instance as it was.
    const Inputs in = InputsFor(request);
    RenderedFrame frame;
    if (!in.render) {
        // A before the transition or B after it, as it is.
        frame.image = ConvertDepth(in.a ? *in.a : *in.b, request.bits);
        return frame;
    }
    const std::vector<std::optional<Value>> wanted = Wanted(request, in);
    // A point once set cannot be unset (an unset point takes its default at
    // render time): a page going back to it gets a new instance.
    bool fresh = page.effect == nullptr;
    for (size_t i = 0; i < descs_.size(); ++i) {
        // A new page has an empty applied list; the size test keeps the index in range.
        if (descs_[i].kind == ParamDesc::Kind::Point && page.applied.size() == descs_.size() && page.applied[i] &&
            !wanted[i]) {
            fresh = true;
        }
    }
    frame.reused = !fresh;
    if (fresh) {
        // The renderer was built on the old effect, so it has to go before the effect is replaced.
        page.renderer.reset();
        page.effect = std::make_unique<standin::Effect>(renderHost_, module_);
        page.applied.assign(descs_.size(), std::nullopt);
    }
    // Every value the instance holds is set to the request's, or back to the
    // registered default: the frame is a new instance's.
    for (size_t i = 0; i < descs_.size(); ++i) {
        // Only differences are sent. If the last request set a slider to 30 and this one leaves it
        // out, the two differ and the default is applied; on a new instance all slots are empty,
        // so just the given values are set.
        if (wanted[i] == page.applied[i]) continue;
        ApplyValue(*page.effect, descs_[i], wanted[i] ? *wanted[i] : descs_[i].dflt);
        page.applied[i] = wanted[i];
    }
    // New parameter values alone keep the renderer; other settings need a new one. The settings
    // are noted after it is built, so if building throws there is no renderer and the next request
    // tries again.
    if (!page.renderer || !SameSettings(page.settings, request.settings)) {
        page.renderer.reset();
        page.renderer.emplace(*page.effect, request.settings);
        page.settings = request.settings;
    }
    // Uses the size of the prepared input, which is already scaled down.
    const uint64_t held = HostRenderBytes(in.a->width, in.a->height, request.bits, request.settings);
    // The old figure is returned before the new one is taken, so one instance is not counted
    // twice.
    budget_.Give(page.held);
    Hold(held);
    page.held = held;

    // Times the effect alone, without decoding, scaling or laying the result over B.
    const auto start = std::chrono::steady_clock::now();
    frame.image = page.renderer->Render(*in.a);
    frame.renderMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (in.b) page.renderer->LayOver(frame.image, *in.b);
    return frame;
}

// Keeps the instances in order of last use and moves the one found to the front. A page dropped
// earlier starts again with an empty entry, whose effect is made at its first rendered frame. The
// reference holds only until a later call evicts the page, so it is used under renderMutex_.
Session::Page& Session::PageFor(const std::string& id) {
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
        if ((*it)->id == id) {
            pages_.splice(pages_.begin(), pages_, it);
            return *pages_.front();
        }
    }
    // Makes room for the one about to be added, so the list never exceeds kPagesKept.
    while (pages_.size() >= kPagesKept) {
        budget_.Give(pages_.back()->held);
        pages_.pop_back();
    }
    auto page = std::make_unique<Page>();
    page->id = id;
    pages_.push_front(std::move(page));
    return *pages_.front();
}

// Moves memory from the running request's reservation to the long-term count. With 100 MiB
// reserved, holding 30 leaves 70 in the reservation and takes 30, so the total stays the same.
// More than the reservation holds brings it to 0 and raises the total. Shrinking comes first, so
// the bytes are not counted twice in between.
void Session::Hold(uint64_t bytes) {
    if (inFlight_ != nullptr) inFlight_->ShrinkTo(inFlight_->bytes() > bytes ? inFlight_->bytes() - bytes : 0);
    budget_.Take(bytes);
}

// The reservation may be null; otherwise it must live until the call returns, because Hold shrinks
// it during the render.
RenderedFrame Session::Render(const FrameRequest& request, const std::string& page, Reservation* inFlight) {
    std::lock_guard lock(renderMutex_);
    inFlight_ = inFlight;
    struct Done {
        Reservation*& running;
        // Clears the pointer on an exception as well. Declared after the lock, it runs before the
        // mutex is released, so the next render cannot see a stale reservation.
        ~Done() { running = nullptr; }
    } done{inFlight_};
    return RenderWith(PageFor(page), request);
}

// Renders with an instance that exists for this call only, so nothing carries over from earlier
// requests; the input caches are still used and filled. With no reservation set, Hold counts
// straight into the budget, and the instance's share is returned after the frame.
RenderedFrame Session::RenderFresh(const FrameRequest& request) {
    std::lock_guard lock(renderMutex_);
    Page page;
    RenderedFrame frame = RenderWith(page, request);
    budget_.Give(page.held);
    return frame;
}

std::string Session::Rgba8(const Image& image) {
    std::string bytes(image.PixelCount() * 4, '\0');
    auto* out = reinterpret_cast<uint8_t*>(bytes.data());
    // The bands run on renderHost_, which renders use too.
    std::lock_guard lock(renderMutex_);
    InBands(image.width, image.height, [&](int32_t first, int32_t end) {
        // Bands cover whole rows and do not overlap, so each writes its own part of the string: at
        // width 100, rows 10 up to 20 are pixels 1000 to 1999, bytes 4000 to 7999.
        const size_t begin = static_cast<size_t>(first) * static_cast<size_t>(image.width);
        const size_t stop = static_cast<size_t>(end) * static_cast<size_t>(image.width);
        if (image.bits == 8) {
            hostkit::PixelsToRgba(&image.p8[begin], out + begin * 4, stop - begin);
            return;
        }
        for (size_t i = begin; i < stop; ++i) {
            const Pixel16& p = image.p16[i];
            uint8_t* d = out + i * 4;
            d[0] = Work16To8(p.red), d[1] = Work16To8(p.green), d[2] = Work16To8(p.blue), d[3] = Work16To8(p.alpha);
        }
    });
    return bytes;
}

// Takes no lock itself; Rgba8 holds renderMutex_ around the call.
void Session::InBands(int32_t width, int32_t rows, const std::function<void(int32_t first, int32_t end)>& body) {
    hostkit::ForRowBands(renderHost_, width, rows, body);
}

// Sets only the values given, so it suits a new instance; on a used one, earlier values would
// remain.
void Session::Apply(standin::Effect& effect, const FrameRequest& request) const {
    for (const GivenValue& given : request.values) ApplyValue(effect, *given.desc, given.value);
}

// Sets the values on a fresh instance to learn which controls the effect enables, without
// rendering. The lock covers just that part; the rest reads the request and data fixed at
// construction.
std::string Session::StateJson(const FrameRequest& request) {
    Json enabled = Json::object();
    {
        std::lock_guard lock(stateMutex_);
        standin::Effect effect(stateHost_, module_);
        Apply(effect, request);
        for (const ParamDesc& desc : descs_) {
            for (const standin::ParamInfo& info : effect.params()) {
                // Matched by index rather than position, so a parameter of the effect that has no
                // descriptor is passed over.
                if (info.index == desc.index) enabled[desc.option] = info.enabled;
            }
        }
    }
    // The timeline animates "Completion": the page shows it, nobody sets it.
    if (timeline_ && completion_ != nullptr) enabled[completion_->option] = false;
    const CopyCommand command = Command(request);
    Json state = {{"enabled", enabled},  {"command", command.text}, {"note", command.note},
                  {"whole", command.whole}, {"wholeNote", command.wholeNote}};
    if (timeline_) {
        const int64_t j = request.frame;
        // Counted from the start of the transition. With a head of 24 and a transition of 48,
        // frame 10 gives -14, part "A" without a completion; frame 30 gives 6, in the transition;
        // frame 72 gives 48, part "B".
        const int64_t i = j - plan_.headFrames;
        state["completion"] = i >= 0 && i < plan_.frames ? Json(CompletionAt(i, plan_.frames, easing_)) : Json(nullptr);
        state["part"] = i < 0 ? "A" : i < plan_.frames ? "transition" : "B";
    }
    return state.dump();
}

// Builds two word lists side by side, one for the frame shown and one for the whole transition.
// Words are quoted as they are added, so joining them with spaces gives text ready to paste.
CopyCommand Session::Command(const FrameRequest& request) const {
    CopyCommand command;
    using Words = std::vector<std::string>;
    auto add = [](Words& words, std::initializer_list<std::string> more) {
        for (const std::string& w : more) words.push_back(ShellQuote(w));
    };
    auto join = [](const Words& words) {
        std::string text;
        for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
        return text;
    };
    // Settings and values both commands carry; the frame command also the resolution.
    auto tail = [&](Words& words, bool frame) {
        if (!inputs_.moduleOption.empty()) add(words, {"--module", Absolute(inputs_.moduleOption)});
        // Options equal to the command's default are left out, here and for quality.
        if (request.bits != bits_) add(words, {"--depth", std::to_string(request.bits)});
        if (request.settings.quality == 0) add(words, {"--quality", "draft"});
        for (const GivenValue& given : request.values) {
            // "Completion" is written out only for the "render" command, used for a single still
            // without a timeline. A "transition" command picks it with --frame, or runs through
            // all of it.
            if (given.desc == completion_ && !(frame && !b_ && !timeline_)) continue;  // the frame carries it
            if (given.desc->kind == ParamDesc::Kind::Checkbox) {
                if (given.value.at(0) != 0.0) add(words, {"--" + given.desc->option});
                continue;
            }
            // Uses the text as given, not the parsed value, so a point in percent stays in
            // percent.
            add(words, {"--" + given.desc->option, given.text});
        }
        if (frame && (request.downsampleX != 1 || request.downsampleY != 1)) {
            add(words, {"--downsample", request.host.downsample, "--proxy"});
        }
    };
    const bool scaled = request.downsampleX != 1 || request.downsampleY != 1;
    const std::string resolution = scaled ? "; at full resolution (the preview shows a proxy)" : "";
    // Without B the frames keep their alpha, which a PNG sequence holds.
    const std::string wholeOutput = b_ ? kWholeVideo : kWholeSequence;

    Words frame = {"raycurtain"}, whole = {"raycurtain"};
    // Three cases: one still is rendered directly, two stills become one frame of a made-up
    // transition, and a timeline repeats the timing the preview was started with.
    if (!timeline_ && !b_) {
        add(frame, {"render", "-i", Absolute(inputs_.a), "-o", kFrameFile});
        add(whole, {"transition", "-a", Absolute(inputs_.a), "-o", kWholeSequence});
        command.note = "writes the frame shown as " + std::string(kFrameFile);
        command.wholeNote = "one second at 24 fps (--seconds sets the length); the frames keep their alpha" + resolution;
    } else if (!timeline_) {
        const GivenValue* given = nullptr;
        for (const GivenValue& g : request.values) {
            if (g.desc == completion_) given = &g;
        }
        // The request's value, else the registered default, else 0 for a module without the
        // parameter.
        const double at = given ? given->value.at(0) : completion_ ? completion_->dflt.at(0) : 0.0;
        // For 12.5 this yields --frames 9 --frame 1. Frame numbers count from 0, so that is the
        // second frame.
        const TransitionFrame tf = TransitionFrameFor(at, kMaxCommandFrames);
        add(frame, {"transition", "-a", Absolute(inputs_.a), "-b", Absolute(inputs_.b), "--frames",
                    std::to_string(tf.frames), "--frame", std::to_string(tf.frame), "-o", kFrameFile});
        add(whole, {"transition", "-a", Absolute(inputs_.a), "-b", Absolute(inputs_.b), "-o", kWholeVideo});
        command.note = "writes the frame shown as " + std::string(kFrameFile) + ": frame " + std::to_string(tf.frame) +
                       " of a " + std::to_string(tf.frames) + "-frame transition";
        if (!tf.exact) {
            // Tells the completion actually shown; the divisor is one less than the frame count
            // because the last frame stands for 100.
            command.note += " (the nearest frame: \"" + completion_->name + "\" " +
                            std::to_string(100.0 * static_cast<double>(tf.frame) / static_cast<double>(tf.frames - 1)) + ")";
        }
        command.wholeNote = "one second at 24 fps (--seconds sets the length)" + resolution;
    } else {
        for (Words* words : {&frame, &whole}) {
            add(*words, {"transition", "-a", Absolute(inputs_.a)});
            if (b_) add(*words, {"-b", Absolute(inputs_.b)});
            // Repeats the timing options as given, so that the command arrives at the same frame
            // numbers as the preview.
            for (const auto& [name, text] : inputs_.timingGiven) add(*words, {DashedName(name), text});
        }
        add(frame, {"--frame", std::to_string(request.frame), "-o", kFrameFile});
        add(whole, {"-o", wholeOutput});
        command.note = "writes the frame shown as " + std::string(kFrameFile) + ": frame " +
                       std::to_string(request.frame) + " of " + std::to_string(plan_.TotalFrames());
        command.wholeNote = std::to_string(plan_.TotalFrames()) + " frames at " + FormatFrameRate(plan_.rate) +
                            " fps" + resolution;
    }
    tail(frame, true);
    tail(whole, false);
    command.text = join(frame);
    command.whole = join(whole);
    return command;
}

}  // namespace raycurtain::preview

/*
 * Works out how long a transition runs, where its clips start and how their sound is laid out.
 * PlanTiming reads the sources already set in the plan and fills in rate, in-points and frame
 * counts; the other functions build on those results, so LateKeyframes, PlanSingleFrame and
 * PlanAudio come after it. Source A must be set, while B may be null. A length of -1 stands for a
 * source without an end.
 */
#include "edit/plan.h"

#include "common/error.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace raycurtain {

// A source without a known rate is taken to run at the output's rate.
FrameRate RateOf(const FrameSource* source, FrameRate output) {
    return source != nullptr && source->rate().known() ? source->rate() : output;
}

namespace {

// Frames of the source from its in-point to its end, at the output's rate;
// -1 for a still (no end).
int64_t Available(const FrameSource* source, Seconds start, FrameRate rate) {
    if (source == nullptr || source->still()) return -1;
    return FramesUntilEnd(start, source->frameCount(), rate, RateOf(source, rate));
}

// An in-point of zero counts as not given, so a still passes with it. One given in frames is
// counted at the source's own rate, not the output's.
Seconds StartOf(const FrameSource* source, const InPoint& point, FrameRate rate, const char* option) {
    const bool given = point.frames > 0 || point.seconds.num > 0;
    if (source == nullptr || !given) return {};
    if (source->still()) throw UsageError(option, "a still image has no in-point");
    return InPointSeconds(point, RateOf(source, rate));
}

}  // namespace

// Looks only at each track's last key, the latest since keys are sorted, so a track yields at most
// one message. With 48 frames the last is 47, and a key at 48 is reported. A single key is a
// constant and is skipped.
std::vector<std::pair<std::string, std::string>> LateKeyframes(const TransitionPlan& plan) {
    std::vector<std::pair<std::string, std::string>> late;
    const double lastFrame = static_cast<double>(plan.frames - 1);
    for (const auto& [desc, track] : plan.tracks) {
        const double key = track.keys().back().frame;
        if (track.keys().size() < 2 || key <= lastFrame) continue;
        char frame[32];
        std::snprintf(frame, sizeof frame, "%g", key);
        late.emplace_back(desc->option, std::string("a keyframe at frame ") + frame + " lies after the transition's last frame (" +
                                            std::to_string(plan.frames - 1) + "): the transition ends before it");
    }
    return late;
}

void PlanTiming(const TimingRequest& request, TransitionPlan& plan) {
    const FrameSource* a = plan.a;
    const FrameSource* b = plan.b;
    // The rate comes first because in-points and remaining lengths are computed from it. The
    // request wins, then A, then B, then 24.
    plan.rate = request.rate.known()                 ? request.rate
                : a->rate().known()                  ? a->rate()
                : b != nullptr && b->rate().known()  ? b->rate()
                                                     : FrameRate{24, 1};
    plan.aStart = StartOf(a, request.aStart, plan.rate, "a-start");
    plan.bStart = StartOf(b, request.bStart, plan.rate, "b-start");
    const int64_t aLeft = Available(a, plan.aStart, plan.rate);
    const int64_t bLeft = Available(b, plan.bStart, plan.rate);
    if (aLeft == 0) throw UsageError("a-start", "lies at or beyond the end of A (" + a->path() + ")");
    // b is not null here, since Available gives -1 for a missing source.
    if (bLeft == 0) throw UsageError("b-start", "lies at or beyond the end of B (" + b->path() + ")");

    const char* lengthOption = request.seconds.num > 0 ? "seconds" : "frames";
    int64_t asked = request.frames;
    // Seconds take precedence over frames when both are set.
    if (request.seconds.num > 0) asked = FramesIn(request.seconds, plan.rate);
    const bool given = request.frames > 0 || request.seconds.num > 0;
    const int64_t oneSecond = FramesIn(Seconds{1, 1}, plan.rate);
    // A negative length means no end and loses to the other: -1 and 40 give 40, while two stills
    // give -1.
    auto shorter = [](int64_t x, int64_t y) { return x < 0 ? y : y < 0 ? x : std::min(x, y); };

    plan.headFrames = plan.tailFrames = 0;
    if (request.mode == EditMode::Overlay) {
        const int64_t clips = shorter(aLeft, bLeft);
        plan.frames = given ? asked : clips > 0 ? clips : oneSecond;
    } else {
        if (aLeft < 0 || b == nullptr || bLeft < 0) {
            throw UsageError("edit", "overlap needs A and B to be clips (a video or an image sequence), not still images");
        }
        // Without a request the overlap lasts one second, or less if a clip is shorter. At 24 fps
        // with 100 frames left in A and 80 in B it is 24, leaving a head of 76 and a tail of 56.
        plan.frames = given ? asked : shorter(oneSecond, shorter(aLeft, bLeft));
        if (plan.frames > aLeft || plan.frames > bLeft) {
            const bool aShort = aLeft < bLeft;
            throw UsageError(lengthOption, "the transition (" + std::to_string(plan.frames) + " frames) is longer than " +
                                              (aShort ? "A" : "B") + " from its in-point (" +
                                              std::to_string(aShort ? aLeft : bLeft) + " frames)");
        }
        plan.headFrames = aLeft - plan.frames;
        plan.tailFrames = bLeft - plan.frames;
    }
    if (plan.frames < kMinTransitionFrames) throw UsageError(lengthOption, TooFewFrames());
    // Checked last because the total depends on the head and tail set above.
    if (plan.TotalFrames() > kMaxTransitionFrames) throw UsageError(lengthOption, TooManyFrames());
}

int32_t TransitionPlan::OutputWidth() const {
    // Rounds up so that a partial block at the edge still gets a pixel: 1921 wide with proxyX 2
    // gives 961. The sum is done in 64 bits so it cannot overflow.
    return static_cast<int32_t>((int64_t{a->width()} + proxyX - 1) / proxyX);
}

int32_t TransitionPlan::OutputHeight() const {
    return static_cast<int32_t>((int64_t{a->height()} + proxyY - 1) / proxyY);
}

void PlanSingleFrame(TransitionPlan& plan, int64_t frame) {
    if (frame < 0 || frame >= plan.TotalFrames()) {
        throw UsageError("frame", std::to_string(frame) + " is outside the output's frames 0 to " +
                                      std::to_string(plan.TotalFrames() - 1));
    }
    plan.first = plan.last = frame;
}

// Converts frame counts to seconds at the output rate. A plays through head and transition; B is
// delayed by the head and plays through transition and tail. With a head of 76 frames at 24 fps, B
// comes in at about 3.17 seconds.
AudioMix PlanAudio(const TransitionPlan& plan) {
    AudioMix mix;
    const double frame = 1.0 / plan.rate.value();
    mix.total = static_cast<double>(plan.TotalFrames()) * frame;
    if (plan.a->hasAudio()) {
        mix.parts.push_back({plan.a->path(), plan.aStart.value(),
                             static_cast<double>(plan.headFrames + plan.frames) * frame, 0.0});
    }
    if (plan.b != nullptr && plan.b->hasAudio()) {
        mix.parts.push_back({plan.b->path(), plan.bStart.value(),
                             static_cast<double>(plan.frames + plan.tailFrames) * frame,
                             static_cast<double>(plan.headFrames) * frame});
    }
    // A crossfade needs sound on both sides; a lone part leaves it at its default.
    if (mix.parts.size() == 2) mix.crossfade = static_cast<double>(plan.frames) * frame;
    return mix;
}

}  // namespace raycurtain

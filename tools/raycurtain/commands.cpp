#include "commands.h"

#include "media/atomic_output.h"
#include "common/console.h"
#include "common/error.h"
#include "media/ffmpeg.h"
#include "media/image_io.h"
#include "common/progress.h"
#include "media/sources.h"
#include "edit/transition.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace raycurtain {

namespace {

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

std::string FlagNames(uint32_t flags, bool second) {
    struct Bit {
        uint32_t bit;
        const char* name;
    };
    static const Bit first[] = {{HostFlagsExtentOnly, "extent only"},
                                {HostFlagsDeepColor, "16-bit worlds"},
                                {HostFlagsSendUpdateUi, "wants Update parameter UI"}};
    static const Bit other[] = {{HostFlags2MultiThreadedRender, "multi-threaded render"}};
    std::string names;
    uint32_t known = 0;
    const Bit* begin = second ? std::begin(other) : std::begin(first);
    const Bit* end = second ? std::end(other) : std::end(first);
    for (const Bit* b = begin; b != end; ++b) {
        known |= b->bit;
        if (flags & b->bit) names += (names.empty() ? "" : ", ") + std::string(b->name);
    }
    if (flags & ~known) names += (names.empty() ? "" : ", ") + std::string("other bits ") + Hex(flags & ~known);
    return names.empty() ? "none" : names;
}

// Effect values of the command line, parsed and checked against the
// registration before any file is touched.
std::vector<std::pair<const ParamDesc*, Track>> ParseEffectArgs(const std::vector<ParamDesc>& descs,
                                                                 const EffectArgs& args, bool keyframes,
                                                                 const ParamDesc* skip) {
    std::vector<std::pair<const ParamDesc*, Track>> tracks;
    for (size_t i = 0; i < descs.size(); ++i) {
        const ParamDesc& desc = descs[i];
        if (&desc == skip || args.given.at(i) == 0) continue;
        if (desc.kind == ParamDesc::Kind::Checkbox) {
            tracks.emplace_back(&desc, Track::Parse(desc, "on"));
            continue;
        }
        Track track = Track::Parse(desc, args.text.at(i));
        if (!keyframes && track.keys().size() != 1) {
            throw ToolError("--" + desc.option, "keyframes (value@frame) belong to the transition command");
        }
        tracks.emplace_back(&desc, std::move(track));
    }
    return tracks;
}

const char* DepthText(int bits) { return bits == 16 ? "16-bit" : "8-bit"; }

}  // namespace

int RunInfo(const standin::Module& module, std::ostream& out) {
    const standin::PropertyList& p = module.properties();
    out << "Module:       " << module.path() << "\n"
        << "Name:         " << p.name << "\n"
        << "Match name:   " << p.matchName << "\n"
        << "Kind:         " << p.kind << "\n"
        << "Category:     " << p.category << "\n"
        << "Entry point:  " << p.entryPoint << "\n"
        << "Version word: " << Hex(p.version) << "\n"
        << "Flags:        " << Hex(p.flags) << " (" << FlagNames(p.flags, false) << ")\n"
        << "Flags 2:      " << Hex(p.flags2) << " (" << FlagNames(p.flags2, true) << ")\n";

    standin::Host host(1);
    standin::Effect effect(host, module);
    std::string about = effect.About();
    for (char& c : about) {
        if (c == '\r') c = '\n';
    }
    out << "\nAbout:\n" << about << "\n\nParameters:\n";
    const std::vector<ParamDesc> descs = DescsFromEffect(effect);
    for (const standin::ParamInfo& info : effect.params()) {
        const ParamDesc* desc = nullptr;
        for (const ParamDesc& s : descs) {
            if (s.index == info.index) desc = &s;
        }
        char head[96];
        std::snprintf(head, sizeof head, "  %2d  %-20s ", info.index, info.name.c_str());
        out << head;
        if (desc == nullptr) {
            out << "type " << info.type << "\n";
            continue;
        }
        out << KindName(desc->kind);
        switch (desc->kind) {
        case ParamDesc::Kind::Slider: {
            char text[160];
            std::snprintf(text, sizeof text, ", valid %g to %g, slider %g to %g", desc->validMin, desc->validMax,
                          desc->sliderMin, desc->sliderMax);
            out << text << ", default " << FormatValue(*desc, desc->dflt);
            break;
        }
        case ParamDesc::Kind::Point:
            out << ", default " << FormatValue(*desc, desc->dflt) << " (percent of the layer)";
            break;
        case ParamDesc::Kind::Popup: {
            out << ", choices";
            for (size_t i = 0; i < desc->choices.size(); ++i) out << " " << (i + 1) << "=" << desc->choices[i];
            out << ", default " << desc->dflt.at(0);
            break;
        }
        default:
            out << ", default " << FormatValue(*desc, desc->dflt);
            break;
        }
        out << "   (--" << desc->option << ")\n";
    }
    return 0;
}

int RunRender(const standin::Module& module, const std::vector<ParamDesc>& descs, const EffectArgs& effectArgs,
              const RenderArgs& args) {
    const standin::RenderSettings settings = ParseRenderSettings(args.host);
    const int depth = ParseDepth(args.host.depth);
    const auto values = ParseEffectArgs(descs, effectArgs, false, nullptr);
    if (SinkKindFor(args.output) != SinkKind::Image) {
        throw ToolError(args.output, "render writes one image; use the transition command for videos and sequences");
    }
    CheckOutput(args.output, args.write, {args.input});
    const bool holdsAlpha = ImageFormatHoldsAlpha(args.output);

    Image input = ReadImage(args.input);
    const int bits = depth != 0 ? depth : input.bits;
    if (input.bits != bits) input = ConvertDepth(input, bits);

    standin::Host host(args.host.threads);
    standin::Effect effect(host, module);
    ApplyTracks(effect, values, 0.0);
    FrameRenderer renderer(effect, settings);
    Image output = renderer.Render(input);
    if (!holdsAlpha) CompositeOverBlack(output);
    WriteImage(args.output, output, args.write);
    if (!args.quiet) {
        std::fprintf(Console(), "raycurtain: wrote %s (%dx%d, %s%s)\n", args.output.c_str(), output.width, output.height,
                     DepthText(bits), holdsAlpha ? "" : ", over black");
    }
    return 0;
}

int RunTransitionCommand(const standin::Module& module, const std::vector<ParamDesc>& descs,
                         const EffectArgs& effectArgs, const TransitionArgs& args) {
    const standin::RenderSettings settings = ParseRenderSettings(args.host);
    const int depth = ParseDepth(args.host.depth);
    const int64_t frames = TransitionLength(args.frames, args.seconds, args.fps);
    const Easing easing = ParseEasing(args.easing);
    const ParamDesc* completion = FindDesc(descs, "Completion");
    if (completion == nullptr) throw ToolError("module", "registers no \"Completion\" parameter to animate");
    TransitionPlan plan;
    plan.tracks = ParseEffectArgs(descs, effectArgs, true, completion);

    const SinkKind kind = SinkKindFor(args.output);
    if (kind == SinkKind::Image) {
        throw ToolError(args.output, "a transition needs a video (.mp4 .mov .mkv .webm) or a sequence pattern like frame_%04d.png");
    }
    CheckOutput(args.output, args.write, {args.a, args.b});
    const bool holdsAlpha = SinkHoldsAlpha(args.output);
    if (kind == SinkKind::Video && !HaveFfmpeg()) {
        throw ToolError(args.output, "writing video needs ffmpeg and ffprobe, which are not on PATH");
    }

    std::unique_ptr<FrameSource> a = OpenSource(args.a);
    std::unique_ptr<FrameSource> b = args.b.empty() ? nullptr : OpenSource(args.b);
    if (b && (b->width() != a->width() || b->height() != a->height())) {
        throw ToolError(args.b, "B is " + std::to_string(b->width()) + "x" + std::to_string(b->height()) + ", A is " +
                                    std::to_string(a->width()) + "x" + std::to_string(a->height()) +
                                    "; they must be the same size");
    }
    plan.a = a.get();
    plan.b = b.get();
    plan.frames = frames;
    plan.easing = easing;
    plan.completion = completion;
    plan.bits = depth != 0 ? depth : a->bits();
    plan.overBlack = !b && !holdsAlpha;

    standin::Host host(args.host.threads);
    standin::Effect effect(host, module);
    FrameRenderer renderer(effect, settings);
    SinkOptions sinkOptions;
    sinkOptions.width = a->width();
    sinkOptions.height = a->height();
    sinkOptions.bits = plan.bits;
    sinkOptions.fps = args.fps;
    sinkOptions.output = args.write;
    sinkOptions.output.threads = args.host.threads;
    std::unique_ptr<FrameSink> sink = OpenSink(args.output, sinkOptions);
    Progress progress("raycurtain:", frames, Progress::ModeFor(args.quiet, Console()), Console());
    try {
        RunTransition(renderer, effect, plan, *sink, progress);
        sink->Finish();
    } catch (...) {
        progress.Finish();
        throw;
    }
    progress.Finish();
    if (!args.quiet) {
        std::fprintf(Console(), "raycurtain: wrote %s (%lld frames, %dx%d, %s%s)\n", args.output.c_str(),
                     static_cast<long long>(frames), a->width(), a->height(), DepthText(plan.bits),
                     plan.overBlack ? ", over black" : "");
    }
    return 0;
}

}  // namespace raycurtain

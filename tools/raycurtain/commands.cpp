/*
 * Carries out the info, render and transition commands, each returning 0 on success and reporting
 * failure by exception. Both rendering commands go from cheap checks to costly work: effect values
 * and output options are checked first, then the inputs are opened, points given in percent are
 * resolved against the full-size layer, and the memory needed is checked before the host and the
 * effect instance exist. Only then are frames rendered and written, with a closing note unless
 * quiet is set. Parsed values point into the caller's descs, which must therefore outlive the
 * call.
 */
#include "commands.h"

#include "media/atomic_output.h"
#include "common/console.h"
#include "common/error.h"
#include "media/ffmpeg.h"
#include "media/image_io.h"
#include "media/resample.h"
#include "common/progress.h"
#include "media/sources.h"
#include "edit/timing.h"
#include "edit/transition.h"
#include "common/text.h"

#include <hostkit/param_text.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace raycurtain {

namespace {

// Turns a flags word into text such as "extent only, 16-bit worlds", or "none" for zero. The two
// words have separate tables, and second picks the one for flags 2. Set bits without a table row
// are printed together as one hex word, so a flag unknown here still shows up.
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
        // Collects every row's bit, set or not, so that flags & ~known leaves just the bits no row
        // names.
        known |= b->bit;
        if (flags & b->bit) names += (names.empty() ? "" : ", ") + std::string(b->name);
    }
    if (flags & ~known) names += (names.empty() ? "" : ", ") + std::string("other bits ") + standin::HexWord(flags & ~known);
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
        // skip is compared by address, so it must point into this same descs vector; a copy of the
        // desc would not match.
        if (&desc == skip || args.given.at(i) == 0) continue;
        if (desc.kind == ParamDesc::Kind::Checkbox) {
            // A checkbox option carries no text, so its presence alone stands for "on".
            tracks.emplace_back(&desc, Track::Parse(desc, "on"));
            continue;
        }
        Track track = Track::Parse(desc, args.text.at(i));
        if (!keyframes && track.keys().size() != 1) {
            throw UsageError(desc.option, "keyframes (value@frame) belong to the transition command");
        }
        tracks.emplace_back(&desc, std::move(track));
    }
    return tracks;
}

// %g drops trailing zeros and keeps six significant digits: 50.0 prints as "50" and 33.25 as
// "33.25".
std::string FormatPercent(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

const char* DepthText(int bits) { return bits == 16 ? "16-bit" : "8-bit"; }

// The leading comma lets the result follow the depth text directly, and the empty string adds
// nothing.
const char* SizeNote(bool overBlack) { return overBlack ? ", over black" : ""; }

// A warning for each option given that the effect ignores with the values
// given (Direction with a round shape); leaves the values of frame 0.
void WarnIdle(standin::Effect& effect, const std::vector<ParamDesc>& descs,
              const std::vector<std::pair<const ParamDesc*, Track>>& tracks) {
    for (const IdleOption& idle : IdleOptions(effect, descs, tracks)) {
        Warn(DashedName(idle.desc->option), "has no effect with " + idle.with + " (the effect ignores it)");
    }
}

}  // namespace

// Prints the module's properties, which need no instance, then creates an effect to ask for its
// About text and parameters. The parameter list comes from the effect itself and is matched to the
// descs by index, so a parameter without a desc is listed as well.
int RunInfo(const standin::Module& module, std::ostream& out) {
    const standin::PropertyList& p = module.properties();
    out << "Module:       " << module.path() << "\n"
        << "Name:         " << p.name << "\n"
        << "Match name:   " << p.matchName << "\n"
        << "Kind:         " << p.kind << "\n"
        << "Category:     " << p.category << "\n"
        << "Entry point:  " << p.entryPoint << "\n"
        << "Version word: " << standin::HexWord(p.version) << "\n"
        << "Flags:        " << standin::HexWord(p.flags) << " (" << FlagNames(p.flags, false) << ")\n"
        << "Flags 2:      " << standin::HexWord(p.flags2) << " (" << FlagNames(p.flags2, true) << ")\n";

    // Nothing is rendered here, so one thread is enough.
    standin::Host host(1);
    standin::Effect effect(host, module);
    std::string about = effect.About();
    for (char& c : about) {
        // On a terminal a bare carriage return would make the next line overwrite the current one.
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
        // snprintf cuts a long name to fit head instead of writing past it; the padding to 20
        // characters keeps the columns aligned.
        std::snprintf(head, sizeof head, "  %2d  %-20s ", info.index, info.name.c_str());
        out << head;
        // Without a desc there is no option name, range or default to print, so the raw type
        // number has to do.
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
            out << ", default " << FormatPercent(desc->dflt.at(0)) << "%," << FormatPercent(desc->dflt.at(1))
                << "% (percent of the layer); give X,Y in layer pixels (960,540) or percent (50%,50%)";
            break;
        case ParamDesc::Kind::Popup: {
            out << ", choices";
            // Choices are numbered from 1, so the entry at index 0 prints as "1=".
            for (size_t i = 0; i < desc->choices.size(); ++i) out << " " << (i + 1) << "=" << desc->choices[i];
            out << ", default " << desc->dflt.at(0);
            break;
        }
        default:
            out << ", default " << FormatValue(*desc, desc->dflt);
            break;
        }
        out << "   (--" << desc->option << ")\n";
        if (const std::string_view sentence = hostkit::ParamDescription(desc->name); !sentence.empty()) {
            out << "        " << sentence << "\n";
        }
    }
    return 0;
}

// Renders a single still: the source's frame 0 is read at the working depth, shrunk first for a
// proxy, passed through the effect and written to a file or, for "-", to standard output.
int RunRender(const standin::Module& module, const std::vector<ParamDesc>& descs, const EffectArgs& effectArgs,
              const JobArgs& args) {
    const JobOptions& o = args.options;
    const standin::RenderSettings& settings = o.settings;
    // Keyframes are refused because there is just one frame, and no parameter is skipped, so
    // "Completion" is set like the others.
    auto values = ParseEffectArgs(descs, effectArgs, false, nullptr);
    const bool toStdout = o.output == "-";
    if (!toStdout && SinkKindFor(o.output) != SinkKind::Image) {
        throw ToolError(o.output, "render writes one image; use the transition command for videos and sequences",
                        ErrorKind::Usage, "output");
    }
    // The format is turned into a file name such as "stdout.png" so that the check by extension
    // also covers standard output; raw has no extension to check.
    if (toStdout && o.format != "raw") ImageFormatHoldsAlpha("stdout." + o.format);
    // Stays true for standard output, so the image goes there with its alpha as rendered; only a
    // file format without alpha gets the black background below.
    bool holdsAlpha = true;
    OutputOptions write = args.write;
    write.pngCompression = o.pngCompression;
    write.exrEncoded = o.exrEncoded;
    if (!toStdout) {
        // Comes before the input is opened, so an output that is refused costs no decoding.
        CheckOutput(o.output, write, {o.input});
        holdsAlpha = ImageFormatHoldsAlpha(o.output);
    }

    std::unique_ptr<FrameSource> source = OpenSource(o.input);
    if (!source->still()) throw ToolError(o.input, "render takes one image; use the transition command for clips");
    // A depth of 0 means none was asked for, and the source's own depth is used.
    const int bits = o.depth != 0 ? o.depth : source->bits();
    const Image& read = *source->At(0, bits);
    Image scaled;
    if (o.proxy) {
        // Points are pixels of the input as given, the full-size layer.
        standin::RenderSettings full = settings;
        // Only this copy is reset; the renderer still gets the real factors along with the
        // shrunken image. At factor 2, 50% of a 1920 pixel wide input has to mean pixel 960, where
        // the scaled width would give 480.
        full.downsampleX = full.downsampleY = {1, 1};
        ResolvePercent(values, full, read.width, read.height);
        scaled = Downscale(read, DownsampleFactor(settings.downsampleX), DownsampleFactor(settings.downsampleY));
    } else {
        ResolvePercent(values, settings, read.width, read.height);
    }
    const Image& input = o.proxy ? scaled : read;
    const unsigned threads = o.host.threads;
    // Checks the size that is really rendered, which for a proxy is the scaled one.
    CheckExtent(settings, input.width, input.height);
    // The input is read (that read was checked by itself, and its decode
    // buffer is counted here too, as the peak may have been then); the rest
    // of the render is counted before any of it is allocated.
    CheckRenderMemory(o.input, FrameRenderMemory(input.width, input.height, bits, 4 * sizeof(float), settings,
                                                 toStdout ? std::string("stdout.png") : o.output, threads));

    // The effect is built on the host, so the host is declared first and destroyed last.
    standin::Host host(threads);
    standin::Effect effect(host, module);
    // Needed for more than the warning: it leaves the given values set on the effect, and neither
    // the renderer nor Render is passed them. Without this call the image would be rendered with
    // the defaults.
    WarnIdle(effect, descs, values);
    FrameRenderer renderer(effect, settings);
    Image output = renderer.Render(input);
    if (toStdout) {
        WriteImageToStdout(output, o.format, source->floatBits());
    } else {
        // The effect's output is flattened in place, after rendering, so the effect itself still
        // sees the input's own alpha.
        if (!holdsAlpha) CompositeOverBlack(output);
        write.floatBits = source->floatBits();
        WriteImage(o.output, output, write);
    }
    if (!args.quiet) {
        PrintNote("wrote " + (toStdout ? std::string("stdout") : o.output) + " (" + std::to_string(output.width) + "x" +
                  std::to_string(output.height) + ", " + DepthText(bits) + SizeNote(!holdsAlpha) + ")");
    }
    return 0;
}

// Fills a TransitionPlan step by step from the options and the opened sources, opens a sink for
// the output and lets RunTransition feed it. The steps on the plan depend on each other: sources
// before timing, timing before the keyframe warnings and the single frame, and all of them before
// the memory check.
int RunTransitionCommand(const standin::Module& module, const std::vector<ParamDesc>& descs,
                         const EffectArgs& effectArgs, const JobArgs& args) {
    const JobOptions& o = args.options;
    const standin::RenderSettings& settings = o.settings;
    const unsigned threads = o.host.threads;
    SourceOptions aOptions, bOptions;
    aOptions.threads = bOptions.threads = threads;
    aOptions.startNumber = o.aStartNumber;
    bOptions.startNumber = o.bStartNumber;
    SinkOptions sinkOptions;
    // A negative number means the option was not given, and the sink keeps its own first frame
    // number.
    if (o.startNumber >= 0) sinkOptions.firstFrame = o.startNumber;

    // The timeline drives this parameter, so it is passed as skip below and never becomes a track
    // of its own.
    const ParamDesc* completion = FindDesc(descs, kAnimatedParam);
    if (completion == nullptr) throw ToolError("module", "registers no \"Completion\" parameter to animate");
    TransitionPlan plan;
    plan.tracks = ParseEffectArgs(descs, effectArgs, true, completion);

    const SinkKind kind = SinkKindFor(o.output);
    // Frame 0 is a valid request, so only a negative number means that the whole transition is
    // wanted. The two checks below tie this to the output: one image needs --frame, and --frame
    // needs one image.
    const bool oneFrame = o.frame >= 0;
    if (oneFrame && kind != SinkKind::Image) {
        throw ToolError(o.output, "--frame writes one image (frame.png, .tif, .exr, ...), not a video or a sequence",
                        ErrorKind::Usage, "output");
    }
    if (!oneFrame && kind == SinkKind::Image) {
        throw ToolError(o.output, "a transition needs a video (.mp4 .mov .mkv .webm) or a sequence pattern like frame_%04d.png "
                                  "(or --frame N for one frame)",
                        ErrorKind::Usage, "output");
    }
    // Encoder options would have no effect on images, so they are refused instead of dropped; with
    // several given, the error names the first in this list.
    if (kind != SinkKind::Video) {
        for (const auto& [option, given] : {std::pair{"codec", !o.encoding.codec.empty()},
                                            std::pair{"crf", !o.encoding.crf.empty()},
                                            std::pair{"bitrate", !o.encoding.bitrate.empty()},
                                            std::pair{"pix-fmt", !o.encoding.pixFmt.empty()},
                                            std::pair{"encoder-args", !o.encoding.extraArgs.empty()}}) {
            if (given) throw UsageError(option, "applies to video outputs only, not to " + o.output);
        }
    }
    if (!o.encoding.crf.empty() && !o.encoding.bitrate.empty()) {
        throw UsageError("crf", "give --crf or --bitrate, not both");
    }
    if (kind != SinkKind::Sequence && o.startNumber >= 0) {
        throw UsageError("start-number", "numbers the frames of an output sequence; " + o.output + " is not one");
    }
    OutputOptions write = args.write;
    write.pngCompression = o.pngCompression;
    write.exrEncoded = o.exrEncoded;
    // The encoding is passed along with the name, as a video's extension alone does not settle
    // whether it carries alpha.
    const bool holdsAlpha = SinkHoldsAlpha(o.output, o.encoding);
    CheckOutput(o.output, write, {o.a, o.b});
    // Asked only for video output and before any input is opened, so a missing tool is reported
    // before any work is done.
    if (kind == SinkKind::Video && !HaveFfmpeg()) {
        throw ToolError(o.output, "writing video needs ffmpeg and ffprobe, which are not on PATH");
    }

    if (o.b == "-" && o.a == "-") throw UsageError("b", "standard input can feed only one of A and B");
    SourcePair sources = OpenSources(o.a, aOptions, o.b, bOptions, o.fit);
    std::unique_ptr<FrameSource> a = std::move(sources.a);
    std::unique_ptr<FrameSource> b = std::move(sources.b);
    // The plan borrows these pointers while a and b keep ownership, so both must live until the
    // transition has run. b may be null, when A is the only input.
    plan.a = a.get();
    plan.b = b.get();
    // Needs plan.a and plan.b to be set, and must come before LateKeyframes, which judges the
    // keyframes against the finished timing.
    PlanTiming(o.timing, plan);
    for (const auto& [option, reason] : LateKeyframes(plan)) Warn(DashedName(option), reason);
    plan.easing = o.easing;
    plan.completion = completion;
    // Without --depth, A alone decides the working depth; B's depth is not consulted.
    plan.bits = o.depth != 0 ? o.depth : a->bits();
    plan.overBlack = !holdsAlpha;
    // Unlike the render command, nothing is scaled here: the plan carries the factors, and a and b
    // keep reporting full-size dimensions, which the points below rely on.
    if (o.proxy) {
        plan.proxyX = DownsampleFactor(settings.downsampleX);
        plan.proxyY = DownsampleFactor(settings.downsampleY);
        // Points are pixels of A as given, the full-size layer.
        standin::RenderSettings full = settings;
        full.downsampleX = full.downsampleY = {1, 1};
        ResolvePercent(plan.tracks, full, a->width(), a->height());
    } else {
        ResolvePercent(plan.tracks, settings, a->width(), a->height());
    }
    // Follows the timing, since o.frame counts along the whole timeline, and precedes the two
    // checks, so that they measure the plan that will really run.
    if (oneFrame) PlanSingleFrame(plan, o.frame);
    CheckExtent(settings, plan.OutputWidth(), plan.OutputHeight());
    CheckRenderMemory(o.a, TransitionMemory(plan, settings, o.output, threads));

    sinkOptions.rate = plan.rate;
    sinkOptions.output = write;
    sinkOptions.output.threads = threads;
    sinkOptions.output.floatBits = a->floatBits();
    sinkOptions.video = o.encoding;
    sinkOptions.video.threads = threads;
    const AudioMix audio = PlanAudio(plan);
    // A single frame drops the sound silently, while a sequence warns that it is lost. Only a
    // video gets the mix.
    if (!o.noAudio && !audio.parts.empty() && !oneFrame) {
        if (kind == SinkKind::Video) {
            sinkOptions.video.audio = audio;
        } else {
            Warn(o.output, "an image sequence holds no sound: the audio of the input is left out (--no-audio says so)");
        }
    }

    standin::Host host(threads);
    standin::Effect effect(host, module);
    WarnIdle(effect, descs, plan.tracks);
    FrameRenderer renderer(effect, settings);
    sinkOptions.width = plan.OutputWidth();
    sinkOptions.height = plan.OutputHeight();
    sinkOptions.bits = plan.bits;
    // Opened after all the checks on options, sizes and memory, so a command refused by them never
    // starts an output.
    std::unique_ptr<FrameSink> sink = OpenSink(o.output, sinkOptions);
    // TotalFrames still counts the whole timeline after PlanSingleFrame, as the closing "frame N
    // of M" note needs, so the progress total is set to 1 by hand.
    const int64_t total = oneFrame ? 1 : plan.TotalFrames();
    Progress progress("raycurtain:", total, Progress::ModeFor(args.quiet, Console()), Console());
    try {
        RunTransition(renderer, effect, plan, *sink, progress);
        progress.Finishing();
        // Reached only when RunTransition has returned normally; after an exception the sink is
        // destroyed without being finished. It stands inside the try so that a failure here ends
        // the progress display too.
        sink->Finish();
    } catch (...) {
        progress.Finish();
        throw;
    }
    progress.Finish();
    if (!args.quiet) {
        for (const std::string& done : sources.fitted) PrintNote(done);
        // The sink may report a written size that differs from the plan's; zero or less means it
        // reports none, and the planned size is shown.
        const int32_t w = sink->writtenWidth() > 0 ? sink->writtenWidth() : plan.OutputWidth();
        const int32_t h = sink->writtenHeight() > 0 ? sink->writtenHeight() : plan.OutputHeight();
        // In both notes below, "over black" appears only without a B, because with one the
        // effect's output is laid over B instead.
        if (oneFrame) {
            std::fprintf(Console(), "raycurtain: wrote %s (frame %lld of %lld, %dx%d, %s%s)\n", o.output.c_str(),
                         static_cast<long long>(o.frame), static_cast<long long>(plan.TotalFrames()), w, h,
                         DepthText(plan.bits), SizeNote(plan.overBlack && !b));
            return 0;
        }
        std::string layout;
        // Shown only when plain frames of A or B surround the transition, for example ": 24 of A,
        // 48 of transition, 24 of B".
        if (plan.headFrames > 0 || plan.tailFrames > 0) {
            layout = ": " + std::to_string(plan.headFrames) + " of A, " + std::to_string(plan.frames) +
                     " of transition, " + std::to_string(plan.tailFrames) + " of B";
        }
        // Reads the sink's options, not the planned mix, so sound left out by --no-audio or by a
        // sequence is not claimed in the note. Two parts mean that A and B both contribute.
        const char* sound = sinkOptions.video.audio.parts.size() == 2 ? ", audio crossfaded"
                            : sinkOptions.video.audio.parts.size() == 1 ? ", audio"
                                                                        : "";
        PrintNote("wrote " + o.output + " (" + std::to_string(total) + " frames" + layout + ", " + std::to_string(w) + "x" +
                  std::to_string(h) + ", " + FormatFrameRate(plan.rate) + " fps, " + DepthText(plan.bits) +
                  SizeNote(plan.overBlack && !b) + sound + ")");
    }
    return 0;
}

}  // namespace raycurtain

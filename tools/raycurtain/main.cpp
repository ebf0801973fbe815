// raycurtain: the ZT Raycurtain effect on the command line.
//   raycurtain info | render | transition | batch | demo | preview   (each takes --help)
// Exit codes: 0 success, 1 a file, the module or a render failed, 2 the
// command line was wrong (unknown option, bad or out-of-range value).
#include "batch/batch.h"
#include "media/atomic_output.h"
#include "commands.h"
#include "common/console.h"
#include "edit/effect_options.h"
#include "edit/transition.h"
#include "common/error.h"
#include "common/memory_limit.h"
#include "preview/preview.h"

#include <CLI/CLI.hpp>
#include <standin/host.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>

namespace {

using namespace raycurtain;

// --module must be known before the command line is built: the effect
// options come from the module's registration.
std::string PreScanModule(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--module" && i + 1 < argc) return argv[i + 1];
        if (arg.rfind("--module=", 0) == 0) return arg.substr(9);
    }
    return {};
}

struct LoadedModule {
    std::string path;
    std::optional<standin::Module> module;
    std::vector<ParamDesc> descs;
    std::string error;
};

LoadedModule LoadModule(const std::string& path) {
    LoadedModule loaded;
    loaded.path = path;
    try {
        loaded.module.emplace(standin::Module::Load(path));
        standin::Host host(1);
        standin::Effect effect(host, *loaded.module);
        loaded.descs = DescsFromEffect(effect);
    } catch (const std::exception& e) {
        loaded.module.reset();
        loaded.error = e.what();
    }
    return loaded;
}

void AddCommon(CLI::App* app, std::string& module, bool* quiet) {
    app->add_option("--module", module,
                    "effect module to load (default: $ZT_RAYCURTAIN_MODULE, else the installed or built one)");
    if (quiet != nullptr) app->add_flag("-q,--quiet", *quiet, "no progress and no summary on stderr");
}

// Numbers arrive as text and are checked by the tool itself, so that every
// message is in its own words.
struct NumberTexts {
    std::string threads, maxMemory, pngCompression;
};

void AddHostOptions(CLI::App* app, HostOptions& h, NumberTexts& numbers) {
    app->add_option("--depth", h.depth, "working depth, 8 or 16 (default: the input's)")->group("Host settings");
    app->add_option("--quality", h.quality, "high or draft (default high)")->group("Host settings");
    app->add_option("--downsample", h.downsample,
                    "X[,Y]: the host renders at 1/X by 1/Y resolution (1 to " + std::to_string(kMaxDownsample) +
                        "); the input is then the downsampled layer")
        ->group("Host settings");
    app->add_option("--pixel-aspect", h.pixelAspect,
                    "N/D: the layer's pixel aspect ratio, 1/" + std::to_string(kMaxPixelAspect) + " to " +
                        std::to_string(kMaxPixelAspect) + " (default 1/1)")
        ->group("Host settings");
    app->add_option("--threads", numbers.threads,
                    "render threads, 0 = all cores (default 0), at most " + std::to_string(kMaxThreads) +
                        "; above 0 also passed to every ffmpeg child as -threads. "
                    "Not a hard CPU cap: the reader and writer stages and ffmpeg's own helper threads come on top")->type_name("N")
        ->group("Host settings");
    app->add_option("--extent", h.extent, "L,T,R,B: the output rectangle to compute, inside the frame (default: the whole frame)")
        ->group("Host settings");
    app->add_option("--max-memory", numbers.maxMemory,
                    "MiB: the most a render may hold beyond the program itself (frames in flight, buffers, the "
                    "host's tables); a render that would need more is refused before it starts (default " +
                        std::to_string(kDefaultMaxMemoryMiB) + ")")->type_name("MIB")
        ->group("Host settings");
}

void ApplyNumbers(const NumberTexts& numbers, HostOptions& h, OutputOptions& o) {
    if (!numbers.pngCompression.empty()) {
        o.pngCompression = static_cast<int>(ParseWholeOption("--png-compression", numbers.pngCompression, 0, 9));
    }
    if (!numbers.threads.empty()) {
        h.threads = static_cast<unsigned>(ParseWholeOption("--threads", numbers.threads, 0, kMaxThreads));
    }
    if (!numbers.maxMemory.empty()) {
        SetMemoryLimitMiB(static_cast<uint64_t>(
            ParseWholeOption("--max-memory", numbers.maxMemory, 1, static_cast<int64_t>(kMaxMemoryMiBLimit))));
    }
}

// CLI11's own messages, put in the tool's words: "<thing>: <reason>".
std::string OwnWords(const CLI::ParseError& e, const std::string& commands) {
    const std::string what = e.what();
    const size_t colon = what.find(':');
    const std::string option = what.rfind('-', 0) == 0 && colon != std::string::npos ? what.substr(0, colon) : "";
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        if (what.find("subcommand") != std::string::npos) return "command line: no command given (" + commands + ")";
        const size_t is = what.find(" is required");
        return (is != std::string::npos ? what.substr(0, is) : std::string("command line")) +
               ": this option is required";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && !option.empty()) {
        if (what.find("missing") != std::string::npos) return option + ": needs a value";
        return option + ": given more than once (give it once)";
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        const size_t at = what.find(": ");
        return "command line: unexpected " + (at != std::string::npos ? what.substr(at + 2) : what) +
               " (see raycurtain help)";
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr) {
        const size_t at = what.find(" excludes ");
        if (at != std::string::npos) return what.substr(0, at) + ": cannot be given with " + what.substr(at + 10);
    }
    if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
        return (option.empty() ? std::string("command line") : option) + ": takes no value";
    }
    return "command line: " + what;
}

void AddOutputOptions(CLI::App* app, NumberTexts& numbers) {
    app->add_option("--png-compression", numbers.pngCompression,
                    "PNG zlib level, 0 (fastest) to 9 (smallest), no row filter (default " +
                        std::to_string(kDefaultPngCompression) + ", as ffmpeg's)")->type_name("0..9")
        ->group("Output");
    // -y and -n belong to the whole tool; the command's own help says so.
    if (CLI::Option* output = app->get_option_no_throw("--output")) {
        output->description(output->get_description() + "; an existing file is replaced only with -y");
    }
}

struct EffectOptionSet {
    EffectArgs args;
    std::vector<CLI::Option*> options;
};

void AddEffectOptions(CLI::App* app, const std::vector<ParamDesc>& descs, EffectOptionSet& set, bool keyframes,
                      const std::string& skip) {
    set.args.text.assign(descs.size(), std::string());
    set.args.given.assign(descs.size(), 0);
    set.options.assign(descs.size(), nullptr);
    for (size_t i = 0; i < descs.size(); ++i) {
        const ParamDesc& desc = descs[i];
        if (desc.name == skip) continue;
        const std::string name = "--" + desc.option;
        const std::string description = DescribeParam(desc, keyframes);
        if (desc.kind == ParamDesc::Kind::Checkbox) {
            set.options[i] = app->add_flag(name, set.args.given[i], description)->group("Effect parameters");
        } else {
            set.options[i] = app->add_option(name, set.args.text[i], description)->group("Effect parameters");
        }
    }
}

void CountGiven(EffectOptionSet& set) {
    for (size_t i = 0; i < set.options.size(); ++i) {
        if (set.options[i] != nullptr) set.args.given[i] = static_cast<int>(set.options[i]->count());
    }
}

const standin::Module& NeedModule(const LoadedModule& loaded) {
    if (!loaded.module) throw ToolError(loaded.path, "cannot load the effect module (" + loaded.error + ")");
    return *loaded.module;
}

int Run(int argc, char** argv) {
    std::string moduleOption = PreScanModule(argc, argv);
    const LoadedModule loaded = LoadModule(ResolveModulePath(moduleOption));

    CLI::App app{"raycurtain: renders the ZT Raycurtain transition (a wipe whose edge throws light rays)", "raycurtain"};
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", "raycurtain 1.6.0");
    app.footer("Run 'raycurtain demo' first: it needs no input files.\n"
               "Exit codes: 0 success, 1 file or render failure, 2 bad command line.");
    app.get_formatter()->column_width(34);
    AddCommon(&app, moduleOption, nullptr);
    // Global, as ffmpeg's; accepted after the command too.
    app.fallthrough();
    bool overwrite = false, noOverwrite = false;
    app.add_flag("-y,--overwrite", overwrite, "replace existing output files (default: refuse)");
    app.add_flag("-n,--no-overwrite", noOverwrite, "never replace an existing output file, not even the demo's")
        ->excludes(app.get_option("--overwrite"));
    const std::string moduleNote =
        loaded.module ? std::string() : "\nEffect options are missing: the module " + loaded.path +
                                            " did not load (" + loaded.error + ").";

    CLI::App* info = app.add_subcommand("info", "show the module's properties, About text and parameters");
    AddCommon(info, moduleOption, nullptr);

    RenderArgs renderArgs;
    EffectOptionSet renderEffect;
    CLI::App* render = app.add_subcommand("render", "render one frame of the effect from an image");
    render->add_option("-i,--input", renderArgs.input, "input image (PNG, TIFF, EXR, JPEG, ...); - reads stdin")
        ->required();
    render->add_option("-o,--output", renderArgs.output,
                       "output image; formats without alpha (JPEG) get the frame over black; - writes stdout (see --format)")
        ->required();
    render->add_option("--format", renderArgs.format,
                       "with -o -: the type written to stdout, png (default), raw (RGBA, 8-bit or 16-bit "
                       "little-endian, as ffmpeg's rawvideo rgba/rgba64le), tif, exr, ...")->type_name("TYPE");
    AddCommon(render, moduleOption, &renderArgs.quiet);
    NumberTexts renderNumbers, transitionNumbers;
    AddHostOptions(render, renderArgs.host, renderNumbers);
    AddOutputOptions(render, renderNumbers);
    AddEffectOptions(render, loaded.descs, renderEffect, false, "");
    render->footer("Example: raycurtain render -i in.png -o out.png --completion 40 --shape square --direction 30" +
                   moduleNote);

    TransitionArgs transitionArgs;
    EffectOptionSet transitionEffect;
    CLI::App* transition = app.add_subcommand(
        "transition", "render a whole transition from A (to B): \"Completion\" runs from 0 to 100 over the frames");
    TransitionArgs& t = transitionArgs;
    transition->add_option("-a", t.a, "A: an image (repeated; - reads stdin), a video, or a sequence like a_%04d.png")
        ->required();
    transition->add_option("-b", t.b, "B, shown where A is wiped away; same size as A. Without B the alpha is kept");
    transition->add_option("-o,--output", t.output,
                           "a video (.mp4 .mov .mkv .webm) or a sequence like out_%04d.png; "
                           ".mp4 and JPEG hold no alpha: frames go over black")
        ->required();
    transition->add_option("--frames", t.frames,
                           "length of the transition in frames, at least 2 (default: overlay, the shorter clip "
                           "from its in-point, or one second without clips; overlap, one second)")->type_name("N");
    transition->add_option("--seconds", t.seconds, "length in seconds, instead of --frames")->type_name("S");
    transition->add_option("--fps", t.fps,
                           "output frame rate, kept exact: 25, 30000/1001 (29.97 is 2997/100) (default: A's rate, else B's, else 24). "
                           "Clips are taken by time: each output frame shows the frame of A and B at its time")->type_name("RATE");
    transition->add_option("--edit", t.edit,
                           "overlay (default): the output is the transition alone; overlap: A until the "
                           "transition, the transition over A's end and B's start, then the rest of B")->type_name("MODE")
        ->group("Edit");
    transition->add_option("--a-start", t.aStart, "A's in-point: seconds (2.5 or 2.5s) or frames of A (60f); default 0")->type_name("TIME")
        ->group("Edit");
    transition->add_option("--b-start", t.bStart, "B's in-point, the same way")->type_name("TIME")->group("Edit");
    transition->add_option("--a-start-number", t.aStartNumber,
                           "A is a sequence: its first frame's number (default: the lowest present)")->type_name("N")
        ->group("Edit");
    transition->add_option("--b-start-number", t.bStartNumber, "the same for B")->type_name("N")->group("Edit");
    transition->add_option("--start-number", t.startNumber, "an output sequence's first frame number (default 0)")->type_name("N")
        ->group("Edit");
    transition->add_flag("--no-audio", t.noAudio,
                         "write no sound. By default the clips' audio is kept: crossfaded over the transition "
                         "(ffmpeg's acrossfade) when A and B both have it, else the one present")
        ->group("Edit");
    transition->add_option("--easing", t.easing, "linear, ease-in, ease-out or ease-in-out (default linear)");
    std::string codecDefaults;
    for (const ContainerDefaults& c : VideoContainers()) {
        if (std::string(c.ext) == "m4v") continue;  // as .mp4
        codecDefaults += std::string(codecDefaults.empty() ? "" : "; ") + "." + c.ext + " " + c.codec + " " +
                         c.pixFmt + (std::string(c.pixFmt16) != c.pixFmt ? std::string(" (16-bit ") + c.pixFmt16 + ")" : "") +
                         (*c.crf != '\0' ? std::string(" crf ") + c.crf : std::string(" lossless or fixed quality")) +
                         ", audio " + c.audioCodec;
    }
    transition->add_option("--codec", t.encoding.codec, "video encoder, as ffmpeg names it (defaults: " + codecDefaults + ")")->type_name("NAME")
        ->group("Encoding");
    transition->add_option("--crf", t.encoding.crf, "constant quality of the encoder (ffmpeg's -crf)")->type_name("Q")->group("Encoding");
    transition->add_option("--bitrate", t.encoding.bitrate, "target bit rate instead of --crf, such as 8M (ffmpeg's -b:v)")->type_name("RATE")
        ->group("Encoding");
    transition->add_option("--pix-fmt", t.encoding.pixFmt,
                           "pixel format of the file (ffmpeg's -pix_fmt). Odd sizes in H.264: 4:4:4 by default, "
                           "every pixel kept; a 4:2:0 format given here pads to even with black")->type_name("FORMAT")
        ->group("Encoding");
    transition->add_option("--encoder-args", t.encoderArgs,
                           "more ffmpeg output arguments, split at spaces, each passed as its own argument "
                           "(no shell): \"-tune film -g 12\"; may be repeated")->type_name("ARGS")
        ->group("Encoding");
    AddCommon(transition, moduleOption, &t.quiet);
    AddHostOptions(transition, t.host, transitionNumbers);
    AddOutputOptions(transition, transitionNumbers);
    AddEffectOptions(transition, loaded.descs, transitionEffect, true, kAnimatedParam);
    transition->footer(
        "Transition frame i of N gets \"Completion\" 100*e(i/(N-1)) with e the easing. Other parameters take one\n"
        "value or keyframes value@frame (frames of the transition from 0), interpolated linearly and held\n"
        "outside: --direction 0@0,90@47. A clip shorter than the transition holds its last frame (with a warning).\n"
        "Examples: raycurtain transition -a a.png -b b.png -o out.mp4 --seconds 2 --shape round\n"
        "          raycurtain transition -a a.mp4 -b b.mp4 -o edit.mp4 --edit overlap --seconds 1 --b-start 2" +
        moduleNote);

    std::string demoThreads;
    BatchArgs batchArgs;
    CLI::App* batch = app.add_subcommand(
        "batch", "render every transition of a JSON or CSV manifest, or one task's share of them");
    batch->add_option("JOBS", batchArgs.jobs, "the manifest: a JSON array of entries or a CSV file with a header row")
        ->required();
    batch->add_flag("--check", batchArgs.check, "check every entry and open every input; render nothing");
    batch->add_option("--task-index", batchArgs.taskIndex,
                      "this task's number, from 0 (default: from SLURM_ARRAY_TASK_ID, else 0)")
        ->group("Sharing the work");
    batch->add_option("--task-count", batchArgs.taskCount,
                      "how many tasks share the work (default: the Slurm array's size, else 1)")
        ->group("Sharing the work");
    batch->add_option("--split-frames", batchArgs.splitFrames,
                      "K: render entries longer than K frames as segments of K frames, joined afterwards")
        ->group("Sharing the work");
    batch->add_option("--frame-range", batchArgs.frameRange,
                      "START-END: render only these frames (from 0) of one entry, as a segment")
        ->group("Sharing the work");
    batch->add_option("--entry", batchArgs.entry, "N: only the N-th entry (from 1)")->group("Sharing the work");
    batch->add_flag("--join", batchArgs.join,
                    "join the segments of split entries into their outputs (the step after all tasks)")
        ->group("Sharing the work");
    batch->add_flag("--force", batchArgs.force, "render again what the sidecars record as finished");
    batch->add_option("--threads", batchArgs.threads,
                      "render threads, 0 = all cores (default: SLURM_CPUS_PER_TASK, else all cores)");
    AddCommon(batch, moduleOption, &batchArgs.quiet);
    batch->footer(
        "Entry keys: a, b, output, frames or seconds, fps, easing, depth, quality, downsample, pixel-aspect,\n"
        "extent, and every effect option of the transition command without its dashes (shape, direction, ...),\n"
        "with the same values and keyframes. Relative paths are relative to the manifest's folder.\n"
        "A finished output gets a sidecar <output>.raycurtain.json; a rerun skips what it records.\n"
        "Exit codes: 0 every item succeeded or was finished before, 1 an item failed or the manifest is\n"
        "invalid, 2 bad command line.\n"
        "Example: raycurtain batch jobs.csv --task-index 0 --task-count 4 --split-frames 48" + moduleNote);

    DemoArgs demoArgs;
    CLI::App* demo = app.add_subcommand("demo", "render a demo from generated pictures: a video and a contact sheet");
    demo->add_option("--output-dir", demoArgs.outputDir, "folder for demo.mp4 and contact_sheet.png (default ./raycurtain-demo)");
    demo->add_option("--threads", demoThreads, "render threads, 0 = all cores (default 0)");

    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "show this help, or a command's: raycurtain help transition");
    help->add_option("command", helpTopic, "info, render, transition, demo or preview");
    const std::string commands = "choose info, render, transition, demo, preview or help";
    AddCommon(demo, moduleOption, &demoArgs.quiet);

    PreviewArgs previewArgs;
    CLI::App* preview = app.add_subcommand(
        "preview", "show the effect live in the browser on your pictures, with the controls the module registers");
    preview->add_option("-a", previewArgs.a, "the picture the effect is applied to")->type_name("FILE")->required();
    preview->add_option("-b", previewArgs.b, "B, shown where A is wiped away; same size as A. Without B: a checkerboard")
        ->type_name("FILE");
    std::string previewPort, previewThreads;
    preview->add_option("--port", previewPort, "TCP port (default " + std::to_string(PreviewArgs{}.port) + "; 0 = any free port)")->type_name("N");
    preview->add_option("--bind", previewArgs.bind,
                        "address to listen on (default 127.0.0.1, this machine only; 0.0.0.0 = every network)")
        ->type_name("ADDR");
    preview->add_option("--threads", previewThreads, "render threads, 0 = all cores (default 0)")->type_name("N");
    AddCommon(preview, moduleOption, nullptr);
    preview->footer("Open the printed address in a browser; Ctrl-C stops the server.\n"
                    "Example: raycurtain preview -a a.png -b b.png" + moduleNote);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(Console(), "raycurtain: error: %s\n", OwnWords(e, commands).c_str());
        return 2;
    }
    if (app.get_subcommands().empty()) {
        std::fprintf(Console(), "raycurtain: error: command line: no command given (%s)\n", commands.c_str());
        return 2;
    }
    if (help->parsed()) {
        if (helpTopic.empty()) {
            // App::help() would show the help command's own page once it is selected.
            std::cout << app.get_formatter()->make_help(&app, "raycurtain", CLI::AppFormatMode::Normal);
            return 0;
        }
        for (CLI::App* sub : {info, render, transition, demo}) {
            if (sub->get_name() == helpTopic) {
                std::cout << app.get_formatter()->make_help(sub, "raycurtain " + helpTopic, CLI::AppFormatMode::Normal);
                return 0;
            }
        }
        throw ToolError("help", "no command '" + helpTopic + "' (" + commands + ")");
    }
    ApplyNumbers(renderNumbers, renderArgs.host, renderArgs.write);
    ApplyNumbers(transitionNumbers, transitionArgs.host, transitionArgs.write);
    if (!demoThreads.empty()) demoArgs.threads = static_cast<unsigned>(ParseWholeOption("--threads", demoThreads, 0, kMaxThreads));

    const Overwrite policy = overwrite ? Overwrite::Always : noOverwrite ? Overwrite::Never : Overwrite::Refuse;
    renderArgs.write.overwrite = transitionArgs.write.overwrite = batchArgs.write.overwrite = policy;
    if (noOverwrite) demoArgs.write.overwrite = Overwrite::Never;
    if (info->parsed()) return RunInfo(NeedModule(loaded), std::cout);
    if (render->parsed()) {
        CountGiven(renderEffect);
        return RunRender(NeedModule(loaded), loaded.descs, renderEffect.args, renderArgs);
    }
    if (transition->parsed()) {
        CountGiven(transitionEffect);
        return RunTransitionCommand(NeedModule(loaded), loaded.descs, transitionEffect.args, transitionArgs);
    }
    if (batch->parsed()) return RunBatch(NeedModule(loaded), loaded.descs, batchArgs);
    if (demo->parsed()) return RunDemo(NeedModule(loaded), demoArgs, std::cout);
    if (preview->parsed()) {
        if (!previewPort.empty()) previewArgs.port = static_cast<int>(ParseWholeOption("--port", previewPort, 0, 65535));
        if (!previewThreads.empty()) {
            previewArgs.threads = static_cast<unsigned>(ParseWholeOption("--threads", previewThreads, 0, kMaxThreads));
        }
        previewArgs.moduleOption = moduleOption;
        return RunPreview(NeedModule(loaded), previewArgs, std::cout);
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    raycurtain::RemoveTemporaryFilesOnInterrupt();
    try {
        return Run(argc, argv);
    } catch (const ToolError& e) {
        std::fprintf(Console(), "raycurtain: error: %s: %s\n", e.thing().c_str(), e.reason().c_str());
        // Values given on the command line are the user's to fix: usage error.
        return e.thing().rfind("--", 0) == 0 ? 2 : 1;
    } catch (const standin::ThreadStartError& e) {
        // The system's limit, not the command line's: exit 1, with the count that did start.
        std::fprintf(Console(), "raycurtain: error: threads: %s; try --threads %u or fewer\n", e.what(),
                     e.started());
    } catch (const standin::HostError& e) {
        std::fprintf(Console(), "raycurtain: error: host: %s\n", e.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(Console(), "raycurtain: error: memory: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(Console(), "raycurtain: error: internal: %s\n", e.what());
    }
    return 1;
}

#include "edit/job_options.h"

#include "common/error.h"
#include "common/frame_rate.h"
#include "common/memory_limit.h"
#include "common/text.h"

#include <charconv>
#include <cmath>

namespace raycurtain {

namespace {

// The longest transition given in seconds: a day.
constexpr int64_t kMaxSeconds = 86400;
// A sequence's frame numbers: up to twelve digits.
constexpr int64_t kMaxFrameNumber = 999999999999;

constexpr unsigned kUseJob = kUseRender | kUseTransition | kUseBatchEntry;  // the host settings
constexpr unsigned kUseEveryCommand = kUseRender | kUseTransition | kUseBatch | kUseDemo | kUsePreview;

const char* const kHost = "Host settings";
const char* const kEdit = "Edit";
const char* const kEncoding = "Encoding";
const char* const kOutputGroup = "Output";

std::string CodecDefaults() {
    std::string text;
    for (const ContainerDefaults& c : VideoContainers()) {
        if (std::string(c.ext) == "m4v") continue;  // as .mp4
        text += std::string(text.empty() ? "" : "; ") + "." + c.ext + " " + c.codec + " " + c.pixFmt +
                (std::string(c.pixFmt16) != c.pixFmt ? std::string(" (16-bit ") + c.pixFmt16 + ")" : "") +
                (*c.crf != '\0' ? std::string(" crf ") + c.crf : std::string(" lossless or fixed quality")) +
                ", audio " + c.audioCodec;
    }
    return text;
}

std::vector<const char*> Names(std::span<const char* const> names) { return {names.begin(), names.end()}; }

std::vector<OptionSpec> MakeTable() {
    std::vector<OptionSpec> t;
    const auto row = [&t](OptionSpec spec) { t.push_back(std::move(spec)); };
    // The render command's files.
    row({"input", "i", OptionType::Text, "", 0, 0, {}, {}, {}, "",
         "input image (PNG, TIFF, EXR, JPEG, ...); - reads stdin", "", kUseRender, true,
         [](JobOptions& o, const OptionValue& v) { o.input = v.text; }});
    row({"output", "o", OptionType::Text, "", 0, 0, {}, {}, {}, "",
         "output image; formats without alpha (JPEG) get the frame over black; - writes stdout (see --format); "
         "an existing file is replaced only with -y",
         "", kUseRender, true, [](JobOptions& o, const OptionValue& v) { o.output = v.text; }});
    row({"format", "", OptionType::Text, "TYPE", 0, 0, {}, {}, {}, "png",
         "with -o -: the type written to stdout, png, raw (RGBA, 8-bit or 16-bit little-endian, as ffmpeg's "
         "rawvideo rgba/rgba64le), tif, exr, ...",
         "", kUseRender, false, [](JobOptions& o, const OptionValue& v) { o.format = v.text; }});

    // A transition's clips, output and length.
    row({"a", "", OptionType::Text, "", 0, 0, {}, {}, {}, "",
         "A: an image (repeated; - reads stdin), a video, or a sequence like a_%04d.png", "",
         kUseTransition | kUseBatchEntry, true, [](JobOptions& o, const OptionValue& v) { o.a = v.text; }});
    row({"b", "", OptionType::Text, "", 0, 0, {}, {}, {}, "",
         "B, shown where A is wiped away; same size as A. Without B the alpha is kept", "",
         kUseTransition | kUseBatchEntry, false, [](JobOptions& o, const OptionValue& v) { o.b = v.text; }});
    row({"output", "o", OptionType::Text, "", 0, 0, {}, {}, {}, "",
         "a video (.mp4 .mov .mkv .webm) or a sequence like out_%04d.png; .mp4 and JPEG hold no alpha: frames go "
         "over black; an existing file is replaced only with -y",
         "", kUseTransition | kUseBatchEntry, true, [](JobOptions& o, const OptionValue& v) { o.output = v.text; }});
    row({"frames", "", OptionType::Whole, "N", kMinTransitionFrames, kMaxTransitionFrames, TooFewFrames(),
         TooManyFrames(), {},
         "overlay, the shorter clip from its in-point, or one second without clips; overlap, one second",
         "length of the transition in frames", "", kUseTransition | kUseBatchEntry | kUsePreview, false,
         [](JobOptions& o, const OptionValue& v) { o.timing.frames = v.number; }});
    row({"seconds", "", OptionType::Text, "S", 0, 0, {}, {}, {}, "", "length in seconds, instead of --frames", "",
         kUseTransition | kUseBatchEntry | kUsePreview, false, [](JobOptions& o, const OptionValue& v) {
             if (!ParseSeconds(v.text, o.timing.seconds) || o.timing.seconds.num == 0 ||
                 o.timing.seconds.value() > static_cast<double>(kMaxSeconds)) {
                 throw UsageError("seconds", "'" + v.text + "' is not a length above 0, up to " +
                                                 std::to_string(kMaxSeconds) + " seconds");
             }
         }});
    row({"fps", "", OptionType::Text, "RATE", 0, 0, {}, {}, {}, "A's rate, else B's, else 24",
         "output frame rate, kept exact: 25, 30000/1001 (29.97 is 2997/100). Clips are taken by time: each output "
         "frame shows the frame of A and B at its time",
         "", kUseTransition | kUseBatchEntry | kUsePreview, false, [](JobOptions& o, const OptionValue& v) {
             o.timing.rate = ParseFrameRate(v.text);
             if (!o.timing.rate.known()) {
                 throw UsageError("fps", "'" + v.text + "' is not a frame rate above 0, up to " +
                                             std::to_string(kMaxFrameRate) + " (25, 23.976, 30000/1001)");
             }
         }});

    // The edit.
    row({"edit", "", OptionType::Choice, "", 0, 0, {}, {}, Names(kEditModeNames), "overlay",
         "overlay: the output is the transition alone; overlap: A until the transition, the transition over A's "
         "end and B's start, then the rest of B",
         kEdit, kUseTransition | kUseBatchEntry | kUsePreview, false,
         [](JobOptions& o, const OptionValue& v) { o.timing.mode = static_cast<EditMode>(v.number); }});
    row({"a-start", "", OptionType::Text, "TIME", 0, 0, {}, {}, {}, "0",
         "A's in-point: seconds (2.5 or 2.5s) or frames of A (60f)", kEdit, kUseTransition | kUseBatchEntry | kUsePreview, false,
         [](JobOptions& o, const OptionValue& v) { o.timing.aStart = ParseInPoint("a-start", v.text); }});
    row({"b-start", "", OptionType::Text, "TIME", 0, 0, {}, {}, {}, "0", "B's in-point, the same way", kEdit,
         kUseTransition | kUseBatchEntry | kUsePreview, false,
         [](JobOptions& o, const OptionValue& v) { o.timing.bStart = ParseInPoint("b-start", v.text); }});
    row({"a-start-number", "", OptionType::Whole, "N", 0, kMaxFrameNumber, {}, {}, {}, "the lowest present",
         "A is a sequence: its first frame's number", kEdit, kUseTransition, false,
         [](JobOptions& o, const OptionValue& v) { o.aStartNumber = v.number; }});
    row({"b-start-number", "", OptionType::Whole, "N", 0, kMaxFrameNumber, {}, {}, {}, "", "the same for B", kEdit,
         kUseTransition, false, [](JobOptions& o, const OptionValue& v) { o.bStartNumber = v.number; }});
    row({"start-number", "", OptionType::Whole, "N", 0, kMaxFrameNumber, {}, {}, {}, "0",
         "an output sequence's first frame number", kEdit, kUseTransition, false,
         [](JobOptions& o, const OptionValue& v) { o.startNumber = v.number; }});
    row({"no-audio", "", OptionType::Flag, "", 0, 0, {}, {}, {}, "",
         "write no sound. By default the clips' audio is kept: crossfaded over the transition (ffmpeg's "
         "acrossfade) when A and B both have it, else the one present",
         kEdit, kUseTransition | kUseBatchEntry, false,
         [](JobOptions& o, const OptionValue& v) { o.noAudio = v.number != 0; }});
    row({"easing", "", OptionType::Choice, "", 0, 0, {}, {}, Names(kEasingNames), kEasingNames[0],
         "how \"Completion\" runs over the frames", "", kUseTransition | kUseBatchEntry | kUsePreview, false,
         [](JobOptions& o, const OptionValue& v) { o.easing = static_cast<Easing>(v.number); }});

    // The encoder of a video output.
    row({"codec", "", OptionType::Text, "NAME", 0, 0, {}, {}, {}, CodecDefaults(),
         "video encoder, as ffmpeg names it", kEncoding, kUseTransition, false,
         [](JobOptions& o, const OptionValue& v) { o.encoding.codec = v.text; }});
    row({"crf", "", OptionType::Text, "Q", 0, 0, {}, {}, {}, "", "constant quality of the encoder (ffmpeg's -crf)",
         kEncoding, kUseTransition, false, [](JobOptions& o, const OptionValue& v) { o.encoding.crf = v.text; }});
    row({"bitrate", "", OptionType::Text, "RATE", 0, 0, {}, {}, {}, "",
         "target bit rate instead of --crf, such as 8M (ffmpeg's -b:v)", kEncoding, kUseTransition, false,
         [](JobOptions& o, const OptionValue& v) { o.encoding.bitrate = v.text; }});
    row({"pix-fmt", "", OptionType::Text, "FORMAT", 0, 0, {}, {}, {}, "",
         "pixel format of the file (ffmpeg's -pix_fmt). Odd sizes in H.264: 4:4:4 by default, every pixel kept; a "
         "4:2:0 format given here pads to even with black",
         kEncoding, kUseTransition, false, [](JobOptions& o, const OptionValue& v) { o.encoding.pixFmt = v.text; }});
    row({"encoder-args", "", OptionType::List, "ARGS", 0, 0, {}, {}, {}, "",
         "more ffmpeg output arguments, split at spaces, each passed as its own argument (no shell): \"-tune film "
         "-g 12\"; may be repeated",
         kEncoding, kUseTransition, false, [](JobOptions& o, const OptionValue& v) {
             for (const std::string& word : SplitWords(v.text)) o.encoding.extraArgs.push_back(word);
         }});

    // How the host renders.
    row({"depth", "", OptionType::Text, "", 0, 0, {}, {}, {}, "the input's", "working depth, 8 or 16", kHost,
         kUseJob, false, [](JobOptions& o, const OptionValue& v) { o.host.depth = v.text; }});
    row({"quality", "", OptionType::Text, "", 0, 0, {}, {}, {}, "high", "high or draft", kHost, kUseJob, false,
         [](JobOptions& o, const OptionValue& v) { o.host.quality = v.text; }});
    row({"downsample", "", OptionType::Text, "", 0, 0, {}, {}, {}, "",
         "X[,Y]: the host renders at 1/X by 1/Y resolution (1 to " + std::to_string(kMaxDownsample) +
             "); the input is then the downsampled layer",
         kHost, kUseJob, false, [](JobOptions& o, const OptionValue& v) { o.host.downsample = v.text; }});
    row({"pixel-aspect", "", OptionType::Text, "", 0, 0, {}, {}, {}, "1/1",
         "N/D: the layer's pixel aspect ratio, 1/" + std::to_string(kMaxPixelAspect) + " to " +
             std::to_string(kMaxPixelAspect),
         kHost, kUseJob, false, [](JobOptions& o, const OptionValue& v) { o.host.pixelAspect = v.text; }});
    row({"threads", "", OptionType::Whole, "N", 0, kMaxThreads, {}, {}, {}, "0; batch: $SLURM_CPUS_PER_TASK if set",
         "render threads, 0 = all cores; above 0 also passed to every ffmpeg child as -threads. Not a hard CPU cap: "
         "the reader and writer stages and ffmpeg's own helper threads come on top",
         kHost, kUseEveryCommand, false, [](JobOptions& o, const OptionValue& v) {
             o.host.threads = static_cast<unsigned>(v.number);
             o.threadsGiven = true;
         }});
    row({"extent", "", OptionType::Text, "", 0, 0, {}, {}, {}, "the whole frame",
         "L,T,R,B: the output rectangle to compute, inside the frame", kHost, kUseJob, false,
         [](JobOptions& o, const OptionValue& v) { o.host.extent = v.text; }});
    row({"max-memory", "", OptionType::Whole, "MIB", 1, static_cast<int64_t>(kMaxMemoryMiBLimit), {}, {}, {},
         std::to_string(kDefaultMaxMemoryMiB),
         "MiB: the most a render may hold beyond the program itself (frames in flight, buffers, the host's "
         "tables); a render that would need more is refused before it starts, a frame of the preview that would "
         "gets 503",
         kHost, kUseRender | kUseTransition | kUsePreview, false,
         [](JobOptions& o, const OptionValue& v) { o.maxMemoryMiB = static_cast<uint64_t>(v.number); }});

    row({"proxy", "", OptionType::Flag, "", 0, 0, {}, {}, {}, "",
         "the input (a transition's A and B) is full size: box-average it down by --downsample first, as a host makes "
         "its proxy "
         "(the preview's half and quarter resolution); the output is that size",
         kHost, kUseRender | kUseTransition, false, [](JobOptions& o, const OptionValue& v) { o.proxy = v.number != 0; }});
    row({"frame", "", OptionType::Whole, "N", 0, kMaxTransitionFrames - 1, {}, {}, {}, "",
         "render output frame N alone (from 0, as the whole transition numbers them) into an image -o frame.png: "
         "the same pixels as that frame of the whole run",
         kEdit, kUseTransition, false, [](JobOptions& o, const OptionValue& v) { o.frame = v.number; }});

    // The preview's server (its other options stay with the command).
    row({"port", "", OptionType::Whole, "N", 0, 65535, {}, {}, {}, std::to_string(kDefaultPreviewPort),
         "TCP port; 0 = any free port", "", kUsePreview, false,
         [](JobOptions& o, const OptionValue& v) { o.port = v.number; }});

    // How files are written.
    row({"png-compression", "", OptionType::Whole, "0..9", 0, 9, {}, {}, {},
         std::to_string(kDefaultPngCompression) + ", as ffmpeg's",
         "PNG zlib level, from the fastest to the smallest file, no row filter", kOutputGroup, kUseRender | kUseTransition,
         false, [](JobOptions& o, const OptionValue& v) { o.pngCompression = static_cast<int>(v.number); }});
    return t;
}

int64_t WholeValue(const OptionSpec& spec, const std::string& text) {
    int64_t v = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    if (begin == end || ec != std::errc() || ptr != end) {
        throw UsageError(spec.name, "'" + text + "' is not a whole number");
    }
    if (v < spec.min && !spec.below.empty()) throw UsageError(spec.name, spec.below);
    if (v > spec.max && !spec.above.empty()) throw UsageError(spec.name, spec.above);
    if (v < spec.min || v > spec.max) {
        throw UsageError(spec.name, std::to_string(v) + " is outside " + std::to_string(spec.min) + " to " +
                                        std::to_string(spec.max));
    }
    return v;
}

// A flag on the command line arrives as "true"; in a manifest as the user wrote it.
int64_t FlagValue(const OptionSpec& spec, const std::string& text) {
    const std::string t = Lower(Trim(text));
    if (t == "true" || t == "on" || t == "yes" || t == "1") return 1;
    if (t == "false" || t == "off" || t == "no" || t == "0") return 0;
    throw UsageError(spec.name, "'" + text + "' is not true or false");
}

}  // namespace

std::string Named(const std::string& option, Naming naming) {
    return naming == Naming::Dashes ? DashedName(option) : option;
}

const std::vector<OptionSpec>& JobOptionTable() {
    static const std::vector<OptionSpec> table = MakeTable();
    return table;
}

std::vector<const OptionSpec*> OptionsFor(OptionUse use) {
    std::vector<const OptionSpec*> specs;
    for (const OptionSpec& spec : JobOptionTable()) {
        if ((spec.uses & use) != 0) specs.push_back(&spec);
    }
    return specs;
}

const OptionSpec* FindOption(const std::string& name, OptionUse use) {
    for (const OptionSpec* spec : OptionsFor(use)) {
        if (spec->name == name) return spec;
    }
    return nullptr;
}

std::string OptionValueName(const OptionSpec& spec) {
    if (spec.type == OptionType::Choice) {
        std::string names;
        for (const char* choice : spec.choices) names += (names.empty() ? "" : "|") + std::string(choice);
        return names;
    }
    return spec.valueName;
}

std::string OptionHelp(const OptionSpec& spec) {
    std::string help = spec.help;
    std::vector<std::string> notes;
    if (spec.type == OptionType::Whole) {
        notes.push_back(std::to_string(spec.min) + " to " + std::to_string(spec.max));
    }
    if (!spec.dflt.empty()) {
        notes.push_back("default" + std::string(spec.dflt.find(' ') == std::string::npos ? " " : ": ") + spec.dflt);
    }
    if (!notes.empty()) {
        help += " (";
        for (size_t i = 0; i < notes.size(); ++i) help += (i == 0 ? "" : ", ") + notes[i];
        help += ")";
    }
    return help;
}

void ApplyOption(const OptionSpec& spec, const std::string& text, JobOptions& options) {
    OptionValue value{text, 0};
    switch (spec.type) {
    case OptionType::Whole: value.number = WholeValue(spec, text); break;
    case OptionType::Flag: value.number = FlagValue(spec, text); break;
    case OptionType::Choice:
        value.number = static_cast<int64_t>(ChoiceIndex(spec.name, text, spec.choices));
        break;
    case OptionType::Text:
    case OptionType::List: break;
    }
    spec.set(options, value);
    options.given.emplace_back(spec.name, text);
}

void FinishJobOptions(JobOptions& options, Naming naming) {
    const TimingRequest& t = options.timing;
    if (t.frames > 0 && t.seconds.num > 0) {
        throw UsageError("frames", "give " + Named("frames", naming) + " or " + Named("seconds", naming) + ", not both");
    }
    if (options.proxy && options.host.downsample.empty()) {
        throw UsageError("proxy", "needs " + Named("downsample", naming) + ", the factors to scale by");
    }
    options.depth = ParseDepth(options.host.depth);
    options.settings = ParseRenderSettings(options.host);
}

std::vector<std::string> BatchEntryKeys() {
    std::vector<std::string> keys;
    for (const OptionSpec* spec : OptionsFor(kUseBatchEntry)) keys.emplace_back(spec->name);
    return keys;
}

}  // namespace raycurtain

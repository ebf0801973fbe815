/*
 * Keeps the options of all commands in one table and turns their texts into a JobOptions. A caller
 * gets rows through OptionsFor or FindOption, which filter by command, and passes a row with its
 * text to ApplyOption, which converts the text by type, runs the row's setter and records what was
 * given. FinishJobOptions comes last, since it checks options against each other and parses the
 * host settings that were stored as text. Help text and manifest keys are read from the same rows,
 * so a new row reaches them without further changes.
 */
#include "edit/job_options.h"

#include "common/error.h"
#include "common/frame_rate.h"
#include "common/memory_limit.h"
#include "common/text.h"
#include "media/fit.h"
#include "media/video_codecs.h"

#include <charconv>
#include <cmath>

namespace raycurtain {

namespace {

// The longest transition given in seconds: a day.
constexpr int64_t kMaxSeconds = 86400;
// A sequence's frame numbers: up to twelve digits.
constexpr int64_t kMaxFrameNumber = 999999999999;

// Holds the batch entry bit, so a row with this mask is also a key of a manifest entry. The mask
// below has the batch command's own bit instead, so its rows are not.
constexpr unsigned kUseJob = kUseRender | kUseTransition | kUseBatchEntry;  // the host settings
constexpr unsigned kUseEveryCommand = kUseRender | kUseTransition | kUseBatch | kUseDemo | kUsePreview;

const char* const kHost = "Host settings";
const char* const kEdit = "Edit";
const char* const kEncoding = "Encoding";
const char* const kOutputGroup = "Output";

// Builds the default text of the codec option by asking ChooseEncoding for each container with
// only a file name and a depth filled in, so the help follows the real choice. Entries are joined
// by "; ", and the 16-bit pixel format is named only where it differs from the 8-bit one.
std::string CodecDefaults() {
    std::string text;
    for (const VideoContainer& c : VideoContainersTable()) {
        if (c.ext == "m4v") continue;  // as .mp4
        const EncodingChoice e8 = ChooseEncoding("x." + std::string(c.ext), "", "", 8);
        const EncodingChoice e16 = ChooseEncoding("x." + std::string(c.ext), "", "", 16);
        text += std::string(text.empty() ? "" : "; ") + "." + std::string(c.ext) + " " + e8.codecName + " " + e8.pixFmt +
                (e16.pixFmt != e8.pixFmt ? " (16-bit " + e16.pixFmt + ")" : "") +
                (!e8.codec->crf.empty() ? " crf " + std::string(e8.codec->crf) : std::string(" lossless or fixed quality")) +
                ", audio " + std::string(c.audioCodec);
    }
    return text;
}

// In FitMode's order, as the choice's position is the mode.
std::vector<const char*> FitNames() {
    return {FitModeName(FitMode::None), FitModeName(FitMode::Fit), FitModeName(FitMode::Fill),
            FitModeName(FitMode::Stretch)};
}
// The order matters: the setter of exr-colorspace tests for position 1, "srgb".
constexpr const char* kExrSpaceNames[] = {"linear", "srgb"};

std::vector<const char*> Names(std::span<const char* const> names) { return {names.begin(), names.end()}; }

// Row order is the order in which OptionsFor, and so the manifest key list, returns options. Two
// rows may share a name only if their uses do not overlap: FindOption stops at the first match and
// would never reach the second. The setters capture nothing and write only to the JobOptions they
// are handed.
std::vector<OptionRow> MakeTable() {
    std::vector<OptionRow> t;
    const auto row = [&t](OptionRow r) { t.push_back(std::move(r)); };
    // The render command's files.
    row({.name = "input", .shortName = "i",
         .help = "input image (PNG, TIFF, EXR, JPEG, ...); - reads stdin",
         .uses = kUseRender, .required = true,
         .set = [](JobOptions& o, const OptionValue& v) { o.input = v.text; }});
    row({.name = "output", .shortName = "o",
         .help = "output image; formats without alpha (JPEG) get the frame over black; - writes stdout (see --format); "
                 "an existing file is replaced only with -y",
         .uses = kUseRender, .required = true,
         .set = [](JobOptions& o, const OptionValue& v) { o.output = v.text; }});
    row({.name = "format", .valueName = "TYPE",
         .dflt = "png",
         .help = "with -o -: the type written to stdout, png, raw (RGBA, 8-bit or 16-bit little-endian, as ffmpeg's "
                 "rawvideo rgba/rgba64le), tif, exr, ...",
         .uses = kUseRender,
         .set = [](JobOptions& o, const OptionValue& v) { o.format = v.text; }});

    // A transition's clips, output and length.
    row({.name = "a",
         .help = "A: an image (repeated; - reads stdin), a video, or a sequence like a_%04d.png",
         .uses = kUseTransition | kUseBatchEntry, .required = true,
         .set = [](JobOptions& o, const OptionValue& v) { o.a = v.text; }});
    row({.name = "b",
         .help = "B, shown where A is wiped away; brought to A's size as --fit says. Without B the alpha is kept",
         .uses = kUseTransition | kUseBatchEntry,
         .set = [](JobOptions& o, const OptionValue& v) { o.b = v.text; }});
    // The second row named "output". The render command has its own above, and the use bits decide
    // which one a lookup finds.
    row({.name = "output", .shortName = "o",
         .help = "a video (.mp4 .mov .mkv .webm) or a sequence like out_%04d.png; .mp4 and JPEG hold no alpha: frames go "
                 "over black; an existing file is replaced only with -y",
         .uses = kUseTransition | kUseBatchEntry, .required = true,
         .set = [](JobOptions& o, const OptionValue& v) { o.output = v.text; }});
    // The below and above texts replace the plain range message of WholeValue for a length that is
    // too short or too long.
    row({.name = "frames", .type = OptionType::Whole, .valueName = "N",
         .min = kMinTransitionFrames, .max = kMaxTransitionFrames, .below = TooFewFrames(), .above = TooManyFrames(),
         .dflt = "overlay, the shorter clip from its in-point, or one second without clips; overlap, one second",
         .help = "length of the transition in frames",
         .uses = kUseTransition | kUseBatchEntry | kUsePreview,
         .set = [](JobOptions& o, const OptionValue& v) { o.timing.frames = v.number; }});
    row({.name = "seconds", .valueName = "S",
         .help = "length in seconds, instead of --frames",
         .uses = kUseTransition | kUseBatchEntry | kUsePreview,
         .set = [](JobOptions& o, const OptionValue& v) {
             // A length of zero is refused, which lets FinishJobOptions read a numerator above 0
             // as "seconds was given". The limit itself is accepted: 86400 passes, 86401 does not.
             if (!ParseSeconds(v.text, o.timing.seconds) || o.timing.seconds.num == 0 ||
                 o.timing.seconds.value() > static_cast<double>(kMaxSeconds)) {
                 throw UsageError("seconds", "'" + v.text + "' is not a length above 0, up to " +
                                                 std::to_string(kMaxSeconds) + " seconds");
             }
         }});
    row({.name = "fps", .valueName = "RATE",
         .dflt = "A's rate, else B's, else 24",
         .help = "output frame rate, kept exact: 25, 30000/1001; the broadcast rates as typed (23.976, 29.97, 59.94) "
                 "are 24000/1001, 30000/1001, 60000/1001. Clips are taken by time: each output frame shows the frame "
                 "of A and B at its time",
         .uses = kUseTransition | kUseBatchEntry | kUsePreview,
         .set = [](JobOptions& o, const OptionValue& v) {
             // The rate is stored first and then tested, so a text that gives no known rate ends
             // in the error below and never in a silent default.
             o.timing.rate = ParseFrameRate(v.text);
             if (!o.timing.rate.known()) {
                 throw UsageError("fps", "'" + v.text + "' is not a frame rate above 0, up to " +
                                             std::to_string(kMaxFrameRate) + " (25, 23.976, 30000/1001)");
             }
         }});

    // The edit.
    row({.name = "edit", .type = OptionType::Choice,
         .choices = Names(kEditModeNames), .dflt = "overlay",
         .help = "overlay: the output is the transition alone; overlap: A until the transition, the transition over A's "
                 "end and B's start, then the rest of B",
         .group = kEdit, .uses = kUseTransition | kUseBatchEntry | kUsePreview,
         .set = [](JobOptions& o, const OptionValue& v) { o.timing.mode = static_cast<EditMode>(v.number); }});
    // The setter casts the choice's position straight to FitMode, so FitNames must list the modes
    // in the enum's order. The edit and easing rows depend on their name arrays in the same way.
    row({.name = "fit", .type = OptionType::Choice, .choices = FitNames(), .dflt = FitModeName(kDefaultFit),
         .help = "how a clip or still of another size is brought to the output's: fit (scaled to fit inside, aspect "
                 "kept, transparent borders, as editors place a clip), fill (scaled to fill, the overflow cropped), "
                 "stretch (scaled to the size, aspect changed) or none (sizes must match). B is fitted to A, or both "
                 "to --size; clips are scaled by ffmpeg, stills by the image library, in the working depth; "
                 "non-square pixels are made square",
         .group = kEdit, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.fit.mode = static_cast<FitMode>(v.number); }});
    row({.name = "size", .valueName = "WxH", .dflt = "A's picture as shown", .help = "the output's size",
         .group = kEdit, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { ParseSize(v.text, o.fit.width, o.fit.height); }});
    // ParseInPoint is handed the option's name along with the text, so this row and b-start share
    // one parser.
    row({.name = "a-start", .valueName = "TIME",
         .dflt = "0",
         .help = "A's in-point: seconds (2.5 or 2.5s) or frames of A (60f)",
         .group = kEdit, .uses = kUseTransition | kUseBatchEntry | kUsePreview,
         .set = [](JobOptions& o, const OptionValue& v) { o.timing.aStart = ParseInPoint("a-start", v.text); }});
    row({.name = "b-start", .valueName = "TIME",
         .dflt = "0",
         .help = "B's in-point, the same way",
         .group = kEdit, .uses = kUseTransition | kUseBatchEntry | kUsePreview,
         .set = [](JobOptions& o, const OptionValue& v) { o.timing.bStart = ParseInPoint("b-start", v.text); }});
    // The limit of twelve digits does not fit in 32 bits, so the number stays an int64_t all the
    // way from WholeValue to the job.
    row({.name = "a-start-number", .type = OptionType::Whole, .valueName = "N", .max = kMaxFrameNumber,
         .dflt = "the lowest present",
         .help = "A is a sequence: its first frame's number",
         .group = kEdit, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.aStartNumber = v.number; }});
    row({.name = "b-start-number", .type = OptionType::Whole, .valueName = "N", .max = kMaxFrameNumber,
         .help = "the same for B",
         .group = kEdit, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.bStartNumber = v.number; }});
    row({.name = "start-number", .type = OptionType::Whole, .valueName = "N", .max = kMaxFrameNumber,
         .dflt = "0",
         .help = "an output sequence's first frame number",
         .group = kEdit, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.startNumber = v.number; }});
    row({.name = "no-audio", .type = OptionType::Flag,
         .help = "write no sound. By default the clips' audio is kept: crossfaded over the transition (ffmpeg's "
                 "acrossfade) when A and B both have it, else the one present",
         .group = kEdit, .uses = kUseTransition | kUseBatchEntry,
         .set = [](JobOptions& o, const OptionValue& v) { o.noAudio = v.number != 0; }});
    row({.name = "easing", .type = OptionType::Choice,
         .choices = Names(kEasingNames), .dflt = kEasingNames[0],
         .help = "how \"Completion\" runs over the frames",
         .uses = kUseTransition | kUseBatchEntry | kUsePreview,
         .set = [](JobOptions& o, const OptionValue& v) { o.easing = static_cast<Easing>(v.number); }});

    // The encoder of a video output.
    row({.name = "codec", .valueName = "NAME",
         .dflt = CodecDefaults(),
         .help = "video encoder, as ffmpeg names it",
         .group = kEncoding, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.encoding.codec = v.text; }});
    row({.name = "crf", .valueName = "Q",
         .help = "constant quality of the encoder (ffmpeg's -crf)",
         .group = kEncoding, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.encoding.crf = v.text; }});
    row({.name = "bitrate", .valueName = "RATE",
         .help = "target bit rate instead of --crf, such as 8M (ffmpeg's -b:v)",
         .group = kEncoding, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.encoding.bitrate = v.text; }});
    row({.name = "pix-fmt", .valueName = "FORMAT",
         .help = "pixel format of the file (ffmpeg's -pix_fmt), checked against the codec before the run. Defaults "
                 "per codec: " + CodecTableText() + ". Odd sizes in H.264/HEVC: 4:4:4 by default, every pixel kept; a "
                 "4:2:0 format given here pads to even with black",
         .group = kEncoding, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.encoding.pixFmt = v.text; }});
    // This setter appends where the others assign, so repeating the option adds to the list in the
    // order given. "-tune film -g 12" becomes four arguments: -tune, film, -g and 12.
    row({.name = "encoder-args", .type = OptionType::List, .valueName = "ARGS",
         .help = "more ffmpeg output arguments, split at spaces, each passed as its own argument (no shell): \"-tune film "
                 "-g 12\"; may be repeated",
         .group = kEncoding, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) {
             for (const std::string& word : SplitWords(v.text)) o.encoding.extraArgs.push_back(word);
         }});

    // How the host renders.
    row({.name = "depth",
         .dflt = "the input's",
         .help = "working depth, 8 or 16",
         .group = kHost, .uses = kUseJob,
         .set = [](JobOptions& o, const OptionValue& v) { o.host.depth = v.text; }});
    // Like depth, downsample, pixel-aspect and extent, this is only stored here. A bad value is
    // therefore reported by FinishJobOptions and not when the option is applied.
    row({.name = "quality",
         .dflt = "high",
         .help = "high or draft",
         .group = kHost, .uses = kUseJob,
         .set = [](JobOptions& o, const OptionValue& v) { o.host.quality = v.text; }});
    row({.name = "downsample",
         .help = "X[,Y]: the host renders at 1/X by 1/Y resolution (1 to " + std::to_string(kMaxDownsample) +
             "); the input is then the downsampled layer",
         .group = kHost, .uses = kUseJob,
         .set = [](JobOptions& o, const OptionValue& v) { o.host.downsample = v.text; }});
    row({.name = "pixel-aspect",
         .dflt = "1/1",
         .help = "N/D: the layer's pixel aspect ratio, 1/" + std::to_string(kMaxPixelAspect) + " to " +
             std::to_string(kMaxPixelAspect),
         .group = kHost, .uses = kUseJob,
         .set = [](JobOptions& o, const OptionValue& v) { o.host.pixelAspect = v.text; }});
    // Zero is a real value here, meaning all cores, so the number cannot show whether the user set
    // it. The threadsGiven flag tells an explicit 0 from an option left out.
    row({.name = "threads", .type = OptionType::Whole, .valueName = "N", .max = kMaxThreads,
         .dflt = "0; batch: $SLURM_CPUS_PER_TASK if set",
         .help = "render threads, 0 = all cores; render and transition pass a count above 0 to every ffmpeg child as "
                 "-threads. Not a hard CPU cap: the reader and writer stages and ffmpeg's own helper threads come on "
                 "top",
         .group = kHost, .uses = kUseEveryCommand,
         .set = [](JobOptions& o, const OptionValue& v) {
             o.host.threads = static_cast<unsigned>(v.number);
             o.threadsGiven = true;
         }});
    row({.name = "extent",
         .dflt = "the whole frame",
         .help = "L,T,R,B: the output rectangle to compute, inside the frame",
         .group = kHost, .uses = kUseJob,
         .set = [](JobOptions& o, const OptionValue& v) { o.host.extent = v.text; }});
    // The lower bound of 1 is checked before the setter runs, so the cast to an unsigned type
    // never meets a negative number.
    row({.name = "max-memory", .type = OptionType::Whole, .valueName = "MIB",
         .min = 1, .max = static_cast<int64_t>(kMaxMemoryMiBLimit),
         .dflt = std::to_string(kDefaultMaxMemoryMiB),
         .help = "MiB: the most a render may hold beyond the program itself (frames in flight, buffers, the host's "
                 "tables); a render that would need more is refused before it starts, a frame of the preview that would "
                 "gets 503",
         .group = kHost, .uses = kUseRender | kUseTransition | kUsePreview,
         .set = [](JobOptions& o, const OptionValue& v) { o.maxMemoryMiB = static_cast<uint64_t>(v.number); }});

    // Has no factors of its own: FinishJobOptions refuses it unless downsample is given as well.
    row({.name = "proxy", .type = OptionType::Flag,
         .help = "the input (a transition's A and B) is full size: box-average it down by --downsample first, as a "
                 "host makes its proxy (the preview's half and quarter resolution); the output is that size",
         .group = kHost, .uses = kUseRender | kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.proxy = v.number != 0; }});
    // Frames count from 0, so the highest number is one below the greatest length in frames.
    row({.name = "frame", .type = OptionType::Whole, .valueName = "N", .min = 0, .max = kMaxTransitionFrames - 1,
         .help = "render output frame N alone (from 0, as the whole transition numbers them) into an image -o "
                 "frame.png: the same pixels as that frame of the whole run",
         .group = kEdit, .uses = kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.frame = v.number; }});

    // The preview's server (its other options stay with the command).
    row({.name = "port", .type = OptionType::Whole, .valueName = "N", .max = 65535,
         .dflt = std::to_string(kDefaultPreviewPort),
         .help = "TCP port; 0 = any free port",
         .uses = kUsePreview,
         .set = [](JobOptions& o, const OptionValue& v) { o.port = v.number; }});

    // How files are written.
    row({.name = "png-compression", .type = OptionType::Whole, .valueName = "0..9", .max = 9,
         .dflt = std::to_string(kDefaultPngCompression) + ", as ffmpeg's",
         .help = "PNG zlib level, from the fastest to the smallest file, no row filter",
         .group = kOutputGroup, .uses = kUseRender | kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.pngCompression = static_cast<int>(v.number); }});
    row({.name = "exr-colorspace", .type = OptionType::Choice, .choices = Names(kExrSpaceNames),
         .dflt = kExrSpaceNames[0],
         .help = "EXR outputs: linear converts the sRGB-encoded working values to scene-linear, as OpenEXR files "
                 "hold them; srgb keeps the encoded values and tags the file colorSpace=sRGB. EXR inputs are read as "
                 "scene-linear unless they carry that tag",
         .group = kOutputGroup, .uses = kUseRender | kUseTransition,
         .set = [](JobOptions& o, const OptionValue& v) { o.exrEncoded = v.number == 1; }});
    return t;
}

// Reads a decimal whole number and checks it against the row's range. The row's own below and
// above texts come first, and the general range message covers rows without them.
int64_t WholeValue(const OptionRow& option, const std::string& text) {
    int64_t v = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    // The whole text must be the number. An empty text, "12x", " 12" and "+5" are all refused, as
    // is a number too large for int64_t. "-3" does parse and is then left to the range check.
    if (begin == end || ec != std::errc() || ptr != end) {
        throw UsageError(option.name, "'" + text + "' is not a whole number");
    }
    if (v < option.min && !option.below.empty()) throw UsageError(option.name, option.below);
    if (v > option.max && !option.above.empty()) throw UsageError(option.name, option.above);
    if (v < option.min || v > option.max) {
        throw UsageError(option.name, std::to_string(v) + " is outside " + std::to_string(option.min) + " to " +
                                        std::to_string(option.max));
    }
    return v;
}

// A flag on the command line arrives as "true"; in a manifest as the user wrote it.
int64_t FlagValue(const OptionRow& option, const std::string& text) {
    // Case and surrounding spaces do not matter, so " Yes " counts as 1. The error quotes the text
    // as it was written.
    const std::string t = Lower(Trim(text));
    if (t == "true" || t == "on" || t == "yes" || t == "1") return 1;
    if (t == "false" || t == "off" || t == "no" || t == "0") return 0;
    throw UsageError(option.name, "'" + text + "' is not true or false");
}

}  // namespace

// Lets a message that mentions an option spell it the way the user typed it, with dashes on a
// command line or as the bare name elsewhere.
std::string Named(const std::string& option, Naming naming) {
    return naming == Naming::Dashes ? DashedName(option) : option;
}

// Built on the first call and never changed afterwards, so pointers to its rows stay valid for the
// rest of the run. OptionsFor and FindOption hand out such pointers.
const std::vector<OptionRow>& JobOptionTable() {
    static const std::vector<OptionRow> table = MakeTable();
    return table;
}

// A row is taken if it shares at least one bit with the mask. A mask of several commands gives the
// union of their options, which can hold two rows of one name, such as both "output" rows for
// render and transition together.
std::vector<const OptionRow*> OptionsFor(OptionUse use) {
    std::vector<const OptionRow*> options;
    for (const OptionRow& option : JobOptionTable()) {
        if ((option.uses & use) != 0) options.push_back(&option);
    }
    return options;
}

// Returns nullptr for a name that is unknown or belongs only to other commands. The result points
// into the table and not into the temporary list, so it outlives this call.
const OptionRow* FindOption(const std::string& name, OptionUse use) {
    for (const OptionRow* option : OptionsFor(use)) {
        if (option->name == name) return option;
    }
    return nullptr;
}

// A choice shows its accepted words in place of a value name, such as "linear|srgb" for
// exr-colorspace.
std::string OptionValueName(const OptionRow& option) {
    if (option.type == OptionType::Choice) {
        std::string names;
        for (const char* choice : option.choices) names += (names.empty() ? "" : "|") + std::string(choice);
        return names;
    }
    return option.valueName;
}

// Adds the range of a whole number and the default to the help sentence, in one pair of brackets.
// With neither, the sentence stays as it is.
std::string OptionHelp(const OptionRow& option) {
    std::string help = option.help;
    std::vector<std::string> notes;
    if (option.type == OptionType::Whole) {
        notes.push_back(std::to_string(option.min) + " to " + std::to_string(option.max));
    }
    if (!option.dflt.empty()) {
        // A default with a space in it is a phrase and gets a colon. Quality gives "default high",
        // while fps gives "default: A's rate, else B's, else 24".
        notes.push_back("default" + std::string(option.dflt.find(' ') == std::string::npos ? " " : ": ") + option.dflt);
    }
    if (!notes.empty()) {
        help += " (";
        for (size_t i = 0; i < notes.size(); ++i) help += (i == 0 ? "" : ", ") + notes[i];
        help += ")";
    }
    return help;
}

// Converts the text by the row's type, then hands both the text and the number to the setter. It
// does not look at the row's uses, so the caller must pick a row that fits the command. Applying
// one option twice runs the setter twice: the later value wins, except for encoder-args, which
// collects.
void ApplyOption(const OptionRow& option, const std::string& text, JobOptions& options) {
    OptionValue value{text, 0};
    switch (option.type) {
    case OptionType::Whole: value.number = WholeValue(option, text); break;
    case OptionType::Flag: value.number = FlagValue(option, text); break;
    case OptionType::Choice:
        // The number is the position of the word in choices, which the setters cast to an enum or
        // compare.
        value.number = static_cast<int64_t>(ChoiceIndex(option.name, text, option.choices));
        break;
    case OptionType::Text:
    case OptionType::List: break;
    }
    option.set(options, value);
    // Reached only when conversion and setter have both succeeded, so a refused value is never
    // recorded. The text is kept as given, and a repeated option appears once for each time.
    options.given.emplace_back(option.name, text);
}

// Call it once all options are applied. The checks concern pairs of options, which may come in any
// order, so no single setter could make them.
void FinishJobOptions(JobOptions& options, Naming naming) {
    const TimingRequest& t = options.timing;
    // Zero stands for "not given" in both fields.
    if (t.frames > 0 && t.seconds.num > 0) {
        throw UsageError("frames", "give " + Named("frames", naming) + " or " + Named("seconds", naming) + ", not both");
    }
    if (options.proxy && options.host.downsample.empty()) {
        throw UsageError("proxy", "needs " + Named("downsample", naming) + ", the factors to scale by");
    }
    // The depth stays 0 when the option was left out, so later code can tell that from an explicit
    // 8 or 16.
    options.depth = ParseDepth(options.host.depth);
    options.settings = ParseRenderSettings(options.host);
}

// The keys come in table order. Threads is not among them, as it is set for the batch command as a
// whole, and neither are fit, size and the encoder options, which belong to transition alone.
std::vector<std::string> BatchEntryKeys() {
    std::vector<std::string> keys;
    for (const OptionRow* option : OptionsFor(kUseBatchEntry)) keys.emplace_back(option->name);
    return keys;
}

}  // namespace raycurtain

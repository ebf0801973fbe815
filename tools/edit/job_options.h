// The options of a render job in one table: those of the render and
// transition commands, the keys of a batch manifest entry, and the settings
// every command shares (--threads). A row says what the option takes, its
// limits, its default and its help, and where it is taken. The command line
// builds its options from the rows and batch reads an entry's keys by them,
// both through the same parsers, so that a value is checked once, with the
// same message; --help, the man page and batch's list of keys are written
// from the rows. Adding an option is adding a row.
#pragma once

#include "edit/effect_options.h"
#include "edit/keyframes.h"
#include "edit/plan.h"
#include "media/atomic_output.h"
#include "media/ffmpeg.h"
#include "media/sources.h"

#include <standin/host.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace raycurtain {

// The preview's TCP port unless --port says.
inline constexpr int kDefaultPreviewPort = 8765;

// Where an option is taken (a row may say several).
enum OptionUse : unsigned {
    kUseRender = 1u << 0,
    kUseTransition = 1u << 1,
    kUseBatchEntry = 1u << 2,  // a key of a batch manifest entry
    kUseBatch = 1u << 3,       // the batch command itself
    kUseDemo = 1u << 4,
    kUsePreview = 1u << 5,
};

enum class OptionType {
    Text,    // text, checked by the row's own setter
    Whole,   // a whole number from min to max
    Flag,    // on the command line given or not; in a manifest true or false
    Choice,  // one of choices, in any case
    List,    // text that may be given more than once, each kept
};

// How the user wrote an option: "--frames" on the command line, "frames" as
// the key of a manifest entry.
enum class Naming { Dashes, Key };
std::string Named(const std::string& option, Naming naming);

// Every value the rows set, holding its default until a row sets it.
struct JobOptions {
    std::string input, output, format = "png";  // render: -i, -o, --format
    std::string a, b;                           // transition and batch entries (output as well)
    TimingRequest timing;                       // frames or seconds, fps, edit, in-points
    Easing easing = Easing::Linear;
    bool noAudio = false;
    int64_t aStartNumber = -1, bStartNumber = -1;  // -1: the lowest present
    int64_t startNumber = -1;                       // -1: not given (0)
    VideoEncoding encoding;                         // codec, crf, bitrate, pix-fmt, extra arguments
    HostOptions host;                               // depth, quality, downsample, pixel-aspect, extent, threads
    bool threadsGiven = false;
    int pngCompression = kDefaultPngCompression;
    bool exrEncoded = false;                        // --exr-colorspace srgb
    FitRequest fit{kDefaultFit, 0, 0};              // --fit, --size
    uint64_t maxMemoryMiB = 0;                      // 0: not given
    int64_t port = -1;                              // the preview's; -1: kDefaultPreviewPort
    int64_t frame = -1;                             // transition --frame: that output frame alone; -1: all
    bool proxy = false;                             // the input box-averaged down by --downsample first
    // Every row's value as given, (name, text) in the order applied: what
    // the preview repeats in the commands it copies.
    std::vector<std::pair<std::string, std::string>> given;
    // Set by FinishJobOptions from the host options.
    standin::RenderSettings settings;
    int depth = 0;                                  // 0: the input's
};

// A value as a row's setter receives it: the text as given, and for
// numbers, flags and choices what it was read as (the number, 0 or 1, the
// choice's position).
struct OptionValue {
    std::string text;
    int64_t number = 0;
};

// One row; written with designated initializers, so that a row names only
// what differs from these defaults.
struct OptionRow {
    const char* name = "";             // without dashes; a manifest entry's key too
    const char* shortName = "";        // one letter, or ""
    OptionType type = OptionType::Text;
    const char* valueName = "";        // in help: N, RATE, TIME; "" for flags and choices
    int64_t min = 0, max = 0;          // Whole: the range
    std::string below = {}, above = {};  // Whole: the message under min, over max ("" = "N is outside MIN to MAX")
    std::vector<const char*> choices = {};  // Choice
    std::string dflt = {};             // the default as help states it; "" = none stated
    std::string help = {};             // one sentence or a few: what the option does
    const char* group = "";            // the help section; "" = the command's own
    unsigned uses = 0;                 // OptionUse bits
    bool required = false;             // on the command line
    void (*set)(JobOptions&, const OptionValue&) = nullptr;  // throws UsageError(name, ...) for a value it refuses
};

// Every row, in the order help lists them.
const std::vector<OptionRow>& JobOptionTable();
// The rows a use takes, in table order.
std::vector<const OptionRow*> OptionsFor(OptionUse use);
// The row of that name a use takes, or nullptr.
const OptionRow* FindOption(const std::string& name, OptionUse use);

// The help line of a row: its help, then its range and default.
std::string OptionHelp(const OptionRow& option);
// The value's form in help: the value name, or the choices "a|b".
std::string OptionValueName(const OptionRow& option);

// Reads text as the row's type (numbers against their range, choices,
// true/false for a flag in a manifest) and hands it to the row's setter.
// Throws UsageError(option.name, ...) in the same words for every front end.
void ApplyOption(const OptionRow& option, const std::string& text, JobOptions& options);

// What the rows cannot check alone, once all are applied: options that
// exclude each other (named as the user wrote them), and the host settings.
// Throws UsageError naming the option.
void FinishJobOptions(JobOptions& options, Naming naming);

// The manifest keys besides the effect's own parameters, in table order.
std::vector<std::string> BatchEntryKeys();

}  // namespace raycurtain

// The stand-in host: a real implementation of every host service of
// host/host_api.h, plus the life cycle of an effect as a compositing host
// drives it. Tools (the command-line renderer, adapters) and the tests sit on
// top of this library and reach the module only through its entry point.
#pragma once

#include "host_api.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin {

enum class Depth : uint8_t { Bits8 = 8, Bits16 = 16 };

// Every failure of this library that is not a module's result code.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system refused a thread a ThreadPool (or Host) asked for. Nothing is
// left running; started() threads, the calling one included, did start, so
// a caller can try again with at most that many.
class ThreadStartError : public HostError {
public:
    ThreadStartError(const std::string& what, unsigned started) : HostError(what), started_(started) {}
    unsigned started() const { return started_; }

private:
    unsigned started_;
};

// Codes the stand-in's services return; a module passes them back unchanged,
// so a render result can carry one of them.
enum : HostErr {
    HostErrBadArgument = 1001,    // null/foreign World, wrong depth, bad index
    HostErrUnknownSuite = 1002,   // AcquireSuite: name/version not served
    HostErrNoMemory = 1003,       // the host could not allocate (area tables)
    HostErrNoActiveCall = 1004,   // suite call outside a call made through Effect
    HostErrNotBalanced = 1005,    // ReleaseSuite without a matching AcquireSuite
    HostErrHostFailure = 1006     // a host-side callback (progress) failed
};

// An owned pixel buffer behind a World. Rows may be padded (rowStride >=
// width, in pixels) so that tests exercise strides the module never sees.
// Pixel (x, y)'s value sits at its integer coordinate (x, y) and, for area
// sampling, the pixel covers the unit square centred there,
// [x - 1/2, x + 1/2) x [y - 1/2, y + 1/2). Pixels start zeroed.
class Frame {
public:
    Frame();  // empty: 0 x 0, no pixels
    Frame(int32_t width, int32_t height, Depth depth, int32_t rowPadding = 0);
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    Frame(Frame&&) noexcept;
    Frame& operator=(Frame&&) noexcept;
    ~Frame();

    int32_t width() const;
    int32_t height() const;
    Depth depth() const;
    size_t rowStride() const;  // pixels per row

    // The World record the module sees; hostData points back to this Frame.
    // The extent is the whole frame unless set.
    World& world();
    const World& world() const;
    void SetExtent(const Rect& extent);

    // The writable rows are the only way to change the pixels, and the host
    // learns of a change through them: it keeps the area tables of a
    // render's input layer from render to render until one of these is
    // called. So a writable row is for writes until the frame next goes to
    // a render; to write after that, ask for the row again.
    Pixel8* Row8(int32_t y);
    const Pixel8* Row8(int32_t y) const;
    Pixel16* Row16(int32_t y);
    const Pixel16* Row16(int32_t y) const;

    // The Frame behind a World made by this library, or null.
    static Frame* FromWorld(const World* world);

private:
    struct Storage;
    std::unique_ptr<Storage> storage_;
    World world_{};
};

// A fixed set of worker threads living as long as its owner; Run splits
// `tasks` task indices among them (and the calling thread) and returns when
// all are done.
class ThreadPool {
public:
    // 0 = hardware concurrency. Throws ThreadStartError, with every thread it
    // started joined again, when the system refuses one (a process limit).
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    unsigned size() const;
    void Run(size_t tasks, const std::function<void(size_t task)>& body);

private:
    void Stop();  // stops and joins the workers
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Rows [first, end) of a picture `width` pixels wide, cut into bands of
// whole rows with at least kPixelsPerBand pixels each (the last band may be
// smaller), in row order. The host's own pixel iteration and every host-side
// pass over a frame (hostkit::ForRowBands) cut frames this one way: small
// areas do not pay for threads, and a frame has enough bands that the last
// ones to finish leave no thread idle for long.
inline constexpr int64_t kPixelsPerBand = 1024;
struct RowBands {
    int64_t first = 0;
    int64_t end = 0;
    int64_t rowsPerBand = 1;

    size_t count() const {
        return end > first ? static_cast<size_t>((end - first + rowsPerBand - 1) / rowsPerBand) : 0;
    }
    int64_t BandFirst(size_t band) const { return first + static_cast<int64_t>(band) * rowsPerBand; }
    int64_t BandEnd(size_t band) const {
        const int64_t e = BandFirst(band) + rowsPerBand;
        return e < end ? e : end;
    }
};
RowBands CutIntoBands(int64_t width, int64_t first, int64_t end);

// One registered parameter as the host keeps it.
struct ParamInfo {
    int32_t index = 0;        // parameter index, 1..n (0 is the input layer)
    std::string name;         // registered name, or the checkbox label when empty
    int32_t type = 0;         // ParamType* code
    ParamDef registered{};    // the record as AddParam received it
    std::vector<std::string> choices;  // popup choice texts, in order
    bool enabled = true;      // last state sent through UpdateParamUI
};

// Host settings of one render.
struct RenderSettings {
    int32_t quality = 0;              // 1 = high, 0 = draft
    Rational downsampleX{1, 1};
    Rational downsampleY{1, 1};
    Rational pixelAspect{1, 1};
    std::optional<Rect> extent;       // output extent; whole frame when unset
};

// The bytes the stand-in host itself allocates to render one frame from a
// width x height layer at this quality (1 = high), beyond the input and
// output frames, for a memory limit to count: at high quality the layer's
// area table (a module may sample areas then; an Effect keeps the table from
// render to render, one per area-sampled source, at most four), and the
// iteration's bookkeeping. The tables hold 64-bit sums at both depths. A
// Host's shelf (TableShelf) keeps the last table of an Effect that ended for
// the next Effect, which is one table more than the live Effects hold.
// SIZE_MAX when the figure does not fit in size_t.
size_t RenderHostBytes(int32_t width, int32_t height, Depth depth, int32_t quality);

// The host: service tables, a thread pool and the bookkeeping behind them.
// Every service can be replaced by assigning its member in utilities(),
// basicSuite() or paramUtilsSuite() before a call; DefaultUtilities() keeps
// the honest ones so a replacement can forward to them.
//
// The honest services:
//   - IteratePixels8/16 run on the pool only when the module's second flag
//     word declares HostFlags2MultiThreadedRender; rows are split into bands
//     of at least ~1k pixels. Output bits and the result code (the first
//     failing pixel's in row order; every pixel is still computed) do not
//     depend on the thread count. Where the area reaches beyond a smaller
//     source, the source pixel passed is transparent black.
//   - Sampling: a pixel's value sits at its integer coordinate; outside the
//     source is transparent black. Colour is weighted by alpha (no dark
//     fringes at transparent neighbours) and divided by the resulting alpha
//     again; a result of alpha sum 0 is (0, 0, 0, 0). Integer weights,
//     results rounded to nearest, halves up. SampleArea averages the box
//     [x - xRadius, x + xRadius] x [y - yRadius, y + yRadius] (a pixel covers
//     the unit square around its coordinate; fractional coverage at the
//     borders; the box area is the divisor) through a summed-area table
//     built once per source during an iteration, whether or not the call
//     carries an effect reference (outside any iteration, every call sums a
//     table of its own: correct, but as slow as that sounds); a box of no
//     size takes the pixel it lies in. Radii are taken by their magnitude:
//     a negative radius (a module's out-of-range conversion gives
//     INT32_MIN + 32768) makes the same box as its absolute value, and any
//     radius up to 2^31 (32768 pixels) is exact; the clipped part of a box
//     reaching beyond the source counts as transparent black, so a huge box
//     gives a diluted, nearly transparent average, never an error.
//   - AcquireSuite/ReleaseSuite carry no effect reference: they serve the
//     host of the Effect call running on the calling thread (set around
//     every MainEntry call and on the pool's threads during an iteration)
//     and fail with HostErrNoActiveCall elsewhere.
// Several Effects may use one Host at once; one Effect runs one command at
// a time (its calls are serialised).
// Where ended effect instances leave their last area table for the next
// instance to sum into (memory already mapped, so a new instance's first
// high-quality frame costs what a kept instance's does). Every Host has one
// of its own; hosts of one process that make instances one after another
// (a plug-in that gives every instance a host of its own) can share one.
// It holds one table, the most recent, whatever its shape.
class TableShelf {
public:
    TableShelf();
    ~TableShelf();
    TableShelf(const TableShelf&) = delete;
    TableShelf& operator=(const TableShelf&) = delete;
    struct Impl;
    Impl& impl();

private:
    std::unique_ptr<Impl> impl_;
};

class Host {
public:
    explicit Host(unsigned threads = 0);  // 0 = all cores; may throw ThreadStartError
    // The same, with its instances' tables shelved on a shelf it shares.
    Host(unsigned threads, std::shared_ptr<TableShelf> shelf);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    unsigned threads() const;
    ThreadPool& pool();

    UtilityServices& utilities();
    static const UtilityServices& DefaultUtilities();
    BasicSuite& basicSuite();
    ParamUtilsSuite2& paramUtilsSuite();
    decltype(InputRecord::AddParam)& addParam();
    // The honest suite functions and AddParam, for replacements to forward to.
    static const BasicSuite& DefaultBasicSuite();
    static const ParamUtilsSuite2& DefaultParamUtilsSuite();
    static decltype(InputRecord::AddParam) DefaultAddParam();

    // Called from the iterating thread as rows complete: (current, final).
    void SetProgress(std::function<void(int32_t current, int32_t total)> progress);

    // Suites acquired and not yet released during calls made through Effect.
    int64_t OutstandingSuites() const;

    // For tests and benchmarks: the services take the plain form of every
    // speed-up they have (the area sampler's SSE2 and AVX2 box sums and its
    // one-instruction 128-bit division), with the same results. Off by default;
    // set it between renders.
    void UsePlainPaths(bool plain);

    struct Impl;
    Impl& impl();

private:
    std::unique_ptr<Impl> impl_;
};

// The property list a module file carries, as read without loading it.
struct PropertyList {
    std::vector<uint8_t> raw;   // the whole list as stored
    std::string kind;           // four-character code, e.g. "eFKT"
    std::string name;           // display name
    std::string category;       // category text as stored
    std::string matchName;      // match name
    std::string entryPoint;     // entry point for x86-64 modules
    uint32_t version = 0;       // version word
    uint32_t flags = 0;         // first flag word
    uint32_t flags2 = 0;        // second flag word
};

// A version or flag word as the host shows it: "0x000B0600".
std::string HexWord(uint32_t word);

// Parses a property list; throws HostError naming the reason.
PropertyList ParsePropertyList(const std::vector<uint8_t>& bytes);
// Reads the property list from a module file without loading it.
PropertyList ReadPropertyList(const std::string& modulePath);

// A loaded module: property list read first, then the library loaded and its
// entry point resolved by the name the list gives. It must outlive every
// Effect made from it.
class Module {
public:
    static Module Load(const std::string& path);  // throws HostError
    Module(Module&&) noexcept;
    Module& operator=(Module&&) noexcept;
    ~Module();
    const PropertyList& properties() const;
    EntryFunc entry() const;
    const std::string& path() const;

private:
    Module() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One effect instance driven through its life cycle: Global setup (checked
// against the property list), Parameter setup, Update parameter UI after
// every change, Render, About.
class Effect {
public:
    Effect(Host& host, EntryFunc entry, const PropertyList* expected = nullptr);
    Effect(Host& host, const Module& module);
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    const OutputRecord& globalSetup() const;  // Global setup's answer
    const std::vector<ParamInfo>& params() const;
    const ParamInfo* FindParam(const std::string& name) const;
    // The current record of parameter index (1..n); index 0 is the layer.
    const ParamDef& param(int32_t index) const;

    // Setters take user units; each sends Update parameter UI afterwards and
    // throws HostError for a wrong index, type or out-of-range value.
    void SetSlider(int32_t index, double value);
    void SetAngle(int32_t index, double degrees);
    // Point in full-resolution layer pixels; unset points use their registered
    // default (percent of the layer) at render time.
    void SetPoint(int32_t index, double x, double y);
    void SetCheckbox(int32_t index, bool on);
    void SetColor(int32_t index, Pixel8 color);
    void SetPopup(int32_t index, int32_t choice);  // from 1

    // Renders one frame; input and output must have the same depth. The point
    // values are handed over in downsampled layer coordinates. Returns the
    // module's code (0 = success).
    HostErr Render(const Frame& input, Frame& output, const RenderSettings& settings);

    std::string About();

    // Sends a raw command (tests); extra is passed through. Parameter 0 is an
    // empty layer; the OutputRecord starts zeroed and is kept in lastOutput().
    HostErr Send(uint32_t command, void* extra = nullptr);
    const OutputRecord& lastOutput() const;

    // The reference the host hands the module for this instance.
    EffectRef effectRef() const;
    // The host this instance lives in (its pool serves the tools' own
    // per-frame work, such as laying the output over B).
    Host& host() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin

// Fuzzes whole renders the way a host makes them: the module's code linked
// in statically, driven through standin::Effect with an effect reference, on
// hosts of 1 to 4 threads that live for the whole run (so the pool, threaded
// iteration, the area tables kept from render to render, band folding, the
// wide box sums and progress reports all run), with worlds up to 192x128
// (several bands of the area tables, dozens of pool tasks) and host settings
// within what the command-line tool accepts.
//
// Checks, besides the sanitizers:
//   - every sampler request: the source is the input layer, radii are
//     neither negative nor beyond the layer's reach, reserved fields are 0;
//   - progress reports stay within their range;
//   - 16-bit output channels stay within 0..32768, and the kernels write
//     nothing outside the output extent (copies and fills may);
//   - the result and the output bits do not depend on the thread count.
//
// Input layout (missing bytes read 0): u8 threads, u16 width, u16 height,
// u8 flags (bit 0 16-bit, bit 1 high quality, bit 2 extent), u8 downsample
// x and y, u8 pixel aspect numerator and denominator, 4 x u16 extent, then
// per parameter its bytes (see SetParameters), then pixel bytes, repeated
// over the frame.
#include "main_entry.h"
#include "standin/host.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void Violated(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "fuzz_effect_render: invariant violated: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() {
        const uint8_t low = U8();
        return static_cast<uint16_t>(low | U8() << 8);
    }
    const uint8_t* rest() const { return data_ + std::min(at_, size_); }
    size_t left() const { return size_ - std::min(at_, size_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The render under way; the samplers run on the pool's threads and read it.
struct Current {
    const standin::Frame* layer = nullptr;
    int64_t reach = 0;  // 16.16: the farthest a box may sensibly extend
    std::atomic<int64_t> requests{0};
    // Copy and fill act on the rectangles they are given (the module copies
    // or clears whole worlds at the ends of the transition); only the
    // iterated kernels are bound to the extent.
    std::atomic<bool> copiedOrFilled{false};
};
Current current;

void CheckRequest(const SamplingParams* params, bool area) {
    if (params == nullptr) Violated("a sampler request without parameters");
    if (params->source == nullptr || standin::Frame::FromWorld(params->source) != current.layer) {
        Violated("a sampler request for a world that is not the layer");
    }
    for (int32_t r : params->reserved) {
        if (r != 0) Violated("a reserved sampling field is not 0", r);
    }
    if (area) {
        if (params->xRadius < 0 || params->yRadius < 0) Violated("a negative area radius", params->xRadius, params->yRadius);
        if (params->xRadius > current.reach || params->yRadius > current.reach) {
            Violated("an area radius beyond the layer's reach", std::max(params->xRadius, params->yRadius), current.reach);
        }
    }
    current.requests.fetch_add(1, std::memory_order_relaxed);
}

HostErr Area8(EffectRef e, Fixed x, Fixed y, const SamplingParams* p, Pixel8* out) {
    CheckRequest(p, true);
    return standin::Host::DefaultUtilities().SampleArea8(e, x, y, p, out);
}
HostErr Area16(EffectRef e, Fixed x, Fixed y, const SamplingParams* p, Pixel16* out) {
    CheckRequest(p, true);
    return standin::Host::DefaultUtilities().SampleArea16(e, x, y, p, out);
}
HostErr Sub8(EffectRef e, Fixed x, Fixed y, const SamplingParams* p, Pixel8* out) {
    CheckRequest(p, false);
    return standin::Host::DefaultUtilities().SampleSubpixel8(e, x, y, p, out);
}
HostErr Sub16(EffectRef e, Fixed x, Fixed y, const SamplingParams* p, Pixel16* out) {
    CheckRequest(p, false);
    return standin::Host::DefaultUtilities().SampleSubpixel16(e, x, y, p, out);
}

HostErr Copy(EffectRef e, const World* source, World* dest, const Rect* sr, const Rect* dr) {
    current.copiedOrFilled.store(true);
    return standin::Host::DefaultUtilities().CopyWorld(e, source, dest, sr, dr);
}
HostErr FillRect(EffectRef e, const Pixel8* color, const Rect* rect, World* world) {
    current.copiedOrFilled.store(true);
    return standin::Host::DefaultUtilities().FillWorld(e, color, rect, world);
}

// One host and effect per thread count, kept for the whole run as a host
// keeps them: the area tables and the pool carry over between renders.
struct Instance {
    std::unique_ptr<standin::Host> host;
    std::unique_ptr<standin::Effect> effect;
};

Instance& InstanceFor(unsigned threads) {
    static Instance instances[5];
    Instance& instance = instances[threads];
    if (!instance.host) {
        instance.host = std::make_unique<standin::Host>(threads);
        UtilityServices& u = instance.host->utilities();
        u.SampleArea8 = Area8;
        u.SampleArea16 = Area16;
        u.SampleSubpixel8 = Sub8;
        u.SampleSubpixel16 = Sub16;
        u.CopyWorld = Copy;
        u.FillWorld = FillRect;
        instance.host->SetProgress([](int32_t done, int32_t total) {
            if (done < 0 || done > total) Violated("progress outside its range", done, total);
        });
        instance.effect = std::make_unique<standin::Effect>(*instance.host, MainEntry);
    }
    return instance;
}

// Every parameter from the input: sliders and angles over (and a little
// beyond the middle of) their ranges, points anywhere near the layer.
void SetParameters(standin::Effect& effect, Reader& in, int32_t width, int32_t height) {
    for (const standin::ParamInfo& info : effect.params()) {
        const ParamValue& u = info.registered.u;
        try {
            switch (info.type) {
            case ParamTypeSlider: {
                const double lo = u.slider.validMin / 65536.0, hi = u.slider.validMax / 65536.0;
                effect.SetSlider(info.index, lo + (hi - lo) * in.U16() / 65535.0);
                break;
            }
            case ParamTypeAngle: effect.SetAngle(info.index, (static_cast<int16_t>(in.U16())) / 16.0); break;
            case ParamTypeCheckbox: effect.SetCheckbox(info.index, (in.U8() & 1) != 0); break;
            case ParamTypePopup:
                effect.SetPopup(info.index, 1 + static_cast<int32_t>(in.U8() % std::max<size_t>(1, info.choices.size())));
                break;
            case ParamTypePoint: {
                const double x = (static_cast<int16_t>(in.U16()) / 32768.0) * 2.0 * width;
                const double y = (static_cast<int16_t>(in.U16()) / 32768.0) * 2.0 * height;
                effect.SetPoint(info.index, x, y);
                break;
            }
            case ParamTypeColor: effect.SetColor(info.index, Pixel8{in.U8(), in.U8(), in.U8(), in.U8()}); break;
            default: break;
            }
        } catch (const standin::HostError&) {
            // A value the host refuses leaves the previous one.
        }
    }
}

template <class P>
void Fill(standin::Frame& frame, const uint8_t* bytes, size_t count, bool deep) {
    size_t at = 0;
    auto next = [&] { return count == 0 ? uint8_t{0} : bytes[at++ % count]; };
    for (int32_t y = 0; y < frame.height(); ++y) {
        P* row = reinterpret_cast<P*>(deep ? static_cast<void*>(frame.Row16(y)) : static_cast<void*>(frame.Row8(y)));
        for (int32_t x = 0; x < frame.width(); ++x) {
            if constexpr (sizeof(P) == sizeof(Pixel16)) {
                auto channel = [&] { return static_cast<uint16_t>(((next() << 8) | next()) % 32769); };
                row[x] = P{channel(), channel(), channel(), channel()};
            } else {
                row[x] = P{next(), next(), next(), next()};
            }
        }
    }
}

template <class P>
std::vector<P> Pixels(standin::Frame& frame, bool deep) {
    std::vector<P> all;
    for (int32_t y = 0; y < frame.height(); ++y) {
        const P* row = reinterpret_cast<const P*>(deep ? static_cast<const void*>(frame.Row16(y))
                                                       : static_cast<const void*>(frame.Row8(y)));
        all.insert(all.end(), row, row + frame.width());
    }
    return all;
}

constexpr uint8_t kSentinel = 0xA5;

template <class P>
void CheckOutput(const std::vector<P>& pixels, int32_t width, const Rect& extent, bool deep, bool wholeWorld) {
    for (size_t i = 0; i < pixels.size(); ++i) {
        const auto x = static_cast<int32_t>(i % static_cast<size_t>(width));
        const auto y = static_cast<int32_t>(i / static_cast<size_t>(width));
        const bool inside = x >= extent.left && x < extent.right && y >= extent.top && y < extent.bottom;
        const P& p = pixels[i];
        if (!inside) {
            P sentinel;
            std::memset(&sentinel, kSentinel, sizeof sentinel);
            if (!wholeWorld && std::memcmp(&p, &sentinel, sizeof p) != 0) {
                Violated("a pixel outside the extent was written", x, y);
            }
            continue;
        }
        if constexpr (sizeof(P) == sizeof(Pixel16)) {
            if (deep && (p.alpha > 32768 || p.red > 32768 || p.green > 32768 || p.blue > 32768)) {
                Violated("a 16-bit channel above 32768", x, y);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const unsigned threads = 2 + in.U8() % 3;  // 2..4, compared with 1
    const int32_t width = 1 + in.U16() % 192, height = 1 + in.U16() % 128;
    const uint8_t flags = in.U8();
    const bool deep = (flags & 1) != 0;
    standin::RenderSettings settings;
    settings.quality = (flags & 2) != 0 ? 1 : 0;
    // The tool's ranges: downsampling 1..64, pixel aspect 1/4..4.
    settings.downsampleX = Rational{1, 1u + in.U8() % 64u};
    settings.downsampleY = Rational{1, 1u + in.U8() % 64u};
    int32_t n = 1 + in.U8() % 16, d = 1 + in.U8() % 16;
    if (n > 4 * d) n = 4 * d;
    if (d > 4 * n) d = 4 * n;
    settings.pixelAspect = Rational{n, static_cast<uint32_t>(d)};
    Rect extent{0, 0, width, height};
    const uint16_t e[4] = {in.U16(), in.U16(), in.U16(), in.U16()};
    if ((flags & 4) != 0) {
        extent.left = e[0] % width;
        extent.top = e[1] % height;
        extent.right = extent.left + 1 + e[2] % (width - extent.left);
        extent.bottom = extent.top + 1 + e[3] % (height - extent.top);
        settings.extent = extent;
    }
    const standin::Depth depth = deep ? standin::Depth::Bits16 : standin::Depth::Bits8;

    standin::Frame layer(width, height, depth);
    HostErr codes[2] = {0, 0};
    std::vector<Pixel8> out8[2];
    std::vector<Pixel16> out16[2];
    const unsigned counts[2] = {1, threads};
    const size_t paramsAt = size - in.left();
    for (int run = 0; run < 2; ++run) {
        Instance& instance = InstanceFor(counts[run]);
        Reader params(data + paramsAt, size - paramsAt);
        SetParameters(*instance.effect, params, width, height);
        if (run == 0) {
            if (deep) {
                Fill<Pixel16>(layer, params.rest(), params.left(), true);
            } else {
                Fill<Pixel8>(layer, params.rest(), params.left(), false);
            }
        }
        standin::Frame output(width, height, depth);
        for (int32_t y = 0; y < height; ++y) {
            void* row = deep ? static_cast<void*>(output.Row16(y)) : static_cast<void*>(output.Row8(y));
            std::memset(row, kSentinel, static_cast<size_t>(width) * (deep ? sizeof(Pixel16) : sizeof(Pixel8)));
        }
        if (settings.extent) output.SetExtent(extent);
        current.layer = &layer;
        current.copiedOrFilled.store(false);
        // A box never needs to reach further than the whole layer at the
        // smallest downsampling, stretched by the widest pixel aspect.
        current.reach = int64_t{65536} * 64 * 4 * (width + height);
        codes[run] = instance.effect->Render(layer, output, settings);
        if (deep) {
            out16[run] = Pixels<Pixel16>(output, true);
            CheckOutput(out16[run], width, extent, true, current.copiedOrFilled.load());
        } else {
            out8[run] = Pixels<Pixel8>(output, false);
            CheckOutput(out8[run], width, extent, false, current.copiedOrFilled.load());
        }
    }
    if (codes[0] != codes[1]) Violated("the result depends on the thread count", codes[0], codes[1]);
    const bool same = deep ? std::memcmp(out16[0].data(), out16[1].data(), out16[0].size() * sizeof(Pixel16)) == 0
                           : std::memcmp(out8[0].data(), out8[1].data(), out8[0].size() * sizeof(Pixel8)) == 0;
    if (!same) Violated("the output depends on the thread count", threads);
    return 0;
}

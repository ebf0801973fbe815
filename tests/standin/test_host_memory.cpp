// What the host allocates: area samplers called without an effect reference
// sum each source once per iteration, not once per call, and
// RenderHostBytes says what a render of the real module allocates on the
// host side. This binary counts its operator new calls and bytes
// (alloc_bytes.cpp).
#include "test_support.h"

#include "alloc_bytes.h"

namespace standin::test {
namespace {

using Counted = AllocationCount;
Counted Now() { return Allocations(); }

// A pixel function that averages a box of the source around each pixel,
// passing no effect reference, as a module built for hosts that give none.
template <class P>
struct BoxRef {
    const SamplingParams* params;
};

template <class P>
HostErr BoxPixel(const void* ref, int32_t x, int32_t y, const P*, P* out) {
    const auto& r = *static_cast<const BoxRef<P>*>(ref);
    const Fixed fx = x * 65536 + 12345, fy = y * 65536 - 23456;
    if constexpr (std::is_same_v<P, Pixel8>)
        return Host::DefaultUtilities().SampleArea8(nullptr, fx, fy, r.params, out);
    else
        return Host::DefaultUtilities().SampleArea16(nullptr, fx, fy, r.params, out);
}

template <class P>
void IterationSumsOnce(Depth depth) {
    const Frame source = Pattern(96, 80, depth, 11);
    Frame out(64, 48, depth);
    const SamplingParams params = Sampling(source, Fx(3.75), Fx(2.5));
    const BoxRef<P> ref{&params};
    const UtilityServices& u = Host::DefaultUtilities();
    const Counted before = Now();
    HostErr code = HostErrNone;
    if constexpr (std::is_same_v<P, Pixel8>)
        code = u.IteratePixels8(nullptr, 0, 1, nullptr, nullptr, &ref, BoxPixel<P>, &out.world());
    else
        code = u.IteratePixels16(nullptr, 0, 1, nullptr, nullptr, &ref, BoxPixel<P>, &out.world());
    const Counted after = Now();
    ASSERT_EQ(code, HostErrNone);
    // One table for the source and the iteration's own bookkeeping, not a
    // table for each of the 3072 calls.
    EXPECT_LT(after.calls - before.calls, 16) << "allocations during the iteration";
    EXPECT_LE(after.bytes - before.bytes, 2 * RenderHostBytes(96, 80, depth, 1));
    // The same values as calls outside any iteration, each with its own table.
    for (int32_t y = 0; y < out.height(); ++y)
        for (int32_t x = 0; x < out.width(); ++x) {
            P expected{};
            ASSERT_EQ(BoxPixel<P>(&ref, x, y, nullptr, &expected), HostErrNone);
            const P& got = std::is_same_v<P, Pixel8> ? reinterpret_cast<const P*>(out.Row8(y))[x]
                                                     : reinterpret_cast<const P*>(out.Row16(y))[x];
            ASSERT_EQ(got, expected) << "at " << x << ", " << y;
        }
}

TEST(HostMemory, AreaSamplesWithoutAnEffectSumTheSourceOncePerIteration8) { IterationSumsOnce<Pixel8>(Depth::Bits8); }
TEST(HostMemory, AreaSamplesWithoutAnEffectSumTheSourceOncePerIteration16) {
    IterationSumsOnce<Pixel16>(Depth::Bits16);
}

// The real module at high quality (Doors samples areas): the first render
// allocates what RenderHostBytes says, plus the little the life cycle
// itself needs; a draft render allocates no table; a second high render
// reuses the table.
TEST(HostMemory, RenderHostBytesIsWhatARenderAllocates) {
    const Module module = Module::Load(ZT_MODULE);
    constexpr size_t kLifeCycleSlack = 16 * 1024;
    for (const auto& [w, h] : {std::pair{284, 160}, std::pair{1001, 97}, std::pair{64, 700}}) {
        for (Depth depth : {Depth::Bits8, Depth::Bits16}) {
            const Frame in = Pattern(w, h, depth, 3);
            Frame out(w, h, depth);
            Host host(3);
            Effect effect(host, module);
            effect.SetPopup(effect.FindParam("Shape")->index, 1);
            effect.SetSlider(effect.FindParam("Completion")->index, 40);
            RenderSettings settings;
            const size_t draft = RenderHostBytes(w, h, depth, 0);
            const size_t high = RenderHostBytes(w, h, depth, 1);
            const struct {
                int32_t quality;
                size_t low, high;  // bounds of what the render allocates
            } renders[] = {{0, 0, draft + kLifeCycleSlack},
                           {1, high, high + kLifeCycleSlack},
                           {1, 0, draft + kLifeCycleSlack}};  // the table is kept
            for (const auto& r : renders) {
                settings.quality = r.quality;
                const Counted before = Now();
                ASSERT_EQ(effect.Render(in, out, settings), HostErrNone);
                const size_t used = Now().bytes - before.bytes;
                EXPECT_GE(used, r.low) << w << "x" << h << " quality " << r.quality;
                EXPECT_LE(used, r.high) << w << "x" << h << " quality " << r.quality;
            }
        }
    }
    EXPECT_GT(RenderHostBytes(1920, 1080, Depth::Bits8, 1), size_t{1920} * 1080 * 32);
    EXPECT_EQ(RenderHostBytes(INT32_MAX, INT32_MAX, Depth::Bits16, 1), SIZE_MAX);
}

}  // namespace
}  // namespace standin::test

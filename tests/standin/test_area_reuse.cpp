// Area tables kept across renders: only while the layer's pixels provably
// stay the same, whoever writes them (the caller through the rows, the
// module through its output), for several instances and threads at once.
#include "internal.h"
#include "test_support.h"

#include <cstring>
#include <string>
#include <thread>

namespace standin::test {
namespace {

enum : int32_t { kCompletion = 1, kShape = 4, kReverse = 8 };

// Doors in high quality: most of its pixels are area samples of the layer.
void Configure(Effect& effect, double completion, bool reverse) {
    effect.SetPopup(kShape, 1);
    effect.SetSlider(kCompletion, completion);
    effect.SetCheckbox(kReverse, reverse);
}

RenderSettings High() {
    RenderSettings settings;
    settings.quality = 1;
    return settings;
}

std::vector<uint8_t> Bytes(const Frame& frame) {
    const size_t pixel = frame.depth() == Depth::Bits16 ? sizeof(Pixel16) : sizeof(Pixel8);
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < frame.height(); ++y) {
        const auto* row = frame.depth() == Depth::Bits16 ? static_cast<const void*>(frame.Row16(y))
                                                         : static_cast<const void*>(frame.Row8(y));
        const auto* b = static_cast<const uint8_t*>(row);
        bytes.insert(bytes.end(), b, b + static_cast<size_t>(frame.width()) * pixel);
    }
    return bytes;
}

std::vector<uint8_t> RenderBytes(Effect& effect, const Frame& input) {
    Frame out(input.width(), input.height(), input.depth());
    const HostErr code = effect.Render(input, out, High());
    EXPECT_EQ(code, HostErrNone);
    return Bytes(out);
}

// A new host and instance: no table of any earlier render.
std::vector<uint8_t> Fresh(const Module& module, const Frame& input, double completion, bool reverse) {
    Host host(2);
    Effect effect(host, module);
    Configure(effect, completion, reverse);
    return RenderBytes(effect, input);
}

uint64_t BandsSummed(const Effect& effect) { return effect.effectRef()->effect->areaTables.BandsSummed(); }

void Touch(Frame& frame, int32_t x, int32_t y) {
    if (frame.depth() == Depth::Bits16) {
        Pixel16& p = frame.Row16(y)[x];
        p.red = static_cast<uint16_t>(p.red ^ 0x1234);
        p.alpha = 32768;
    } else {
        Pixel8& p = frame.Row8(y)[x];
        p.red = static_cast<uint8_t>(p.red ^ 0x5a);
        p.alpha = 255;
    }
}

TEST(AreaReuse, ContentsNumberChangesOnEveryWritableAccessOnly) {
    for (Depth depth : {Depth::Bits8, Depth::Bits16}) {
        Frame a = Pattern(8, 4, depth, 3);
        const auto& storage = *static_cast<const detail::FrameStorage*>(a.world().hostData);
        const uint64_t first = detail::ContentsOf(storage);
        EXPECT_NE(first, 0u);
        const Frame& readOnly = a;
        if (depth == Depth::Bits16)
            (void)readOnly.Row16(2);
        else
            (void)readOnly.Row8(2);
        EXPECT_EQ(detail::ContentsOf(storage), first) << "a read is no change";
        Touch(a, 1, 1);
        const uint64_t second = detail::ContentsOf(storage);
        EXPECT_NE(second, first);
        EXPECT_EQ(detail::ContentsOf(storage), second);
        // A move keeps the pixels and so the number; a new frame never
        // takes an old one's, even where the old one's storage lived.
        Frame moved = std::move(a);
        EXPECT_EQ(detail::ContentsOf(*static_cast<const detail::FrameStorage*>(moved.world().hostData)), second);
        moved = Frame(8, 4, depth);
        const uint64_t renewed = detail::ContentsOf(*static_cast<const detail::FrameStorage*>(moved.world().hostData));
        EXPECT_NE(renewed, first);
        EXPECT_NE(renewed, second);
    }
}

TEST(AreaReuse, StillLayerSumsOnceAndAnyChangeSumsAgain) {
    const Module module = Module::Load(ZT_MODULE);
    for (Depth depth : {Depth::Bits8, Depth::Bits16}) {
        for (bool reverse : {false, true}) {
            const std::string what = std::string(depth == Depth::Bits16 ? "16" : "8") + "-bit" +
                                     (reverse ? " reverse" : " forward");
            Host host(0);
            Effect effect(host, module);
            Configure(effect, 40, reverse);
            Frame input = Pattern(300, 220, depth, 17);
            const std::vector<uint8_t> first = RenderBytes(effect, input);
            const uint64_t summed = BandsSummed(effect);
            ASSERT_GT(summed, 0u) << what << ": Doors high samples areas";
            EXPECT_EQ(first, Fresh(module, input, 40, reverse)) << what;

            // Unchanged: the same frame from the same sums, nothing summed.
            EXPECT_EQ(RenderBytes(effect, input), first) << what;
            EXPECT_EQ(BandsSummed(effect), summed) << what;
            // Another completion of the same still layer (a slider moving).
            effect.SetSlider(kCompletion, 55);
            const std::vector<uint8_t> moved = RenderBytes(effect, input);
            EXPECT_EQ(moved, Fresh(module, input, 55, reverse)) << what;
            const uint64_t afterSlider = BandsSummed(effect);

            // One pixel changed through the rows: the next render sums again
            // and equals a fresh instance's.
            Touch(input, 150, 110);
            const std::vector<uint8_t> fresh = Fresh(module, input, 55, reverse);
            EXPECT_NE(fresh, moved) << what << ": the test pixel must show in the frame";
            EXPECT_EQ(RenderBytes(effect, input), fresh) << what;
            EXPECT_GT(BandsSummed(effect), afterSlider) << what;
        }
    }
}

// An instance that ends leaves its table on the host's shelf for the next
// one, which sums it again before it reads it: the next instance's frame is
// a fresh host's, whatever the layer (the same one, another of its shape, of
// another size or depth), and hosts sharing a shelf do the same.
TEST(AreaReuse, AnEndedInstancesTableIsSummedAgainByTheNext) {
    const Module module = Module::Load(ZT_MODULE);
    const Frame a = Pattern(300, 220, Depth::Bits8, 41);
    const Frame b = Pattern(300, 220, Depth::Bits8, 42);
    const Frame c = Pattern(200, 300, Depth::Bits8, 43);
    const Frame d = Pattern(300, 220, Depth::Bits16, 44);
    const auto shelf = std::make_shared<TableShelf>();
    Host host(3);
    const struct {
        const char* what;
        const Frame& layer;
    } renders[] = {{"first", a}, {"another layer", b}, {"the first again", a}, {"another size", c},
                   {"another depth", d}, {"after another depth", b}};
    for (const auto& r : renders) {
        {
            Effect effect(host, module);
            Configure(effect, 40, false);
            EXPECT_EQ(RenderBytes(effect, r.layer), Fresh(module, r.layer, 40, false)) << r.what;
            EXPECT_GT(BandsSummed(effect), 0u) << r.what;
        }
        // A host of its own on a shared shelf, as each frei0r instance has.
        Host own(2, shelf);
        Effect effect(own, module);
        Configure(effect, 40, true);
        EXPECT_EQ(RenderBytes(effect, r.layer), Fresh(module, r.layer, 40, true)) << r.what << ", shared shelf";
    }
}

// The module writes its output through the rows an iteration hands it; a
// frame one instance renders into is never taken as unchanged when another
// instance, which keeps its tables, samples it as its layer.
TEST(AreaReuse, OutputRenderedIntoIsSummedAgainAsALayer) {
    const Module module = Module::Load(ZT_MODULE);
    Host host(2);
    Effect writer(host, module);
    Effect reader(host, module);
    Configure(writer, 30, false);
    Configure(reader, 45, false);
    const Frame source = Pattern(200, 150, Depth::Bits8, 9);
    Frame middle(200, 150, Depth::Bits8);
    Frame out(200, 150, Depth::Bits8);
    ASSERT_EQ(writer.Render(source, middle, High()), HostErrNone);
    ASSERT_EQ(reader.Render(middle, out, High()), HostErrNone);
    const std::vector<uint8_t> before = Bytes(out);
    writer.SetSlider(kCompletion, 60);
    ASSERT_EQ(writer.Render(source, middle, High()), HostErrNone);  // middle changes
    ASSERT_EQ(reader.Render(middle, out, High()), HostErrNone);
    EXPECT_NE(Bytes(out), before);
    EXPECT_EQ(Bytes(out), Fresh(module, middle, 45, false));
}

// Two instances on two threads render one shared layer, which the main
// thread changes between rounds; each round matches a fresh render.
TEST(AreaReuse, InstancesOnThreadsShareALayerSafely) {
    const Module module = Module::Load(ZT_MODULE);
    Host host(0);
    Effect first(host, module);
    Effect second(host, module);
    Configure(first, 40, false);
    Configure(second, 55, true);
    Frame input = Pattern(300, 220, Depth::Bits16, 23);
    std::vector<uint8_t> lastA;
    for (int round = 0; round < 4; ++round) {
        if (round % 2 == 1)
            for (int32_t y = 0; y < input.height(); y += 7)
                for (int32_t x = 0; x < input.width(); x += 5) Touch(input, x, y);
        std::vector<uint8_t> a, b;
        std::thread one([&] { a = RenderBytes(first, input); });
        std::thread two([&] { b = RenderBytes(second, input); });
        one.join();
        two.join();
        EXPECT_EQ(a, Fresh(module, input, 40, false)) << "round " << round;
        EXPECT_EQ(b, Fresh(module, input, 55, true)) << "round " << round;
        if (round > 0) {
            EXPECT_EQ(a == lastA, round % 2 == 0) << "round " << round << ": changed only when touched";
        }
        lastA = a;
    }
}

}  // namespace
}  // namespace standin::test

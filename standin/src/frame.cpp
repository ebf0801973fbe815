// Owned pixel buffers behind the Worlds that the stand-in hands a module.
#include "internal.h"

#include <limits>
#include <new>
#include <string>

namespace standin {

// The magic number of detail::FrameStorage marks storage made here, so
// FromWorld can refuse a World whose hostData does not come from this
// library (a zeroed or foreign record).
struct Frame::Storage : detail::FrameStorage {
    std::unique_ptr<uint8_t[]> bytes;
};

namespace detail {

uint64_t ContentsOf(const FrameStorage& storage) {
    // Shared by every frame so that a frame made where a freed one lived
    // never takes its number.
    static std::atomic<uint64_t> drawn{0};
    uint64_t current = storage.contents.load(std::memory_order_acquire);
    if (current != 0) return current;
    const uint64_t fresh = drawn.fetch_add(1, std::memory_order_relaxed) + 1;
    if (storage.contents.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return fresh;
    return current;  // another caller drew first
}

}  // namespace detail

Frame::Frame() = default;

Frame::Frame(int32_t width, int32_t height, Depth depth, int32_t rowPadding) {
    if (width < 0 || height < 0 || rowPadding < 0)
        throw HostError("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                        " with row padding " + std::to_string(rowPadding) + " is negative");
    if (depth != Depth::Bits8 && depth != Depth::Bits16) throw HostError("frame depth must be 8 or 16 bits");
    const size_t pixelBytes = depth == Depth::Bits16 ? sizeof(Pixel16) : sizeof(Pixel8);
    const size_t stride = static_cast<size_t>(width) + static_cast<size_t>(rowPadding);
    const size_t maxBytes = std::numeric_limits<size_t>::max() / 2;
    if (stride != 0 && static_cast<size_t>(height) > maxBytes / stride / pixelBytes)
        throw HostError("frame of " + std::to_string(width) + "x" + std::to_string(height) + " is too large");
    auto storage = std::make_unique<Storage>();
    const size_t bytes = stride * static_cast<size_t>(height) * pixelBytes;
    try {
        storage->bytes.reset(new uint8_t[bytes == 0 ? 1 : bytes]());
    } catch (const std::bad_alloc&) {
        throw HostError("out of memory for a frame of " + std::to_string(width) + "x" + std::to_string(height));
    }
    storage->width = width;
    storage->height = height;
    storage->depth = depth;
    storage->stride = stride;
    storage->pixels = storage->bytes.get();
    storage_ = std::move(storage);
    storage_->owner = this;
    world_.flags = depth == Depth::Bits16 ? uint32_t{WorldFlagDeep} : 0u;
    world_.width = width;
    world_.height = height;
    world_.extent = Rect{0, 0, width, height};
    world_.hostData = static_cast<detail::FrameStorage*>(storage_.get());
}

Frame::Frame(Frame&& other) noexcept : storage_(std::move(other.storage_)), world_(other.world_) {
    other.world_ = World{};
    if (storage_) storage_->owner = this;
}

Frame& Frame::operator=(Frame&& other) noexcept {
    if (this != &other) {
        storage_ = std::move(other.storage_);
        world_ = other.world_;
        other.world_ = World{};
        if (storage_) storage_->owner = this;
    }
    return *this;
}

Frame::~Frame() = default;

int32_t Frame::width() const { return storage_ ? storage_->width : 0; }
int32_t Frame::height() const { return storage_ ? storage_->height : 0; }
Depth Frame::depth() const { return storage_ ? storage_->depth : Depth::Bits8; }
size_t Frame::rowStride() const { return storage_ ? storage_->stride : 0; }

World& Frame::world() { return world_; }
const World& Frame::world() const { return world_; }

void Frame::SetExtent(const Rect& extent) {
    if (extent.left < 0 || extent.top < 0 || extent.right > width() || extent.bottom > height() ||
        extent.left > extent.right || extent.top > extent.bottom)
        throw HostError("extent (" + std::to_string(extent.left) + ", " + std::to_string(extent.top) + ", " +
                        std::to_string(extent.right) + ", " + std::to_string(extent.bottom) +
                        ") does not lie within the " + std::to_string(width()) + "x" +
                        std::to_string(height()) + " frame");
    world_.extent = extent;
}

// The writable rows: the only way to the pixels for writing, so the
// contents number is cleared here (after the checks, which may throw).
Pixel8* Frame::Row8(int32_t y) {
    Pixel8* row = const_cast<Pixel8*>(static_cast<const Frame*>(this)->Row8(y));
    detail::MarkWritten(*storage_);
    return row;
}

const Pixel8* Frame::Row8(int32_t y) const {
    if (!storage_ || storage_->depth != Depth::Bits8 || y < 0 || y >= storage_->height)
        throw HostError("Row8(" + std::to_string(y) + ") on a frame of depth " +
                        std::to_string(static_cast<int>(depth())) + " and height " + std::to_string(height()));
    return reinterpret_cast<const Pixel8*>(storage_->bytes.get()) + static_cast<size_t>(y) * storage_->stride;
}

Pixel16* Frame::Row16(int32_t y) {
    Pixel16* row = const_cast<Pixel16*>(static_cast<const Frame*>(this)->Row16(y));
    detail::MarkWritten(*storage_);
    return row;
}

const Pixel16* Frame::Row16(int32_t y) const {
    if (!storage_ || storage_->depth != Depth::Bits16 || y < 0 || y >= storage_->height)
        throw HostError("Row16(" + std::to_string(y) + ") on a frame of depth " +
                        std::to_string(static_cast<int>(depth())) + " and height " + std::to_string(height()));
    return reinterpret_cast<const Pixel16*>(storage_->bytes.get()) + static_cast<size_t>(y) * storage_->stride;
}

Frame* Frame::FromWorld(const World* world) {
    if (!world || !world->hostData) return nullptr;
    const auto* storage = static_cast<const detail::FrameStorage*>(world->hostData);
    if (storage->magic != detail::kFrameMagic || !storage->owner) return nullptr;
    // A copy of the World record is fine; one that claims another size or
    // depth than its buffer is not.
    const bool deep = (world->flags & WorldFlagDeep) != 0;
    if (world->width != storage->width || world->height != storage->height ||
        deep != (storage->depth == Depth::Bits16))
        return nullptr;
    return storage->owner;
}

}  // namespace standin

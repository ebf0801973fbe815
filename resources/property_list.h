// The property list ("PIPL" resource 16000) that a host reads from the module
// file before it loads the module, built at compile time from the identity
// constants. Little-endian; four-character codes are stored as a 32-bit
// number whose most significant byte is the first character.
#pragma once

#include "plugin_identity.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zt {

inline constexpr std::size_t kPropertyListSize = 326;
inline constexpr uint32_t kPropertyCount = 12;
inline constexpr int32_t kPropertyListResourceId = 16000;
inline constexpr int32_t kPropertyListLanguage = 1033;

using PropertyList = std::array<uint8_t, kPropertyListSize>;

namespace detail {

class PropertyListWriter {
public:
    constexpr explicit PropertyListWriter(PropertyList& bytes) : bytes_(bytes) {}

    constexpr void Put8(uint8_t value) { bytes_[at_++] = value; }
    constexpr void Put16(uint16_t value) {
        Put8(static_cast<uint8_t>(value & 0xFFu));
        Put8(static_cast<uint8_t>(value >> 8));
    }
    constexpr void Put32(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) Put8(static_cast<uint8_t>((value >> shift) & 0xFFu));
    }
    // Four-character code as a little-endian number: "kind" lands as "dnik".
    constexpr void PutCode(std::string_view code) {
        Put32(static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
              static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
              static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 |
              static_cast<uint32_t>(static_cast<uint8_t>(code[3])));
    }
    constexpr void PutText(std::string_view text) {
        for (char c : text) Put8(static_cast<uint8_t>(c));
    }
    // Zero bytes up to a multiple of 4 from the start of the property's data
    // (the 10-byte header leaves properties off 4-byte file alignment).
    constexpr void PadTo4() {
        while ((at_ - dataStart_) % 4 != 0) Put8(0);
    }

    // Vendor, key, id 0, data length; the data follows, then PadTo4.
    constexpr void BeginProperty(std::string_view key, uint32_t dataLength) {
        PutCode("8BIM");
        PutCode(key);
        Put32(0);
        Put32(dataLength);
        dataStart_ = at_;
    }
    constexpr void Property32(std::string_view key, uint32_t value) {
        BeginProperty(key, 4);
        Put32(value);
    }
    // Length-prefixed text; the length counts the zero bytes up to the next
    // multiple of 4.
    constexpr void PropertyPascal(std::string_view key, std::string_view text) {
        BeginProperty(key, PaddedLength(1 + text.size()));
        Put8(static_cast<uint8_t>(text.size()));
        PutText(text);
        PadTo4();
    }
    // Zero-terminated text; the length counts the terminator and padding.
    constexpr void PropertyCString(std::string_view key, std::string_view text) {
        BeginProperty(key, PaddedLength(text.size() + 1));
        PutText(text);
        Put8(0);
        PadTo4();
    }

    constexpr std::size_t Offset() const { return at_; }

    static constexpr uint32_t PaddedLength(std::size_t length) {
        return static_cast<uint32_t>((length + 3) / 4 * 4);
    }

private:
    PropertyList& bytes_;
    std::size_t at_ = 0;
    std::size_t dataStart_ = 0;
};

// Where each property starts; the builder checks them as it goes.
struct PropertyOffsets {
    std::array<std::size_t, kPropertyCount> start{};
    std::size_t end = 0;
};

constexpr PropertyList BuildPropertyList(PropertyOffsets* offsets) {
    PropertyList bytes{};
    PropertyListWriter w(bytes);
    std::size_t next = 0;
    auto mark = [&] {
        if (offsets != nullptr) offsets->start[next] = w.Offset();
        ++next;
    };

    w.Put16(1);
    w.Put32(0);
    w.Put32(kPropertyCount);

    mark();
    w.BeginProperty("kind", 4);
    w.PutCode("eFKT");  // an effect module
    mark();
    w.PropertyPascal("name", identity::kDisplayName);
    mark();
    w.PropertyPascal("catg", identity::kCategory);
    mark();
    w.PropertyCString("8664", identity::kEntryPointName);  // x86-64 entry point
    mark();
    w.Property32("ePVR", 2);
    mark();
    w.Property32("eSVR", 13);
    mark();
    w.Property32("eVER", identity::kVersionWord);
    mark();
    w.BeginProperty("eINF", 2);
    w.Put16(0);
    w.PadTo4();
    mark();
    w.Property32("eGLO", identity::kFlagWord);
    mark();
    w.Property32("eGL2", identity::kFlagWord2);
    mark();
    w.PropertyPascal("eMNA", identity::kMatchName);
    mark();
    w.Property32("hxFL", 0);

    if (offsets != nullptr) offsets->end = w.Offset();
    return bytes;
}

inline constexpr PropertyOffsets kPropertyOffsets = [] {
    PropertyOffsets offsets;
    BuildPropertyList(&offsets);
    return offsets;
}();

}  // namespace detail

// The 326 bytes of the property list.
constexpr PropertyList BuildPropertyList() { return detail::BuildPropertyList(nullptr); }

inline constexpr PropertyList kPropertyList = BuildPropertyList();

// The builder wrote exactly the list's size, and the properties sit where a
// host expects them.
static_assert(detail::kPropertyOffsets.end == kPropertyListSize);
static_assert(detail::kPropertyOffsets.start ==
              std::array<std::size_t, kPropertyCount>{10, 30, 62, 126, 154, 174, 194, 214, 234, 254, 274, 306});
static_assert(kPropertyList[10] == 'M' && kPropertyList[13] == '8');   // "8BIM" reversed
static_assert(kPropertyList[14] == 'd' && kPropertyList[17] == 'k');   // "kind" reversed
static_assert(kPropertyList[46] == 13 && kPropertyList[47] == 'Z');   // name: length byte, text
static_assert(kPropertyList[210] == 0x00 && kPropertyList[211] == 0x06 && kPropertyList[212] == 0x0B);  // eVER

}  // namespace zt

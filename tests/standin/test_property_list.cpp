// Property-list parsing: the effect's list, a table of malformed lists, and
// arbitrary bytes that must never crash the parser.
#include "test_support.h"

#include <string>

namespace standin::test {
namespace {

// Builds a well-formed list in memory and feeds it, whole or damaged, to ParsePropertyList.
// ListBuilder appends the little-endian fields and EffectList uses it to produce the one good list
// that every test starts from. The table of malformed lists patches that list at fixed offsets, so
// a change in the order or size of its properties means reworking those offsets too. The last test
// replaces the table with truncation at each length and pseudo-random damage.
struct ListBuilder {
    std::vector<uint8_t> bytes;
    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) { U8(v & 0xFF), U8(v >> 8); }
    void U32(uint32_t v) {
        for (int s = 0; s < 32; s += 8) U8((v >> s) & 0xFF);
    }
    void Code(const char* c) {  // stored as a little-endian number: reversed
        for (int i = 3; i >= 0; --i) U8(static_cast<uint8_t>(c[i]));
    }
    // Writes a 16-byte header (vendor at +0, key at +4, a zero word at +8, length at +12), then
    // the data at +16. The length excludes the padding: 'eINF' at 214 has 2 data bytes ending at
    // 232, and two zeros move the next property to 234.
    void Property(const char* key, const std::vector<uint8_t>& data, uint32_t length) {
        Code("8BIM");
        Code(key);
        U32(0);
        U32(length);
        bytes.insert(bytes.end(), data.begin(), data.end());
        while (bytes.size() % 4 != 2) U8(0);  // the list starts at offset 10: properties sit at 2 mod 4
    }
};

// A prefix of 0 means no length byte at all, as the entry point needs, since it ends with a zero
// instead. The caller picks the zeros to round up the data: 1 + 13 + 2 = 16 for the name.
std::vector<uint8_t> Text(uint8_t prefix, const std::string& s, size_t zeros) {
    std::vector<uint8_t> v;
    if (prefix) v.push_back(prefix);
    v.insert(v.end(), s.begin(), s.end());
    v.insert(v.end(), zeros, 0);
    return v;
}

std::vector<uint8_t> Word(uint32_t w) { return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)}; }

// The effect's list, byte for byte as the module carries it.
std::vector<uint8_t> EffectList() {
    ListBuilder b;
    b.U16(1);
    b.U32(0);
    b.U32(12);
    // Codes used as data are spelled backwards by hand, because only Code reverses its argument;
    // this one reads back as "eFKT".
    b.Property("kind", {'T', 'K', 'F', 'e'}, 4);
    b.Property("name", Text(13, "ZT Raycurtain", 2), 16);
    b.Property("catg", Text(44, "$$$/HX/Effect/Category/Transition=Transition", 3), 48);
    b.Property("8664", Text(0, "MainEntry", 3), 12);
    b.Property("ePVR", Word(2), 4);
    b.Property("eSVR", Word(13), 4);
    b.Property("eVER", Word(0x000B0600), 4);
    b.Property("eINF", {0, 0}, 2);
    b.Property("eGLO", Word(0x06000040), 4);
    b.Property("eGL2", Word(0x08000000), 4);
    b.Property("eMNA", Text(13, "ZT Raycurtain", 2), 16);
    b.Property("hxFL", Word(0), 4);
    return b.bytes;
}

TEST(ParsePropertyList, ReadsTheEffectList) {
    const std::vector<uint8_t> bytes = EffectList();
    // 10 header bytes, 12 property headers of 16, 122 data bytes and 2 of padding make 326. A
    // different size would mean that the offsets used by the tests below have moved.
    ASSERT_EQ(bytes.size(), 326u);
    const PropertyList list = ParsePropertyList(bytes);
    EXPECT_EQ(list.kind, "eFKT");
    EXPECT_EQ(list.name, "ZT Raycurtain");
    EXPECT_EQ(list.category, "$$$/HX/Effect/Category/Transition=Transition");
    EXPECT_EQ(list.matchName, "ZT Raycurtain");
    EXPECT_EQ(list.entryPoint, "MainEntry");
    EXPECT_EQ(list.version, 0x000B0600u);
    EXPECT_EQ(list.flags, 0x06000040u);
    EXPECT_EQ(list.flags2, 0x08000000u);
    EXPECT_EQ(list.raw, bytes);
}

TEST(ParsePropertyList, AcceptsTrailingZerosAndOtherVendors) {
    std::vector<uint8_t> bytes = EffectList();
    bytes.insert(bytes.end(), 6, 0);  // section padding
    EXPECT_EQ(ParsePropertyList(bytes).name, "ZT Raycurtain");
    bytes = EffectList();
    // Offset 154 holds the last letter of the vendor code, as codes are stored reversed, so "8BIM"
    // becomes "8BIx".
    bytes[154] = 'x';  // "ePVR" from another vendor: skipped
    EXPECT_EQ(ParsePropertyList(bytes).version, 0x000B0600u);
}

// Overwrites four bytes in place without a bounds check, so the offset plus 4 must stay within the
// list.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void PutCode(std::vector<uint8_t>& b, size_t at, const char* c) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(c[3 - i]);
}

// One damaged variant of the effect list: a label for failures, the change to make, and a piece of
// text the error must contain. Changes add the field's place to the property's offset. Setting the
// length at 306 + 12 to 8 makes data that starts at 322 end at 330, past 326. The length
// 0xFFFFFFFD would end at 319 if the sum wrapped at 32 bits, so it must be rejected without
// relying on such a sum.
struct Malformed {
    const char* what;
    // A plain function pointer is enough because the table's lambdas capture nothing; their auto&
    // parameter becomes the vector type on conversion.
    void (*mutate)(std::vector<uint8_t>&);
    const char* message;
};

// Offsets of the effect list: kind 10, name 30, catg 62, 8664 126, ePVR 154,
// eSVR 174, eVER 194, eINF 214, eGLO 234, eGL2 254, eMNA 274, hxFL 306.
const Malformed kMalformed[] = {
    {"empty", [](auto& b) { b.clear(); }, "shorter than its 10-byte header"},
    {"header cut", [](auto& b) { b.resize(9); }, "shorter than its 10-byte header"},
    {"version 2", [](auto& b) { b[0] = 2; }, "version 2, not 1"},
    {"header word", [](auto& b) { b[3] = 1; }, "header word"},
    {"no properties", [](auto& b) { Put32(b, 6, 0); }, "no properties"},
    {"one property too many", [](auto& b) { Put32(b, 6, 13); }, "property 13 is cut off"},
    {"huge count", [](auto& b) { Put32(b, 6, 0xFFFFFFFF); }, "cannot fit"},
    {"last length past the end", [](auto& b) { Put32(b, 306 + 12, 8); }, "runs past the end"},
    {"length overflow", [](auto& b) { Put32(b, 306 + 12, 0xFFFFFFFD); }, "runs past the end"},
    {"truncated in a property header", [](auto& b) { b.resize(320); }, "property 12 is cut off"},
    {"truncated in the data", [](auto& b) { b.resize(324); }, "runs past the end"},
    {"another kind", [](auto& b) { PutCode(b, 26, "fltr"); }, "kind 'fltr' is not an effect"},
    {"name longer than its data", [](auto& b) { b[46] = 16; }, "says 16 characters but holds 15"},
    {"entry not terminated", [](auto& b) { for (size_t i = 142; i < 154; ++i) b[i] = 'A'; }, "not terminated"},
    {"entry empty", [](auto& b) { b[142] = 0; }, "entry point name is empty"},
    {"version of 3 bytes", [](auto& b) { Put32(b, 194 + 12, 3); }, "'eVER' is 3 bytes, not 4"},
    {"duplicate key", [](auto& b) { PutCode(b, 174 + 4, "eVER"); }, "'eVER' appears twice"},
    {"no kind", [](auto& b) { PutCode(b, 14, "kinx"); }, "no 'kind' property"},
    {"no name", [](auto& b) { PutCode(b, 34, "namx"); }, "no 'name' property"},
    {"no entry point", [](auto& b) { PutCode(b, 130, "8665"); }, "no x86-64 entry point"},
    {"no second flag word", [](auto& b) { PutCode(b, 258, "eGL3"); }, "no second flag word"},
    {"data after the list", [](auto& b) { b.push_back(0); b.push_back(7); }, "data after the last property"},
};

TEST(ParsePropertyList, RejectsMalformedLists) {
    for (const Malformed& m : kMalformed) {
        // A fresh list for each row, so that changes don't add up and each error has a single
        // cause.
        std::vector<uint8_t> bytes = EffectList();
        m.mutate(bytes);
        try {
            ParsePropertyList(bytes);
            ADD_FAILURE() << m.what << ": accepted";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(m.message), std::string::npos)
                << m.what << ": got \"" << e.what() << "\"";
        }
    }
}

TEST(ParsePropertyList, ArbitraryBytesNeverCrash) {
    const std::vector<uint8_t> good = EffectList();
    // Runs from the empty list to 325 bytes. The last property's data ends exactly at byte 326
    // with no padding after it, so even the longest prefix has lost real data and must throw.
    for (size_t n = 0; n < good.size(); ++n) {
        const std::vector<uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(ParsePropertyList(prefix), HostError) << n << " bytes";
    }
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    Lcg rng{99};
    // Counts the damaged lists that still parse; if it stayed at zero, the loop would have
    // exercised nothing but rejections.
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> bytes = good;
        // One to four bytes are overwritten; the same byte may be hit twice or receive the value
        // it already had.
        const int flips = 1 + static_cast<int>(rng.Next() % 4);
        for (int f = 0; f < flips; ++f) bytes[rng.Next() % bytes.size()] = static_cast<uint8_t>(rng.Next());
        // About one list in eight is also cut, to a length from 0 to its full size; it never
        // grows.
        if (rng.Next() % 8 == 0) bytes.resize(rng.Next() % (bytes.size() + 1));
        try {
            // Both a result and a HostError are acceptable here. Any other exception escapes the
            // catch and fails the test.
            ParsePropertyList(bytes);
            ++parsed;
        } catch (const HostError&) {
        }
    }
    EXPECT_GT(parsed, 0);  // flips in the host's own values still parse
}

}  // namespace
}  // namespace standin::test

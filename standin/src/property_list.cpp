// Reading a module's property list: from the ".pipl" section of a 64-bit
// little-endian ELF file, without loading it, and parsing the list itself.
// Both readers take arbitrary bytes: every offset, length and count is
// checked against the bytes actually present before it is used.
#include "internal.h"
#include "standin/pe_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace standin {

namespace {

// Reads a module's property list out of the file's bytes and turns it into a PropertyList, without
// running any of the module's code. ReadPropertyList loads the whole file, lets the PE reader
// handle Windows modules, and otherwise finds the ".pipl" section of an ELF file and passes its
// bytes to ParsePropertyList. The small readers at the top assemble little-endian numbers byte by
// byte, so alignment and the machine's byte order don't matter; they check no bounds, which their
// callers must do first. Problems are reported by throwing HostError.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift, since a promoted int could overflow at 24 bits. The bytes
// 78 56 34 12 give 0x12345678.
uint32_t U32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t U64(const uint8_t* p) { return uint64_t{U32(p)} | uint64_t{U32(p + 4)} << 32; }

// Packs four characters with the first in the highest byte, so "kind" is 0x6B696E64. As U32 reads
// little-endian, the file holds those bytes reversed, as "dnik". It is constexpr so that the codes
// can serve as case labels.
constexpr uint32_t Code(const char (&c)[5]) {
    return uint32_t{static_cast<uint8_t>(c[0])} << 24 | uint32_t{static_cast<uint8_t>(c[1])} << 16 |
           uint32_t{static_cast<uint8_t>(c[2])} << 8 | uint32_t{static_cast<uint8_t>(c[3])};
}

std::string CodeText(uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFFu);
    return text;
}

// Codes and kinds come straight from the file, so control and non-ASCII bytes become '?' before
// they reach an error message.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

[[noreturn]] void Fail(const std::string& why) { throw HostError("bad property list: " + why); }

// The first byte counts the characters and the rest may include padding: a length of 8 with a
// count of 5 yields 5 characters and ignores the last 2 bytes. A count of 0 gives an empty string;
// only a missing count byte fails.
std::string LengthPrefixed(const uint8_t* data, uint32_t length, const char* key) {
    if (length < 1) Fail(std::string("'") + key + "' is empty");
    const uint8_t n = data[0];
    if (n > length - 1)
        Fail(std::string("'") + key + "' says " + std::to_string(n) + " characters but holds " +
             std::to_string(length - 1));
    return std::string(reinterpret_cast<const char*>(data + 1), n);
}

uint32_t Word(const uint8_t* data, uint32_t length, const char* key) {
    if (length != 4) Fail(std::string("'") + key + "' is " + std::to_string(length) + " bytes, not 4");
    return U32(data);
}

}  // namespace

std::string HexWord(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", word);
    return text;
}

PropertyList ParsePropertyList(const std::vector<uint8_t>& bytes) {
    constexpr size_t kHeader = 10;
    constexpr size_t kPropertyHeader = 16;
    const size_t size = bytes.size();
    const uint8_t* b = bytes.data();
    if (size < kHeader) Fail("only " + std::to_string(size) + " bytes, shorter than its 10-byte header");
    if (U16(b) != 1) Fail("version " + std::to_string(U16(b)) + ", not 1");
    if (U32(b + 2) != 0) Fail("header word at offset 2 is not 0");
    const uint32_t count = U32(b + 6);
    if (count == 0) Fail("no properties");
    // Dividing the room left avoids overflow in count * 16. For 42 bytes, (42 - 10) / 16 allows at
    // most 2 properties.
    if (count > (size - kHeader) / kPropertyHeader)
        Fail(std::to_string(count) + " properties cannot fit in " + std::to_string(size - kHeader) + " bytes");

    PropertyList list;
    list.raw = bytes;
    std::vector<uint32_t> seen;
    bool haveKind = false, haveName = false, haveEntry = false, haveVersion = false, haveFlags = false,
         haveFlags2 = false;
    size_t at = kHeader;
    for (uint32_t i = 0; i < count; ++i) {
        // The count check above allowed for headers only, and earlier payloads may have used up
        // the room. The subtraction cannot wrap, because at never passes size.
        if (size - at < kPropertyHeader)
            Fail("property " + std::to_string(i + 1) + " is cut off at offset " + std::to_string(at));
        const uint32_t vendor = U32(b + at);
        const uint32_t key = U32(b + at + 4);
        const uint32_t length = U32(b + at + 12);
        // Payloads are padded to a multiple of 4, so a length of 5 takes 8 bytes. The sum is done
        // in 64 bits because a length near the 32-bit maximum would otherwise wrap to a small
        // number and pass the next check.
        const uint64_t padded = (uint64_t{length} + 3) & ~uint64_t{3};
        if (padded > size - at - kPropertyHeader)
            Fail("property " + std::to_string(i + 1) + " ('" + Printable(CodeText(key)) + "') of " +
                 std::to_string(length) + " bytes runs past the end");
        const uint8_t* data = b + at + kPropertyHeader;
        // Advance before the vendor test, so that skipping a property still lands on the next
        // header.
        at += kPropertyHeader + static_cast<size_t>(padded);
        if (vendor != Code("8BIM")) continue;  // another vendor's property: not ours to read
        for (uint32_t k : seen)
            if (k == key) Fail("property '" + Printable(CodeText(key)) + "' appears twice");
        // Keys that the switch ignores are recorded too, so a repeated unknown key of this vendor
        // also fails.
        seen.push_back(key);
        switch (key) {
            case Code("kind"):
                list.kind = CodeText(Word(data, length, "kind"));
                haveKind = true;
                break;
            case Code("name"):
                list.name = LengthPrefixed(data, length, "name");
                haveName = true;
                break;
            case Code("catg"): list.category = LengthPrefixed(data, length, "catg"); break;
            case Code("eMNA"): list.matchName = LengthPrefixed(data, length, "eMNA"); break;
            case Code("8664"): {
                // The terminator must lie within the property's own length; only then may the
                // string be built from a bare pointer without reading beyond it.
                const void* end = std::memchr(data, 0, length);
                if (!end) Fail("the entry point name is not terminated");
                list.entryPoint = std::string(reinterpret_cast<const char*>(data));
                if (list.entryPoint.empty()) Fail("the entry point name is empty");
                haveEntry = true;
                break;
            }
            case Code("eVER"):
                list.version = Word(data, length, "eVER");
                haveVersion = true;
                break;
            case Code("eGLO"):
                list.flags = Word(data, length, "eGLO");
                haveFlags = true;
                break;
            case Code("eGL2"):
                list.flags2 = Word(data, length, "eGL2");
                haveFlags2 = true;
                break;
            default: break;  // the host's own properties ("ePVR", "eSVR", ...)
        }
    }
    // Zero bytes may follow the last property as padding; anything else suggests that the count
    // and the contents disagree.
    for (size_t k = at; k < size; ++k)
        if (b[k] != 0) Fail("data after the last property at offset " + std::to_string(k));
    // Category and match name have no such check: they are optional and keep their initial values
    // when absent.
    if (!haveKind) Fail("no 'kind' property");
    if (list.kind != "eFKT") Fail("kind '" + Printable(list.kind) + "' is not an effect ('eFKT')");
    if (!haveName) Fail("no 'name' property");
    if (!haveEntry) Fail("no x86-64 entry point ('8664' property)");
    if (!haveVersion) Fail("no version ('eVER' property)");
    if (!haveFlags) Fail("no flag word ('eGLO' property)");
    if (!haveFlags2) Fail("no second flag word ('eGL2' property)");
    return list;
}

namespace {

constexpr uint64_t kMaxModuleBytes = uint64_t{1} << 30;

std::vector<uint8_t> ReadFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw HostError("cannot read module '" + path + "': " + std::strerror(errno));
    // Checked before opening, as a directory or pipe has no meaningful size to limit and reading a
    // pipe could block.
    if (!S_ISREG(info.st_mode)) throw HostError("'" + path + "' is not a module: not a regular file");
    if (static_cast<uint64_t>(info.st_size) > kMaxModuleBytes)
        throw HostError("'" + path + "' is not a module: larger than 1 GiB");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError("cannot read module '" + path + "': " + std::strerror(errno));
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw HostError("cannot read module '" + path + "': read error");
    return bytes;
}

// The bytes of section ".pipl"; throws naming the reason.
std::vector<uint8_t> PiplSection(const std::vector<uint8_t>& file, const std::string& path) {
    auto notModule = [&](const std::string& why) { return HostError("'" + path + "' is not a module: " + why); };
    const size_t size = file.size();
    const uint8_t* b = file.data();
    constexpr size_t kElfHeader = 64;
    constexpr size_t kSectionHeader = 64;
    if (size < 4 || std::memcmp(b, "\x7F" "ELF", 4) != 0) throw notModule("not an ELF file");
    if (size < kElfHeader) throw notModule("the ELF header is cut off");
    if (b[4] != 2) throw notModule("not a 64-bit ELF file");
    if (b[5] != 1) throw notModule("not a little-endian ELF file");
    const uint64_t shoff = U64(b + 0x28);
    const uint16_t shentsize = U16(b + 0x3A);
    uint64_t shnum = U16(b + 0x3C);
    uint64_t shstrndx = U16(b + 0x3E);
    if (shoff == 0) throw HostError("'" + path + "' has no property list: the file has no section headers");
    if (shentsize < kSectionHeader) throw notModule("section headers of " + std::to_string(shentsize) + " bytes");
    // Besides placing the table, this guarantees that section 0 is readable, which the two
    // fallbacks below rely on.
    if (shoff > size || size - shoff < kSectionHeader) throw notModule("the section headers lie outside the file");
    // Large section counts and string table indices live in section 0.
    if (shnum == 0) shnum = U64(b + shoff + 0x20);
    if (shstrndx == 0xFFFF) shstrndx = U32(b + shoff + 0x28);
    // From here on, a header whose index is below shnum lies inside the file and its offset cannot
    // overflow. The division is defined because shentsize is at least 64.
    if (shnum > (size - shoff) / shentsize) throw notModule("the section headers run past the end of the file");
    if (shstrndx >= shnum) throw notModule("the section name table index is out of range");
    auto header = [&](uint64_t index) { return b + shoff + index * shentsize; };
    auto contents = [&](const uint8_t* sh, uint64_t& offset, uint64_t& length) {
        offset = U64(sh + 0x18);
        length = U64(sh + 0x20);
        constexpr uint32_t kNoBits = 8;
        // Such a section occupies no bytes in the file, so its stated size may exceed the file and
        // must not be tested against it.
        if (U32(sh + 4) == kNoBits) length = 0;
        // Comparing with size - offset avoids the wraparound that offset + length could suffer.
        return offset <= size && length <= size - offset;
    };
    uint64_t namesAt = 0, namesSize = 0;
    if (!contents(header(shstrndx), namesAt, namesSize)) throw notModule("the section name table lies outside the file");
    static constexpr char kName[] = ".pipl";
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint8_t* sh = header(i);
        const uint64_t name = U32(sh);
        // sizeof kName is 6 because it counts the terminator, so the comparison matches the whole
        // name and ".pipl2" is passed over. A name offset without 6 bytes left in the table is
        // skipped, not treated as an error.
        if (name >= namesSize || namesSize - name < sizeof kName) continue;
        if (std::memcmp(b + namesAt + name, kName, sizeof kName) != 0) continue;
        uint64_t at = 0, length = 0;
        if (!contents(sh, at, length)) throw notModule("its .pipl section lies outside the file");
        // The first match wins. An empty section gives an empty vector, which ParsePropertyList
        // rejects as shorter than its header.
        return std::vector<uint8_t>(b + at, b + at + length);
    }
    throw HostError("'" + path + "' has no property list (no .pipl section)");
}

}  // namespace

PropertyList ReadPropertyList(const std::string& modulePath) {
    const std::vector<uint8_t> file = ReadFile(modulePath);
    try {
        // A Windows module ("MZ") carries the list as resource "PIPL" 16000.
        if (LooksLikePE(file)) return ReadPropertyListPE(file);
        return ParsePropertyList(PiplSection(file, modulePath));
    } catch (const HostError& e) {
        // The parser knows nothing of the file, so the path is added here. ReadFile stays outside
        // the try because its messages already name it.
        throw HostError("'" + modulePath + "': " + e.what());
    }
}

}  // namespace standin

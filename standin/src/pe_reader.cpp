// PE/COFF resource lookup. A module file comes from outside the host, so every
// field read here is checked against the bytes actually present: a damaged or
// hostile file yields a HostError, never a read outside the image.
#include "standin/pe_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <optional>
#include <utility>

namespace standin {
namespace {

// Larger files are not modules this host would load.
constexpr uint64_t kMaxImageBytes = uint64_t{512} << 20;

constexpr uint16_t kOptionalMagicPE32 = 0x10B;
constexpr uint16_t kOptionalMagicPE32Plus = 0x20B;
// Counted from 0 in the optional header's array of 8-byte data directories, so the resource
// directory is the third one.
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kResourceDirectorySize = 16;
constexpr size_t kResourceEntrySize = 8;
constexpr size_t kResourceDataEntrySize = 16;
// One bit with two uses in a resource entry: in the first word it marks the offset of a name
// string instead of a numeric id, in the second a subdirectory instead of a data entry. The other
// 31 bits hold the value.
constexpr uint32_t kHighBit = 0x80000000u;

[[noreturn]] void Fail(const std::string& what) { throw HostError("PE file: " + what); }

std::string Quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return out;
}

// Bounds-checked little-endian reads from one byte range.
class Bytes {
public:
    // Only a view: it neither copies nor owns the bytes, so the vector behind it must outlive this
    // object and the ranges that MapRange cuts from it.
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t size() const { return size_; }
    // Compares by subtraction because offset + length could wrap. With 100 bytes, offset 98 and
    // length 4 fail since only 2 remain, while offset 100 with length 0 passes.
    bool Has(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    uint16_t U16(uint64_t offset, const char* what) const {
        Need(offset, 2, what);
        const size_t at = static_cast<size_t>(offset);
        return static_cast<uint16_t>(data_[at] | data_[at + 1] << 8);
    }
    uint32_t U32(uint64_t offset, const char* what) const {
        Need(offset, 4, what);
        const size_t at = static_cast<size_t>(offset);
        return static_cast<uint32_t>(data_[at]) | static_cast<uint32_t>(data_[at + 1]) << 8 |
               static_cast<uint32_t>(data_[at + 2]) << 16 | static_cast<uint32_t>(data_[at + 3]) << 24;
    }
    void Need(uint64_t offset, uint64_t length, const char* what) const {
        if (!Has(offset, length)) Fail(std::string("truncated or out-of-range ") + what);
    }
    // Does no check of its own: the caller must have covered the range with Has or Need before
    // reading through the pointer.
    const uint8_t* At(uint64_t offset) const { return data_ + offset; }

private:
    const uint8_t* data_;
    size_t size_;
};

// Size in memory (virtualSize) and size in the file (rawSize) may differ either way, which
// MapRange has to allow for.
struct Section {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

// The two resource fields stay 0 when the file declares no resource directory; FindPEResource
// takes a 0 in either as "no resources".
struct Headers {
    uint16_t machine = 0;
    uint32_t resourceRva = 0;
    uint32_t resourceSize = 0;
    std::vector<Section> sections;
};

// Follows a chain in which each header locates the next. With peOffset 0x80 the file header is at
// 0x84 and the optional header at 0x98; an optional header of 0xF0 bytes then puts the section
// table at 0x188.
Headers ReadHeaders(const Bytes& file) {
    if (file.size() < 2 || file.At(0)[0] != 'M' || file.At(0)[1] != 'Z') Fail("no \"MZ\" signature");
    const uint32_t peOffset = file.U32(0x3C, "DOS header");
    // Covers the 4-byte signature and the 20-byte file header, so the unchecked At reads below
    // stay in range.
    file.Need(peOffset, 24, "PE header");
    if (file.At(peOffset)[0] != 'P' || file.At(peOffset)[1] != 'E' || file.At(peOffset)[2] != 0 ||
        file.At(peOffset)[3] != 0) {
        Fail("no \"PE\" signature");
    }
    // Widened to 64 bits before adding, so an offset near 4 GiB cannot wrap round to the start of
    // the file.
    const uint64_t coff = uint64_t{peOffset} + 4;
    Headers headers;
    headers.machine = file.U16(coff, "file header");
    const uint16_t sectionCount = file.U16(coff + 2, "file header");
    const uint16_t optionalSize = file.U16(coff + 16, "file header");
    const uint64_t optional = coff + 20;
    file.Need(optional, optionalSize, "optional header");

    const uint16_t magic = file.U16(optional, "optional header");
    uint64_t directoryCountAt = 0;
    if (magic == kOptionalMagicPE32Plus) {
        directoryCountAt = 108;
    } else if (magic == kOptionalMagicPE32) {
        directoryCountAt = 92;
    } else {
        Fail("unknown optional header kind");
    }
    // An optional header too short for the count or the resource entry is not an error; the
    // resource fields just stay 0. In PE32+ the entry begins at 108 + 4 + 2 * 8 = 128, so the
    // header needs at least 136 bytes.
    if (directoryCountAt + 4 <= optionalSize) {
        const uint32_t directoryCount = file.U32(optional + directoryCountAt, "optional header");
        const uint64_t directoryAt = directoryCountAt + 4 + uint64_t{kResourceDirectoryIndex} * 8;
        if (directoryCount > kResourceDirectoryIndex && directoryAt + 8 <= optionalSize) {
            headers.resourceRva = file.U32(optional + directoryAt, "data directory");
            headers.resourceSize = file.U32(optional + directoryAt + 4, "data directory");
        }
    }

    // The section table follows the declared size of the optional header, not a size implied by
    // its kind.
    const uint64_t table = optional + optionalSize;
    file.Need(table, uint64_t{sectionCount} * kSectionHeaderSize, "section table");
    headers.sections.reserve(sectionCount);
    for (uint64_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = table + i * kSectionHeaderSize;
        Section section;
        section.virtualSize = file.U32(at + 8, "section header");
        section.virtualAddress = file.U32(at + 12, "section header");
        section.rawSize = file.U32(at + 16, "section header");
        section.rawOffset = file.U32(at + 20, "section header");
        headers.sections.push_back(section);
    }
    return headers;
}

// The file bytes behind [rva, rva + size): they must lie inside one section's
// raw data, since bytes the loader would zero-fill are not in the file.
std::optional<Bytes> MapRange(const Bytes& file, const Headers& headers, uint32_t rva, uint32_t size) {
    for (const Section& section : headers.sections) {
        // The first section whose larger size covers rva decides the answer: later ones are not
        // tried, even if the range then proves to be missing from the file.
        const uint64_t span = std::max(section.virtualSize, section.rawSize);
        if (rva < section.virtualAddress || rva - section.virtualAddress >= span) continue;
        const uint64_t inSection = rva - section.virtualAddress;
        // For a section at 0x1000 with 0x200 raw bytes at file offset 0x400, rva 0x1010 maps to
        // 0x410 and at most 0x1F0 bytes can be had from there. The sum is 64-bit, so a huge size
        // cannot wrap.
        if (inSection + size > section.rawSize) return std::nullopt;
        if (!file.Has(uint64_t{section.rawOffset} + inSection, size)) return std::nullopt;
        return Bytes(file.At(section.rawOffset + inSection), size);
    }
    return std::nullopt;
}

// A stored name is a 16-bit count followed by that many 16-bit units, without a terminator; offset
// is relative to the start of the resource tree.
bool NameEquals(const Bytes& tree, uint32_t offset, std::string_view wanted) {
    const uint16_t length = tree.U16(offset, "resource name");
    // Comes before the length comparison, so a damaged name met during the search ends the lookup
    // with an error even if it could not have matched.
    tree.Need(uint64_t{offset} + 2, uint64_t{length} * 2, "resource name");
    if (length != wanted.size()) return false;
    for (size_t i = 0; i < length; ++i) {
        const uint16_t unit = tree.U16(uint64_t{offset} + 2 + 2 * i, "resource name");
        auto upper = [](uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
        // Folds ASCII letters only. The cast to uint8_t keeps a byte of 0x80 or above from being
        // sign-extended into a large value.
        if (upper(unit) != upper(static_cast<uint8_t>(wanted[i]))) return false;
    }
    return true;
}

// The id counts only while name is empty: Key{type, 0} searches by name, Key{{}, id} by number.
struct Key {
    std::string_view name;  // named entry when not empty
    uint16_t id = 0;
};

// Offset (inside the resource tree) that the matching entry of the directory
// at `directory` points to, and whether it is a subdirectory.
std::optional<std::pair<uint32_t, bool>> FindEntry(const Bytes& tree, uint32_t directory, const Key& key) {
    tree.Need(directory, kResourceDirectorySize, "resource directory");
    const uint32_t named = tree.U16(uint64_t{directory} + 12, "resource directory");
    const uint32_t numbered = tree.U16(uint64_t{directory} + 14, "resource directory");
    const uint64_t first = uint64_t{directory} + kResourceDirectorySize;
    tree.Need(first, (uint64_t{named} + numbered) * kResourceEntrySize, "resource directory entries");
    // Scans named and numbered entries alike and takes the first match, so it does not depend on
    // the entries being sorted.
    for (uint64_t i = 0; i < uint64_t{named} + numbered; ++i) {
        const uint64_t at = first + i * kResourceEntrySize;
        const uint32_t name = tree.U32(at, "resource entry");
        const uint32_t target = tree.U32(at + 4, "resource entry");
        const bool isNamed = (name & kHighBit) != 0;
        // Compares the whole 32-bit word with the id, so an entry 0x10001 does not pass for id 1.
        const bool match = key.name.empty() ? !isNamed && name == key.id
                                            : isNamed && NameEquals(tree, name & ~kHighBit, key.name);
        if (match) return std::make_pair(target & ~kHighBit, (target & kHighBit) != 0);
    }
    return std::nullopt;
}

// One step down the tree: turns both a missing entry and one that leads straight to data into an
// error. The result is again an offset from the start of the tree, ready for the next step.
uint32_t Subdirectory(const Bytes& tree, uint32_t directory, const Key& key, const std::string& what) {
    const auto entry = FindEntry(tree, directory, key);
    if (!entry) Fail("no resource " + what);
    if (!entry->second) Fail("resource " + what + " is not a directory");
    return entry->first;
}

}  // namespace

// A cheap test of two bytes for choosing a reader; the real validation is left to ReadHeaders.
bool LooksLikePE(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

// Reads all headers, so it also throws for a file whose section table is damaged, not just for a
// bad file header.
uint16_t PEMachine(const std::vector<uint8_t>& image) {
    return ReadHeaders(Bytes(image.data(), image.size())).machine;
}

std::vector<uint8_t> FindPEResource(const std::vector<uint8_t>& image, std::string_view type, uint16_t id,
                                    uint16_t language) {
    const Bytes file(image.data(), image.size());
    const Headers headers = ReadHeaders(file);
    const std::string typeName = Quoted(type);
    const std::string named = typeName + " " + std::to_string(id);
    const std::string label = named + " (language " + std::to_string(language) + ")";
    if (headers.resourceRva == 0 || headers.resourceSize == 0) Fail("no resources, so no " + label);
    const auto tree = MapRange(file, headers, headers.resourceRva, headers.resourceSize);
    if (!tree) Fail("resource directory lies outside the file's sections");

    // Three fixed levels (type, name, language), so a looping tree cannot
    // make this walk run away.
    const uint32_t names = Subdirectory(*tree, 0, Key{type, 0}, "type " + typeName);
    const uint32_t languages =
        Subdirectory(*tree, names, Key{{}, id}, named);
    // Calls FindEntry directly because the last level must yield the opposite of what Subdirectory
    // demands: data, not a directory.
    const auto leaf = FindEntry(*tree, languages, Key{{}, language});
    if (!leaf) Fail("no resource " + label);
    if (leaf->second) Fail("resource " + label + " is a directory, not data");

    tree->Need(leaf->first, kResourceDataEntrySize, "resource data entry");
    const uint32_t dataRva = tree->U32(leaf->first, "resource data entry");
    const uint32_t dataSize = tree->U32(uint64_t{leaf->first} + 4, "resource data entry");
    // Unlike the offsets inside the tree, the address in a data entry is relative to the loaded
    // image, so it is mapped through the sections of the whole file and may lie in a different
    // section from the tree.
    const auto data = MapRange(file, headers, dataRva, dataSize);
    if (!data) Fail("data of resource " + label + " lies outside the file");
    // Copies the bytes, so the result does not depend on the image staying alive. A data size of 0
    // gives an empty vector.
    return std::vector<uint8_t>(data->At(0), data->At(0) + data->size());
}

PropertyList ReadPropertyListPE(const std::vector<uint8_t>& image) {
    const uint16_t machine = PEMachine(image);
    // Tested before the resource lookup, so a module for another processor is reported as such and
    // not as one lacking a property list.
    if (machine != kPeMachineX8664) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(machine));
        Fail(std::string("machine type 0x") + hex + " is not x86-64 (0x8664)");
    }
    return ParsePropertyList(FindPEResource(image, kPropertyListResourceType, kPropertyListResourceId,
                                            kPropertyListResourceLanguage));
}

PropertyList ReadPropertyListPE(const std::string& path) {
    // Opened at the end so that tellg gives the size, which is checked before the buffer is
    // allocated.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw HostError("cannot open module file " + path);
    const std::streamoff end = in.tellg();
    if (end < 0 || static_cast<uint64_t>(end) > kMaxImageBytes) throw HostError("cannot size module file " + path);
    std::vector<uint8_t> image(static_cast<size_t>(end));
    in.seekg(0);
    // An empty file skips the read and is rejected later for its missing signature.
    if (!image.empty() && !in.read(reinterpret_cast<char*>(image.data()), end)) {
        throw HostError("cannot read module file " + path);
    }
    // Errors from parsing the image know nothing of the path, so it is put in front here.
    try {
        return ReadPropertyListPE(image);
    } catch (const HostError& error) {
        throw HostError(path + ": " + error.what());
    }
}

}  // namespace standin

// The PE resource reader against small images built here: found where it
// is, absent where it is not, and every malformed or truncated image turned
// into a HostError (the sanitizer builds catch any read outside the image).
#include "standin/pe_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using standin::FindPEResource;
using standin::HostError;
using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits of v, low byte first, as PE fields are laid out; higher bits are dropped.
// at() throws for an offset outside the buffer, so a wrong layout constant stops the test instead
// of writing past the image.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is widened to uint32_t before its shift. Left as a promoted int, a top byte of 0x80 or
// more shifted by 24 would reach the sign bit.
uint32_t Get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
           static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// A minimal PE32+ image: headers and one ".rsrc" section holding a resource
// tree of one named type, one numeric id and one entry per language.
struct Image {
    static constexpr size_t kPeAt = 0x40;
    static constexpr size_t kCoffAt = kPeAt + 4;
    static constexpr size_t kOptionalAt = kCoffAt + 20;
    static constexpr size_t kOptionalSize = 240;
    // 88 + 240 = 328. The single 40-byte section header then ends at 368, below kRawAt (512), so
    // headers and section data do not overlap.
    static constexpr size_t kSectionsAt = kOptionalAt + kOptionalSize;
    static constexpr size_t kRawAt = 0x200;
    static constexpr uint32_t kRva = 0x1000;
    // Places inside the resource section.
    static constexpr size_t kTypeName = 24;
    // The root directory takes 16 bytes plus one 8-byte entry, which puts the type name at 24. The
    // name has 2 bytes of length and room for five 2-byte characters, so it ends at 36. Another 16
    // + 8 bytes give 60 for the languages.
    static constexpr size_t kNamesDir = 36;
    static constexpr size_t kLanguagesDir = 60;

    Bytes bytes;
    size_t dataEntries = 0;  // first data entry, offset in the section
    size_t dataAt = 0;       // first data byte, offset in the file
    // Counts the padding after the last payload too, so it equals kRawAt plus the tree size the
    // headers state: 648 for Standard().
    size_t dataEnd = 0;      // one past the last data byte, offset in the file

    // Works out all sizes first, so the buffer is allocated once and filled with zeros, then
    // patches in the fields that differ from zero. Languages keep the order in which they are
    // given.
    static Image Build(const std::string& type, uint16_t id, const std::vector<std::pair<uint16_t, Bytes>>& languages,
                       uint16_t machine = 0x8664) {
        Image image;
        const size_t languageCount = languages.size();
        // With two languages the data entries start at 60 + 16 + 16 = 92, and the payloads follow
        // two 16-byte entries later, at 124.
        image.dataEntries = kLanguagesDir + 16 + 8 * languageCount;
        size_t data = image.dataEntries + 16 * languageCount;
        size_t treeSize = data;
        // Each payload is rounded up to 4 bytes: 2 and 7 bytes take 4 and 8, so the tree of
        // Standard() ends at 124 + 12 = 136.
        for (const auto& language : languages) treeSize += (language.second.size() + 3) / 4 * 4;
        // Raw data is padded to whole 512-byte blocks: 136 becomes 512, for a file of 1024 bytes.
        const size_t rawSize = (treeSize + 0x1FF) / 0x200 * 0x200;

        Bytes& b = image.bytes;
        b.assign(kRawAt + rawSize, 0);
        b[0] = 'M';
        b[1] = 'Z';
        Put32(b, 0x3C, kPeAt);
        b[kPeAt] = 'P';
        b[kPeAt + 1] = 'E';
        Put16(b, kCoffAt, machine);
        Put16(b, kCoffAt + 2, 1);
        Put16(b, kCoffAt + 16, kOptionalSize);
        Put16(b, kOptionalAt, 0x20B);
        // Sixteen directories of 8 bytes after the first 112 bytes fill the 240 bytes of
        // kOptionalSize exactly. The resource directory is index 2, hence the 2 * 8 below.
        Put32(b, kOptionalAt + 108, 16);
        Put32(b, kOptionalAt + 112 + 2 * 8, kRva);
        Put32(b, kOptionalAt + 112 + 2 * 8 + 4, static_cast<uint32_t>(treeSize));
        const std::string section = ".rsrc";
        for (size_t i = 0; i < section.size(); ++i) b[kSectionsAt + i] = static_cast<uint8_t>(section[i]);
        // The virtual size is the exact tree size, while the raw size below includes the block
        // padding. The truncation test relies on that difference.
        Put32(b, kSectionsAt + 8, static_cast<uint32_t>(treeSize));
        Put32(b, kSectionsAt + 12, kRva);
        Put32(b, kSectionsAt + 16, static_cast<uint32_t>(rawSize));
        Put32(b, kSectionsAt + 20, kRawAt);

        const size_t r = kRawAt;
        Put16(b, r + 12, 1);  // root: one named type
        // The high bit marks the first field as the offset of a name rather than a numeric id, and
        // the second field as the offset of a subdirectory rather than a data entry.
        Put32(b, r + 16, 0x80000000u | kTypeName);
        Put32(b, r + 20, 0x80000000u | kNamesDir);
        Put16(b, r + kTypeName, static_cast<uint32_t>(type.size()));
        // Stopping at five characters keeps the name from running into the directory at kNamesDir.
        for (size_t i = 0; i < type.size() && i < 5; ++i) {
            Put16(b, r + kTypeName + 2 + 2 * i, static_cast<uint8_t>(type[i]));
        }
        Put16(b, r + kNamesDir + 14, 1);  // one numeric id
        Put32(b, r + kNamesDir + 16, id);
        Put32(b, r + kNamesDir + 20, 0x80000000u | kLanguagesDir);
        Put16(b, r + kLanguagesDir + 14, static_cast<uint32_t>(languageCount));
        for (size_t i = 0; i < languageCount; ++i) {
            const Bytes& payload = languages[i].second;
            Put32(b, r + kLanguagesDir + 16 + 8 * i, languages[i].first);
            // No high bit here: this level leads to a data entry, which ends the walk.
            Put32(b, r + kLanguagesDir + 20 + 8 * i, static_cast<uint32_t>(image.dataEntries + 16 * i));
            // Data entries hold an RVA, unlike the section-relative offsets of the tree. The
            // second payload of Standard() lies at 128, so its RVA is 0x1080, which maps to file
            // offset 0x280.
            Put32(b, r + image.dataEntries + 16 * i, kRva + static_cast<uint32_t>(data));
            Put32(b, r + image.dataEntries + 16 * i + 4, static_cast<uint32_t>(payload.size()));
            std::copy(payload.begin(), payload.end(), b.begin() + static_cast<std::ptrdiff_t>(r + data));
            if (i == 0) image.dataAt = r + data;
            data += (payload.size() + 3) / 4 * 4;
            image.dataEnd = r + data;
        }
        return image;
    }
};

// Seven bytes, not a multiple of 4, so a reader that returned the padded length would fail the
// comparison.
const Bytes kPayload{1, 2, 3, 4, 5, 6, 7};

// The wanted language 1033 comes second, so a reader that simply took the first entry would return
// {9, 9}.
Image Standard() { return Image::Build("PIPL", 16000, {{1031, {9, 9}}, {1033, kPayload}}); }

// Returns the message of the HostError, or an empty string when the lookup succeeds. Exceptions of
// other types pass through and fail the test.
std::string ErrorOf(const Bytes& image, const std::string& type = "PIPL", uint16_t id = 16000,
                    uint16_t language = 1033) {
    try {
        FindPEResource(image, type, id, language);
    } catch (const HostError& error) {
        return error.what();
    }
    return {};
}

TEST(PeReader, FindsTheResourceByTypeIdAndLanguage) {
    const Image image = Standard();
    EXPECT_EQ(FindPEResource(image.bytes, "PIPL", 16000, 1033), kPayload);
    EXPECT_EQ(FindPEResource(image.bytes, "PIPL", 16000, 1031), (Bytes{9, 9}));
    // Type names compare as the system loader compares them, ignoring case.
    EXPECT_EQ(FindPEResource(image.bytes, "pipl", 16000, 1033), kPayload);
    EXPECT_EQ(standin::PEMachine(image.bytes), 0x8664);
}

TEST(PeReader, NamesWhatIsMissing) {
    const Image image = Standard();
    struct Case {
        std::string type;
        uint16_t id;
        uint16_t language;
        std::string expected;
    };
    // "PIP" and "PIPLS" are a prefix and an extension of the stored name: they catch a comparison
    // that looks at the shorter length alone.
    const Case cases[] = {
        {"PIPX", 16000, 1033, "no resource type \"PIPX\""},
        {"PIP", 16000, 1033, "no resource type \"PIP\""},
        {"PIPLS", 16000, 1033, "no resource type \"PIPLS\""},
        {"PIPL", 16001, 1033, "no resource \"PIPL\" 16001"},
        {"PIPL", 16000, 1036, "no resource \"PIPL\" 16000 (language 1036)"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(ErrorOf(image.bytes, c.type, c.id, c.language).find(c.expected), std::string::npos)
            << c.type << " " << c.id << " " << c.language << ": " << ErrorOf(image.bytes, c.type, c.id, c.language);
    }

    const Image numericType = Image::Build("", 16000, {{1033, kPayload}});
    EXPECT_NE(ErrorOf(numericType.bytes).find("no resource type"), std::string::npos);
}

TEST(PeReader, EveryTruncationIsAnErrorOrStillComplete) {
    const Image image = Standard();
    // Lengths 0 to 647 must throw and 648 to 1023 must succeed. At 647 the payload itself is
    // whole, but the stated tree size of 136 bytes no longer fits the file.
    for (size_t length = 0; length < image.bytes.size(); ++length) {
        const Bytes cut(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(length));
        if (length >= image.dataEnd) {
            // Only section padding is missing: the resource is all there.
            EXPECT_EQ(FindPEResource(cut, "PIPL", 16000, 1033), kPayload) << length;
        } else {
            EXPECT_THROW(FindPEResource(cut, "PIPL", 16000, 1033), HostError) << length;
        }
    }
}

TEST(PeReader, MalformedFieldsAreErrors) {
    const size_t r = Image::kRawAt;
    const size_t sections = Image::kSectionsAt;
    const size_t coff = Image::kCoffAt;
    const size_t optional = Image::kOptionalAt;
    const Image base = Standard();
    // Data entries are 16 bytes each and 1033 is the second, so this is 512 + 92 + 16 = 620: the
    // RVA is here and the size 4 bytes on.
    const size_t entry = r + base.dataEntries + 16;  // the 1033 data entry
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        bool wide;             // 32-bit field, else 16-bit
        const char* expected;  // part of the error message
    };
    const char* const outside = "data of resource \"PIPL\" 16000 (language 1033) lies outside the file";
    const char* const unmapped = "resource directory lies outside the file's sections";
    // Each case overwrites one field of a good image, so the expected message can come from that
    // field alone. In the loop case, offset 0 leads back to the root, whose one entry is named, so
    // the numeric language 1033 is not found there.
    const Case cases[] = {
        {"no MZ", 0, 'X', false, "no \"MZ\" signature"},
        {"PE header past the end", 0x3C, 0xFFFFFFF0u, true, "out-of-range PE header"},
        {"PE signature", Image::kPeAt, 'N', false, "no \"PE\" signature"},
        {"optional header kind", optional, 0x107, false, "unknown optional header kind"},
        {"optional header past the end", coff + 16, 0xFFFF, false, "out-of-range optional header"},
        {"section table past the end", coff + 2, 0xFFFF, false, "out-of-range section table"},
        {"no resource directory", optional + 108, 2, true, "no resources"},
        {"resource directory unmapped", optional + 128, 0x9000, true, unmapped},
        {"resource directory larger than the section", optional + 132, 0x10000, true, unmapped},
        {"raw data past the end", sections + 20, 0xFFFFFF00u, true, unmapped},
        {"raw size too small", sections + 16, 8, true, unmapped},
        {"huge named entry count", r + 12, 0xFFFF, false, "out-of-range resource directory entries"},
        {"type name too long", r + Image::kTypeName, 0xFFFF, false, "out-of-range resource name"},
        {"type subdirectory outside", r + 20, 0x8000FFF0u, true, "out-of-range resource directory"},
        {"type entry is data", r + 20, Image::kNamesDir, true, "resource type \"PIPL\" is not a directory"},
        {"name subdirectory loops to the root", r + Image::kNamesDir + 20, 0x80000000u, true,
         "no resource \"PIPL\" 16000 (language 1033)"},
        {"language entry is a directory", r + Image::kLanguagesDir + 28, 0x80000000u | Image::kLanguagesDir, true,
         "is a directory, not data"},
        {"data entry outside", r + Image::kLanguagesDir + 28, 0x7FFFFFF0u, true, "out-of-range resource data entry"},
        {"data unmapped", entry, 0x20, true, outside},
        {"data size wraps", entry + 4, 0xFFFFFFFFu, true, outside},
        {"data runs past the section", entry + 4, 0x400, true, outside},
        {"data rva near the top", entry, 0xFFFFFFFCu, true, outside},
    };
    for (const Case& c : cases) {
        Bytes image = base.bytes;
        if (c.wide) {
            Put32(image, c.at, c.value);
        } else if (c.at == 0 || c.at == Image::kPeAt) {
            // The signature cases change a single byte, leaving the second letter intact.
            image.at(c.at) = static_cast<uint8_t>(c.value);
        } else {
            Put16(image, c.at, c.value);
        }
        const std::string error = ErrorOf(image);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": \"" << error << "\"";
    }
    // The fields changed above do matter: unchanged, the resource is found.
    EXPECT_EQ(Get32(base.bytes, entry + 4), kPayload.size());
    EXPECT_TRUE(ErrorOf(base.bytes).empty());
}

TEST(PeReader, PropertyListNeedsAnX8664Module) {
    // Just the machine field differs: the optional header is still of the 64-bit kind, so the
    // refusal must come from the machine value.
    const Image i386 = Image::Build("PIPL", 16000, {{1033, kPayload}}, 0x014C);
    try {
        standin::ReadPropertyListPE(i386.bytes);
        FAIL() << "an i386 module was accepted";
    } catch (const HostError& error) {
        EXPECT_NE(std::string(error.what()).find("0x014C is not x86-64"), std::string::npos) << error.what();
    }
}

#ifdef ZT_PROPERTY_LIST_FILE
Bytes ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty vector, which the size check in the test
    // below catches.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The generated list inside a PE image is found by the host's own entry to
// property lists, which tells module files apart by their first bytes.
TEST(PeReader, ReadPropertyListDispatchesOnTheFileMagic) {
    const Bytes list = ReadFile(ZT_PROPERTY_LIST_FILE);
    ASSERT_EQ(list.size(), 326u);
    const Image image = Image::Build("PIPL", 16000, {{1033, list}});
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zt_pe_reader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".dll");
    {
        // The inner scope closes the stream, so the bytes are flushed before the reader opens the
        // file and no handle is left to hinder its removal.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
        ASSERT_TRUE(out.good());
    }
    standin::PropertyList parsed;
    // The failure is kept as text instead of asserted at once, because a fatal assertion returns
    // from the test and would leave the temporary file behind.
    std::string error;
    try {
        parsed = standin::ReadPropertyList(path.string());
    } catch (const HostError& e) {
        error = e.what();
    }
    std::filesystem::remove(path);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(parsed.raw, list);
    EXPECT_EQ(parsed.kind, "eFKT");
    EXPECT_EQ(parsed.entryPoint, "MainEntry");
    EXPECT_EQ(parsed.version, 0x000B0600u);
}
#endif

}  // namespace

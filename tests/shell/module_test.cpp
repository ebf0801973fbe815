// Tests of the built module file itself: what a host reads from it without
// loading it, and what it answers once loaded.
#include "file_bytes.h"
#include "host_api.h"
#include "property_list_bytes.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <cstdio>
#include <optional>
#include <string>

namespace shelltest {
namespace {

// The bytes are a copy, so a section stays usable after the string holding the whole file is gone.
struct Section {
    std::string bytes;
    uint64_t flags;
};

// A named section of a 64-bit little-endian ELF file, bounds-checked.
std::optional<Section> FindSection(const std::string& file, const char* wanted) {
    Elf64_Ehdr header;
    if (file.size() < sizeof header) return std::nullopt;
    // Headers are copied out with memcpy because the string's bytes carry no alignment promise for
    // ELF structures.
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr)) {
        return std::nullopt;
    }
    auto sectionAt = [&](std::size_t index) -> std::optional<Elf64_Shdr> {
        // Header i starts i * 64 bytes past e_shoff, so index 3 is read at e_shoff + 192. An index
        // at or past e_shnum, or a header that would run over the end of the file, gives nullopt.
        const uint64_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
        if (index >= header.e_shnum || at + sizeof(Elf64_Shdr) > file.size()) return std::nullopt;
        Elf64_Shdr section;
        std::memcpy(&section, file.data() + at, sizeof section);
        return section;
    };
    const auto names = sectionAt(header.e_shstrndx);
    if (!names || names->sh_offset + names->sh_size > file.size()) return std::nullopt;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const auto section = sectionAt(i);
        if (!section || section->sh_name >= names->sh_size) return std::nullopt;
        const char* name = file.data() + names->sh_offset + section->sh_name;
        // The compare is limited to what is left of the name table: with a table of 100 bytes and
        // a name at 90, at most 10 bytes are looked at.
        if (std::strncmp(name, wanted, names->sh_size - section->sh_name) != 0) continue;
        // A NOBITS section takes no room in the file, so there are no bytes to return even when
        // the name matches.
        if (section->sh_type == SHT_NOBITS || section->sh_offset + section->sh_size > file.size()) {
            return std::nullopt;
        }
        return Section{file.substr(section->sh_offset, section->sh_size), section->sh_flags};
    }
    return std::nullopt;
}

// Puts four bytes together, lowest first: 00 06 0B 00 becomes 0x000B0600. The uint8_t cast stops a
// char of 0x80 or more from being sign-extended over the higher bytes. The caller must make sure
// that at + 4 does not pass the end.
uint32_t Word(const std::string& bytes, std::size_t at) {
    uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return word;
}

TEST(ModuleFileTest, PiplSectionHoldsExactlyThePropertyList) {
    const std::string file = ReadFile(ZT_MODULE_FILE);
    ASSERT_FALSE(file.empty()) << ZT_MODULE_FILE;
    const auto section = FindSection(file, ".pipl");
    ASSERT_TRUE(section.has_value()) << "no .pipl section";
    EXPECT_EQ(section->bytes, kExpectedPropertyList);
    EXPECT_NE(section->flags & SHF_ALLOC, 0u);
    EXPECT_EQ(section->flags & SHF_WRITE, 0u) << "property list must be read-only";
}

class LoadedModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the module's function references during dlopen, so a missing one fails
        // here with a message and not in the middle of a test.
        handle = dlopen(ZT_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        entry = reinterpret_cast<EntryFunc>(dlsym(handle, ENTRY_POINT_NAME));
        ASSERT_NE(entry, nullptr) << dlerror();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle can be null
        // here, or open with no entry found.
        if (handle != nullptr) dlclose(handle);
    }
    void* handle = nullptr;
    EntryFunc entry = nullptr;
};

TEST_F(LoadedModuleTest, GlobalSetupWritesThePropertyListWords) {
    const auto section = FindSection(ReadFile(ZT_MODULE_FILE), ".pipl");
    ASSERT_TRUE(section.has_value());
    OutputRecord output{};
    ASSERT_EQ(entry(CommandGlobalSetup, nullptr, &output, nullptr, nullptr), 0);
    EXPECT_EQ(output.version, Word(section->bytes, kVersionWordOffset));
    EXPECT_EQ(output.flags, Word(section->bytes, kFlagWordOffset));
    EXPECT_EQ(output.flags2, Word(section->bytes, kFlagWord2Offset));
    EXPECT_EQ(output.version, 0x000B0600u);
}

TEST_F(LoadedModuleTest, UnknownCommandsAnswerZero) {
    OutputRecord output;
    // The fill pattern makes a stray write visible even if it stores zero, which a zeroed record
    // would hide.
    std::memset(&output, 0x5A, sizeof output);
    const OutputRecord before = output;
    for (uint32_t command : {2u, 12u, 15u, 0xFFFFFFFFu}) {
        EXPECT_EQ(entry(command, nullptr, &output, nullptr, nullptr), 0) << command;
    }
    EXPECT_EQ(std::memcmp(&output, &before, sizeof output), 0);
}

TEST_F(LoadedModuleTest, RenderWithoutBasicSuiteFails) {
    // A zeroed input record has a null basic suite pointer, and that is the failure this test
    // provokes. The array covers indices 0 to 8.
    InputRecord input{};
    World world{};
    const ParamDef* params[9] = {};
    EXPECT_EQ(entry(CommandRender, &input, nullptr, params, &world), HostErrInternal);
}

}  // namespace
}  // namespace shelltest

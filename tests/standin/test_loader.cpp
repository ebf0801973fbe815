// The module loader: a good module, and one test per kind of bad file; each
// error names the file and the reason.
#include "test_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace standin::test {
namespace {

namespace fs = std::filesystem;

// Runs Module::Load over sound, damaged and wrongly built modules and checks either the properties
// it returns or the HostError it raises. Several bad inputs start as the good fixture's bytes,
// taken in by Read, cut or patched in memory, and stored by Write in a directory that lives for
// one test. ExpectLoadError then does the load and checks the message. The final test goes a step
// further: its module loads, and the fault shows only when an Effect is built on a Host.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps runs in parallel processes, and different tests, out of
        // each other's files.
        dir_ = fs::temp_directory_path() / ("standin_loader_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path p = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller hands the path to the loader.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

    static std::vector<uint8_t> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Module::Load fails with a message naming path and containing reason.
    static void ExpectLoadError(const std::string& path, const std::string& reason) {
        // Only HostError is caught; an exception of another type escapes and fails the test.
        try {
            Module::Load(path);
            ADD_FAILURE() << path << " loaded";
        } catch (const HostError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find(reason), std::string::npos) << message;
        }
    }

    fs::path dir_;
};

TEST_F(LoaderTest, LoadsAGoodModule) {
    const Module module = Module::Load(FIXTURE_GOOD);
    EXPECT_EQ(module.path(), FIXTURE_GOOD);
    EXPECT_EQ(module.properties().kind, "eFKT");
    EXPECT_EQ(module.properties().name, "Test Fixture");
    EXPECT_EQ(module.properties().entryPoint, "MainEntry");
    EXPECT_EQ(module.properties().version, 0x00010200u);
    EXPECT_EQ(module.properties().flags2, uint32_t{HostFlags2MultiThreadedRender});
    // ASSERT rather than EXPECT, because the entry point is called through this pointer just
    // below.
    ASSERT_NE(module.entry(), nullptr);
    OutputRecord out{};
    EXPECT_EQ(module.entry()(CommandGlobalSetup, nullptr, &out, nullptr, nullptr), 0);
    EXPECT_EQ(out.version, 0x00010200u);
    // The list alone, without loading.
    EXPECT_EQ(ReadPropertyList(FIXTURE_GOOD).name, "Test Fixture");
}

TEST_F(LoaderTest, MissingFile) { ExpectLoadError((dir_ / "absent.so").string(), "cannot read module"); }

TEST_F(LoaderTest, Directory) { ExpectLoadError(dir_.string(), "not a regular file"); }

TEST_F(LoaderTest, TextFile) {
    ExpectLoadError(Write("notes.so", {'h', 'e', 'l', 'l', 'o', '\n'}), "not an ELF file");
    ExpectLoadError(Write("empty.so", {}), "not an ELF file");
}

TEST_F(LoaderTest, TruncatedOrForeignElf) {
    const std::vector<uint8_t> good = Read(FIXTURE_GOOD);
    // A 64-bit ELF header takes 64 bytes, so 40 bytes keep the identification but lose the rest of
    // the header.
    ExpectLoadError(Write("head.so", {good.begin(), good.begin() + 40}), "ELF header is cut off");
    ExpectLoadError(Write("body.so", {good.begin(), good.begin() + 4096}), "section headers");
    std::vector<uint8_t> elf32 = good;
    // Byte 4 of an ELF file is its class, and 1 means 32-bit.
    elf32[4] = 1;
    ExpectLoadError(Write("elf32.so", elf32), "not a 64-bit ELF file");
    std::vector<uint8_t> big = good;
    // Byte 5 is the data encoding, and 2 means big-endian; the class stays 64-bit, so this check
    // is the one reached.
    big[5] = 2;
    ExpectLoadError(Write("big.so", big), "not a little-endian ELF file");
}

TEST_F(LoaderTest, NoPropertyList) { ExpectLoadError(FIXTURE_NO_PIPL, "has no property list"); }

TEST_F(LoaderTest, AnotherKind) { ExpectLoadError(FIXTURE_OTHER_KIND, "kind 'fltr' is not an effect"); }

TEST_F(LoaderTest, NoEntryPoint) { ExpectLoadError(FIXTURE_NO_ENTRY, "has no entry point 'MainEntry'"); }

TEST_F(LoaderTest, DamagedListInAModule) {
    std::vector<uint8_t> bytes = Read(FIXTURE_GOOD);
    // Version 1 in two bytes, a zero word, then a count of 7, all little-endian. The fixture must
    // therefore carry exactly seven properties, or the search finds nothing and the assertion
    // below stops the test.
    const std::vector<uint8_t> header = {1, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    auto at = std::search(bytes.begin(), bytes.end(), header.begin(), header.end());
    ASSERT_NE(at, bytes.end());
    at[0] = 3;
    ExpectLoadError(Write("damaged.so", bytes), "bad property list: version 3");
}

TEST_F(LoaderTest, GlobalSetupMustMatchTheList) {
    // Loading stays outside the try block: this module has to load, and only the Effect
    // constructor may raise the expected error.
    const Module module = Module::Load(FIXTURE_MISMATCH);
    Host host(1);
    try {
        Effect effect(host, module);
        ADD_FAILURE() << "mismatch accepted";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("first flag word"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace standin::test

/*
 * Holds the property list in three forms against each other: the hand-written table, the array the
 * builder makes and the generated file. The table is the reference for the others, so its own
 * length is checked as well. The last test runs Global setup through MainEntry and compares its
 * answer with the words stored in the table.
 */
#include "file_bytes.h"
#include "fake_host.h"
#include "main_entry.h"
#include "property_list.h"
#include "property_list_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>

namespace shelltest {
namespace {

// Reads the lowest byte first and does no bounds check, so four bytes must be left from the given
// offset.
uint32_t Word(const std::string& bytes, std::size_t at) {
    uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return word;
}

TEST(PropertyListTest, HandWrittenTableHasTheListsLength) { ASSERT_EQ(kExpectedPropertyList.size(), 326u); }

TEST(PropertyListTest, BuilderProducesTheTableByteForByte) {
    const std::string built(zt::kPropertyList.begin(), zt::kPropertyList.end());
    // A length mismatch has to stop the test, because the loop indexes both strings by one size.
    ASSERT_EQ(built.size(), kExpectedPropertyList.size());
    for (std::size_t i = 0; i < built.size(); ++i) {
        // Going through uint8_t to int makes a failure print byte values from 0 to 255 instead of
        // characters.
        EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(built[i])),
                  static_cast<int>(static_cast<uint8_t>(kExpectedPropertyList[i])))
            << "offset " << i;
    }
}

TEST(PropertyListTest, GeneratedFileEqualsTheTable) {
    EXPECT_EQ(ReadFile(ZT_PROPERTY_LIST_FILE), kExpectedPropertyList);
}

TEST(PropertyListTest, WordsMatchGlobalSetup) {
    FakeHost host;
    OutputRecord output{};
    ASSERT_EQ(MainEntry(CommandGlobalSetup, &host.input, &output, nullptr, nullptr), 0);
    EXPECT_EQ(Word(kExpectedPropertyList, kVersionWordOffset), output.version);
    EXPECT_EQ(Word(kExpectedPropertyList, kFlagWordOffset), output.flags);
    EXPECT_EQ(Word(kExpectedPropertyList, kFlagWord2Offset), output.flags2);
}

}  // namespace
}  // namespace shelltest

/*
 * Checks the text that the about command leaves in the output record's message buffer. MakeOutput
 * prepares a record with some earlier text, and About runs the command on a fake host and returns
 * the message once its terminator has been found. The tests expect kAbout followed by the earlier
 * text, cut to 255 characters.
 */
#include "fake_host.h"
#include "main_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace shelltest {
namespace {

const std::string kAbout =
    "Quorvane 1.8.4\r"
    "ZT Raycurtain, v1.6  (Wintel x64)\r"
    "Copyright 2026 ZT Raycurtain developers. All rights reserved.\r"
    "\r"
    "Wipe layer with edge warp simulating lightrays.";

// The record on the heap at its exact size, so a read past the message
// buffer is caught by the address sanitizer.
std::unique_ptr<OutputRecord> MakeOutput(const std::string& message) {
    auto output = std::make_unique<OutputRecord>();
    std::memset(output.get(), 0, sizeof(OutputRecord));
    // Copies no terminator. A shorter text ends at the zeros set above, while one of
    // OutputMessageSize bytes fills the buffer completely, which the last test relies on.
    std::memcpy(output->message, message.data(), std::min(message.size(), sizeof output->message));
    return output;
}

std::string About(OutputRecord& output) {
    FakeHost host;
    EXPECT_EQ(MainEntry(CommandAbout, &host.input, &output, nullptr, nullptr), 0);
    // The format and copy services do not log, so an empty list means that no suite or parameter
    // call was made.
    EXPECT_TRUE(host.calls.empty());
    // The search stays within the buffer, so a missing terminator is found before std::string
    // could read past the end.
    const void* end = std::memchr(output.message, '\0', sizeof output.message);
    EXPECT_NE(end, nullptr) << "message not terminated";
    return end != nullptr ? std::string(output.message) : std::string();
}

TEST(AboutTest, TextWithAnEmptyMessageBuffer) {
    auto output = MakeOutput("");
    EXPECT_EQ(About(*output), kAbout);
    EXPECT_EQ(output->version, 0u);
    EXPECT_EQ(output->numParams, 0);
}

TEST(AboutTest, EarlierTextFollowsTheDescription) {
    struct Case {
        std::string earlier;
        std::string want;
    };
    const std::string fill(255 - kAbout.size(), 'x');  // exactly fits
    const Case cases[] = {
        {"Host 9.0", kAbout + "Host 9.0"},
        {"%s%d", kAbout + "%s%d"},  // taken as text, not as a format
        {fill, kAbout + fill},
        {fill + "yz", (kAbout + fill)},
        {std::string(255, 'q'), (kAbout + std::string(255, 'q')).substr(0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.earlier.size());
        auto output = MakeOutput(c.earlier);
        const std::string text = About(*output);
        EXPECT_EQ(text, c.want);
        EXPECT_LE(text.size(), 255u);
    }
}

TEST(AboutTest, UnterminatedMessageBufferIsReadOnlyWithinItsBytes) {
    auto output = MakeOutput(std::string(OutputMessageSize, 'u'));
    ASSERT_EQ(output->message[OutputMessageSize - 1], 'u');
    EXPECT_EQ(About(*output), (kAbout + std::string(OutputMessageSize, 'u')).substr(0, 255));
}

}  // namespace
}  // namespace shelltest

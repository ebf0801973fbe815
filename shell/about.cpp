/*
 * Builds the About message in a local buffer from the identity constants and the text already in
 * the output record, then writes it back over that text. The old text is both an input and the
 * destination, so it is copied out before any formatting starts.
 */
#include "about.h"

#include "plugin_identity.h"

#include <cstddef>
#include <cstring>

namespace zt {
namespace {

constexpr char kAboutFormat[] = "%s\r%s, v%d.%d  (%s)\r%s%s";
constexpr std::size_t kWorkingSize = 1280;
constexpr std::size_t kMaxAboutLength = 255;

}  // namespace

HostErr WriteAboutText(const InputRecord& input, OutputRecord& output) {
    if (input.utils == nullptr || input.utils->HostFormat == nullptr) return HostErrInternal;

    // The host's text is appended; it need not be terminated within the
    // buffer, so take at most its 256 bytes into a terminated copy.
    char earlier[OutputMessageSize + 1];
    const void* end = std::memchr(output.message, '\0', sizeof output.message);
    const std::size_t earlierLength =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - output.message)
                       : sizeof output.message;
    std::memcpy(earlier, output.message, earlierLength);
    earlier[earlierLength] = '\0';

    char working[kWorkingSize];
    working[0] = '\0';
    static_cast<void>(input.utils->HostFormat(working, sizeof working, kAboutFormat, identity::kProductFamily,
                                              identity::kDisplayName, identity::kMajorVersion,
                                              identity::kMinorVersion, identity::kPlatform,
                                              identity::kNoticeAndDescription.data(), earlier));
    // Index 255 is the last byte of the 256-byte message, so a 300-character result loses its last
    // 45 characters here.
    working[kMaxAboutLength] = '\0';
    // Passed as an argument, the text may contain percent signs without their being read as format
    // directives.
    static_cast<void>(input.utils->HostFormat(output.message, sizeof output.message, "%s", working));
    return HostErrNone;
}

}  // namespace zt

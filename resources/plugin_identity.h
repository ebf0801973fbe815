// The facts by which the effect describes itself: Global setup, the property
// list and the About text all read them from here, so the words the host sees
// before loading the module and after calling it cannot drift apart.
#pragma once

#include "host_api.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zt::identity {

// Module version word, as Global setup assigns it and "eVER" stores it.
inline constexpr uint32_t kVersionWord = 0x000B0600u;

// Capability words ORed into the OutputRecord on Global setup ("eGLO", "eGL2").
inline constexpr uint32_t kFlagWord = static_cast<uint32_t>(HostFlagsExtentOnly) |
                                      static_cast<uint32_t>(HostFlagsDeepColor) |
                                      static_cast<uint32_t>(HostFlagsSendUpdateUi);
inline constexpr uint32_t kFlagWord2 = static_cast<uint32_t>(HostFlags2MultiThreadedRender);
static_assert(kFlagWord == 0x06000040u);
static_assert(kFlagWord2 == 0x08000000u);

inline constexpr char kDisplayName[] = "ZT Raycurtain";
inline constexpr char kMatchName[] = "ZT Raycurtain";
// The category key the host resolves; it shows the effect under "Transition".
inline constexpr char kCategory[] = "$$$/HX/Effect/Category/Transition=Transition";
inline constexpr char kEntryPointName[] = ENTRY_POINT_NAME;

inline constexpr int32_t kMajorVersion = 1;
inline constexpr int32_t kMinorVersion = 6;
inline constexpr char kProductFamily[] = "Quorvane 1.8.4";
inline constexpr char kPlatform[] = "Wintel x64";

inline constexpr char kMakerNotice[] = "Copyright 2026 ZT Raycurtain developers. All rights reserved.";
inline constexpr char kDescription[] = "Wipe layer with edge warp simulating lightrays.";

namespace detail {
// Concatenates zero-terminated constant texts into one terminated array.
template <std::size_t... Sizes>
constexpr std::array<char, (Sizes + ...) - sizeof...(Sizes) + 1> JoinTexts(const char (&... texts)[Sizes]) {
    std::array<char, (Sizes + ...) - sizeof...(Sizes) + 1> joined{};
    std::size_t at = 0;
    (
        [&] {
            for (std::size_t i = 0; i + 1 < Sizes; ++i) joined[at++] = texts[i];
        }(),
        ...);
    return joined;
}
}  // namespace detail

// Maker notice and description separated by an empty line, as About shows them.
inline constexpr auto kNoticeAndDescription = detail::JoinTexts(kMakerNotice, "\r\r", kDescription);
static_assert(kNoticeAndDescription.back() == '\0');

}  // namespace zt::identity

// The 326 bytes of the property list, written out by hand from the layout:
// header, then twelve properties of vendor "8BIM", key, id 0, length, data.
// Four-character codes appear reversed (little-endian numbers).
#pragma once

#include <string>

namespace shelltest {

using namespace std::string_literals;

inline const std::string kExpectedPropertyList =
    // header: version 1, 0, twelve properties
    "\x01\x00" "\x00\x00\x00\x00" "\x0C\x00\x00\x00"
    // 10: kind = eFKT
    "MIB8" "dnik" "\x00\x00\x00\x00" "\x04\x00\x00\x00" "TKFe"
    // 30: name, 16 bytes
    "MIB8" "eman" "\x00\x00\x00\x00" "\x10\x00\x00\x00" "\x0D" "ZT Raycurtain" "\x00\x00"
    // 62: catg, 48 bytes
    "MIB8" "gtac" "\x00\x00\x00\x00" "\x30\x00\x00\x00" "\x2C" "$$$/HX/Effect/Category/Transition=Transition"
    "\x00\x00\x00"
    // 126: x86-64 entry point, 12 bytes
    "MIB8" "4668" "\x00\x00\x00\x00" "\x0C\x00\x00\x00" "MainEntry" "\x00\x00\x00"
    // 154: ePVR
    "MIB8" "RVPe" "\x00\x00\x00\x00" "\x04\x00\x00\x00" "\x02\x00\x00\x00"
    // 174: eSVR
    "MIB8" "RVSe" "\x00\x00\x00\x00" "\x04\x00\x00\x00" "\x0D\x00\x00\x00"
    // 194: eVER 0x000B0600
    "MIB8" "REVe" "\x00\x00\x00\x00" "\x04\x00\x00\x00" "\x00\x06\x0B\x00"
    // 214: eINF, 2 bytes and 2 of padding
    "MIB8" "FNIe" "\x00\x00\x00\x00" "\x02\x00\x00\x00" "\x00\x00" "\x00\x00"
    // 234: eGLO 0x06000040
    "MIB8" "OLGe" "\x00\x00\x00\x00" "\x04\x00\x00\x00" "\x40\x00\x00\x06"
    // 254: eGL2 0x08000000
    "MIB8" "2LGe" "\x00\x00\x00\x00" "\x04\x00\x00\x00" "\x00\x00\x00\x08"
    // 274: eMNA, 16 bytes
    "MIB8" "ANMe" "\x00\x00\x00\x00" "\x10\x00\x00\x00" "\x0D" "ZT Raycurtain" "\x00\x00"
    // 306: hxFL
    "MIB8" "LFxh" "\x00\x00\x00\x00" "\x04\x00\x00\x00" "\x00\x00\x00\x00"s;

// Where the three words that Global setup also writes stand in the list.
inline constexpr std::size_t kVersionWordOffset = 194 + 16;
inline constexpr std::size_t kFlagWordOffset = 234 + 16;
inline constexpr std::size_t kFlagWord2Offset = 254 + 16;

}  // namespace shelltest

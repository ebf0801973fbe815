// Reading a Windows module file's resources without loading it, the way a
// host finds the property list ("PIPL" 16000, language 1033) of an x86-64 DLL
// before it calls LoadLibrary. Plain file parsing: works on every platform.
#pragma once

#include "standin/host.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

inline constexpr uint16_t kPeMachineX8664 = 0x8664;
inline constexpr std::string_view kPropertyListResourceType = "PIPL";
inline constexpr uint16_t kPropertyListResourceId = 16000;
inline constexpr uint16_t kPropertyListResourceLanguage = 1033;  // English (United States)

// True when bytes start like a PE image ("MZ").
bool LooksLikePE(const std::vector<uint8_t>& bytes);

// The machine type of a PE image's file header (0x8664 for x86-64).
// Throws HostError when the headers are malformed.
uint16_t PEMachine(const std::vector<uint8_t>& image);

// The data of the resource with a string type (compared without regard to
// ASCII case, as the system loader does), a numeric id and a language.
// Every offset and size is checked against the image; throws HostError
// naming what is missing or malformed.
std::vector<uint8_t> FindPEResource(const std::vector<uint8_t>& image, std::string_view type,
                                    uint16_t id, uint16_t language);

// The property list of an x86-64 Windows module file, read from its
// resources; throws HostError (not a PE file, not x86-64, no resource,
// malformed list).
PropertyList ReadPropertyListPE(const std::vector<uint8_t>& image);
PropertyList ReadPropertyListPE(const std::string& path);

}  // namespace standin

// Image files for the OBS tests, kept apart from libobs's headers (whose
// SIMD shims clash with OpenImageIO's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace obstest {

// An RGBA8 image file, straight alpha.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
Picture ReadPicture(const std::string& file);
void WritePicture(const std::string& file, const Picture& picture);

}  // namespace obstest

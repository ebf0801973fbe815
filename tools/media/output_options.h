// What the user chose about an output: the overwrite policy and the
// writers' settings.
#pragma once

namespace raycurtain {

// What to do when the output exists, as ffmpeg does: refuse unless -y.
enum class Overwrite {
    Refuse,  // the default: refuse, pointing at -y
    Always,  // -y / --overwrite
    Never,   // -n / --no-overwrite
};

// zlib level for PNG files: ffmpeg's default (6, no row filter) by default.
inline constexpr int kDefaultPngCompression = 6;

struct OutputOptions {
    Overwrite overwrite = Overwrite::Refuse;
    int pngCompression = kDefaultPngCompression;  // 0 (none, fastest) .. 9 (smallest)
    unsigned threads = 0;  // encoder threads for sequences, 0 = all cores
    int floatBits = 0;     // EXR: 32 full float, else half (a float input's type is kept)
    // EXR: write the working (sRGB-encoded) values as they are, tagged
    // sRGB, instead of converting them to scene-linear.
    bool exrEncoded = false;
};

}  // namespace raycurtain

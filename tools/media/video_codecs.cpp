/*
 * Holds the tables of video codecs and file types and settles from them how a video is encoded.
 * ChooseEncoding goes from the path's extension to a container, from there to a codec, then to a
 * pixel format and profile, and refuses combinations the tables rule out. A codec outside the
 * table is still accepted, with ffmpeg asked which formats it takes. Facts about a format, such as
 * depth and alpha, come from libavutil rather than from the tables.
 */
#include "media/video_codecs.h"

#include "common/error.h"
#include "media/atomic_output.h"
#include "media/ffmpeg.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <sstream>

namespace raycurtain {

namespace {

// Formats and profiles each codec is offered with: the defaults first.
// x264 and x265 choose their profile from the format; ProRes needs its
// profile told (422 HQ for 4:2:2, 4444 for 4:4:4 with or without alpha).
constexpr VideoCodec kCodecs[] = {
    {"libx264", "H.264", "yuv420p", "yuv420p", "", "",
     {{{"yuv420p", ""}, {"yuv422p", ""}, {"yuv444p", ""}, {"yuv420p10le", ""}, {"yuv422p10le", ""},
       {"yuv444p10le", ""}}},
     {"mp4", "m4v", "mov", "mkv"}, "16", {"-preset", "medium"}, "", true, SegmentJoin::CopyAtKeyFrame,
     "each segment starts on a key frame with the same parameters; lossy, so within the codec's loss of one encode"},
    {"libx265", "HEVC", "yuv420p", "yuv420p10le", "", "",
     {{{"yuv420p", ""}, {"yuv420p10le", ""}, {"yuv420p12le", ""}, {"yuv422p", ""}, {"yuv422p10le", ""},
       {"yuv444p", ""}, {"yuv444p10le", ""}, {"gbrp", ""}}},
     {"mp4", "m4v", "mov", "mkv"}, "", {}, "hvc1", true, SegmentJoin::CopyAtKeyFrame,
     "each segment starts on a key frame with the same parameters; lossy, so within the codec's loss of one encode"},
    {"prores_ks", "ProRes", "yuv422p10le", "yuv422p10le", "yuva444p10le", "yuva444p10le",
     {{{"yuva444p10le", "4444"}, {"yuv444p10le", "4444"}, {"yuv422p10le", "hq"}}},
     {"mov", "mkv"}, "", {}, "", false, SegmentJoin::Copy,
     "every frame is coded alone, so the joined file holds the frames of one encode"},
    {"libvpx-vp9", "VP9", "yuv420p", "yuv420p", "yuva420p", "yuva420p",
     {{{"yuva420p", ""}, {"yuv420p", ""}, {"yuv444p", ""}, {"yuv420p10le", ""}, {"yuv444p10le", ""}}},
     {"webm", "mkv"}, "30", {"-row-mt", "1", "-deadline", "good", "-cpu-used", "4"}, "", false, SegmentJoin::Encode,
     "its alpha travels beside the frames in the container, which a stream copy of segments is not relied on to keep"},
    {"ffv1", "FFV1 (lossless)", "bgr0", "rgb48le", "bgra", "rgba64le",
     {{{"bgra", ""}, {"bgr0", ""}, {"rgba64le", ""}, {"rgb48le", ""}, {"gbrap16le", ""}, {"gbrp16le", ""},
       {"yuv444p", ""}, {"yuv420p", ""}}},
     {"mkv"}, "", {"-level", "3"}, "", false, SegmentJoin::Copy,
     "lossless and every frame coded alone, so the joined file holds the frames of one encode"},
    {"png", "PNG (lossless)", "rgb24", "rgb48be", "rgba", "rgba64be",
     {{{"rgba", ""}, {"rgb24", ""}, {"rgba64be", ""}, {"rgb48be", ""}}},
     {"mov", "mkv"}, "", {}, "", false, SegmentJoin::Copy,
     "lossless and every frame coded alone, so the joined file holds the frames of one encode"},
};

// The third column is the codec used when none is asked for. It needs an entry in kCodecs that
// lists this extension among its containers, or ChooseEncoding would refuse its own default: mov
// names prores_ks, whose entry lists mov and mkv.
constexpr VideoContainer kContainers[] = {
    {"mp4", "mp4", "libx264", "aac"},
    {"m4v", "mp4", "libx264", "aac"},
    {"mov", "mov", "prores_ks", "pcm_s16le"},
    {"mkv", "matroska", "ffv1", "flac"},
    {"webm", "webm", "libvpx-vp9", "libopus"},
};

// Codecs with fewer formats than the list has room for leave empty entries at its end; skipping
// them keeps an empty name from counting as offered.
bool Offers(const VideoCodec& codec, std::string_view pixFmt) {
    return std::any_of(codec.formats.begin(), codec.formats.end(),
                       [&](const CodecFormat& f) { return !f.pixFmt.empty() && f.pixFmt == pixFmt; });
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

std::string FormatsText(const VideoCodec& codec) {
    std::vector<std::string> names;
    for (const CodecFormat& f : codec.formats) {
        if (!f.pixFmt.empty()) names.emplace_back(f.pixFmt);
    }
    return Joined(names);
}

}  // namespace

// Returns facts with known false for a name libavutil does not have and for hardware formats,
// whose frames are handles to device memory rather than plain pixels.
PixelFormatFacts DescribePixelFormat(std::string_view name) {
    // libavutil wants a terminated string, which a string_view does not promise.
    const std::string text(name);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(av_get_pix_fmt(text.c_str()));
    PixelFormatFacts facts;
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) return facts;
    facts.known = true;
    // Shifts are powers of two: yuv420p gives 1 and 1 (chroma halved both ways), yuv422p 1 and 0,
    // yuv444p 0 and 0.
    facts.chromaShiftX = desc->log2_chroma_w;
    facts.chromaShiftY = desc->log2_chroma_h;
    // The first component stands for all of them: 8 for yuv420p, 10 for yuv420p10le.
    facts.depth = desc->nb_components > 0 ? desc->comp[0].depth : 0;
    facts.alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    facts.rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    return facts;
}

std::span<const VideoCodec> VideoCodecs() { return kCodecs; }
std::span<const VideoContainer> VideoContainersTable() { return kContainers; }

// Points into the constant table, so the result stays valid for the whole run. Null means a codec
// the table does not describe, which ChooseEncoding does not treat as an error.
const VideoCodec* FindCodec(std::string_view name) {
    for (const VideoCodec& c : kCodecs) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

const VideoContainer* FindContainerFor(const std::string& path) {
    const std::string ext = Extension(path);
    for (const VideoContainer& c : kContainers) {
        if (c.ext == ext) return &c;
    }
    return nullptr;
}

// Reads the formats from the help text ffmpeg prints for the encoder. An empty result means "could
// not tell", not "takes none": neither the exit status nor the error text is looked at.
std::vector<std::string> EncoderFormats(const std::string& encoder) {
    int status = 0;
    std::string errors;
    const std::string out = RunCapture({"ffmpeg", "-hide_banner", "-nostdin", "-h", "encoder=" + encoder}, status, errors);
    std::vector<std::string> formats;
    const std::string key = "Supported pixel formats:";
    const size_t at = out.find(key);
    if (at == std::string::npos) return formats;
    // Takes the rest of the line after the key, which is 24 characters long: found at 100 with the
    // line ending at 150, it reads 26 characters from 124. Without a line end the count becomes
    // huge and substr stops at the end of the text.
    std::stringstream line(out.substr(at + key.size(), out.find('\n', at) - at - key.size()));
    std::string word;
    while (line >> word) formats.push_back(word);
    return formats;
}

// An empty codec or pixFmt means "choose for me". The steps depend on each other: the container
// supplies the default codec, and the codec the default format and profile.
EncodingChoice ChooseEncoding(const std::string& path, const std::string& codec, const std::string& pixFmt, int bits) {
    EncodingChoice choice;
    choice.container = FindContainerFor(path);
    if (choice.container == nullptr) {
        throw ToolError(path, "unknown video type ." + Extension(path) + " (use .mp4, .mov, .mkv or .webm)",
                        ErrorKind::Usage, "output");
    }
    choice.codecName = codec.empty() ? std::string(choice.container->codec) : codec;
    // Also true when the caller names the default codec explicitly.
    choice.defaultCodec = choice.codecName == choice.container->codec;
    choice.codec = FindCodec(choice.codecName);
    const VideoCodec* known = choice.codec;
    // Only codecs in the table are held to their containers; for others there is nothing to check
    // against here.
    if (known != nullptr &&
        std::find(known->containers.begin(), known->containers.end(), choice.container->ext) == known->containers.end()) {
        std::vector<std::string> exts;
        for (const std::string_view e : known->containers) {
            if (!e.empty()) exts.push_back("." + std::string(e));
        }
        throw UsageError("codec", choice.codecName + " is not written into ." + std::string(choice.container->ext) +
                                       " files (use " + Joined(exts) + ")");
    }
    if (!pixFmt.empty()) {
        choice.facts = DescribePixelFormat(pixFmt);
        if (!choice.facts.known) throw UsageError("pix-fmt", "'" + pixFmt + "' is not a pixel format ffmpeg knows");
        // The table can be narrower than the encoder on purpose: prores_ks with yuv420p is refused
        // here, with the offered formats in the message.
        if (known != nullptr && !Offers(*known, pixFmt)) {
            throw UsageError("pix-fmt", choice.codecName + " is offered with " + FormatsText(*known) + ", not " + pixFmt);
        }
        if (known == nullptr) {
            const std::vector<std::string> takes = EncoderFormats(choice.codecName);
            // An empty list proves nothing, so the format is then let through and ffmpeg decides
            // when it encodes.
            if (!takes.empty() && std::find(takes.begin(), takes.end(), pixFmt) == takes.end()) {
                throw UsageError("pix-fmt", choice.codecName + " takes " + Joined(takes) + ", not " + pixFmt);
            }
        }
        choice.pixFmt = pixFmt;
    } else if (known != nullptr) {
        // With alpha where the codec keeps it, as the container's default does.
        const std::string_view withAlpha = bits == 16 ? known->alpha16 : known->alpha8;
        // Only a depth of exactly 16 selects the deeper formats. libx265 gets yuv420p10le at 16
        // and yuv420p otherwise; ffv1 gets rgba64le and bgra, as its alpha formats win over the
        // opaque ones.
        const std::string_view opaque = bits == 16 ? known->opaque16 : known->opaque8;
        choice.pixFmt = std::string(!withAlpha.empty() ? withAlpha : opaque);
        choice.facts = DescribePixelFormat(choice.pixFmt);
    }
    if (known != nullptr) {
        // Applies to chosen and default formats alike: prores_ks gets "hq" for yuv422p10le and
        // "4444" for yuva444p10le. Where the table has no profile it stays empty.
        for (const CodecFormat& f : known->formats) {
            if (f.pixFmt == choice.pixFmt) choice.profile = std::string(f.profile);
        }
    }
    // A codec the table does not know, in ffmpeg's choice of format: the
    // container says whether alpha is kept, as it always has.
    choice.holdsAlpha = !choice.pixFmt.empty() ? choice.facts.alpha : choice.container->ext != "mp4" &&
                                                                          choice.container->ext != "m4v";
    // A known format decides alone, so libx264 in .mkv holds no alpha. With no format settled,
    // .mov, .mkv and .webm count as holding it and .mp4 and .m4v do not.
    return choice;
}

// Builds one line with the entries separated by semicolons. A 16-bit format is named only where it
// differs from the 8-bit one, as in "libx265 (HEVC): opaque yuv420p (16-bit yuv420p10le); offered
// ...".
std::string CodecTableText() {
    std::string text;
    for (const VideoCodec& c : kCodecs) {
        text += std::string(text.empty() ? "" : "; ") + std::string(c.name) + " (" + std::string(c.what) + "): ";
        // Codecs without an alpha format, such as libx264, go straight to the opaque part.
        if (!c.alpha8.empty()) {
            text += "with alpha " + std::string(c.alpha8) +
                    (c.alpha16 != c.alpha8 ? " (16-bit " + std::string(c.alpha16) + ")" : std::string()) + ", ";
        }
        text += "opaque " + std::string(c.opaque8) +
                (c.opaque16 != c.opaque8 ? " (16-bit " + std::string(c.opaque16) + ")" : std::string()) + "; offered " +
                FormatsText(c);
    }
    return text;
}

}  // namespace raycurtain

#include "media/sources.h"

#include "media/atomic_output.h"
#include "common/error.h"
#include "media/ffmpeg.h"
#include "media/image_io.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

std::shared_ptr<const Image> AtDepth(std::shared_ptr<const Image> image, int bits) {
    if (image->bits == bits) return image;
    return std::make_shared<const Image>(ConvertDepth(*image, bits));
}

class Still final : public FrameSource {
public:
    explicit Still(Image image) : image_(std::make_shared<const Image>(std::move(image))) {}
    int32_t width() const override { return image_->width; }
    int32_t height() const override { return image_->height; }
    int bits() const override { return image_->bits; }
    bool still() const override { return true; }
    std::shared_ptr<const Image> Next(int bits) override {
        // Converted once; every frame shares the same pixels.
        if (!converted_ || converted_->bits != bits) converted_ = AtDepth(image_, bits);
        return converted_;
    }

private:
    std::shared_ptr<const Image> image_;
    std::shared_ptr<const Image> converted_;
};

class Sequence final : public FrameSource {
public:
    explicit Sequence(const std::string& text) : text_(text), pattern_(SequencePattern::Parse(text)) {
        if (pattern_.suffix.find('/') != std::string::npos) {
            throw ToolError(text, "the frame number must be in the file name, not a directory name");
        }
        const size_t slash = pattern_.prefix.rfind('/');
        const std::string dirText = slash == std::string::npos ? std::string() : pattern_.prefix.substr(0, slash + 1);
        const std::string head = pattern_.prefix.substr(dirText.size());
        const fs::path scan = dirText.empty() ? fs::path(".") : fs::path(dirText);
        std::error_code ec;
        std::vector<int64_t> numbers;
        for (fs::directory_iterator it(scan, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() <= head.size() + pattern_.suffix.size()) continue;
            if (name.compare(0, head.size(), head) != 0) continue;
            if (name.compare(name.size() - pattern_.suffix.size(), pattern_.suffix.size(), pattern_.suffix) != 0) continue;
            const std::string digits = name.substr(head.size(), name.size() - head.size() - pattern_.suffix.size());
            if (digits.size() > 12 ||
                !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
                continue;
            }
            const int64_t n = std::stoll(digits);
            // Exactly the name the pattern gives for n (same zero padding).
            if (pattern_.Format(n) == dirText + name) numbers.push_back(n);
        }
        if (ec) throw ToolError(text, "cannot list directory " + scan.string() + ": " + ec.message());
        if (numbers.empty()) throw ToolError(text, "no files match this image sequence pattern");
        std::sort(numbers.begin(), numbers.end());
        first_ = numbers.front();
        count_ = 1;
        while (count_ < static_cast<int64_t>(numbers.size()) && numbers[static_cast<size_t>(count_)] == first_ + count_) {
            ++count_;
        }
        const ImageInfo info = ProbeImage(pattern_.Format(first_));
        width_ = info.width;
        height_ = info.height;
        bits_ = info.bits;
    }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    int bits() const override { return bits_; }
    std::shared_ptr<const Image> Next(int bits) override {
        if (next_ < count_) {
            const std::string path = pattern_.Format(first_ + next_);
            auto image = std::make_shared<const Image>(ReadImage(path));
            if (image->width != width_ || image->height != height_) {
                throw ToolError(path, "frame is " + std::to_string(image->width) + "x" + std::to_string(image->height) +
                                          ", the sequence's first frame " + std::to_string(width_) + "x" +
                                          std::to_string(height_));
            }
            last_ = image;
            ++next_;
        }
        return AtDepth(last_, bits);
    }

private:
    std::string text_;
    SequencePattern pattern_;
    int64_t first_ = 0, count_ = 0, next_ = 0;
    int32_t width_ = 0, height_ = 0;
    int bits_ = 8;
    std::shared_ptr<const Image> last_;
};

class Video final : public FrameSource {
public:
    explicit Video(const std::string& path) : path_(path), info_(ProbeVideo(path)) {}
    int32_t width() const override { return info_.width; }
    int32_t height() const override { return info_.height; }
    int bits() const override { return info_.bits; }
    std::shared_ptr<const Image> Next(int bits) override {
        if (!reader_) reader_ = std::make_unique<VideoReader>(path_, bits);
        if (!ended_) {
            Image frame;
            if (reader_->Next(frame)) {
                last_ = std::make_shared<const Image>(std::move(frame));
            } else {
                ended_ = true;
            }
        }
        if (!last_) throw ToolError(path_, "the video has no frames");
        return AtDepth(last_, bits);
    }

private:
    std::string path_;
    VideoInfo info_;
    std::unique_ptr<VideoReader> reader_;
    std::shared_ptr<const Image> last_;
    bool ended_ = false;
};

class ImageSink final : public FrameSink {
public:
    explicit ImageSink(std::string path) : path_(std::move(path)) {}
    void Write(const Image& image) override {
        if (written_) throw ToolError(path_, "a single image takes one frame (use a %04d pattern or a video)");
        WriteImage(path_, image);
        written_ = true;
    }
    void Finish() override { finished_ = true; }
    ~ImageSink() override {
        if (written_ && !finished_) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }

private:
    std::string path_;
    bool written_ = false, finished_ = false;
};

class SequenceSink final : public FrameSink {
public:
    SequenceSink(const std::string& text, int64_t first) : pattern_(SequencePattern::Parse(text)), next_(first) {}
    void Write(const Image& image) override {
        const std::string path = pattern_.Format(next_++);
        WriteImage(path, image);
        written_.push_back(path);
    }
    void Finish() override { finished_ = true; }
    ~SequenceSink() override {
        // A failed run leaves no partial sequence behind.
        if (finished_) return;
        for (const std::string& path : written_) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }

private:
    SequencePattern pattern_;
    int64_t next_;
    std::vector<std::string> written_;
    bool finished_ = false;
};

class VideoSink final : public FrameSink {
public:
    VideoSink(const std::string& path, int32_t width, int32_t height, int bits, double fps)
        : writer_(path, width, height, bits, fps) {}
    void Write(const Image& image) override { writer_.Write(image); }
    void Finish() override { writer_.Finish(); }

private:
    VideoWriter writer_;
};

}  // namespace

std::unique_ptr<FrameSource> OpenSource(const std::string& path) {
    if (SequencePattern::Looks(path)) return std::make_unique<Sequence>(path);
    if (IsVideoExtension(Extension(path))) return std::make_unique<Video>(path);
    return std::make_unique<Still>(ReadImage(path));
}

std::unique_ptr<FrameSource> StillSource(Image image) { return std::make_unique<Still>(std::move(image)); }

SinkKind SinkKindFor(const std::string& path) {
    if (SequencePattern::Looks(path)) return SinkKind::Sequence;
    if (IsVideoExtension(Extension(path))) return SinkKind::Video;
    return SinkKind::Image;
}

bool SinkHoldsAlpha(const std::string& path) {
    switch (SinkKindFor(path)) {
    case SinkKind::Sequence: {
        const SequencePattern pattern = SequencePattern::Parse(path);
        return ImageFormatHoldsAlpha(pattern.Format(0));
    }
    case SinkKind::Video: {
        const std::string ext = Extension(path);
        if (ext != "mp4" && ext != "m4v" && !VideoWriter::HoldsAlpha(path)) {
            throw ToolError(path, "unknown video type ." + ext + " (use .mp4, .mov, .mkv or .webm)");
        }
        return VideoWriter::HoldsAlpha(path);
    }
    case SinkKind::Image:
        return ImageFormatHoldsAlpha(path);
    }
    return false;
}

std::unique_ptr<FrameSink> OpenSink(const std::string& path, int32_t width, int32_t height, int bits, double fps,
                                    int64_t firstFrame) {
    switch (SinkKindFor(path)) {
    case SinkKind::Sequence: return std::make_unique<SequenceSink>(path, firstFrame);
    case SinkKind::Video: return std::make_unique<VideoSink>(path, width, height, bits, fps);
    case SinkKind::Image: return std::make_unique<ImageSink>(path);
    }
    return nullptr;
}

}  // namespace raycurtain

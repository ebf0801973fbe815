#include "media/sources.h"

#include "media/atomic_output.h"
#include "common/error.h"
#include "media/ffmpeg.h"
#include "media/image_io.h"

#include "common/bounded_queue.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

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
        const std::vector<int64_t> numbers = pattern_.Existing();
        if (numbers.empty()) throw ToolError(text, "no files match this image sequence pattern");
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
    ImageSink(const std::string& path, const OutputOptions& options) : path_(path), options_(options) {}
    void Write(const Image& image) override {
        if (output_) throw ToolError(path_, "a single image takes one frame (use a %04d pattern or a video)");
        output_ = std::make_unique<StagedOutput>(path_, options_);
        StagedOutput::File file = output_->Create();
        EncodeImage(*output_, file, image, options_);
    }
    void Finish() override {
        if (!output_) throw ToolError(path_, "no frame was written");
        output_->Commit();
    }

private:
    std::string path_;
    OutputOptions options_;
    std::unique_ptr<StagedOutput> output_;  // the destructor discards it unless committed
};

// Frames are encoded on worker threads, each into its own staged file, and
// the whole sequence is renamed into place by Finish() once the last frame
// is complete.
class SequenceSink final : public FrameSink {
public:
    SequenceSink(const std::string& text, const SinkOptions& options)
        : pattern_(SequencePattern::Parse(fs::path(text).filename().string())),
          options_(options.output),
          output_(text, options.output),
          next_(options.firstFrame),
          queue_(Workers(options.output.threads)) {
        const size_t workers = Workers(options.output.threads);
        for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
    }
    ~SequenceSink() override {
        Stop(true);
        // output_'s destructor removes every staged frame unless committed.
    }
    void Write(const Image& image) override {
        ThrowIfFailed();
        if (!queue_.Push(Job{next_++, image})) ThrowIfFailed();
    }
    void Finish() override {
        Stop(false);
        ThrowIfFailed();
        output_.Commit();
    }

private:
    struct Job {
        int64_t frame = 0;
        Image image;
    };
    // PNG encoding costs about as much as a render: a few encoders keep up
    // with the render threads without taking their cores.
    static size_t Workers(unsigned threads) {
        const unsigned cores = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
        return std::clamp<size_t>(cores / 2, 1, 8);
    }
    void Work() {
        while (std::optional<Job> job = queue_.Pop()) {
            try {
                StagedOutput::File file = output_.Create(pattern_.Format(job->frame));
                EncodeImage(output_, file, job->image, options_);
            } catch (...) {
                {
                    std::lock_guard lock(mutex_);
                    if (!error_) error_ = std::current_exception();
                }
                queue_.Abort();
                return;
            }
        }
    }
    void Stop(bool abort) {
        if (abort) {
            queue_.Abort();
        } else {
            queue_.Close();
        }
        for (std::thread& t : workers_) {
            if (t.joinable()) t.join();
        }
    }
    void ThrowIfFailed() {
        std::lock_guard lock(mutex_);
        if (error_) std::rethrow_exception(error_);
    }

    SequencePattern pattern_;  // frame file names, no directory
    OutputOptions options_;
    StagedOutput output_;
    int64_t next_;
    BoundedQueue<Job> queue_;
    std::mutex mutex_;
    std::exception_ptr error_;
    std::vector<std::thread> workers_;  // last: they start once everything else is made
};

class VideoSink final : public FrameSink {
public:
    VideoSink(const std::string& path, const SinkOptions& options)
        : writer_(path, options.width, options.height, options.bits, options.fps, options.output) {}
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

std::unique_ptr<FrameSink> OpenSink(const std::string& path, const SinkOptions& options) {
    switch (SinkKindFor(path)) {
    case SinkKind::Sequence: return std::make_unique<SequenceSink>(path, options);
    case SinkKind::Video: return std::make_unique<VideoSink>(path, options);
    case SinkKind::Image: return std::make_unique<ImageSink>(path, options.output);
    }
    return nullptr;
}

std::unique_ptr<FrameSink> OpenSink(const std::string& path, int32_t width, int32_t height, int bits, double fps,
                                    int64_t firstFrame) {
    SinkOptions options;
    options.width = width;
    options.height = height;
    options.bits = bits;
    options.fps = fps;
    options.firstFrame = firstFrame;
    options.output.overwrite = Overwrite::Always;
    return OpenSink(path, options);
}

}  // namespace raycurtain

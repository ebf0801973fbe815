/*
 * Turns path text into frame sources and frame sinks. The form of the path picks the class: a
 * sequence pattern first, then a video extension, else a single image. A pair of sources is
 * opened, two videos at the same time, and brought to one size before At is asked for frames; At
 * hands out shared images at the depth asked for and repeats the last one past the end. The image
 * and sequence sinks stage files in Write and commit them in Finish, so a run that stops early
 * commits nothing.
 */
#include "media/sources.h"

#include "media/atomic_output.h"
#include "common/console.h"
#include "common/error.h"
#include "media/ffmpeg.h"
#include "media/image_io.h"

#include "common/bounded_queue.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

// Hands back the same pointer when the depth already fits, so the pixels are copied just when they
// must be converted.
std::shared_ptr<const Image> AtDepth(std::shared_ptr<const Image> image, int bits) {
    if (image->bits == bits) return image;
    return std::make_shared<const Image>(ConvertDepth(*image, bits));
}

// Past the end of a source: its last frame again, said once.
// found is what probing the file counted, when decoding gave fewer.
void WarnHeld(bool& warned, const std::string& path, int64_t count, int64_t found = -1) {
    if (warned) return;
    warned = true;
    // With 100 frames found and 98 decoded, the text says the last 2 could not be decoded. The
    // default of -1 makes this negative, so no reason is given.
    const int64_t lost = found - count;
    const std::string why = lost <= 0 ? std::string()
                            : " (" + std::to_string(found) + " are present, " +
                                  (lost == 1 ? std::string("the last") : "the last " + std::to_string(lost)) +
                                  " could not be decoded)";
    Warn(path, "ends after " + std::to_string(count) + " frames" + why + "; its last frame is held to the end");
}

// One image for every index. image_ keeps the original, and converted_ holds the copy made for the
// last depth asked for, scaled if a fit is set. Both a new depth and a new fit start again from
// image_, so losses do not add up.
class Still final : public FrameSource {
public:
    Still(Image image, std::string path, int floatBits)
        : image_(std::make_shared<const Image>(std::move(image))), path_(std::move(path)), floatBits_(floatBits) {}
    int bits() const override { return image_->bits; }
    int floatBits() const override { return floatBits_; }
    const std::string& path() const override { return path_; }
    std::shared_ptr<const Image> At(int64_t, int bits) override {
        // Converted once; every frame shares the same pixels.
        if (!converted_ || converted_->bits != bits) {
            converted_ = AtDepth(image_, bits);
            // Scaled once, in the working depth.
            if (fit_) converted_ = std::make_shared<const Image>(FitImage(*converted_, *fit_));
        }
        return converted_;
    }
    int32_t width() const override { return fit_ ? fit_->width : image_->width; }
    int32_t height() const override { return fit_ ? fit_->height : image_->height; }
    void Fit(const FitGeometry& fit) override {
        fit_ = fit;
        // The cached copy has the old size; the next At makes a new one.
        converted_.reset();
    }

private:
    std::shared_ptr<const Image> image_;
    std::shared_ptr<const Image> converted_;
    std::optional<FitGeometry> fit_;
    std::string path_;
    int floatBits_ = 0;
};

// A run of consecutively numbered image files. The constructor settles the range and the size from
// the directory listing and the first file; the others are read, and checked against that size,
// when At reaches them. One frame is cached, so asking for the same index again reads nothing.
class Sequence final : public FrameSource {
public:
    Sequence(const std::string& text, int64_t startNumber) : text_(text), pattern_(SequencePattern::Parse(text)) {
        // Existing lists a single directory, so a field in a directory name could match nothing.
        if (pattern_.suffix.find('/') != std::string::npos) {
            throw ToolError(text, "the frame number must be in the file name, not a directory name");
        }
        const std::vector<int64_t> numbers = pattern_.Existing();
        if (numbers.empty()) throw ToolError(text, "no files match this image sequence pattern");
        auto from = numbers.begin();
        // A negative start number means none was given, and the run begins at the lowest number
        // found.
        if (startNumber >= 0) {
            // The numbers are sorted, so the first one not below startNumber is either the frame
            // itself or proof that it is missing.
            from = std::lower_bound(numbers.begin(), numbers.end(), startNumber);
            if (from == numbers.end() || *from != startNumber) {
                throw ToolError(text, "has no frame " + std::to_string(startNumber) + " (" + pattern_.Format(startNumber) +
                                          "), the start number given");
            }
        }
        first_ = *from;
        // The run ends at the first gap: files 5, 6, 7 and 9 give first_ 5 and count_ 3, and file
        // 9 is left out.
        count_ = 1;
        while (from + count_ != numbers.end() && *(from + count_) == first_ + count_) ++count_;
        const ImageInfo info = ProbeImage(pattern_.Format(first_));
        width_ = sourceWidth_ = info.width;
        height_ = sourceHeight_ = info.height;
        bits_ = info.bits;
        floatBits_ = info.floatBits;
    }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    int bits() const override { return bits_; }
    int64_t frameCount() const override { return count_; }
    int floatBits() const override { return floatBits_; }
    const std::string& path() const override { return text_; }
    std::shared_ptr<const Image> At(int64_t index, int bits) override {
        // Past the end the index becomes the last frame's, so a held frame is served from the
        // cache once it has been read.
        if (index >= count_) {
            WarnHeld(heldWarned_, text_, count_);
            index = count_ - 1;
        }
        if (!last_ || index != lastIndex_) {
            const std::string path = pattern_.Format(first_ + index);
            ReadReport report;
            auto image = std::make_shared<const Image>(ReadImage(path, &report));
            // Said for the first clamped frame alone, not again for the rest of the sequence.
            if (report.clamped > 0 && !clampWarned_) {
                clampWarned_ = true;
                Warn(path, ClampedText(report));
            }
            // The size of the files, not width_ and height_, which Fit changes to the scaled size.
            const int32_t wantWidth = sourceWidth_, wantHeight = sourceHeight_;
            if (image->width != wantWidth || image->height != wantHeight) {
                throw ToolError(path, "frame is " + std::to_string(image->width) + "x" + std::to_string(image->height) +
                                          ", the sequence's first frame " + std::to_string(wantWidth) + "x" +
                                          std::to_string(wantHeight));
            }
            // Scaled in the working depth.
            if (fit_) image = std::make_shared<const Image>(FitImage(*AtDepth(image, bits), *fit_));
            // After a fit this image has the depth asked for when it was read; without one it
            // keeps the file's own depth and is converted at each return.
            last_ = image;
            lastIndex_ = index;
        }
        return AtDepth(last_, bits);
    }
    void Fit(const FitGeometry& fit) override {
        fit_ = fit;
        width_ = fit.width;
        height_ = fit.height;
        // The cached frame was scaled for the earlier geometry, or not at all, so it has to be
        // read again.
        last_.reset();
        lastIndex_ = -1;
    }

private:
    std::optional<FitGeometry> fit_;
    std::string text_;
    SequencePattern pattern_;
    int64_t first_ = 0, count_ = 0, lastIndex_ = -1;
    int32_t width_ = 0, height_ = 0;
    int32_t sourceWidth_ = 0, sourceHeight_ = 0;  // the files', before a fit
    int bits_ = 8, floatBits_ = 0;
    bool heldWarned_ = false, clampWarned_ = false;
    std::shared_ptr<const Image> last_;
};

// Decodes a video forward through one reader and keeps the latest frame. Call Fit before Start or
// the first At, as the reader takes its geometry when it is made. Indexes must not go down: a
// smaller one gets the latest frame, since nothing decoded earlier is kept.
class Video final : public FrameSource {
public:
    Video(const std::string& path, unsigned threads) : path_(path), info_(ProbeVideo(path)), threads_(threads) {
        if (info_.frames <= 0) throw ToolError(path, "the video has no frames");
    }
    int32_t width() const override { return info_.width; }
    int32_t height() const override { return info_.height; }
    int bits() const override { return info_.bits; }
    FrameRate rate() const override { return info_.rate; }
    int64_t frameCount() const override { return info_.frames; }
    bool hasAudio() const override { return info_.hasAudio; }
    const std::string& path() const override { return path_; }
    // A fitted frame has square pixels, so its width is also the width it is shown at.
    int32_t displayWidth() const override { return fit_ ? info_.width : DisplayWidth(info_.width, info_.sarNum, info_.sarDen); }
    FitGeometry PlanFitTo(int32_t width, int32_t height, FitMode mode, const std::string& which) const override {
        return PlanFit(info_.width, info_.height, info_.sarNum, info_.sarDen, width, height, mode, which);
    }
    void Fit(const FitGeometry& fit) override {
        fit_ = fit;
        // The reader still needs the file's own geometry, while width() and height() must tell the
        // fitted one from here on. Call this once: it takes info_ to be as the file has it.
        decoded_ = info_;
        info_.width = fit.width;
        info_.height = fit.height;
        info_.sarNum = info_.sarDen = 1;
    }
    void Start(int bits, int64_t first = 0) override {
        if (stopped_) throw ToolError(path_, "a frame was asked for after decoding ended");
        // The first call decides depth and start frame. At calls Start too, so a start other than
        // 0 has to be asked for before the first At.
        if (reader_) return;
        // Only a clip whose frames lie on its rate's grid can start at a
        // frame by time and give the frames decoding forward gives.
        const int64_t from = info_.constantRate && first > 0 && first < info_.frames ? first : 0;
        reader_ = std::make_unique<VideoReader>(path_, fit_ ? decoded_ : info_, bits, threads_, fit_ ? &*fit_ : nullptr,
                                                from);
        // The index just before the next frame to come: a start at 100 sets 99, and the first
        // frame decoded counts as 100. If the start fell back to 0, At decodes and drops the
        // frames before the one asked for.
        lastIndex_ = from - 1;
    }
    void Stop() override {
        reader_.reset();
        // Keeps a later At from opening a new reader at frame 0. The last frame stays available
        // for the indexes already reached.
        stopped_ = true;
    }
    std::shared_ptr<const Image> At(int64_t index, int bits) override {
        // Opens the reader on the first request; while one is open, Start returns at once.
        if (index > lastIndex_ || !last_) Start(bits);
        // Decoded forward; frames before the one asked for are dropped.
        while (!ended_ && index > lastIndex_) {
            Image frame;
            if (reader_->Next(frame)) {
                last_ = std::make_shared<const Image>(std::move(frame));
                ++lastIndex_;
            } else {
                // Remembered so that later requests hold the last frame without asking the reader
                // again.
                ended_ = true;
            }
        }
        if (!last_) throw ToolError(path_, "the video has no frames");
        // lastIndex_ counts from the start of the file even after a later start, so adding one
        // gives a number that compares with the probed count.
        if (index > lastIndex_) WarnHeld(heldWarned_, path_, lastIndex_ + 1, info_.frames);
        return AtDepth(last_, bits);
    }

private:
    std::string path_;
    VideoInfo info_;     // as the frames come (fitted)
    VideoInfo decoded_;  // as the file holds them, once fitted
    std::optional<FitGeometry> fit_;
    unsigned threads_ = 0;
    std::unique_ptr<VideoReader> reader_;
    std::shared_ptr<const Image> last_;
    int64_t lastIndex_ = -1;
    bool ended_ = false, heldWarned_ = false, stopped_ = false;
};

// Takes exactly one frame. output_ is made by the first Write and so also records that a frame
// came: a second Write and a Finish without one both throw.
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
        // Write leaves the image staged; the file reaches its final name here.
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
    // The pattern is parsed from the file name alone, because output_ gets the full text and takes
    // frame names without a directory.
    SequenceSink(const std::string& text, const SinkOptions& options)
        : pattern_(SequencePattern::Parse(fs::path(text).filename().string())),
          options_(options.output),
          output_(text, options.output),
          next_(options.firstFrame),
          queue_(Workers(options.output.threads)) {
        const size_t workers = Workers(options.output.threads);
        // The destructor does not run when a constructor throws, so the workers already started
        // must be stopped in the catch.
        try {
            for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error& e) {
            // Never leave a started worker unjoined (that ends the process).
            Stop(true);
            throw ToolError(text, "cannot start the encoder threads (" + ErrnoText(e.code().value()) + ")");
        }
    }
    ~SequenceSink() override {
        // Workers use output_, queue_ and mutex_, so they must be joined before those are
        // destroyed. After Finish they are joined already and passed over.
        Stop(true);
        // output_'s destructor removes every staged frame unless committed.
    }
    void Write(const Image& image) override {
        // A worker's failure surfaces in the caller's thread, at the next Write or in Finish.
        ThrowIfFailed();
        // Frames are numbered in the order of the Write calls, whichever worker finishes first. A
        // refused Push means the queue was ended; if a worker did that, its error is already
        // stored and is thrown here.
        if (!queue_.Push(Job{next_++, image})) ThrowIfFailed();
    }
    void Finish() override {
        // The order matters: joining first means no frame is still being encoded, and the check
        // then keeps a sequence with a failed frame from being committed.
        Stop(false);
        ThrowIfFailed();
        output_.Commit();
    }

private:
    struct Job {
        int64_t frame = 0;
        Image image;
    };

public:
    // PNG encoding costs about as much as a render: a few encoders keep up
    // with the render threads without taking their cores.
    static size_t Workers(unsigned threads) {
        // hardware_concurrency may return 0 when the count is unknown, which then counts as one
        // core.
        const unsigned cores = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
        // Half the cores, within 1 to 8: 6 give 3 encoders, 1 gives 1 and 32 give 8.
        return std::clamp<size_t>(cores / 2, 1, 8);
    }

private:
    void Work() {
        while (std::optional<Job> job = queue_.Pop()) {
            // An exception that left the thread function would end the process, so it is stored
            // for ThrowIfFailed instead.
            try {
                StagedOutput::File file = output_.Create(pattern_.Format(job->frame));
                EncodeImage(output_, file, job->image, options_);
            } catch (...) {
                {
                    std::lock_guard lock(mutex_);
                    // The first failure is kept; later ones from other workers are dropped.
                    if (!error_) error_ = std::current_exception();
                }
                // Comes after the error is stored, so a Write turned away by the aborted queue
                // finds the reason.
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
        // The queue is ended before this, since a worker leaves its loop when Pop gives no job.
        // Joined threads are no longer joinable, which lets Stop be called twice.
        for (std::thread& t : workers_) {
            if (t.joinable()) t.join();
        }
    }
    void ThrowIfFailed() {
        std::lock_guard lock(mutex_);
        // The error stays stored, so every later check throws it again.
        if (error_) std::rethrow_exception(error_);
    }

    SequencePattern pattern_;  // frame file names, no directory
    OutputOptions options_;
    StagedOutput output_;
    // The number the next written frame gets.
    int64_t next_;
    BoundedQueue<Job> queue_;
    std::mutex mutex_;
    std::exception_ptr error_;
    std::vector<std::thread> workers_;  // last: they start once everything else is made
};

// Passes frames on to a VideoWriter; the written size is asked of the writer rather than taken
// from the options.
class VideoSink final : public FrameSink {
public:
    VideoSink(const std::string& path, const SinkOptions& options)
        : writer_(path, options.width, options.height, options.bits, options.rate, options.video, options.output) {}
    void Write(const Image& image) override { writer_.Write(image); }
    void Finish() override { writer_.Finish(); }
    int32_t writtenWidth() const override { return writer_.writtenWidth(); }
    int32_t writtenHeight() const override { return writer_.writtenHeight(); }

private:
    VideoWriter writer_;
};

}  // namespace

std::unique_ptr<FrameSource> OpenSource(const std::string& path, const SourceOptions& options) {
    if (path == "-") {
        ReadReport report;
        Image image = ReadImageFromStdin(&report);
        // Pixel values clamped on reading are reported here, as a Still does no reading of its own
        // and could not tell later.
        if (report.clamped > 0) Warn("stdin", ClampedText(report));
        return std::make_unique<Still>(std::move(image), "stdin", report.floatBits);
    }
    // Tested before the extension, so a name with a frame field is a sequence even if it ends like
    // a video.
    if (SequencePattern::Looks(path)) return std::make_unique<Sequence>(path, options.startNumber);
    if (IsVideoExtension(Extension(path))) return std::make_unique<Video>(path, options.threads);
    ReadReport report;
    Image image = ReadImage(path, &report);
    if (report.clamped > 0) Warn(path, ClampedText(report));
    return std::make_unique<Still>(std::move(image), path, report.floatBits);
}

namespace {

std::string SizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Brings A (to --size, or to its own picture as shown) and B (to A's frame)
// to one size, as the request says.
SourcePair FitPair(SourcePair pair, const std::string& b, const FitRequest& request) {
    FrameSource& a = *pair.a;
    // Refused here, where the message can name both sizes and the ways out. With a size given, or
    // with pixels that are not square, PlanFitTo decides instead.
    if (request.mode == FitMode::None && request.width == 0 && pair.b &&
        a.displayWidth() == a.width() && pair.b->displayWidth() == pair.b->width() &&
        (pair.b->width() != a.width() || pair.b->height() != a.height())) {
        throw ToolError(b, "B is " + SizeText(pair.b->width(), pair.b->height()) + ", A is " +
                               SizeText(a.width(), a.height()) +
                               "; they must be the same size with --fit none (fit, fill or stretch scale B to A)");
    }
    // Settled before either source is fitted. With no size asked for, a square-pixel A of
    // 1920x1080 and a B of 1280x720 both aim at 1920x1080. A's display width counts, so an A with
    // non-square pixels is brought to the shape it is shown in.
    const int32_t width = request.width > 0 ? request.width : a.displayWidth();
    const int32_t height = request.height > 0 ? request.height : a.height();
    const auto fit = [&](FrameSource& source, const std::string& which) {
        // Read before Fit, which changes what the source reports; the summary needs the size it
        // had.
        const int32_t w = source.width(), h = source.height();
        const FitGeometry g = source.PlanFitTo(width, height, request.mode, which);
        // A source that already has the planned geometry is left alone and gets no summary.
        if (g.Identity(w, h)) return;
        source.Fit(g);
        pair.fitted.push_back(FitSummary(which, w, h, g, request.mode));
    };
    fit(a, "A");
    if (pair.b) fit(*pair.b, "B");
    return pair;
}

}  // namespace

SourcePair OpenSources(const std::string& a, const SourceOptions& aOptions, const std::string& b,
                       const SourceOptions& bOptions, const FitRequest& fit) {
    SourcePair pair;
    // Probing a video waits on ffprobe: the two probes overlap. Images are
    // read one after the other, as the image library is not asked to read
    // two at once.
    const bool together = !b.empty() && !SequencePattern::Looks(a) && !SequencePattern::Looks(b) &&
                          IsVideoExtension(Extension(a)) && IsVideoExtension(Extension(b));
    std::thread other;
    // The second thread writes pair.b and bError, this one pair.a and aError. No lock is needed,
    // as the other's results are read after the join.
    std::exception_ptr bError;
    if (together) {
        try {
            other = std::thread([&] {
                // An exception must not leave the thread function, so it is carried over to the
                // caller.
                try {
                    pair.b = OpenSource(b, bOptions);
                } catch (...) {
                    bError = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: one after the other.
        }
    }
    std::exception_ptr aError;
    // Caught rather than passed on: leaving while the other thread is still joinable would end the
    // process.
    try {
        pair.a = OpenSource(a, aOptions);
    } catch (...) {
        aError = std::current_exception();
    }
    // Without a second thread, B is opened now, and not at all when A has failed.
    if (other.joinable()) {
        other.join();
    } else if (!aError && !b.empty()) {
        pair.b = OpenSource(b, bOptions);
    }
    // A's error goes first, so when both fail the same one is reported whichever probe ended
    // sooner.
    if (aError) std::rethrow_exception(aError);
    if (bError) std::rethrow_exception(bError);
    return FitPair(std::move(pair), b, fit);
}

// The name given is what path() returns and what messages show; the float depth is reported as 0.
std::unique_ptr<FrameSource> StillSource(Image image, std::string name) {
    return std::make_unique<Still>(std::move(image), std::move(name), 0);
}

// The same order of tests as for sources. Whatever is neither a pattern nor a video counts as a
// single image, unknown extensions included.
SinkKind SinkKindFor(const std::string& path) {
    if (SequencePattern::Looks(path)) return SinkKind::Sequence;
    if (IsVideoExtension(Extension(path))) return SinkKind::Video;
    return SinkKind::Image;
}

bool SinkHoldsAlpha(const std::string& path, const VideoEncoding& encoding) {
    switch (SinkKindFor(path)) {
    case SinkKind::Sequence: {
        const SequencePattern pattern = SequencePattern::Parse(path);
        // The format is asked of a file name, so the pattern is filled in first; frame 0 will do,
        // as all frames share the suffix.
        return ImageFormatHoldsAlpha(pattern.Format(0));
    }
    case SinkKind::Video:
        return VideoWriter::HoldsAlpha(path, encoding);
    case SinkKind::Image:
        return ImageFormatHoldsAlpha(path);
    }
    return false;
}

uint64_t SinkBytesPerPixel(const std::string& path, int bits, unsigned threads) {
    const uint64_t frame = bits == 16 ? sizeof(Pixel16) : sizeof(Pixel8);
    switch (SinkKindFor(path)) {
    case SinkKind::Sequence: {
        // Every worker's frame and encode buffer, and a queue as deep as the workers.
        const uint64_t workers = SequenceSink::Workers(threads);
        // With 8 threads there are 4 workers: 4 frames in work, 4 in the queue and 4 encode
        // buffers. This must follow the constructor of SequenceSink, which sizes the queue by
        // Workers too.
        return workers * (2 * frame + ImageWriteBytesPerPixel(SequencePattern::Parse(path).Format(0)));
    }
    case SinkKind::Video: return sizeof(Pixel16);  // one raw frame in the pipe's buffer
    case SinkKind::Image: return ImageWriteBytesPerPixel(path);
    }
    return 0;
}

std::unique_ptr<FrameSink> OpenSink(const std::string& path, const SinkOptions& options) {
    switch (SinkKindFor(path)) {
    case SinkKind::Sequence: return std::make_unique<SequenceSink>(path, options);
    case SinkKind::Video: return std::make_unique<VideoSink>(path, options);
    // Takes the output options alone; size and depth come with the frame that is written.
    case SinkKind::Image: return std::make_unique<ImageSink>(path, options.output);
    }
    return nullptr;
}

// A shorter form for callers without SinkOptions. It replaces existing files, so a caller that has
// to respect them must use the other overload and set the policy.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, int32_t width, int32_t height, int bits, FrameRate rate,
                                    int64_t firstFrame) {
    SinkOptions options;
    options.width = width;
    options.height = height;
    options.bits = bits;
    options.rate = rate;
    options.firstFrame = firstFrame;
    options.output.overwrite = Overwrite::Always;
    return OpenSink(path, options);
}

}  // namespace raycurtain

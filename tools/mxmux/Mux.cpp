#include "Mux.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "tools/aviread/AviRead.h"
#include "Files.h"
#include "Log.h"
#include "Source.h"
#include "common/Fourcc.h"
#include "common/FourccText.h"
#include "common/Utf.h"
#include "hostkit/Records.h"

namespace mxmux {
namespace {

using common::fourcc;

// Frames per audio buffer when no video frame comes to end it first.
constexpr size_t framesPerAudioBuffer = 32;
// A queue this long means the input interleaves far apart; write on anyway.
constexpr size_t maxQueuedPackets = 4096;

class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()) {}

    void update(double fraction, int64_t bytes) {
        if (!enabled_ || fraction < 0) return;
        auto now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        double elapsed = std::chrono::duration<double>(now - start_).count();
        double rate = elapsed > 0 ? double(bytes) / elapsed / 1e6 : 0;
        double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0;
        std::fprintf(stderr, "\r%5.1f%%  %7.1f MB/s  %4.0f s left ", fraction * 100, rate, left);
        shown_ = true;
    }
    void end() {
        if (shown_) std::fprintf(stderr, "\r%*s\r", 40, "");
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_, last_{};
};

struct Stats {
    uint64_t videoFrames = 0;
    uint64_t audioFrames = 0;
    double audioSeconds = 0;
};

class Job {
public:
    Job(const Plugin& plugin, const MuxOptions& options) : plugin_(plugin), options_(options) {}
    ~Job() { av_packet_free(&packet_); }
    int run();

private:
    bool fail(const std::string& sentence) {
        std::fprintf(stderr, "mxmux: %s\n", sentence.c_str());
        return false;
    }
    bool openOutput();
    bool writeFailed();
    bool pump();
    bool writePacket(int slot, AVPacket* packet);
    bool flushAudio();
    double packetTime(int slot, const AVPacket* packet);
    void summary() const;

    const Plugin& plugin_;
    const MuxOptions& options_;
    Source source_;
    Plan plan_;
    TempFile temp_;
    std::unique_ptr<OutputFile> output_;
    AVPacket* packet_ = av_packet_alloc();
    std::vector<uint8_t> audioBuffer_;
    std::vector<int32_t> audioSizes_{0};
    double lastTime_[2] = {0, 0};
    Stats stats_;
};

int Job::run() {
    std::string error;
    setLibavVerbose(options_.verbose);
    if (sameFile(options_.output, options_.input))
        return fail(options_.output + " is the input file itself; choose another output"), 1;
    std::string refusal = refuseTarget(options_.output, options_.overwrite);
    if (!refusal.empty()) return fail(refusal), 1;
    // The plug-in takes UTF-16 names: a name that is not UTF-8 would be
    // written somewhere else.
    if (common::utf16ToUtf8(common::utf8ToUtf16(options_.output)) != options_.output)
        return fail("cannot create " + options_.output + ": the name is not valid UTF-8"), 1;
    if (!source_.open(options_.input, error)) return fail(error), 1;
    const FileFormatDesc* entry = hostkit::findEntry(plugin_.singleStreamTable(), options_.fileFourcc);
    if (!entry) return fail("the plug-in offers no format '" + common::fourccText(options_.fileFourcc) + "'"), 1;
    if (!makePlan(source_.format(), *entry, options_.choice, plan_, error)) return fail(error), 1;
    if (!source_.start(plan_, error)) return fail(error), 1;
    if (!openOutput()) return 1;
    bool ok = pump();
    output_->close();
    if (fileFailed()) return writeFailed(), 1;
    if (!ok) return 1;
    if (!temp_.moveTo(options_.output, options_.overwrite, error)) return fail(error), 1;
    if (!options_.quiet) summary();
    return 0;
}

// The writer reported a failed write: the file is kept, as far as it got,
// for mxmux repair (after a crash the same file would be there).
bool Job::writeFailed() {
    FileFailure f = fileFailure();
    temp_.keep();
    return fail("cannot finish " + options_.output + ": " + f.reason + "; the unfinished file is kept as " +
                temp_.path() + " (mxmux repair " + temp_.path() + " -o " + options_.output + " completes it)");
}

bool Job::openOutput() {
    const FileFormatDesc* entry = options_.multi ? hostkit::findEntry(plugin_.multiStreamTable(), options_.fileFourcc)
                                                 : hostkit::findEntry(plugin_.singleStreamTable(), options_.fileFourcc);
    if (entry) output_ = options_.multi ? makeMultiStreamFile(*entry) : makeSingleStreamFile(*entry);
    if (!output_)
        return fail(std::string("the plug-in's ") + (options_.multi ? "multi-stream" : "single-stream") +
                    " table has no usable entry for '" + common::fourccText(options_.fileFourcc) + "'");
    std::string error;
    if (!temp_.reserve(options_.output, error)) return fail("cannot create " + options_.output + ": " + error);
    forgetFileFailure();
    StreamOrigins origins{plan_.video.inputIndex, plan_.audio.inputIndex};
    if (!output_->open(common::utf8ToUtf16(temp_.path()), *plan_.param, origins)) {
        output_->close();
        std::string reason = createFailure();
        return fail("cannot create " + temp_.path() + " (the temporary file for " + options_.output +
                    "): " + (reason.empty() ? "the plug-in could not create it" : reason));
    }
    const StreamPlan& v = plan_.video;
    if (v.sendExtraData)
        output_->writeExtraData(v.auxData.empty() ? nullptr : v.auxData.data(), int32_t(v.auxData.size()),
                                v.extraData.empty() ? nullptr : v.extraData.data(), int32_t(v.extraData.size()));
    return true;
}

double Job::packetTime(int slot, const AVPacket* packet) {
    AVStream* st = source_.format()->streams[packet->stream_index];
    int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    // Packets without a time keep their place behind the previous one.
    if (ts != AV_NOPTS_VALUE) lastTime_[slot] = double(ts) * av_q2d(st->time_base);
    return lastTime_[slot];
}

bool Job::pump() {
    // Packets of both streams merge by decode time; each queue holds what
    // was read ahead of the other stream.
    struct Queued {
        AVPacket* packet;
        double time;
    };
    std::deque<Queued> queue[2];
    bool active[2] = {plan_.video.inputIndex >= 0, plan_.audio.inputIndex >= 0};
    bool eof = false;
    Progress progress(!options_.quiet && isatty(STDERR_FILENO));
    std::string error;
    bool ok = true;
    while (ok) {
        while (!eof && ((active[0] && queue[0].empty()) || (active[1] && queue[1].empty())) &&
               queue[0].size() < maxQueuedPackets && queue[1].size() < maxQueuedPackets) {
            int slot = 0;
            int rc = source_.next(packet_, slot, error);
            if (rc < 0) {
                ok = fail(error);
                break;
            }
            if (rc == 0) {
                eof = true;
                break;
            }
            AVPacket* copy = av_packet_alloc();
            av_packet_move_ref(copy, packet_);
            queue[slot].push_back({copy, packetTime(slot, copy)});
        }
        if (!ok) break;
        int slot = -1;
        for (int s = 0; s < 2; ++s)
            if (!queue[s].empty() && (slot < 0 || queue[s].front().time < queue[slot].front().time)) slot = s;
        if (slot < 0) break;
        AVPacket* packet = queue[slot].front().packet;
        queue[slot].pop_front();
        // After a failed write nothing more reaches the file.
        ok = writePacket(slot, packet) && !fileFailed();
        av_packet_free(&packet);
        progress.update(source_.fractionRead(), source_.bytesRead());
    }
    for (auto& q : queue)
        for (auto& item : q) av_packet_free(&item.packet);
    if (ok) ok = flushAudio() && !fileFailed();
    progress.end();
    return ok;
}

bool Job::writePacket(int slot, AVPacket* packet) {
    if (slot == 0) {
        if (!flushAudio()) return false;
        // The "havc" route rewrites length prefixes in place.
        if (av_packet_make_writable(packet) < 0) return fail("out of memory");
        VideoSampleDesc sample = hostkit::videoSample(packet->data, packet->size, packet->flags & AV_PKT_FLAG_KEY);
        // A failed write is told once the file is closed, with the file kept.
        if (output_->writeVideo(sample) != 0)
            return !fileFailed() && fail("the plug-in did not store video frame " +
                                         std::to_string(stats_.videoFrames) + " (run with -v for its log)");
        stats_.videoFrames += 1;
        return true;
    }
    AVStream* st = source_.format()->streams[packet->stream_index];
    if (packet->duration > 0) stats_.audioSeconds += double(packet->duration) * av_q2d(st->time_base);
    int block = plan_.audio.fourcc == fourcc("APCM") ? plan_.audio.blockAlign : 0;
    // The stream header counts IMA ADPCM in whole blocks; a piece of one
    // would make the file's length disagree with its bytes.
    if (block && packet->size % block != 0)
        return fail(options_.input + " is damaged: an IMA ADPCM packet of " + std::to_string(packet->size) +
                    " bytes is not a whole number of " + std::to_string(block) + "-byte blocks");
    for (int offset = 0; offset < packet->size;) {
        int size = block ? std::min(block, packet->size - offset) : packet->size;
        audioBuffer_.insert(audioBuffer_.end(), packet->data + offset, packet->data + offset + size);
        audioSizes_.push_back(size);
        audioSizes_[0] += 1;
        offset += size;
    }
    if (size_t(audioSizes_[0]) >= framesPerAudioBuffer) return flushAudio();
    return true;
}

bool Job::flushAudio() {
    int32_t count = audioSizes_[0];
    if (count == 0) return true;
    AudioSampleDesc sample = hostkit::audioSample(audioBuffer_.data(), int32_t(audioBuffer_.size()));
    int32_t rc = output_->writeAudio(sample, audioSizes_.data());
    // "AC3 " answers with the bytes stored, the other codecs with 0.
    int32_t expected = plan_.audio.fourcc == fourcc("AC3 ") ? sample.length : 0;
    if (rc != expected)
        return !fileFailed() && fail("the plug-in did not store an audio buffer of " + std::to_string(count) +
                                     " frames (run with -v for its log)");
    stats_.audioFrames += uint64_t(count);
    audioBuffer_.clear();
    audioSizes_.assign(1, 0);
    return true;
}

void Job::summary() const {
    aviread::AviFile file = aviread::readAviFile(options_.output);
    std::string text = options_.output + ": '" + common::fourccText(options_.fileFourcc) + "' file";
    const StreamPlan& v = plan_.video;
    const StreamPlan& a = plan_.audio;
    const AVCodecParameters* vp = v.inputIndex >= 0 ? source_.format()->streams[v.inputIndex]->codecpar : nullptr;
    const AVCodecParameters* ap = a.inputIndex >= 0 ? source_.format()->streams[a.inputIndex]->codecpar : nullptr;
    char part[512];
    double duration = 0;
    if (vp) {
        std::snprintf(part, sizeof part, "; video: input stream %d, %s as '%s', %dx%d at %.3f fps, %llu frames",
                      v.inputIndex, avcodec_get_name(v.codec), common::fourccText(v.fourcc).c_str(), vp->width, vp->height,
                      v.frameRate, static_cast<unsigned long long>(stats_.videoFrames));
        text += part;
        duration = double(stats_.videoFrames) / v.frameRate;
    }
    if (ap) {
        std::snprintf(part, sizeof part, "; audio: input stream %d, %s as '%s', %d Hz, %d channels, %llu frames",
                      a.inputIndex, avcodec_get_name(a.codec), common::fourccText(a.fourcc).c_str(), ap->sample_rate,
                      ap->ch_layout.nb_channels, static_cast<unsigned long long>(stats_.audioFrames));
        text += part;
        if (!vp) duration = stats_.audioSeconds;
    }
    std::snprintf(part, sizeof part, "; duration %.2f s; %llu bytes in %zu RIFF segment%s%s.", duration,
                  static_cast<unsigned long long>(file.fileSize), file.segments.size(),
                  file.segments.size() == 1 ? "" : "s", options_.multi ? ", written through the multi-stream entry points" : "");
    text += part;
    std::printf("%s\n", text.c_str());
}

}  // namespace

int runMux(const Plugin& plugin, const MuxOptions& options) {
    Job job(plugin, options);
    return job.run();
}

}  // namespace mxmux

#include "Mux.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <deque>
#include <functional>
#include <queue>
#include <thread>
#include <vector>

#include "tools/aviread/AviRead.h"
#include "Log.h"
#include "Queue.h"
#include "Source.h"
#include "Timing.h"
#include "Transcode.h"
#include "common/Fourcc.h"
#include "common/FourccText.h"
#include "common/Utf.h"
#include "hostkit/Records.h"
#include "tools/newfile/NewFile.h"

namespace mxmux {
namespace {

using common::fourcc;
using newfile::refuseTarget;
using newfile::sameFile;
using newfile::TempFile;

// Frames per audio buffer when no video frame comes to end it first.
constexpr size_t framesPerAudioBuffer = 32;
// A queue this long means the input interleaves far apart; write on anyway.
constexpr size_t maxQueuedUnits = 4096;
// Copied packets the reader gets ahead of the writer by, unless the writer
// waits for the other stream: memory stays flat as the input grows. Once
// that far ahead it waits until the writer has taken half, not one: a
// wake-up a packet would cost more than the copy.
constexpr size_t readAhead = 64;
// Packets and pictures waiting for a stream's decoder and encoder.
constexpr size_t maxQueuedPackets = 64;
constexpr size_t maxQueuedPictures = 8;

class Progress {
public:
    Progress(bool enabled, double duration) : enabled_(enabled), duration_(duration), start_(Clock::now()) {}

    // done: seconds of the input written; fraction: of its bytes, when
    // its duration is unknown (-1: neither known).
    void update(double done, double fraction) {
        if (!enabled_) return;
        auto now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(250)) return;
        double elapsed = std::chrono::duration<double>(now - start_).count();
        if (duration_ > 0) fraction = std::clamp(done / duration_, 0.0, 1.0);
        if (fraction <= 0 || elapsed <= 0) return;
        last_ = now;
        double speed = done / elapsed;
        double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0;
        std::fprintf(stderr, "\r%5.1f%%  %6.2fx real time  %4.0f s left ", fraction * 100, speed, left);
        shown_ = true;
    }
    void end() {
        if (shown_) std::fprintf(stderr, "\r%*s\r", 44, "");
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    double duration_;
    bool shown_ = false;
    Clock::time_point start_, last_{};
};

struct Stats {
    uint64_t videoFrames = 0;
    uint64_t videoBytes = 0;
    uint64_t audioFrames = 0;
    double audioSeconds = 0;
};

// One stream's way from the reader to the writer: packets straight to the
// writer when copied; through a decoder (and for video an encoder thread)
// when transcoded.
struct Flow {
    explicit Flow(QueueLock& lock)
        : units(lock, maxQueuedUnits), packets(lock, maxQueuedPackets), pictures(lock, maxQueuedPictures) {}
    bool active = false;
    bool copy = true;
    Queue<Unit> units;
    Queue<AVPacket*> packets;
    Queue<Picture> pictures;
    // The reader's state for a copied stream.
    double lastTime = 0;
    bool started = false;
    std::unique_ptr<SlotPlacer> placer;
    std::deque<Unit> held;  // video, until its frame's slot is known
    std::priority_queue<double, std::vector<double>, std::greater<double>> shownTimes;
    double lastShown = 0;
};

class Job {
public:
    Job(const Plugin& plugin, const MuxOptions& options) : plugin_(plugin), options_(options) {}
    ~Job();
    int run();

private:
    bool fail(const std::string& sentence) {
        std::fprintf(stderr, "mxmux: %s\n", sentence.c_str());
        return false;
    }
    bool openOutput();
    bool openTranscoders();
    void planStart();
    bool writeFailed();
    bool moveFailed(const newfile::MoveFailure& f);
    bool pump();
    void readInput();
    void decodeVideo();
    void encodeVideo();
    void transcodeAudio();
    void stop(const std::string& error);
    bool cancelled();
    bool pushCopied(int slot, AVPacket* packet);
    bool holdVideo(AVPacket* packet, double time);
    bool placeVideo(Unit& unit, double shown);
    bool writeUnit(int slot, Unit& unit);
    bool flushAudio();
    double packetTime(int slot, const AVPacket* packet);
    int64_t rejected() const;
    void summary() const;
    void warnings() const;

    const Plugin& plugin_;
    const MuxOptions& options_;
    Source source_;
    Plan plan_;
    TempFile temp_;
    std::unique_ptr<OutputFile> output_;
    std::vector<uint8_t> audioBuffer_;
    std::vector<int32_t> audioSizes_{0};
    Stats stats_;

    QueueLock lock_;
    Flow flows_[2]{Flow(lock_), Flow(lock_)};
    std::string threadError_;  // the first failure of a thread, under lock_
    bool writerWaiting_ = false;  // for a stream whose queue is empty, under lock_
    VideoDecoder videoDecoder_;
    VideoEncoder videoEncoder_;
    AudioTranscoder audioTranscoder_;
    // Where the streams start on the input's clock, and what keeps them apart.
    double origin_ = 0;
    int64_t leadingVideo_ = 0;        // empty frames before the first
    int64_t leadingAudioFrames_ = 0;  // silent frames of a copied stream
    int64_t leadingAudioSamples_ = 0; // a transcoded stream's start after the first video slot (< 0: cut off)
    double offset_ = 0;               // the audio's start after the video's, as written
};

Job::~Job() {
    for (Flow& f : flows_) {
        f.units.drainLocked([](Unit& u) { av_packet_free(&u.packet); });
        f.packets.drainLocked([](AVPacket*& p) { av_packet_free(&p); });
        f.pictures.drainLocked([](Picture& p) { av_frame_free(&p.frame); });
    }
}

int Job::run() {
    std::string error;
    setLibavVerbose(options_.verbose);
    if (sameFile(options_.output, options_.input))
        return fail(options_.output + " is the input file itself; choose another output"), 1;
    std::string refusal = refuseTarget(options_.output, options_.overwrite);
    if (refusal.empty()) refusal = newfile::refuseName(options_.output);
    if (!refusal.empty()) return fail(refusal), 1;
    // The plug-in takes UTF-16 names: a name that is not UTF-8 would be
    // written somewhere else.
    if (common::utf16ToUtf8(common::utf8ToUtf16(options_.output)) != options_.output)
        return fail("cannot create " + options_.output + ": the name is not valid UTF-8"), 1;
    if (!source_.open(options_.input, error)) return fail(error), 1;
    const FileFormatDesc* entry = hostkit::findEntry(plugin_.singleStreamTable(), options_.fileFourcc);
    if (!entry) return fail("the plug-in offers no format '" + common::fourccText(options_.fileFourcc) + "'"), 1;
    if (!makePlan(source_.format(), source_.leadingFrameTimes(), *entry, options_.choice, options_.convert, plan_, error)) return fail(error), 1;
    if (!source_.start(plan_, error)) return fail(error), 1;
    planStart();
    if (!openTranscoders()) return 1;
    if (!openOutput()) return 1;
    bool ok = pump();
    output_->close();
    if (output_->failed()) return writeFailed(), 1;
    if (!ok) return 1;
    newfile::MoveFailure move;
    if (!temp_.moveTo(options_.output, options_.overwrite, move)) return moveFailed(move), 1;
    if (!options_.quiet) {
        summary();
        warnings();
    }
    if (int64_t n = rejected()) {
        // The file holds everything else, as a reader would have shown it.
        fail(options_.input + " is damaged: " + std::to_string(n) + " packet" + (n == 1 ? " was" : "s were") +
             " damaged or rejected by the decoder; " + options_.output + " holds the rest");
        return 1;
    }
    if (source_.damageReported()) {
        fail(options_.input + " is damaged (" + lastLibavError() + "); " + options_.output + " holds what could be read");
        return 1;
    }
    return 0;
}

int64_t Job::rejected() const {
    return (plan_.video.route == Route::transcode ? videoDecoder_.rejected() : 0) +
           (plan_.audio.route == Route::transcode ? audioTranscoder_.rejected() : 0);
}

// Padding a start offset shorter than one frame of the stream padded would
// move it further than it corrects: offsets under a frame stay.
int64_t framesFor(double seconds, double perSecond) {
    double n = seconds * perSecond;
    return n >= 1 ? std::llround(n) : 0;
}

void Job::planStart() {
    AVFormatContext* in = source_.format();
    const StreamPlan& v = plan_.video;
    const StreamPlan& a = plan_.audio;
    double videoStart = v.inputIndex >= 0 ? source_.startTime(0) : 0;
    double audioStart = a.inputIndex >= 0 ? source_.startTime(1) : 0;
    // Streams that start further apart than a jump are joined at their
    // starts, as a jump is: the one that starts later starts with the other.
    if (v.inputIndex >= 0 && a.inputIndex >= 0 && std::fabs(audioStart - videoStart) > jumpThreshold) {
        int later = audioStart > videoStart ? 1 : 0;
        source_.joinStart(later, later ? videoStart - audioStart : audioStart - videoStart);
        (later ? audioStart : videoStart) = later ? videoStart : audioStart;
    }
    origin_ = v.inputIndex < 0 ? audioStart : a.inputIndex < 0 ? videoStart : std::min(videoStart, audioStart);
    if (v.inputIndex < 0 || a.inputIndex < 0) return;
    double late = audioStart - videoStart;
    if (late < 0) {
        leadingVideo_ = framesFor(-late, v.frameRate);
        offset_ = -double(leadingVideo_) / v.frameRate;
    }
    if (a.route == Route::transcode) {
        // Transcoded audio starts to the sample where it belongs against the
        // first slot of the video: after silence, or with what comes before
        // that slot cut off.
        double slotZero = videoStart - double(leadingVideo_) / v.frameRate;
        leadingAudioSamples_ = std::llround((audioStart - slotZero) * a.sampleRate);
        if (late >= 0) offset_ = double(leadingAudioSamples_) / a.sampleRate;
    } else if (late >= 0) {
        int perFrame = a.blockAlign && a.fourcc == fourcc("PCM ") ? 1 : samplesPerFrame(in->streams[a.inputIndex]->codecpar);
        leadingAudioFrames_ = framesFor(late, double(a.sampleRate) / perFrame);
        offset_ = double(leadingAudioFrames_) * perFrame / a.sampleRate;
    }
}

bool Job::openTranscoders() {
    AVFormatContext* in = source_.format();
    std::string error;
    StreamPlan& v = plan_.video;
    if (v.route == Route::transcode) {
        VideoTarget t;
        t.codec = v.target;
        t.width = v.width;
        t.height = v.height;
        t.turns = v.turns;
        t.rate = v.rate;
        t.crf = options_.convert.crf;
        t.preset = options_.convert.preset;
        t.bitRate = v.bitRate;
        t.globalHeader = v.fourcc == fourcc("havc");
        t.threads = options_.convert.threads;
        t.leading = leadingVideo_;
        t.origin = source_.startTime(0) - double(leadingVideo_) / v.frameRate;
        const AVStream* st = in->streams[v.inputIndex];
        // The picture keeps its shape: what rounding to even sizes changed,
        // the pixels' aspect makes up for (as ffmpeg's scale filter does).
        AVRational aspect = av_guess_sample_aspect_ratio(in, const_cast<AVStream*>(st), nullptr);
        if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{1, 1};
        if (v.turns % 2) aspect = av_inv_q(aspect);
        int shownWidth = v.turns % 2 ? st->codecpar->height : st->codecpar->width;
        int shownHeight = v.turns % 2 ? st->codecpar->width : st->codecpar->height;
        aspect = av_mul_q(aspect, AVRational{v.height * shownWidth, v.width * shownHeight});
        if (!videoDecoder_.open(st, t, error) || !videoEncoder_.open(t, aspect, error)) return fail(error);
        if (t.globalHeader) {
            const AVCodecContext* e = videoEncoder_.context();
            parseAnnexB(e->extradata, e->extradata_size, v.extraData, v.auxData);
            if (v.extraData.empty() || v.auxData.empty())
                return fail("the H.264 encoder gave no parameter sets for the 'havc' route");
        }
    }
    StreamPlan& a = plan_.audio;
    if (a.route == Route::transcode) {
        AudioTarget t;
        t.codec = a.target;
        t.sampleRate = a.sampleRate;
        t.channels = a.channels;
        t.bitRate = a.bitRate;
        t.threads = options_.convert.threads;
        t.leadingSamples = leadingAudioSamples_;
        t.alongVideo = plan_.video.inputIndex >= 0;
        t.origin = source_.startTime(1) - double(leadingAudioSamples_) / a.sampleRate;
        if (!audioTranscoder_.open(in->streams[a.inputIndex], t, error)) return fail(error);
    }
    return true;
}

// The writer reported a failed write: the file is kept, as far as it got,
// for mxmux repair (after a crash the same file would be there).
bool Job::writeFailed() {
    FileFailure f = output_->fileFailure();
    temp_.keep();
    return fail("cannot finish " + options_.output + ": " + f.reason + "; the unfinished file is kept as " +
                temp_.path() + " (mxmux repair " + temp_.path() + " -o " + options_.output + " completes it)");
}

// The finished file did not reach its name, or the disk.
bool Job::moveFailed(const newfile::MoveFailure& f) {
    using Kind = newfile::MoveFailure::Kind;
    const std::string& out = options_.output;
    switch (f.kind) {
        case Kind::appeared:
            return fail(out + " appeared while mxmux was writing; it was left as it was and the new file is kept as " +
                        temp_.path());
        case Kind::flush:
            return fail("cannot finish " + out + ": flushing it to the disk failed: " + f.text +
                        "; the file is kept as " + temp_.path());
        case Kind::folder:
            return fail(out + " is in place, but flushing its folder to the disk failed: " + f.text);
        case Kind::rename: break;
    }
    return fail("cannot rename " + temp_.path() + " to " + out + ": " + f.text + "; the new file is kept under that name");
}

bool Job::openOutput() {
    const FileFormatDesc* entry = options_.multi ? hostkit::findEntry(plugin_.multiStreamTable(), options_.fileFourcc)
                                                 : hostkit::findEntry(plugin_.singleStreamTable(), options_.fileFourcc);
    if (entry) output_ = options_.multi ? makeMultiStreamFile(*entry) : makeSingleStreamFile(*entry);
    if (!output_)
        return fail(std::string("the plug-in's ") + (options_.multi ? "multi-stream" : "single-stream") +
                    " table has no usable entry for '" + common::fourccText(options_.fileFourcc) + "'");
    std::string error;
    if (!temp_.reserve(options_.output, newfile::OnSignal::keep, error)) return fail("cannot create " + options_.output + ": " + error);
    StreamOrigins origins{plan_.video.inputIndex, plan_.audio.inputIndex};
    if (!output_->open(common::utf8ToUtf16(temp_.path()), *plan_.param, origins)) {
        output_->close();
        std::string reason = output_->createFailure();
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
    if (ts != AV_NOPTS_VALUE) flows_[slot].lastTime = double(ts) * av_q2d(st->time_base);
    return flows_[slot].lastTime;
}

void Job::stop(const std::string& error) {
    std::lock_guard<std::mutex> guard(lock_.mutex);
    if (threadError_.empty()) threadError_ = error;
    lock_.cancelled = true;
    lock_.changed.notify_all();
}

bool Job::cancelled() {
    std::lock_guard<std::mutex> guard(lock_.mutex);
    return lock_.cancelled;
}

AVPacket* packetOf(const std::vector<uint8_t>& bytes) {
    AVPacket* p = av_packet_alloc();
    if (p && av_new_packet(p, int(bytes.size())) == 0) {
        std::copy(bytes.begin(), bytes.end(), p->data);
        return p;
    }
    av_packet_free(&p);
    return nullptr;
}

// Copied video leaves in decode order, but its frames' slots follow their
// presentation times: the k-th frame written is shown k-th. Held back as
// deep as frames are ever reordered, the k-th smallest presentation time
// seen is the k-th frame's.
constexpr size_t maxReorder = 16;

bool Job::holdVideo(AVPacket* packet, double time) {
    Flow& f = flows_[0];
    if (packet) {
        const AVStream* st = source_.format()->streams[packet->stream_index];
        double shown = packet->pts != AV_NOPTS_VALUE   ? double(packet->pts) * av_q2d(st->time_base)
                       : packet->dts != AV_NOPTS_VALUE ? double(packet->dts) * av_q2d(st->time_base)
                       : f.lastShown + 1 / plan_.video.frameRate;
        f.lastShown = shown;
        f.shownTimes.push(shown);
        f.held.push_back({packet, time});
        if (f.held.size() <= maxReorder) return true;
    }
    while (!f.held.empty()) {
        double shown = f.shownTimes.top();
        f.shownTimes.pop();
        Unit unit = std::move(f.held.front());
        f.held.pop_front();
        if (!placeVideo(unit, shown)) return false;
        if (packet) break;
    }
    return true;
}

bool Job::placeVideo(Unit& unit, double shown) {
    Flow& f = flows_[0];
    double rate = plan_.video.frameRate;
    int64_t fill = 0;
    if (!f.placer) {
        f.placer = std::make_unique<SlotPlacer>(rate, shown);
        fill = leadingVideo_;
    }
    fill += f.placer->place(shown);
    bool ok = true;
    for (int64_t i = fill; ok && i > 0; --i) ok = f.units.push({nullptr, unit.time - double(i) / rate});
    if (ok) ok = f.units.push(std::move(unit));
    if (!ok) av_packet_free(&unit.packet);
    return ok;
}

// A copied packet on its way to the writer, with what its stream's timing
// puts before it: empty frames for a gap or a later start, silent frames
// for audio that starts after the video.
bool Job::pushCopied(int slot, AVPacket* packet) {
    Flow& f = flows_[slot];
    double time = packetTime(slot, packet);
    if (slot == 0) {
        return holdVideo(packet, time);
    } else if (!f.started) {
        f.started = true;
        if (leadingAudioFrames_ > 0) {
            const StreamPlan& a = plan_.audio;
            const AVCodecParameters* par = source_.format()->streams[a.inputIndex]->codecpar;
            std::vector<std::vector<uint8_t>> frames;
            std::string error;
            if (!silentFrames(par->codec_id, a.sampleRate, a.channels, par->bit_rate, a.blockAlign,
                              leadingAudioFrames_, frames, error)) {
                av_packet_free(&packet);
                stop(error);
                return false;
            }
            double step = offset_ / double(leadingAudioFrames_);
            for (size_t i = 0; i < frames.size(); ++i) {
                AVPacket* p = packetOf(frames[i]);
                if (!p) return av_packet_free(&packet), stop("out of memory"), false;
                // PCM comes as one block of all the silent samples.
                double at = frames.size() == 1 ? time - offset_ : time - offset_ + double(i) * step;
                if (!f.units.push({p, at})) return av_packet_free(&p), av_packet_free(&packet), false;
            }
        }
    }
    Unit unit{packet, time};
    if (!f.units.push(std::move(unit))) {
        av_packet_free(&packet);
        return false;
    }
    return true;
}

void Job::readInput() {
    AVPacket* packet = av_packet_alloc();
    std::string error;
    for (;;) {
        {
            // While a copied stream's queue is full the reader waits, as
            // one thread reading ahead would: the writer then takes from it.
            std::unique_lock<std::mutex> guard(lock_.mutex);
            bool ahead = false;
            lock_.changed.wait(guard, [&] {
                if (lock_.cancelled) return true;
                size_t queued = 0;
                for (Flow& f : flows_) {
                    if (f.active && f.copy && f.units.fullLocked()) return false;
                    if (f.active && f.copy) queued = std::max(queued, f.units.sizeLocked());
                }
                ahead = queued >= (ahead ? readAhead / 2 : readAhead);
                return !ahead || writerWaiting_;
            });
            if (lock_.cancelled) break;
        }
        int slot = 0;
        int rc = source_.next(packet, slot, error);
        if (rc < 0) {
            stop(error);
            break;
        }
        if (rc == 0) break;
        AVPacket* copy = av_packet_alloc();
        av_packet_move_ref(copy, packet);
        Flow& f = flows_[slot];
        if (f.copy) {
            if (!pushCopied(slot, copy)) break;
        } else if (!f.packets.push(std::move(copy))) {
            av_packet_free(&copy);
            break;
        }
    }
    av_packet_free(&packet);
    if (flows_[0].active && flows_[0].copy && !cancelled()) holdVideo(nullptr, 0);
    for (Unit& u : flows_[0].held) av_packet_free(&u.packet);
    flows_[0].held.clear();
    for (Flow& f : flows_) {
        if (f.copy)
            f.units.close();
        else
            f.packets.close();
    }
}

void Job::decodeVideo() {
    Flow& f = flows_[0];
    EmitPicture emit = [&](Picture&& p) {
        if (f.pictures.push(std::move(p))) return true;
        av_frame_free(&p.frame);
        return false;
    };
    AVPacket* packet = nullptr;
    bool ok = true;
    while (ok && f.packets.pop(packet)) {
        ok = videoDecoder_.send(packet, emit);
        av_packet_free(&packet);
    }
    if (ok && !cancelled()) ok = videoDecoder_.send(nullptr, emit);
    f.pictures.close();
}

// What an encoder emits goes to the writer's queue; a unit the queue
// refuses (the job stopped) is dropped.
EmitUnit unitsTo(Flow& f) {
    return [&f](Unit&& u) {
        if (f.units.push(std::move(u))) return true;
        av_packet_free(&u.packet);
        return false;
    };
}

void Job::encodeVideo() {
    Flow& f = flows_[0];
    EmitUnit emit = unitsTo(f);
    std::string error;
    Picture picture;
    bool ok = true;
    while (ok && f.pictures.pop(picture)) {
        ok = videoEncoder_.encode(&picture, emit, error);
        av_frame_free(&picture.frame);
    }
    if (ok && !cancelled()) ok = videoEncoder_.encode(nullptr, emit, error);
    if (!error.empty()) stop(error);
    f.units.close();
}

void Job::transcodeAudio() {
    Flow& f = flows_[1];
    EmitUnit emit = unitsTo(f);
    std::string error;
    AVPacket* packet = nullptr;
    bool ok = true;
    while (ok && f.packets.pop(packet)) {
        ok = audioTranscoder_.send(packet, emit, error);
        av_packet_free(&packet);
    }
    if (ok && !cancelled()) ok = audioTranscoder_.send(nullptr, emit, error);
    if (!error.empty()) stop(error);
    f.units.close();
}

bool Job::pump() {
    for (int s = 0; s < 2; ++s) {
        const StreamPlan& p = s == 0 ? plan_.video : plan_.audio;
        flows_[s].active = p.inputIndex >= 0;
        flows_[s].copy = p.route == Route::copy;
    }
    std::vector<std::thread> threads;
    threads.emplace_back([this] { readInput(); });
    if (flows_[0].active && !flows_[0].copy) {
        threads.emplace_back([this] { decodeVideo(); });
        threads.emplace_back([this] { encodeVideo(); });
    }
    if (flows_[1].active && !flows_[1].copy) threads.emplace_back([this] { transcodeAudio(); });

    AVFormatContext* in = source_.format();
    double duration = in->duration != AV_NOPTS_VALUE ? double(in->duration) / AV_TIME_BASE : 0;
    Progress progress(!options_.quiet && isatty(STDERR_FILENO), duration);
    bool ok = true;
    double written = 0;  // the latest time written, for the progress line
    for (;;) {
        // Both streams' next units merge by time, as the input interleaves
        // them; a stream whose queue is full is written from regardless.
        Unit unit;
        int slot = -1;
        {
            std::unique_lock<std::mutex> guard(lock_.mutex);
            auto ready = [&] {
                if (lock_.cancelled) return true;
                bool ready = true;
                for (Flow& f : flows_) {
                    if (f.active && f.units.fullLocked()) return true;
                    if (f.active && f.units.emptyLocked() && !f.units.endedLocked()) ready = false;
                }
                return ready;
            };
            // While the writer waits for one stream, the reader reads on.
            while (!ready()) {
                if (!writerWaiting_) {
                    writerWaiting_ = true;
                    lock_.changed.notify_all();
                }
                lock_.changed.wait(guard);
            }
            writerWaiting_ = false;
            if (lock_.cancelled) break;
            for (int s = 0; s < 2; ++s)
                if (flows_[s].active && !flows_[s].units.emptyLocked() &&
                    (slot < 0 || flows_[s].units.frontLocked().time < flows_[slot].units.frontLocked().time))
                    slot = s;
            if (slot < 0) break;
            unit = flows_[slot].units.takeLocked();
        }
        // After a failed write nothing more reaches the file.
        ok = writeUnit(slot, unit) && !output_->failed();
        av_packet_free(&unit.packet);
        if (!ok) break;
        written = std::max(written, unit.time - origin_);
        progress.update(written, source_.fractionRead());
    }
    if (!ok) stop("");
    for (std::thread& t : threads) t.join();
    {
        std::lock_guard<std::mutex> guard(lock_.mutex);
        if (!threadError_.empty()) ok = fail(threadError_);
        else if (lock_.cancelled) ok = false;
    }
    if (ok) ok = flushAudio() && !output_->failed();
    progress.end();
    return ok;
}

bool Job::writeUnit(int slot, Unit& unit) {
    AVPacket* packet = unit.packet;
    if (slot == 0) {
        if (!flushAudio()) return false;
        VideoSampleDesc sample = hostkit::videoSample(nullptr, 0, false);
        if (packet) {
            // The "havc" route rewrites length prefixes in place.
            if (av_packet_make_writable(packet) < 0) return fail("out of memory");
            sample = hostkit::videoSample(packet->data, packet->size, packet->flags & AV_PKT_FLAG_KEY);
        }
        // A failed write is told once the file is closed, with the file kept.
        if (output_->writeVideo(sample) != 0)
            return !output_->failed() && fail("the plug-in did not store video frame " +
                                         std::to_string(stats_.videoFrames) + " (run with -v for its log)");
        stats_.videoFrames += 1;
        stats_.videoBytes += packet ? uint64_t(packet->size) : 0;
        return true;
    }
    if (packet->duration > 0 && packet->stream_index >= 0 && plan_.audio.route == Route::copy)
        stats_.audioSeconds += double(packet->duration) * av_q2d(source_.format()->streams[packet->stream_index]->time_base);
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
        return !output_->failed() && fail("the plug-in did not store an audio buffer of " + std::to_string(count) +
                                     " frames (run with -v for its log)");
    stats_.audioFrames += uint64_t(count);
    audioBuffer_.clear();
    audioSizes_.assign(1, 0);
    return true;
}

std::string kbps(int64_t bitRate) { return std::to_string((bitRate + 500) / 1000) + " kb/s"; }

void Job::summary() const {
    aviread::AviFile file = aviread::readAviFile(options_.output);
    std::string text = options_.output + ": '" + common::fourccText(options_.fileFourcc) + "' file";
    const StreamPlan& v = plan_.video;
    const StreamPlan& a = plan_.audio;
    char part[512];
    double duration = 0;
    auto how = [](const StreamPlan& p) {
        std::string name = avcodec_get_name(p.codec);
        return p.route == Route::copy ? name + " copied" : name + " transcoded to " + avcodec_get_name(p.target);
    };
    if (v.inputIndex >= 0) {
        std::snprintf(part, sizeof part, "; video: input stream %d, %s as '%s', %dx%d at %.3f fps", v.inputIndex,
                      how(v).c_str(), common::fourccText(v.fourcc).c_str(), v.width, v.height, v.frameRate);
        text += part;
        if (v.route == Route::transcode)
            text += ", " + (v.bitRate > 0                      ? kbps(v.bitRate)
                            : v.target == AV_CODEC_ID_H264 ? "crf " + std::to_string(options_.convert.crf >= 0 ? options_.convert.crf : 23)
                                                           : std::string("quantiser 2")) +
                    (stats_.videoFrames ? ", " + kbps(int64_t(double(stats_.videoBytes) * 8 * v.frameRate /
                                                              double(stats_.videoFrames))) + " on average"
                                        : std::string());
        text += ", " + std::to_string(stats_.videoFrames) + " frames";
        std::vector<std::string> counts;
        if (v.route == Route::copy && flows_[0].placer) {
            if (int64_t n = flows_[0].placer->filled()) counts.push_back(std::to_string(n) + " empty frames fill gaps");
            if (int64_t n = flows_[0].placer->moved()) counts.push_back(std::to_string(n) + " moved to the next slot");
        } else if (v.route == Route::transcode) {
            if (int64_t n = videoDecoder_.rate().duplicated()) counts.push_back(std::to_string(n) + " duplicated");
            if (int64_t n = videoDecoder_.rate().dropped()) counts.push_back(std::to_string(n) + " dropped");
        }
        for (size_t i = 0; i < counts.size(); ++i) text += (i ? ", " : " (") + counts[i] + (i + 1 == counts.size() ? ")" : "");
        duration = double(stats_.videoFrames) / v.frameRate;
    }
    if (a.inputIndex >= 0) {
        std::snprintf(part, sizeof part, "; audio: input stream %d, %s as '%s', %d Hz, %d channel%s", a.inputIndex,
                      how(a).c_str(), common::fourccText(a.fourcc).c_str(), a.sampleRate, a.channels,
                      a.channels == 1 ? "" : "s");
        text += part;
        if (a.route == Route::transcode) text += ", " + kbps(a.bitRate);
        text += ", " + std::to_string(stats_.audioFrames) + " frames";
        if (a.route == Route::transcode && audioTranscoder_.filledSamples()) {
            std::snprintf(part, sizeof part, " (%.3f s of silence fill gaps)",
                          double(audioTranscoder_.filledSamples()) / a.sampleRate);
            text += part;
        }
        if (v.inputIndex < 0)
            duration = a.route == Route::copy ? stats_.audioSeconds
                                              : double(audioTranscoder_.samples()) / a.sampleRate;
    }
    if (v.inputIndex >= 0 && a.inputIndex >= 0) {
        if (offset_ > 0)
            std::snprintf(part, sizeof part, "; audio starts %.3f s after the video", offset_);
        else if (offset_ < 0)
            std::snprintf(part, sizeof part, "; video starts %.3f s after the audio", -offset_);
        else
            std::snprintf(part, sizeof part, "; audio and video start together");
        text += part;
    }
    if (int64_t n = source_.joined())
        text += "; " + std::to_string(n) + " timestamp discontinuit" + (n == 1 ? "y" : "ies") + " joined";
    std::snprintf(part, sizeof part, "; duration %.2f s; %llu bytes in %zu RIFF segment%s%s.", duration,
                  static_cast<unsigned long long>(file.fileSize), file.segments.size(),
                  file.segments.size() == 1 ? "" : "s", options_.multi ? ", written through the multi-stream entry points" : "");
    text += part;
    std::printf("%s\n", text.c_str());
    for (const std::string& line : plan_.notWritten) std::printf("not written: %s\n", line.c_str());
}

// What the file cannot keep of the input, and how to keep it.
void Job::warnings() const {
    const StreamPlan& v = plan_.video;
    if (v.inputIndex < 0 || v.route != Route::copy) return;
    if (!v.hardToDecode.empty())
        std::fprintf(stderr,
                     "mxmux: warning: %s's video is H.264 in the %s, which few players of AVI files decode; the copy "
                     "keeps it (without --video-codec copy it is transcoded to 8-bit 4:2:0 High)\n",
                     options_.input.c_str(), v.hardToDecode.c_str());
    if (v.turns)
        std::fprintf(stderr,
                     "mxmux: warning: %s's video is to be shown turned %d degrees clockwise, which AVI cannot say; the copy "
                     "is shown as stored (--video-codec %s turns it)\n",
                     options_.input.c_str(), 90 * v.turns, options_.fileFourcc == fourcc("DIVX") ? "mpeg4" : "h264");
    int64_t moved = flows_[0].placer ? flows_[0].placer->moved() : 0;
    if (moved > 1 && uint64_t(moved) * 100 > stats_.videoFrames)
        std::fprintf(stderr,
                     "mxmux: warning: %lld frames came closer together than %.3f fps and were moved to later slots, "
                     "so the video lasts longer than the sound (a transcode drops frames instead)\n",
                     static_cast<long long>(moved), v.frameRate);
}

}  // namespace

int runMux(const Plugin& plugin, const MuxOptions& options) {
    Job job(plugin, options);
    return job.run();
}

}  // namespace mxmux

// A job's streams, each a pipeline from the reader's packets to timed units
// in the scheduler: copied video (reordered onto its slots), copied audio
// (behind its leading silence), transcoded video (a decoder and an encoder
// thread), transcoded audio (one thread). Each counts what the summary
// tells.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "Av.h"
#include "Plan.h"
#include "Queue.h"
#include "Scheduler.h"
#include "Timing.h"
#include "Transcode.h"

namespace mxmux {

using MuxScheduler = Scheduler<Unit>;

// What the pipelines and the plug-in sink count, for the summary.
struct Counters {
    // Stored through the plug-in.
    uint64_t videoFrames = 0, videoBytes = 0, audioFrames = 0;
    // Copied video: empty frames written for gaps, frames moved to the next free slot.
    int64_t filledFrames = 0, movedFrames = 0;
    // Transcoded video: frames repeated or dropped to the constant rate.
    int64_t duplicatedFrames = 0, droppedFrames = 0;
    // Copied audio: the packets' durations.
    double audioSeconds = 0;
    // Transcoded audio: samples encoded; either route: the silence that fills gaps.
    int64_t audioSamples = 0, filledSamples = 0;
    // Packets a decoder rejected, concealed damage in, or the demuxer found
    // damaged (a copied stream's are skipped), and those whose time stamp
    // was stray (placed by their neighbours).
    int64_t rejectedPackets = 0;
    // Timestamp discontinuities the reader joined, start offsets included.
    int64_t joinedJumps = 0;
    // Video frames before the first key frame, left out by the reader.
    int64_t leadingSkipped = 0;
    // Copied video frames that refer to a damaged one, left out.
    int64_t unreferenced = 0;
};

class Pipeline {
public:
    // Pipelines are made in the order the writer breaks ties in: video first.
    Pipeline(MuxScheduler& scheduler, StreamKind kind, bool fedByReader)
        : scheduler_(scheduler), kind_(kind), stream_(scheduler.addStream(fedByReader)) {}
    virtual ~Pipeline() = default;
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    StreamKind kind() const { return kind_; }
    // The scheduler's stream it emits into.
    int stream() const { return stream_; }

    // Its own threads, once the output is open.
    virtual void start(std::vector<std::thread>& /*threads*/) {}
    // A packet of its input stream, on the reader's thread: false once the
    // job stops.
    virtual bool feed(PacketPtr packet) = 0;
    // After the reader's last packet, or after it stopped.
    virtual void finish() = 0;
    // Before finish(), where damage may have ended the video before the
    // input's end (an MKV's cluster lost to zeros, the sound read on after
    // it): a video that ends more than lostVideo before seconds (the input's
    // clock) goes on to it, the pictures lost filled as a gap is, by at most
    // a jump's worth.
    void lastUntil(double seconds) { until_ = seconds; }
    // Adds its counts; after every thread has ended.
    virtual void report(Counters& counters) const = 0;

protected:
    MuxScheduler& scheduler_;
    double until_ = -1e300;

private:
    StreamKind kind_;
    int stream_;
};

// Where the streams start against each other (planned by the job).
struct StartPlan {
    double origin = 0;                // the job's clock: where the earlier stream starts
    double videoStart = 0;            // where the video's first frame goes, after the leading empty frames
    int64_t leadingVideo = 0;         // empty frames before the first
    int64_t leadingAudioFrames = 0;   // silent frames of a copied stream
    int64_t leadingAudioSamples = 0;  // a transcoded stream's start after the first video slot (< 0: cut off)
    double offset = 0;                // the audio's start after the video's, as written
};

// Copied video leaves in decode order, but its frames' slots follow their
// presentation times: the first one's from start, where the plan starts
// the video (after leading empty frames).
class CopiedVideo : public Pipeline {
public:
    CopiedVideo(MuxScheduler& scheduler, const AVStream* input, double frameRate, double start, int64_t leading)
        : Pipeline(scheduler, StreamKind::video, true), input_(input), frameRate_(frameRate), start_(start),
          leading_(leading), lastShown_(start - 1 / frameRate), lastPlaced_(lastShown_) {}
    bool feed(PacketPtr packet) override;
    void finish() override;
    void report(Counters& counters) const override;

private:
    bool hold(PacketPtr packet, double time);
    bool place(Unit& unit, double shown);

    const AVStream* input_;
    double frameRate_;
    double start_;
    int64_t leading_;
    double lastTime_ = 0;
    std::unique_ptr<SlotPlacer> placer_;
    std::deque<Unit> held_;  // until its frame's slot is known
    std::priority_queue<double, std::vector<double>, std::greater<double>> shownTimes_;
    double lastShown_;  // unstamped frames follow it, the first at start
    bool presented_ = false;  // a frame had a presentation time
    int64_t unknown_ = 0;     // frames held whose time is the free slot they come to
    double lastPlaced_;       // the time given to the frame placed last
    double latestShown_ = -1e300;  // the latest time placed
};

// Samples in one frame of a copied audio stream as its silence is made:
// one for PCM, whose silence is a block of samples.
int copiedFrameSamples(const StreamPlan& plan, const AVStream* input);

// Copied audio, after the silent frames that start it later than the video;
// a gap in its time stamps is filled with silent frames too.
class CopiedAudio : public Pipeline {
public:
    CopiedAudio(MuxScheduler& scheduler, const AVStream* input, const StreamPlan& plan, const StartPlan& start)
        : Pipeline(scheduler, StreamKind::audio, true), input_(input), plan_(plan), start_(start),
          frameSamples_(copiedFrameSamples(plan, input)) {}
    bool feed(PacketPtr packet) override;
    void finish() override { scheduler_.close(stream()); }
    void report(Counters& counters) const override {
        counters.audioSeconds += seconds_;
        counters.filledSamples += filledFrames_ * frameSamples_;
    }

private:
    bool emitLeadingSilence(double time);
    bool fillGap(double time, int64_t frames);

    const AVStream* input_;
    const StreamPlan& plan_;
    const StartPlan& start_;
    int frameSamples_;
    double lastTime_ = 0;
    bool started_ = false;
    double seconds_ = 0;
    AudioGaps gaps_;
    std::vector<std::vector<uint8_t>> silence_;  // a second's worth of silent frames, made at the first gap
    int64_t filledFrames_ = 0;
};

// Decoded, brought to the constant rate and size, encoded: a decoder thread
// and an encoder thread, pictures between them.
class TranscodedVideo : public Pipeline {
public:
    explicit TranscodedVideo(MuxScheduler& scheduler);

    Error open(const AVStream* input, const VideoTarget& target, AVRational aspect);
    const AVCodecContext* encoder() const { return encoder_.context(); }

    void start(std::vector<std::thread>& threads) override;
    bool feed(PacketPtr packet) override { return packets_.push(std::move(packet)); }
    void finish() override {
        decoder_.lastUntil(until_);
        packets_.close();
    }
    void report(Counters& counters) const override;

private:
    void decode();
    void encode();

    VideoDecoder decoder_;
    VideoEncoder encoder_;
    Queue<PacketPtr> packets_;
    Queue<Picture> pictures_;
};

// Decoded, resampled and encoded in one thread.
class TranscodedAudio : public Pipeline {
public:
    explicit TranscodedAudio(MuxScheduler& scheduler);

    Error open(const AVStream* input, const AudioTarget& target) { return transcoder_.open(input, target); }

    void start(std::vector<std::thread>& threads) override;
    bool feed(PacketPtr packet) override { return packets_.push(std::move(packet)); }
    void finish() override { packets_.close(); }
    void report(Counters& counters) const override;

private:
    void transcode();

    AudioTranscoder transcoder_;
    Queue<PacketPtr> packets_;
};

// A thread's body: an allocation that fails stops the job with the one
// "out of memory" sentence.
template <typename Body>
void guarded(MuxScheduler& scheduler, Body&& body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        scheduler.cancel(Error(outOfMemory));
    }
}

}  // namespace mxmux

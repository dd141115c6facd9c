// The input: libavformat's demuxer, the chosen streams' packets in decode
// order, each through the bitstream filter its route needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "Av.h"
#include "Error.h"
#include "LibavLog.h"
#include "Plan.h"
#include "Timing.h"

namespace mxmux {

class SkipWatch;

class Source {
public:
    Source();
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Refuses an input the demuxer reports damage in while probing; one its
    // own framing shows cut short is read as far as it goes (cutShort()).
    // "-" is the standard input.
    Error open(const std::string& path);
    // The input as sentences name it.
    const std::string& name() const { return path_; }
    AVFormatContext* format() const { return format_.get(); }
    // The presentation times (seconds) of each video stream's first
    // frames, up to a few seconds of them, read ahead at open: the packets
    // are kept and handed out by next() as if read then.
    const std::vector<std::vector<double>>& leadingFrameTimes() const { return leadingTimes_; }
    // Those packets (every stream's, in file order), until next() hands them out.
    std::vector<const AVPacket*> leadingPackets() const;

    // Prepares the streams of plan (index 0 video, 1 audio). A transcoded
    // stream's damaged packets go on to its decoder, which counts them; a
    // copied stream's are skipped and counted (skipped()). The video's
    // frames before its first key frame are left out (leadingSkipped()).
    Error start(const Plan& plan);
    // Damage the demuxer reported but could not tie to a packet (also a
    // read error it read on past, or bytes it skipped over without a word):
    // the job goes on, and counts it.
    bool damageReported() const { return damageReported_; }
    // libav's last error line since open, but for the codecs', the scaler's
    // and the resampler's.
    std::string libavError() const;
    // What the damage was: libav's last error line, else what the reader
    // found itself.
    std::string damageText() const;

    // The next packet of a chosen stream in the input's order: got set with
    // the packet and its stream's kind, unset at the end (also where the
    // data ends early: cutShort()); an error for a video with no key frame
    // or an input with no frame.
    Error next(AVPacket* out, StreamKind& kind, bool& got);

    // Where a stream starts on the input's clock (seconds), the shift of a
    // joined start included: the video's at its first key frame when the
    // frames before it are left out.
    double startTime(StreamKind kind) const;
    // Where a stream's first packet is, before any is left out: what tells
    // streams that start too far apart.
    double firstTime(StreamKind kind) const;
    // Joins a stream's start to another's: its stamps are shifted by seconds.
    void joinStart(StreamKind kind, double seconds);
    // Discontinuities joined, start offsets included.
    int64_t joined() const { return joiner_.joined(); }
    // Damaged packets left out: a copied stream's, and any before the
    // video's first key frame.
    int64_t skipped() const { return skipped_; }
    // Packets whose time stamp was far from their neighbours', placed by them.
    int64_t strayStamps() const { return strayStamps_; }
    // Video frames before the first key frame, which nothing can decode.
    int64_t leadingSkipped() const { return leadingSkipped_; }
    // Copied video frames after a damaged one up to the next key frame.
    int64_t unreferenced() const { return unreferenced_; }
    // The input ends before its framing says, or inside a packet, or where
    // it could not be read further.
    bool cutShort() const { return cutShort_; }
    // The latest time a packet handed out reaches, on the joined clock
    // (seconds; -inf before the first).
    double readUntil() const { return readUntil_; }

    // Fraction of the input read, or -1 when its size is unknown. Safe to
    // ask from another thread than the one reading.
    double fractionRead() const;

private:
    static StreamKind kindOf(int slot);
    static int slotOf(StreamKind kind);
    int drainFilter(int slot, AVPacket* out);
    // A packet a filter has ready: kind set when one came out.
    bool drainFilters(AVPacket* out, StreamKind& kind);
    Error handOut(StampSorter<PacketPtr>::Settled& settled, AVPacket* out, StreamKind& kind, bool& got);
    Error readEnded(int rc);
    void sort(AVPacket* packet);
    void place(StampSorter<PacketPtr>::Settled& settled);
    bool readAheadPacket(PacketPtr& packet);
    void readAhead();
    void leaveOutLeadingVideo(bool copied);
    bool keep(int slot, AVPacket* packet);
    int readPacket(AVPacket* packet);
    int readRaw(AVPacket* packet);
    int readFrame(AVPacket* packet);
    // With a packet read: notes its place; without, at the end: whether a
    // pipe was cut inside the stream's framing.
    bool pipeCut(const AVPacket* read);
    // Damage met so far, logged or found: it moves on with each.
    int64_t damageClock() const;
    void damaged(const std::string& what);

    std::string path_;
    InputLog log_;  // what libav logs against this input: a damaged one is told with libav's own words
    InputPtr format_;
    int inputIndex_[2] = {-1, -1};
    FilterPtr filter_[2];
    PacketPtr packet_;
    bool ended_ = false;
    bool tolerant_[2] = {false, false};
    int64_t size_ = -1;                  // the input's bytes, when known
    std::atomic<int64_t> position_{0};  // how far the reader got
    bool damageReported_ = false;
    std::unique_ptr<SkipWatch> skips_;  // bytes the demuxer skips without a word (AVI, MPEG-TS)
    int64_t damageEvents_ = 0;          // read errors read on past, and skipped runs
    std::string damage_;                // the first of them, in words
    bool endSeen_ = false;              // the demuxer said the end, once
    JumpJoiner joiner_;
    StampSorter<PacketPtr> sorter_{joiner_};  // a packet whose stamp jumps waits for the next
    int64_t strayStamps_ = 0;
    bool flushed_ = false;  // the filters told the end
    double startShift_[2] = {0, 0};
    std::deque<PacketPtr> ahead_;  // read at open, not yet handed out
    std::deque<int64_t> aheadClock_;  // damageClock() as each was read
    int64_t readClock_ = 0;           // as the packet readRaw gave was read
    int64_t lastClock_ = 0;           // as the last packet was read
    int64_t tsFirst_ = -1;            // a piped MPEG-TS: its first packet's place,
    int tsGrid_ = 7;                  // and the packet sizes its packets' places fit
    int aheadResult_ = 0;          // what reading ahead ended with (< 0: the end or an error, replayed)
    std::vector<std::vector<double>> leadingTimes_;
    bool cutShort_ = false;
    bool lastCorrupt_[2] = {false, false};  // a stream's last packet was incomplete
    int64_t skipped_ = 0;
    bool keySeen_ = false;
    int64_t leadingSkipped_ = 0;
    bool awaitKey_ = false;  // a copied video frame was skipped as damaged
    int64_t unreferenced_ = 0;
    double videoStart_ = 0;
    bool videoStartSet_ = false;  // videoStart_ replaces the stream's declared start
    double readUntil_ = -1e300;
    bool holdVideo_ = false;
    PacketPtr held_;          // the copied video's last packet, until the next is read
    int64_t heldClock_ = 0;   // damageClock() when it was read
    int heldEnd_ = 0;         // the end came while one was held
    bool heldLast_ = false;   // no packet of another stream came after it
    bool heldInside_ = false; // damage after it, but the input went on
};

}  // namespace mxmux

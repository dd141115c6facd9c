#include "Pipelines.h"

#include <algorithm>

#include "Stamps.h"
#include "common/Fourcc.h"

namespace mxmux {
namespace {

// Packets and pictures waiting for a stream's decoder and encoder.
constexpr size_t maxQueuedPackets = 64;
constexpr size_t maxQueuedPictures = 8;

// Held back as deep as frames are ever reordered, the k-th smallest
// presentation time seen is the k-th frame's.
constexpr size_t maxReorder = 16;

// A copied packet's time in the file: its decode time; packets without
// one keep their place behind the previous one.
double packetTime(const AVStream* st, const AVPacket* packet, double& last) {
    stampSeconds(decodeStamp(packet), st->time_base, last);
    return last;
}

// A transcoding thread's loop: each item its queue brings to step, then
// the end (none), unless the job stopped; a failure stops the job with its
// reason. step(item): a failure, silent when its output refused.
template <typename T, typename Step>
void runStage(MuxScheduler& scheduler, Queue<T>& in, Step&& step) {
    Error error;
    T item;
    while (!error && in.pop(item)) {
        error = step(&item);
        item = T();
    }
    if (!error && !scheduler.cancelled()) error = step(nullptr);
    if (!error.reason().empty()) scheduler.cancel(std::move(error));
}

PacketPtr packetOf(const uint8_t* bytes, size_t size) {
    PacketPtr p = newPacket();
    if (av_new_packet(p.get(), int(size)) != 0) throw std::bad_alloc();
    std::copy(bytes, bytes + size, p->data);
    return p;
}
PacketPtr packetOf(const std::vector<uint8_t>& bytes) { return packetOf(bytes.data(), bytes.size()); }

}  // namespace

// --- copied video ------------------------------------------------------------

// The k-th frame written is shown k-th.
bool CopiedVideo::feed(PacketPtr packet) {
    double time = packetTime(input_, packet.get(), lastTime_);
    return hold(std::move(packet), time);
}

void CopiedVideo::finish() {
    if (!scheduler_.cancelled() && hold(nullptr, 0) && placer_) {
        // An empty frame in the last slot before until_, the gap before it filled.
        double last = std::min(until_, latestShown_ + jumpThreshold) - 1 / frameRate_;
        Unit empty(nullptr, last);
        if (last >= latestShown_ + lostVideo) place(empty, last);
    }
    held_.clear();
    scheduler_.close(stream());
}

bool CopiedVideo::hold(PacketPtr packet, double time) {
    bool more = packet != nullptr;
    if (packet) {
        // A frame without a presentation time in a stream that carries
        // them (the source took away a stray one) is shown where its
        // neighbours leave a slot free.
        if (!hasPresentationStamp(packet.get()) && presented_ && hasDecodeStamp(packet.get())) {
            unknown_ += 1;
        } else {
            double shown = lastShown_ + 1 / frameRate_;
            stampSeconds(presentationStamp(packet.get()), input_->time_base, shown);
            presented_ = presented_ || hasPresentationStamp(packet.get());
            lastShown_ = shown;
            shownTimes_.push(shown);
        }
        held_.emplace_back(std::move(packet), time);
        if (held_.size() <= maxReorder) return true;
    }
    while (!held_.empty()) {
        double free = lastPlaced_ + 1 / frameRate_;
        double shown = free;
        if (unknown_ > 0 && (shownTimes_.empty() || shownTimes_.top() > free + 0.5 / frameRate_)) {
            unknown_ -= 1;
        } else {
            shown = shownTimes_.top();
            shownTimes_.pop();
        }
        lastPlaced_ = shown;
        Unit unit = std::move(held_.front());
        held_.pop_front();
        if (!place(unit, shown)) return false;
        if (more) break;
    }
    return true;
}

// Empty frames for a gap or a later start go before the frame.
bool CopiedVideo::place(Unit& unit, double shown) {
    int64_t fill = 0;
    if (!placer_) {
        placer_ = std::make_unique<SlotPlacer>(frameRate_, start_);
        fill = leading_;
    }
    fill += placer_->place(shown);
    latestShown_ = std::max(latestShown_, shown);
    for (int64_t i = fill; i > 0; --i)
        if (!scheduler_.emit(stream(), Unit(nullptr, unit.time - double(i) / frameRate_))) return false;
    return scheduler_.emit(stream(), std::move(unit));
}

void CopiedVideo::report(Counters& counters) const {
    if (!placer_) return;
    counters.filledFrames += placer_->filled();
    counters.movedFrames += placer_->moved();
}

// --- copied audio ------------------------------------------------------------

int copiedFrameSamples(const StreamPlan& plan, const AVStream* input) {
    return plan.blockAlign && plan.fourcc == common::fourcc("PCM ") ? 1 : samplesPerFrame(input->codecpar);
}

bool CopiedAudio::feed(PacketPtr packet) {
    double time = packetTime(input_, packet.get(), lastTime_);
    if (!started_) {
        started_ = true;
        if (start_.leadingAudioFrames > 0 && !emitLeadingSilence(time)) return false;
    }
    // A packet without a duration is a frame, or a PCM block of its size.
    double frameSeconds = double(frameSamples_) / plan_.sampleRate;
    double seconds = packet->duration > 0 ? double(packet->duration) * av_q2d(input_->time_base) : 0;
    double lasts = seconds > 0 ? seconds
                   : frameSamples_ == 1 && plan_.blockAlign ? double(packet->size / plan_.blockAlign) * frameSeconds
                                                            : frameSeconds;
    if (int64_t gap = gaps_.arriveFrames(time, lasts, frameSeconds))
        if (!fillGap(time, gap)) return false;
    seconds_ += seconds;
    return scheduler_.emit(stream(), Unit(std::move(packet), time));
}

// Silent frames for a gap, ending where the packet at time starts; the
// same second's worth over again, so that a long gap takes no more memory
// than a short one.
bool CopiedAudio::fillGap(double time, int64_t frames) {
    const AVCodecParameters* par = input_->codecpar;
    int64_t batch = std::max<int64_t>(1, plan_.sampleRate / frameSamples_);
    if (silence_.empty()) {
        if (Error e = silentFrames(par->codec_id, plan_.sampleRate, plan_.channels, par->bit_rate, plan_.blockAlign,
                                   batch, silence_)) {
            scheduler_.cancel(std::move(e));
            return false;
        }
    }
    // Each holds one frame, or (PCM) one block of the batch's samples.
    int64_t each = batch / int64_t(silence_.size());
    double frameSeconds = double(frameSamples_) / plan_.sampleRate;
    for (int64_t done = 0, i = 0; done < frames; ++i) {
        const std::vector<uint8_t>& frame = silence_[size_t(i) % silence_.size()];
        int64_t n = std::min(each, frames - done);
        PacketPtr p = packetOf(frame.data(), frame.size() / size_t(each) * size_t(n));
        if (!scheduler_.emit(stream(), Unit(std::move(p), time - double(frames - done) * frameSeconds))) return false;
        done += n;
    }
    filledFrames_ += frames;
    seconds_ += double(frames) * frameSeconds;
    return true;
}

// Silent frames for audio that starts after the video, ending where the
// first packet starts.
bool CopiedAudio::emitLeadingSilence(double time) {
    const AVCodecParameters* par = input_->codecpar;
    std::vector<std::vector<uint8_t>> frames;
    if (Error e = silentFrames(par->codec_id, plan_.sampleRate, plan_.channels, par->bit_rate, plan_.blockAlign,
                               start_.leadingAudioFrames, frames)) {
        scheduler_.cancel(std::move(e));
        return false;
    }
    double offset = start_.offset;
    double step = offset / double(start_.leadingAudioFrames);
    for (size_t i = 0; i < frames.size(); ++i) {
        PacketPtr p = packetOf(frames[i]);
        // PCM comes as one block of all the silent samples.
        double at = frames.size() == 1 ? time - offset : time - offset + double(i) * step;
        if (!scheduler_.emit(stream(), Unit(std::move(p), at))) return false;
    }
    return true;
}

// --- transcoded video --------------------------------------------------------

TranscodedVideo::TranscodedVideo(MuxScheduler& scheduler)
    : Pipeline(scheduler, StreamKind::video, false),
      packets_(scheduler.lock(), maxQueuedPackets),
      pictures_(scheduler.lock(), maxQueuedPictures) {}

Error TranscodedVideo::open(const AVStream* input, const VideoTarget& target, AVRational aspect) {
    Error e = decoder_.open(input, target);
    if (!e) e = encoder_.open(target, aspect);
    return e;
}

void TranscodedVideo::start(std::vector<std::thread>& threads) {
    threads.emplace_back([this] { guarded(scheduler_, [this] { decode(); }); });
    threads.emplace_back([this] { guarded(scheduler_, [this] { encode(); }); });
}

void TranscodedVideo::decode() {
    EmitPicture emit = [this](Picture&& p) { return pictures_.push(std::move(p)); };
    runStage(scheduler_, packets_, [&](const PacketPtr* packet) {
        return decoder_.send(packet ? packet->get() : nullptr, emit);
    });
    pictures_.close();
}

void TranscodedVideo::encode() {
    EmitUnit emit = [this](Unit&& u) { return scheduler_.emit(stream(), std::move(u)); };
    runStage(scheduler_, pictures_, [&](const Picture* picture) { return encoder_.encode(picture, emit); });
    scheduler_.close(stream());
}

void TranscodedVideo::report(Counters& counters) const {
    counters.duplicatedFrames += decoder_.rate().duplicated();
    counters.droppedFrames += decoder_.rate().dropped();
    counters.rejectedPackets += decoder_.rejected();
}

// --- transcoded audio --------------------------------------------------------

TranscodedAudio::TranscodedAudio(MuxScheduler& scheduler)
    : Pipeline(scheduler, StreamKind::audio, false), packets_(scheduler.lock(), maxQueuedPackets) {}

void TranscodedAudio::start(std::vector<std::thread>& threads) {
    threads.emplace_back([this] { guarded(scheduler_, [this] { transcode(); }); });
}

void TranscodedAudio::transcode() {
    EmitUnit emit = [this](Unit&& u) { return scheduler_.emit(stream(), std::move(u)); };
    runStage(scheduler_, packets_, [&](const PacketPtr* packet) {
        return transcoder_.send(packet ? packet->get() : nullptr, emit);
    });
    scheduler_.close(stream());
}

void TranscodedAudio::report(Counters& counters) const {
    counters.audioSamples += transcoder_.samples();
    counters.filledSamples += transcoder_.filledSamples();
    counters.rejectedPackets += transcoder_.rejected();
}

}  // namespace mxmux

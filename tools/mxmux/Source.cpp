#include "Source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "ContainerLength.h"
#include "Rate.h"
#include "Stamps.h"

#include "common/Fourcc.h"
#include "common/LittleEndian.h"
#include "tools/aviread/AviRead.h"
#include "tools/aviread/FileWindow.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace mxmux {

// Bytes the demuxer passes over without a word: the AVI demuxer resyncs
// over what is not a chunk, the MPEG-TS one over what is not a packet. The
// file itself, read behind the demuxer, shows them. Only a file can be
// read twice: a pipe's skips go unseen.
class SkipWatch {
public:
    // None for other formats, or an input that is no file.
    static std::unique_ptr<SkipWatch> open(const std::string& path, const char* formatName) {
        std::string name = formatName;
        if (name != "avi" && name != "mpegts") return nullptr;
        auto watch = std::unique_ptr<SkipWatch>(new SkipWatch);
        if (!watch->file_.open(path)) return nullptr;
        watch->avi_ = name == "avi";
        if (!watch->avi_ && !watch->syncTs()) return nullptr;
        return watch;
    }

    // A packet read (null: the end), and how far the demuxer has read (-1:
    // to the end); the runs skipped since the last call.
    int64_t seen(const AVPacket* packet, int64_t consumed) {
        if (avi_ && packet) aviChunk(packet);
        if (!avi_) tsUpTo(consumed < 0 ? file_.size() : uint64_t(consumed));
        int64_t fresh = runs_ - told_;
        told_ = runs_;
        return fresh;
    }
    // The first run, in words.
    const std::string& first() const { return first_; }

private:
    SkipWatch() = default;

    void run(uint64_t from, uint64_t to, const char* what) {
        if (runs_++ == 0)
            first_ = std::to_string(to - from) + " bytes that are not " + what + " at offset " + std::to_string(from) +
                     ", passed over";
    }

    // The packet's chunk lies where the one before ended, or past chunks
    // the demuxer has no packet for (indexes, padding, the lists that
    // start a RIFF segment). Chunks read out of order (a file that is not
    // interleaved) move nothing back. The demuxer gives a packet the
    // position of its chunk's header or of its data; one whose chunk
    // shows neither (a chunk handed out in pieces) is not checked, and the
    // check starts afresh after it.
    void aviChunk(const AVPacket* p) {
        if (p->pos < 0) return;
        uint64_t at = uint64_t(p->pos);
        if (!chunkOf(at, p->size)) {
            if (at < 8 || !chunkOf(at - 8, p->size)) {
                started_ = false;
                return;
            }
            at -= 8;
        }
        uint64_t end = at + 8 + uint64_t(p->size) + (uint64_t(p->size) & 1);
        if (started_ && at > expected_ && !chunksBetween(expected_, at)) run(expected_, at, "AVI chunks");
        if (!started_ || end > expected_) expected_ = end;
        started_ = true;
    }

    bool chunkOf(uint64_t at, int size) {
        uint8_t h[8];
        return size >= 0 && file_.read(at, h, 8) && aviread::streamNumber(common::loadLE32(h)) >= 0 && common::loadLE32(h + 4) == uint32_t(size);
    }

    bool chunksBetween(uint64_t pos, uint64_t to) {
        uint8_t h[8];
        while (pos < to) {
            if (pos + 8 > to || !file_.read(pos, h, 8)) return false;
            uint32_t id = common::loadLE32(h);
            if (id == common::fourcc("LIST") || id == common::fourcc("RIFF")) {
                pos += 12;
                continue;
            }
            bool known = id == common::fourcc("JUNK") || id == common::fourcc("idx1") ||
                         (h[0] == 'i' && h[1] == 'x' && aviread::streamNumber(uint32_t(h[2]) | uint32_t(h[3]) << 8) >= 0) ||
                         (aviread::streamNumber(id) >= 0 && std::islower(h[2]) && std::islower(h[3]));
            if (!known) return false;
            uint32_t size = common::loadLE32(h + 4);
            pos += 8 + uint64_t(size) + (size & 1);
        }
        return pos == to;
    }

    // MPEG-TS: packets of 188 bytes (192 with a time code first, 204 with
    // a checksum after), each with its sync byte. The first three in a row
    // set the grid; less than a packet before them is where a recording
    // was cut in.
    bool syncTs() {
        uint8_t b[1];
        uint64_t limit = std::min<uint64_t>(file_.size(), uint64_t(1) << 20);
        for (uint64_t at = 0; at < limit; ++at) {
            if (!file_.read(at, b, 1) || b[0] != 0x47) continue;
            for (int64_t size : tsPackets) {
                uint32_t packet = uint32_t(size), lead = uint32_t(tsLead(size));
                if (at < lead || !synced(at - lead, packet, lead, 3)) continue;
                packet_ = packet;
                lead_ = lead;
                next_ = at - lead;
                if (next_ >= packet) run(0, next_, "MPEG-TS packets");
                return true;
            }
        }
        return false;
    }

    bool synced(uint64_t at, uint32_t packet, uint32_t lead, int count) {
        uint8_t b[1];
        for (int i = 0; i < count; ++i) {
            uint64_t pos = at + uint64_t(i) * packet + lead;
            if (pos >= file_.size()) return i > 0;
            if (!file_.read(pos, b, 1) || b[0] != 0x47) return false;
        }
        return true;
    }

    void tsUpTo(uint64_t consumed) {
        while (next_ + packet_ <= consumed) {
            if (synced(next_, packet_, lead_, 1)) {
                next_ += packet_;
                continue;
            }
            // The demuxer's resync: the next byte that starts two packets in a row.
            uint64_t from = next_;
            do ++next_;
            while (next_ + lead_ < file_.size() && !synced(next_, packet_, lead_, 2));
            run(from, next_, "MPEG-TS packets");
        }
    }

    aviread::FileWindow file_;
    bool avi_ = false;
    bool started_ = false;
    uint64_t expected_ = 0;  // AVI: where the last packet's chunk ended
    uint32_t packet_ = 188, lead_ = 0;
    uint64_t next_ = 0;      // MPEG-TS: the next packet checked
    int64_t runs_ = 0, told_ = 0;
    std::string first_;
};

Source::Source() = default;
Source::~Source() = default;

std::string Source::libavError() const { return log_.lastError(); }

Error Source::open(const std::string& path) {
    path_ = path == "-" ? "the standard input" : path;
    // The context made first, so that what it logs while opening is told
    // by it.
    AVFormatContext* opened = allocated(avformat_alloc_context());
    log_.open(opened);
    InputLog::Scope working(log_);
    // "-" is the standard input, as media tools take it.
    int rc = avformat_open_input(&opened, path == "-" ? "pipe:0" : path.c_str(), nullptr, nullptr);
    format_.reset(opened);
    if (rc < 0) {
        log_.open(nullptr);  // freed on the failure
        return Error("cannot read " + path_ + ": " + errorText(rc));
    }
    // Probing decodes a few pictures: a stream that declares huge ones is
    // held to the size mxmux takes (and then refused by the plan, with its
    // size) instead of taking gigabytes first.
    Options probing(format_->nb_streams);
    for (size_t i = 0; i < format_->nb_streams; ++i) probing.set(i, "max_pixels", int64_t(maxPicturePixels));
    rc = avformat_find_stream_info(format_.get(), probing.get());
    if (rc < 0) {
        return Error("cannot read the streams of " + path_ + ": " + errorText(rc));
    }
    // A file cut short often reads as a shorter whole one; its framing
    // tells. What it holds is written, and the user told. Damage the
    // demuxer met while probing means streams it may have misread.
    // A pipe has no size: its end is the end of what it carries, and only
    // its own framing can show it cut (inside a packet, or by the demuxer).
    int64_t size = format_->pb ? avio_size(format_->pb) : -1;
    int64_t declared = size > 0 ? declaredBytes(path, format_->iformat->name, size) : -1;
    cutShort_ = size > 0 && declared > size;
    std::string logged = libavError();
    std::string kind = format_->iformat->name;
    if (!logged.empty() && format_->pb && !format_->pb->seekable && kind.find("mp4") != std::string::npos)
        return Error(path_ + " cannot be read as a stream: an MP4 or MOV file needs its index before its media "
                             "(one whose index is at its end cannot come through a pipe; give its name instead)");
    if (!logged.empty()) return Error(path_ + " is damaged: " + logged);
    size_ = size;
    if (size > 0) skips_ = SkipWatch::open(path, format_->iformat->name);
    packet_ = newPacket();
    readAhead();
    return {};
}

// Bounds of the read-ahead: the frames of a 120 fps stream over the window,
// and what memory it may take when the streams interleave far apart.
constexpr size_t maxAheadFrames = 600;
constexpr size_t maxAheadPackets = 4096;
constexpr size_t maxAheadBytes = 32 << 20;

// One packet more read at open; false at the end or an error, which is
// kept to be replayed once the packets read ahead are out.
bool Source::readAheadPacket(PacketPtr& read) {
    read = newPacket();
    int rc = readFrame(read.get());
    if (rc < 0) aheadResult_ = rc;
    return rc >= 0;
}

void Source::readAhead() {
    leadingTimes_.assign(format_->nb_streams, {});
    std::vector<bool> done(format_->nb_streams, true);
    std::vector<double> first(format_->nb_streams, 0);
    size_t open = 0;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVStream* st = format_->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            done[i] = false;
            ++open;
        }
    }
    size_t bytes = 0;
    while (open > 0 && ahead_.size() < maxAheadPackets && bytes < maxAheadBytes) {
        PacketPtr read;
        if (!readAheadPacket(read)) break;
        const AVPacket* p = read.get();
        ahead_.push_back(std::move(read));
        aheadClock_.push_back(damageClock());
        bytes += size_t(p->size);
        unsigned i = unsigned(p->stream_index);
        if (i >= done.size() || done[i]) continue;
        std::vector<double>& times = leadingTimes_[i];
        double t = 0;
        if (stampSeconds(presentationStamp(p), format_->streams[i]->time_base, t)) {
            if (times.empty()) first[i] = t;
            times.push_back(t);
            // Frames come out of order by a few at most: the window closes
            // once a frame lies past it.
            if (t - first[i] >= rateWindowSeconds) done[i] = true;
        }
        if (times.size() >= maxAheadFrames || ahead_.size() >= maxAheadPackets) done[i] = true;
        if (done[i]) --open;
    }
}

std::vector<const AVPacket*> Source::leadingPackets() const {
    std::vector<const AVPacket*> packets;
    for (const PacketPtr& p : ahead_) packets.push_back(p.get());
    return packets;
}

// The packets read ahead first, then the demuxer's.
int Source::readRaw(AVPacket* packet) {
    if (!ahead_.empty()) {
        av_packet_move_ref(packet, ahead_.front().get());
        ahead_.pop_front();
        readClock_ = aheadClock_.front();
        aheadClock_.pop_front();
        lastClock_ = readClock_;
        pipeCut(packet);
        return 0;
    }
    int rc = aheadResult_ < 0 ? aheadResult_ : readFrame(packet);
    readClock_ = damageClock();
    if (rc == 0) lastClock_ = readClock_;
    if (rc == 0) pipeCut(packet);
    return rc;
}

// A pipe's end is the end of what it carries, unless the stream's own
// framing is cut there: damage after its last packet (an MKV block cut
// into), or MPEG-TS bytes that end inside a packet (the packets' places
// show the grid).
bool Source::pipeCut(const AVPacket* read) {
    if (size_ > 0 || !format_->pb) return false;
    if (read) {
        if (read->pos < 0 || std::string(format_->iformat->name) != "mpegts") return false;
        if (tsFirst_ < 0) tsFirst_ = read->pos;
        for (int i = 0; i < 3; ++i)
            if ((read->pos - tsFirst_) % tsPackets[i]) tsGrid_ &= ~(1 << i);
        return false;
    }
    if (readClock_ != lastClock_) return true;
    for (int i = 0; i < 3 && tsFirst_ >= 0; ++i)
        if (tsGrid_ & (1 << i)) return (format_->pb->pos - tsFirst_) % tsPackets[i] != 0;
    return false;
}

int64_t Source::damageClock() const { return log_.errors() + damageEvents_; }

// Errors in a row at one place in the input that end the reading.
constexpr int maxStalls = 16;

// The demuxer's next packet. After an error it reads on while the demuxer
// moves on through the input (an MKV's zeroed bytes: it looks for the next
// cluster), as ffmpeg's converter does, and the error counts as damage;
// errors in a row where it stays put (as at the end of a cut input), or a
// failed read of the input itself end it.
int Source::readFrame(AVPacket* packet) {
    AVIOContext* pb = format_->pb;
    int64_t at = pb ? avio_tell(pb) : -1;
    for (int stalls = 0;;) {
        int rc = av_read_frame(format_.get(), packet);
        if (rc >= 0 && endSeen_) {
            ++damageEvents_;
            damaged("its data breaks off at one place and goes on after it");
        }
        if (rc != AVERROR_EOF) endSeen_ = false;
        int64_t now = pb ? avio_tell(pb) : -1;
        if (skips_)
            if (int64_t runs = skips_->seen(rc == 0 ? packet : nullptr, rc == 0 ? now : -1)) {
                damageEvents_ += runs;
                damaged(skips_->first());
            }
        if (rc >= 0) return rc;
        if (rc == AVERROR_EOF) {
            // An end where the input goes on (an MP4 sample that points past
            // it): the next read tells.
            if (endSeen_) return rc;
            endSeen_ = true;
            continue;
        }
        if (rc != AVERROR(EAGAIN)) {
            ++damageEvents_;
            damaged(errorText(rc));
        }
        if (!pb || pb->error < 0) return rc;
        // A place past the input's end (an MP4 sample that points there) is
        // no progress.
        stalls = now > at && (size_ <= 0 || now <= size_) ? 0 : stalls + 1;
        if (stalls >= maxStalls) return rc;
        at = now;
    }
}

void Source::damaged(const std::string& what) {
    if (damage_.empty()) damage_ = what;
}

std::string Source::damageText() const {
    std::string logged = libavError();
    return logged.empty() ? damage_ : logged;
}

// A copied video packet is held until the next one is read: when the
// demuxer reports damage in between (a block cut into, zeros where the next
// element should be), or the input ends cut short (a TS packet carries no
// length, so its last frame is whatever was there), the held one is marked
// damaged, since nothing else would tell: a copy is not decoded.
int Source::readPacket(AVPacket* packet) {
    if (!holdVideo_) return readRaw(packet);
    for (;;) {
        int rc = heldEnd_ < 0 ? heldEnd_ : readRaw(packet);
        bool damage = readClock_ != heldClock_;
        if (rc < 0 && !held_) return rc;
        if (rc < 0) {
            heldEnd_ = rc;
            if (damage || cutShort_ || rc != AVERROR_EOF || pipeCut(nullptr)) markDamaged(held_.get());
            // Damage before packets of another stream is no cut at the end.
            heldInside_ = !heldLast_ && rc == AVERROR_EOF;
            av_packet_move_ref(packet, held_.get());
            held_.reset();
            return 0;
        }
        if (packet->stream_index != inputIndex_[0]) {
            heldLast_ = false;
            return 0;
        }
        heldLast_ = true;
        if (held_ && damage) markDamaged(held_.get());
        heldClock_ = readClock_;
        bool first = !held_;
        if (first) held_ = newPacket();
        else std::swap(*held_, *packet);  // out goes the held one, in the new
        if (first) {
            av_packet_move_ref(held_.get(), packet);
            continue;
        }
        return 0;
    }
}

Error Source::start(const Plan& plan) {
    InputLog::Scope working(log_);
    const StreamPlan* streams[2] = {&plan.video, &plan.audio};
    for (int slot = 0; slot < 2; ++slot) {
        inputIndex_[slot] = streams[slot]->inputIndex;
        if (inputIndex_[slot] >= 0) {
            AVRational tb = format_->streams[inputIndex_[slot]]->time_base;
            joiner_.setTimeBase(slot, tb.num, tb.den);
        }
        tolerant_[slot] = streams[slot]->inputIndex >= 0 && streams[slot]->route == Route::transcode;
        const char* name = nullptr;
        if (streams[slot]->preparation == Preparation::annexB) name = "h264_mp4toannexb";
        if (streams[slot]->preparation == Preparation::dumpExtra) name = "dump_extra";
        if (!name) continue;
        const AVBitStreamFilter* bsf = av_bsf_get_by_name(name);
        AVStream* st = format_->streams[inputIndex_[slot]];
        AVBSFContext* made = nullptr;
        if (bsf && av_bsf_alloc(bsf, &made) < 0) throw std::bad_alloc();
        filter_[slot].reset(made);
        if (!bsf || avcodec_parameters_copy(made->par_in, st->codecpar) < 0)
            return Error(std::string("libavcodec lacks the bitstream filter ") + name);
        filter_[slot]->time_base_in = st->time_base;
        if (streams[slot]->preparation == Preparation::dumpExtra)
            av_opt_set(filter_[slot]->priv_data, "freq", "keyframe", 0);
        int rc = av_bsf_init(filter_[slot].get());
        if (rc < 0) return Error(std::string("cannot start the bitstream filter ") + name + ": " + errorText(rc));
    }
    leaveOutLeadingVideo(plan.video.route == Route::copy);
    holdVideo_ = inputIndex_[0] >= 0 && !tolerant_[0];
    return {};
}

// Frames before the first key frame (a recording cut inside a group of
// pictures) reference pictures that are not there: they are left out, and
// the video starts at its key frame, looked for past the read-ahead too
// (the other streams' packets kept meanwhile, as far as the read-ahead's
// bounds go), so that the other stream is placed against it. A copy starts
// at the key frame also where an edit list starts the stream later (a copy
// cannot start elsewhere): its start is then the key frame's, so that the
// other stream, placed against it, keeps sync; a decoder drops what the
// edit list hides, so a transcode keeps the declared start.
void Source::leaveOutLeadingVideo(bool copied) {
    int v = inputIndex_[0];
    if (v < 0) return;
    size_t bytes = 0;
    for (auto i = ahead_.begin(); i != ahead_.end();) {
        if ((*i)->stream_index == v && !keySeen_ && !isKeyFrame(i->get())) {
            // A damaged one is damage, whatever its place.
            ++(isDamaged(i->get()) ? skipped_ : leadingSkipped_);
            aheadClock_.erase(aheadClock_.begin() + (i - ahead_.begin()));
            i = ahead_.erase(i);
            continue;
        }
        if ((*i)->stream_index == v) keySeen_ = true;
        bytes += size_t((*i)->size);
        ++i;
    }
    while (!keySeen_ && aheadResult_ == 0 && ahead_.size() < maxAheadPackets && bytes < maxAheadBytes) {
        PacketPtr read;
        if (!readAheadPacket(read)) break;
        if (read->stream_index == v && !isKeyFrame(read.get())) {
            ++(isDamaged(read.get()) ? skipped_ : leadingSkipped_);
            continue;
        }
        if (read->stream_index == v) keySeen_ = true;
        else if (read->stream_index != inputIndex_[1]) continue;
        bytes += size_t(read->size);
        ahead_.push_back(std::move(read));
        aheadClock_.push_back(damageClock());
    }
    const AVStream* st = format_->streams[v];
    // The earliest presentation time among the first frames kept, as deep
    // as frames are reordered.
    double first = 0;
    int n = 0;
    for (const PacketPtr& p : ahead_) {
        double t = 0;
        if (p->stream_index != v || !stampSeconds(presentationStamp(p.get()), st->time_base, t)) continue;
        first = n == 0 ? t : std::min(first, t);
        if (++n == 16) break;
    }
    double declared = firstTime(StreamKind::video);
    if (keySeen_ && n > 0 && (leadingSkipped_ > 0 || (copied && first < declared))) {
        videoStart_ = first;
        videoStartSet_ = true;
    }
}

double Source::firstTime(StreamKind kind) const {
    int slot = slotOf(kind);
    const AVStream* st = format_->streams[inputIndex_[slot]];
    double start = 0;
    stampSeconds(st->start_time, st->time_base, start);
    return start + startShift_[slot];
}

double Source::startTime(StreamKind kind) const {
    int slot = slotOf(kind);
    if (slot == 0 && videoStartSet_) return videoStart_ + startShift_[slot];
    return firstTime(kind);
}

// Whether a packet goes on: a copied stream's damaged packet is skipped
// (its stamps still move the timeline on, so what follows keeps its
// time: the caller joins them), and so are the video's frames before its
// first key frame.
bool Source::keep(int slot, AVPacket* packet) {
    bool corrupt = isDamaged(packet);
    lastCorrupt_[slot] = corrupt;
    if (slot == 0 && (!keySeen_ || awaitKey_)) {
        if (!isKeyFrame(packet) || corrupt) {
            ++(corrupt ? skipped_ : keySeen_ ? unreferenced_ : leadingSkipped_);
            return false;
        }
        keySeen_ = true;
        awaitKey_ = false;
    }
    if (corrupt && !tolerant_[slot]) {
        ++skipped_;
        // A copied video's frames up to the next key frame refer to the
        // one skipped: they would show damage, so they go too (their slots
        // stay, as empty frames: readers repeat the picture before).
        if (slot == 0) awaitKey_ = true;
        return false;
    }
    return true;
}

void Source::joinStart(StreamKind kind, double seconds) {
    int slot = slotOf(kind);
    startShift_[slot] += seconds;
    joiner_.shiftStart(slot, seconds);
}

// A packet's stamps on the joined timeline, before any filter: the
// decoders and the slot placing see the same times. A stray presentation
// stamp goes: with a decode stamp near where the stream was heading, that
// one places the packet (its frame then takes the slot its neighbours
// leave free); else it is replaced by where its stream was heading. A
// decode stamp further from the presentation stamp than a jump is stray
// too (no decoder holds a frame back that long), and takes its place.
void Source::place(StampSorter<PacketPtr>::Settled& settled) {
    AVPacket* packet = settled.item.get();
    const AVRational tb = format_->streams[packet->stream_index]->time_base;
    auto apart = [&](int64_t a, int64_t b) { return std::fabs(double(av_sat_sub64(a, b)) * av_q2d(tb)); };
    if (settled.stray) {
        bool decodeNear = hasPresentationStamp(packet) && hasDecodeStamp(packet) &&
                          apart(decodeStamp(packet), settled.stamp) <= jumpThreshold;
        if (decodeNear) dropPresentationStamp(packet);
        else replacePresentationStamp(packet, settled.stamp);
    }
    if (int64_t shift = settled.shift) shiftStamps(packet, shift);
    bool strayDecode = hasPresentationStamp(packet) && hasDecodeStamp(packet) &&
                       apart(presentationStamp(packet), decodeStamp(packet)) > jumpThreshold;
    if (strayDecode) decodeAtPresentation(packet);
    if (settled.stray || strayDecode) ++strayStamps_;
    int64_t ts = presentationStamp(packet);
    if (ts != AV_NOPTS_VALUE)
        readUntil_ = std::max(readUntil_, double(av_sat_add64(ts, std::max<int64_t>(packet->duration, 0))) * av_q2d(tb));
}

// The two streams are kept in arrays: video first.
StreamKind Source::kindOf(int slot) { return slot == 0 ? StreamKind::video : StreamKind::audio; }
int Source::slotOf(StreamKind kind) { return kind == StreamKind::video ? 0 : 1; }

int Source::drainFilter(int slot, AVPacket* out) {
    int rc = av_bsf_receive_packet(filter_[slot].get(), out);
    return rc == 0 ? 1 : 0;
}

bool Source::drainFilters(AVPacket* out, StreamKind& kind) {
    for (int s = 0; s < 2; ++s)
        if (filter_[s] && drainFilter(s, out)) {
            kind = kindOf(s);
            return true;
        }
    return false;
}

// A settled packet, placed on the joined timeline, to out, or through its
// stream's filter: got set when a packet came out.
Error Source::handOut(StampSorter<PacketPtr>::Settled& settled, AVPacket* out, StreamKind& kind, bool& got) {
    int s = settled.slot;
    place(settled);
    if (!filter_[s]) {
        av_packet_move_ref(out, settled.item.get());
        kind = kindOf(s);
        got = true;
        return {};
    }
    int rc = av_bsf_send_packet(filter_[s].get(), settled.item.get());
    if (rc < 0) {
        return Error("the input's stream " + std::to_string(inputIndex_[s]) + " cannot be prepared: " + errorText(rc));
    }
    got = drainFilter(s, out);
    if (got) kind = kindOf(s);
    return {};
}

// The end, or where the demuxer can read no further (a packet past the end
// of a cut file): what came before is written, unless nothing can be.
Error Source::readEnded(int rc) {
    ended_ = true;
    // Damage seen while reading that the demuxer got past still means
    // packets are missing.
    if (!libavError().empty() || damageEvents_ > 0) damageReported_ = true;
    if (rc != AVERROR_EOF || (format_->pb && format_->pb->error < 0) || (lastCorrupt_[0] && !heldInside_) ||
        lastCorrupt_[1] || (rc == AVERROR_EOF && pipeCut(nullptr)))
        cutShort_ = true;
    if (cutShort_ && readUntil_ == -1e300)
        return Error(path_ + " is cut short before its first frame: nothing of it could be read");
    if (inputIndex_[0] >= 0 && !keySeen_)
        return Error(path_ + "'s video (stream " + std::to_string(inputIndex_[0]) +
                     ") has no key frame: none of its frames can be decoded");
    return {};
}

// A packet read, of a chosen stream or not, to the sorter: a packet left
// out goes as its stamps only.
void Source::sort(AVPacket* packet) {
    int s = packet->stream_index == inputIndex_[0] ? 0 : packet->stream_index == inputIndex_[1] ? 1 : -1;
    if (s < 0) {
        av_packet_unref(packet);
        return;
    }
    int64_t ts = presentationStamp(packet), duration = packet->duration;
    PacketPtr kept;
    if (keep(s, packet)) {
        kept = newPacket();
        av_packet_move_ref(kept.get(), packet);
    }
    av_packet_unref(packet);
    sorter_.add(s, ts != AV_NOPTS_VALUE, ts, duration, std::move(kept));
}

Error Source::next(AVPacket* out, StreamKind& kind, bool& got) {
    InputLog::Scope working(log_);
    got = drainFilters(out, kind);
    if (got) return {};
    for (;;) {
        StampSorter<PacketPtr>::Settled settled;
        if (sorter_.take(settled)) {
            // A skipped packet's stamps only move the timeline on.
            if (!settled.item) continue;
            Error e = handOut(settled, out, kind, got);
            if (e || got) return e;
            continue;
        }
        if (ended_) break;
        int rc = readPacket(packet_.get());
        if (format_->pb && ahead_.empty()) position_.store(avio_tell(format_->pb), std::memory_order_relaxed);
        if (rc < 0) {
            if (Error e = readEnded(rc)) return e;
            sorter_.finish();
            continue;
        }
        sort(packet_.get());
    }
    if (!flushed_) {
        flushed_ = true;
        for (const FilterPtr& f : filter_)
            if (f) av_bsf_send_packet(f.get(), nullptr);
    }
    got = drainFilters(out, kind);
    return {};
}

double Source::fractionRead() const {
    if (size_ <= 0) return -1;
    double f = double(position_.load(std::memory_order_relaxed)) / double(size_);
    return f < 0 ? 0 : f > 1 ? 1 : f;
}

}  // namespace mxmux

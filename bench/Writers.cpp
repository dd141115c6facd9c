/*
 * Writes one scenario's payload to a file in three ways and times each: plain writev calls, the
 * plug-in, and libavformat. The three writer classes offer the same video and audio calls, so play
 * can drive any of them as its sink. runLimit, runOurs and runPeer create the writer, run play,
 * complete the file and return seconds and file size. LimitWriter is completed by fill, which
 * needs the size of a file the plug-in has written, so a run of ours has to come first. loadOurs
 * checks the slots that OursWriter later uses without checking.
 */
#include "Writers.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "Bench.h"
#include "hostkit/Files.h"
#include "hostkit/Records.h"
#include "hostkit/Text.h"

namespace bench {

namespace {

// ------------------------------------------------------------------
// limit: the bytes alone

class LimitWriter {
public:
    static constexpr size_t bufferSize = limitBufferSize;
    // Frames of 256 KiB and more are handed to writev from the caller's memory; smaller ones are
    // copied into the buffer, so that one system call carries many chunks.
    static constexpr size_t directThreshold = size_t(256) << 10;

    explicit LimitWriter(int fd) : fd_(fd), buffer_(new uint8_t[bufferSize]) {}

    void video(const uint8_t* data, uint32_t size, bool, uint64_t) { chunk(data, size); }
    // The frames lie back to back in data, so the pointer moves on by each size; every frame
    // becomes a chunk of its own, with its own header.
    void audio(const uint8_t* data, int count, const uint32_t* sizes, uint64_t) {
        for (int i = 0; i < count; ++i) {
            chunk(data, sizes[i]);
            data += sizes[i];
        }
    }
    // Zero bytes up to the size of our file: the headers and indexes.
    void fill(uint64_t bytes) {
        // Fills whatever room the buffer has left, then flushes once it is full, so a gap larger
        // than 1 MiB takes several turns.
        while (bytes > 0) {
            if (used_ == bufferSize) flush();
            size_t n = std::min<uint64_t>(bytes, bufferSize - used_);
            std::memset(buffer_.get() + used_, 0, n);
            used_ += n;
            bytes -= n;
        }
        // Also writes what chunk left in the buffer, even when bytes is 0. No destructor does
        // this, so without the call the tail of the payload would not reach the file.
        flush();
    }

private:
    void chunk(const uint8_t* data, uint32_t size) {
        // The size goes out lowest byte first, as RIFF wants it. Audio chunks carry the same tag,
        // since here only the number of bytes matters.
        uint8_t header[8] = {'0', '0', 'd', 'c', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                             uint8_t(size >> 24)};
        put(header, 8);
        if (size >= directThreshold) {
            // The buffered bytes and the frame in one call, as large frames go.
            iovec parts[2] = {{buffer_.get(), used_}, {const_cast<uint8_t*>(data), size}};
            writeAll(parts);
            // writeAll either wrote everything or ended the program, so the buffer can be reused
            // from its start.
            used_ = 0;
        } else {
            put(data, size);
        }
        // RIFF chunks start on even offsets, so an odd size is followed by one byte that the
        // header does not count.
        if (size & 1) put("", 1);
    }
    // Needs size to be at most bufferSize: a flush empties the buffer but does not enlarge it. The
    // callers pass 8, 1 or less than directThreshold.
    void put(const void* data, size_t size) {
        if (used_ + size > bufferSize) flush();
        std::memcpy(buffer_.get() + used_, data, size);
        used_ += size;
    }
    void flush() {
        if (used_ == 0) return;
        // The second part is empty because writeAll takes exactly two; a length of 0 adds nothing
        // to the total.
        iovec parts[2] = {{buffer_.get(), used_}, {nullptr, 0}};
        writeAll(parts);
        used_ = 0;
    }
    void writeAll(iovec (&parts)[2]) {
        // A short write counts as a failure and is not resumed, so a run that returns has written
        // every byte.
        size_t total = parts[0].iov_len + parts[1].iov_len;
        ssize_t n = ::writev(fd_, parts, 2);
        if (n < 0 || size_t(n) != total) die("limit: write failed: %s", std::strerror(errno));
    }

    int fd_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
};

// ------------------------------------------------------------------
// ours: the plug-in through its table slots

// SPS and PPS of a 1080p stream, in start-code form.
constexpr uint8_t h264ExtraData[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78,
                                     0x02, 0x27, 0xE5, 0x84, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03,
                                     0x00, 0xC8, 0x3C, 0x60, 0xC6, 0x58, 0x00, 0x00, 0x00, 0x01, 0x68, 0xEB,
                                     0xE3, 0xCB, 0x22, 0xC0};

// Sink that passes the payload to the plug-in. The constructor creates the file and hands over the
// H.264 headers, video and audio refill one descriptor per call, and finish closes the file, which
// belongs inside the timed part.
class OursWriter {
public:
    OursWriter(const Ours& p, const Scenario& s, const std::string& path)
        : file_(*p.entry), pcm_(s.audio == Audio::pcm) {
        auto param = hostkit::newEncParam(MXQ_FOURCC('A', 'V', 'I', ' '));
        // The product is computed in double and capped at 2e9, which still fits an int32_t, so a
        // large frame size cannot overflow the field.
        int32_t videoBitrate = int32_t(std::min<double>(s.videoSize * 8.0 * frameRate, 2e9));
        hostkit::setVideo(*param, {.codec = MXQ_FOURCC('N', '2', '6', '4'),
                                   .width = 1920,
                                   .height = 1080,
                                   .framerate = frameRate,
                                   .bitrate = videoBitrate,
                                   .maxBitrate = videoBitrate});
        if (s.audio == Audio::mp3)
            hostkit::setAudio(*param, {.codec = MXQ_FOURCC('M', 'P', '3', ' '),
                                       .samplerate = mp3SampleRate,
                                       .channels = 2,
                                       .bitrate = 128000,
                                       .language = {}});
        else if (s.audio == Audio::pcm)
            hostkit::setAudio(*param, {.codec = MXQ_FOURCC('P', 'C', 'M', ' '),
                                       .samplerate = pcmSampleRate,
                                       .channels = pcmChannels,
                                       .bitsPerSample = pcmBits,
                                       .bitrate = pcmSampleRate * pcmBlock * 8,
                                       .language = {}});
        if (!file_.create(hostkit::pluginPath(path), *param)) die("ours: CreateMediaFile failed for %s", path.c_str());
        // This slot is optional: loadOurs does not ask for it, so it is tested here before use.
        if (p.entry->slots[MXQ_SLOT_WRITE_EXTRA_DATA].raw)
            file_.writeExtraData(nullptr, 0, h264ExtraData, int32_t(sizeof h264ExtraData));
    }
    void video(const uint8_t* data, uint32_t size, bool key, uint64_t) {
        videoDesc_.dataA = const_cast<uint8_t*>(data);  // not rewritten: only "GAVI" + "havc" converts in place
        videoDesc_.lengthA = int32_t(size);
        videoDesc_.keyFrame = key;
        file_.writeVideo(videoDesc_);
    }
    void audio(const uint8_t* data, int count, const uint32_t* sizes, uint64_t) {
        if (pcm_) {
            // PCM goes one buffer a call, one chunk a buffer.
            for (int i = 0; i < count; ++i) {
                audioDesc_.data = data;
                audioDesc_.length = int32_t(sizes[i]);
                file_.writeAudio(audioDesc_, nullptr);
                data += sizes[i];
            }
            return;
        }
        // Framed audio: the frames due, in one buffer with their size list.
        int32_t list[maxAudioPerFrame + 1];
        // The list starts with the number of frames, followed by their sizes. Two frames of 418
        // bytes give {2, 418, 418} and a total of 836. The array holds maxAudioPerFrame sizes, so
        // count must not exceed that.
        int32_t total = 0;
        list[0] = count;
        for (int i = 0; i < count; ++i) {
            list[i + 1] = int32_t(sizes[i]);
            total += int32_t(sizes[i]);
        }
        audioDesc_.data = data;
        audioDesc_.length = total;
        file_.writeAudio(audioDesc_, list);
    }
    void finish() { file_.close(); }

private:
    hostkit::SingleStreamFile file_;
    // Chooses between one call per buffer and one call with a size list in audio.
    bool pcm_;
    // One descriptor each, refilled a call.
    VideoSampleDesc videoDesc_ = hostkit::videoSample(nullptr, 0, false);
    AudioSampleDesc audioDesc_ = hostkit::audioSample(nullptr, 0);
};

// ------------------------------------------------------------------
// peer: libavformat's AVI muxer

class PeerWriter {
public:
    PeerWriter(const Scenario& s, const std::string& path) {
        if (avformat_alloc_output_context2(&oc_, nullptr, "avi", path.c_str()) < 0 || !oc_)
            die("peer: no AVI muxer");
        AVStream* v = avformat_new_stream(oc_, nullptr);
        // A wish, not a promise: avformat_write_header may replace it, which is why video and
        // audio rescale to the stream's time base as it stands after the header.
        v->time_base = {1, int(frameRate)};
        AVCodecParameters* vp = v->codecpar;
        vp->codec_type = AVMEDIA_TYPE_VIDEO;
        vp->codec_id = AV_CODEC_ID_H264;
        vp->width = 1920;
        vp->height = 1080;
        vp->bit_rate = int64_t(s.videoSize) * 8 * int64_t(frameRate);
        // Must come from libavutil's allocator, because avformat_free_context frees it with the
        // stream. The zeroed padding lets bitstream readers run past the end.
        vp->extradata = static_cast<uint8_t*>(av_mallocz(sizeof h264ExtraData + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(vp->extradata, h264ExtraData, sizeof h264ExtraData);
        vp->extradata_size = int(sizeof h264ExtraData);
        // Created second, so audio is stream 1 and video stream 0; the methods below rely on these
        // numbers.
        if (s.audio != Audio::none) {
            AVStream* a = avformat_new_stream(oc_, nullptr);
            AVCodecParameters* ap = a->codecpar;
            ap->codec_type = AVMEDIA_TYPE_AUDIO;
            if (s.audio == Audio::mp3) {
                a->time_base = {1, int(mp3SampleRate)};
                ap->codec_id = AV_CODEC_ID_MP3;
                ap->sample_rate = mp3SampleRate;
                av_channel_layout_default(&ap->ch_layout, 2);
                ap->bit_rate = 128000;
                ap->frame_size = mp3FrameSamples;
                audioTicks_ = mp3FrameSamples;
            } else {
                a->time_base = {1, int(pcmSampleRate)};
                ap->codec_id = AV_CODEC_ID_PCM_S16LE;
                ap->sample_rate = pcmSampleRate;
                av_channel_layout_default(&ap->ch_layout, pcmChannels);
                ap->bits_per_coded_sample = pcmBits;
                ap->block_align = pcmBlock;
                ap->bit_rate = int64_t(pcmSampleRate) * pcmBlock * 8;
                // Samples per channel in one buffer: its bytes divided by the bytes of one sample
                // across the channels.
                audioTicks_ = pcmBufferSize / pcmBlock;
            }
        }
        if (avio_open(&oc_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) die("peer: cannot open %s", path.c_str());
        if (avformat_write_header(oc_, nullptr) < 0) die("peer: avformat_write_header failed");
        pkt_ = av_packet_alloc();
    }
    // Works before and after finish: avio_closep clears the pointer and accepts a null one. The
    // packet never owns its data, so freeing it leaves the payload pool alone.
    ~PeerWriter() {
        av_packet_free(&pkt_);
        if (oc_) {
            avio_closep(&oc_->pb);
            avformat_free_context(oc_);
        }
    }
    void video(const uint8_t* data, uint32_t size, bool key, uint64_t index) {
        send(0, data, size, key, av_rescale_q(int64_t(index), {1, int(frameRate)}, oc_->streams[0]->time_base),
             av_rescale_q(1, {1, int(frameRate)}, oc_->streams[0]->time_base));
    }
    void audio(const uint8_t* data, int count, const uint32_t* sizes, uint64_t first) {
        AVRational tb = oc_->streams[1]->time_base;
        // The unit audioTicks_ is counted in, one sample. Timestamps are computed in it and then
        // converted to the stream's time base.
        AVRational ours = oc_->streams[1]->codecpar->sample_rate > 0
                              ? AVRational{1, oc_->streams[1]->codecpar->sample_rate}
                              : tb;
        for (int i = 0; i < count; ++i) {
            // Computed from the running index and not by adding up rounded durations, so rounding
            // errors do not build up.
            int64_t at = int64_t(first + i) * audioTicks_;
            send(1, data, sizes[i], true, av_rescale_q(at, ours, tb), av_rescale_q(audioTicks_, ours, tb));
            data += sizes[i];
        }
    }
    void finish() {
        // The trailer holds the index and has to be written while the output is still open.
        if (av_write_trailer(oc_) < 0) die("peer: av_write_trailer failed");
        avio_closep(&oc_->pb);
    }

private:
    void send(int stream, const uint8_t* data, uint32_t size, bool key, int64_t ts, int64_t duration) {
        pkt_->data = const_cast<uint8_t*>(data);
        pkt_->size = int(size);
        pkt_->stream_index = stream;
        // Both times are equal because frames are played in display order, with no reordering.
        pkt_->pts = pkt_->dts = ts;
        pkt_->duration = duration;
        pkt_->flags = key ? AV_PKT_FLAG_KEY : 0;
        pkt_->pos = -1;
        // The variant without interleaving: packets are written in the order play sends them, and
        // the data stays the caller's.
        if (av_write_frame(oc_, pkt_) < 0) die("peer: av_write_frame failed");
    }

    AVFormatContext* oc_ = nullptr;
    AVPacket* pkt_ = nullptr;
    int64_t audioTicks_ = 1;
};

}  // namespace

// Loads the plug-in and finds its AVI entry, or ends the program. Library and entry stay together
// in one object because the entry points into a table taken from the library.
std::unique_ptr<Ours> loadOurs(const std::string& path) {
    auto ours = std::make_unique<Ours>();
    if (!ours->library.open(path)) {
        if (ours->library.failure() == hostkit::Plugin::Failure::library)
            die("cannot load the plug-in: %s", ours->library.error().c_str());
        die("the plug-in has no GetFileFormats");
    }
    ours->library.takeTables();
    ours->entry = hostkit::findEntry(ours->library.singleStreamTable(), MXQ_FOURCC('A', 'V', 'I', ' '));
    if (!ours->entry) die("the plug-in offers no \"AVI \" format");
    const FileFormatSlot* s = ours->entry->slots;
    // Checked once here, so that a missing slot stops the program before anything is timed.
    if (!s[MXQ_SLOT_CREATE_MEDIA_FILE].raw || !s[MXQ_SLOT_WRITE_VIDEO_DATA].raw || !s[MXQ_SLOT_WRITE_AUDIO_DATA].raw ||
        !s[MXQ_SLOT_CLOSE_MEDIA_FILE].raw)
        die("the \"AVI \" format lacks a slot");
    return ours;
}

Run runOurs(const Ours& plugin, const Scenario& s, uint64_t target, const std::string& path, PayloadStats* stats) {
    double t0 = now();
    OursWriter w(plugin, s, path);
    PayloadStats st = play(s, target, w);
    w.finish();
    // Braces evaluate left to right: the clock is read before the file is sized, so stat is not
    // timed.
    Run r{now() - t0, fileSize(path)};
    if (stats) *stats = st;
    return r;
}

Run runLimit(const Scenario& s, uint64_t target, uint64_t ourFileBytes, const std::string& path) {
    double t0 = now();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("limit: cannot create %s", path.c_str());
    LimitWriter w(fd);
    PayloadStats st = play(s, target, w);
    // The subtraction below is unsigned and would wrap to a huge fill if our file were the smaller
    // one.
    if (ourFileBytes < st.chunkFileBytes) die("limit: our file is smaller than its chunks");
    w.fill(ourFileBytes - st.chunkFileBytes);
    ::close(fd);
    return {now() - t0, fileSize(path)};
}

Run runPeer(const Scenario& s, uint64_t target, const std::string& path) {
    double t0 = now();
    {
        // The inner scope destroys the writer before the clock is read, so freeing the muxer is
        // part of the peer's time.
        PeerWriter w(s, path);
        play(s, target, w);
        w.finish();
    }
    return {now() - t0, fileSize(path)};
}

}  // namespace bench

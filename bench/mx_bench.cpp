// Write throughput of the plug-in beside two references, on the same
// payload in the same folder:
//   limit: write(2) through a 1 MiB buffer, exactly as many bytes as our file;
//   ours:  the plug-in, loaded at run time and driven through its table slots;
//   peer:  libavformat's AVI muxer, fed the same packets.
// Rounds alternate the order (limit ours peer, peer ours limit, ...) so that
// drift of the machine is shared out. Our peak memory is measured in a child
// process of its own, so that nothing the other writers leave in the heap
// hides or inflates it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <mx_qorn/mx_qorn.h>

#ifndef MXQ_PLUGIN_PATH
// The build can set these three. Without a slash in it, this name is looked up by the dynamic
// loader along its search path, not in the current folder.
#define MXQ_PLUGIN_PATH "libmx_qorn.so"
#endif
#ifndef MXQ_MUX_TOOL
// Empty stands for no host tool: a run of everything then skips remux unless --mux-tool names one.
#define MXQ_MUX_TOOL ""
#endif
#ifndef MXQ_BUILD_TYPE
#define MXQ_BUILD_TYPE ""
#endif

namespace {

// Ends the program with status 1. The format may hold one %s for detail; formats without it ignore
// the argument.
[[noreturn]] void die(const char* format, const char* detail = "") {
    std::fprintf(stderr, "mx_bench: ");
    std::fprintf(stderr, format, detail);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

// ------------------------------------------------------------------
// Scenarios and the payload they play

enum class Audio { none, mp3, pcm };

// One row of the table below. The name is what --only, --memory-pass and the summary lines use, so
// it must be unique.
struct Scenario {
    const char* name;
    uint32_t videoSize;  // bytes of every video frame
    Audio audio;
    const char* description;
};

// The 1 MiB row is the one whose frames reach LimitWriter's directThreshold; the others pass
// through its buffer. Smaller frames mean more chunks for the same payload, which brings out the
// cost per chunk.
constexpr Scenario scenarios[] = {
    {"video-1MiB", 1u << 20, Audio::none, "H.264 video, 1 MiB frames"},
    {"video-64KiB", 64u << 10, Audio::none, "H.264 video, 64 KiB frames"},
    {"video-4KiB", 4u << 10, Audio::none, "H.264 video, 4 KiB frames"},
    {"video-200B", 200, Audio::none, "H.264 video, 200-byte frames"},
    {"video-64KiB+mp3", 64u << 10, Audio::mp3, "64 KiB video frames, 418-byte MP3 frames (44.1 kHz, ~1.53 a frame)"},
    {"pcm-4KiB", 8u << 10, Audio::pcm, "8 KiB video frames, 4 KiB buffers of 4-channel 16-bit 48 kHz PCM (3.75 a frame)"},
};

// One key frame a second at 25 frames a second.
constexpr int keyFrameInterval = 25;
constexpr double frameRate = 25.0;
constexpr uint32_t mp3FrameSize = 418;
// An MP3 frame lasts 1152 / 44100 s, about 26.1 ms, against 40 ms for a video frame, hence one or
// two of them per video frame.
constexpr uint32_t mp3SampleRate = 44100, mp3FrameSamples = 1152;
constexpr uint32_t pcmSampleRate = 48000, pcmChannels = 4, pcmBits = 16;
constexpr uint32_t pcmBufferSize = 4096;
// Bytes of one sample across all channels: 4 * 16 / 8 = 8.
constexpr uint32_t pcmBlock = pcmChannels * pcmBits / 8;
// 48000 / 25 = 1920 samples for each video frame, times 8 bytes.
constexpr uint32_t pcmBytesPerFrame = uint32_t(pcmSampleRate / frameRate) * pcmBlock;  // 15360
// Bounds the size arrays in play and OursWriter::audio. PCM sets it: 15360 / 4096 = 3.75 buffers
// come due per video frame, so 3 or 4 at a time. A smaller PCM buffer or a lower frame rate would
// need a larger value.
constexpr int maxAudioPerFrame = 4;

// Chunks come from a pool of pseudo-random bytes larger than the caches,
// at rolling offsets, so no writer reads its input from a warm cache.
constexpr size_t poolSize = size_t(96) << 20;
// A chunk may start just below poolSize and run past it. The slack must be at least as large as
// the largest single take, which is the 1 MiB video frame.
constexpr size_t poolSlack = size_t(2) << 20;

// Built at the first call and kept until the process ends. The seed is fixed, so every process
// plays the same bytes; the comparison of two plug-ins and the size check against the memory pass
// can rely on that.
const uint8_t* payloadPool() {
    static uint8_t* pool = [] {
        // aligned_alloc wants a size that is a multiple of the alignment; 98 MiB is a multiple of
        // 4096.
        auto* p = static_cast<uint8_t*>(std::aligned_alloc(4096, poolSize + poolSlack));
        if (!p) die("no memory for the payload pool");
        uint64_t x = 0x9E3779B97F4A7C15ull;
        // A xorshift generator, eight bytes a step. Its state must not be zero, or it would give
        // zeros for ever.
        for (size_t i = 0; i < poolSize + poolSlack; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(p + i, &x, 8);
            // Every chunk starts 16-aligned on an H.264 start code: the peer checks for one.
            if (i % 16 == 0) std::memcpy(p + i, "\0\0\0\1", 4);
        }
        return p;
    }();
    return pool;
}

// Hands out successive stretches of the pool. play creates a new one for each run, so every writer
// gets the same stretches in the same order.
class PoolCursor {
public:
    const uint8_t* take(size_t size) {
        const uint8_t* p = payloadPool() + offset_;
        // Rounds the next start up to a multiple of 16, where the pool holds a start code. From
        // offset 0 a take of 418 bytes moves on to 432, one of 200 bytes to 208.
        offset_ = (offset_ + size + 15) & ~size_t(15);
        // Subtracts instead of going back to 0, so later laps can use other offsets. poolSize is a
        // multiple of 16, so the alignment survives.
        if (offset_ >= poolSize) offset_ -= poolSize;
        return p;
    }

private:
    size_t offset_ = 0;
};

// What play has sent, counted the same way for every writer. runLimit uses chunkFileBytes to work
// out how much of our file is not chunks.
struct PayloadStats {
    uint64_t payloadBytes = 0;
    uint64_t chunks = 0;
    uint64_t chunkFileBytes = 0;  // headers and pad bytes included
};

// Plays the scenario into the sink: a video frame, then the audio that has
// come due by the end of it, until the payload reaches the target.
//   sink.video(data, size, key, frameIndex)
//   sink.audio(data, count, sizes, firstAudioIndex)  (sizes consecutive in data)
template <typename Sink>
PayloadStats play(const Scenario& s, uint64_t targetBytes, Sink& sink) {
    PayloadStats stats;
    PoolCursor cursor;
    uint64_t audioIndex = 0;
    // Adds the 8-byte chunk header and the pad byte of an odd size, as LimitWriter::chunk writes
    // them; the two must agree or the limit file gets the wrong length. A 418-byte frame takes 426
    // bytes.
    auto count = [&](uint32_t size) {
        stats.payloadBytes += size;
        stats.chunks += 1;
        stats.chunkFileBytes += 8 + size + (size & 1);
    };
    // The target is tested before each video frame, so the payload may pass it by up to one frame
    // with its audio. With 1 MiB frames and a 2 GiB target it ends exactly after 2048 frames.
    for (uint64_t frame = 0; stats.payloadBytes < targetBytes; ++frame) {
        sink.video(cursor.take(s.videoSize), s.videoSize, frame % keyFrameInterval == 0, frame);
        count(s.videoSize);
        uint32_t sizes[maxAudioPerFrame];
        // Counts the audio due with this video frame. A PCM buffer is due once it lies wholly
        // before the frame's end: 15360 bytes hold 3 buffers after the first frame, 30720 hold 7
        // after the second, so the counts run 3, 4, 4, 4 and repeat.
        int n = 0;
        // Both sides are multiplied out to stay in whole numbers, so no rounding drifts in over a
        // long run. Frame i is due while i * 28800 < (frame + 1) * 44100, which gives 2, 2 and 1
        // MP3 frames for the first three video frames.
        if (s.audio == Audio::mp3) {
            // Frames whose start lies before the end of this video frame.
            while ((audioIndex + n) * mp3FrameSamples * uint64_t(frameRate) < (frame + 1) * mp3SampleRate)
                sizes[n++] = mp3FrameSize;
        } else if (s.audio == Audio::pcm) {
            while ((audioIndex + n + 1) * pcmBufferSize <= (frame + 1) * pcmBytesPerFrame) sizes[n++] = pcmBufferSize;
        }
        if (n > 0) {
            // All frames due are taken in one piece, which makes their sizes consecutive in data
            // as the sinks expect.
            size_t total = 0;
            for (int i = 0; i < n; ++i) total += sizes[i];
            sink.audio(cursor.take(total), n, sizes, audioIndex);
            for (int i = 0; i < n; ++i) count(sizes[i]);
            // Moved on after the call, since the sink is given the index of the first frame in the
            // batch.
            audioIndex += n;
        }
    }
    return stats;
}

// ------------------------------------------------------------------
// limit: the bytes alone

class LimitWriter {
public:
    // Public because runCopyLimit uses the same block size, which keeps the two limits comparable.
    static constexpr size_t bufferSize = size_t(1) << 20;
    // From 256 KiB up, copying a frame into the buffer is saved by giving it to writev directly;
    // below that, gathering saves system calls.
    static constexpr size_t directThreshold = size_t(256) << 10;

    explicit LimitWriter(int fd) : fd_(fd), buffer_(new uint8_t[bufferSize]) {}

    void video(const uint8_t* data, uint32_t size, bool, uint64_t) { chunk(data, size); }
    // Walks through the batch by size and writes a chunk for each frame, so the number of headers
    // equals the number play counts.
    void audio(const uint8_t* data, int count, const uint32_t* sizes, uint64_t) {
        for (int i = 0; i < count; ++i) {
            chunk(data, sizes[i]);
            data += sizes[i];
        }
    }
    // Zero bytes up to the size of our file: the headers and indexes.
    void fill(uint64_t bytes) {
        while (bytes > 0) {
            if (used_ == bufferSize) flush();
            // The smaller of what is wanted and what fits. The flush above leaves room whenever
            // the buffer was full, so n is at least 1 and the loop advances.
            size_t n = std::min<uint64_t>(bytes, bufferSize - used_);
            std::memset(buffer_.get() + used_, 0, n);
            used_ += n;
            bytes -= n;
        }
        // Writes the remainder, including payload still waiting in the buffer. It must be the last
        // step before the file is closed.
        flush();
    }

private:
    void chunk(const uint8_t* data, uint32_t size) {
        // Tag and size, the size lowest byte first: 418 is 0x1A2 and becomes A2 01 00 00. The tag
        // is the same for audio, as nobody reads this file as an AVI.
        uint8_t header[8] = {'0', '0', 'd', 'c', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                             uint8_t(size >> 24)};
        // Goes in before the size is looked at, so a large frame's writev carries the header along
        // with whatever was buffered earlier.
        put(header, 8);
        if (size >= directThreshold) {
            // The buffered bytes and the frame in one call, as large frames go.
            iovec parts[2] = {{buffer_.get(), used_}, {const_cast<uint8_t*>(data), size}};
            writeAll(parts);
            used_ = 0;
        } else {
            put(data, size);
        }
        // Keeps the next chunk on an even offset. The byte is left out of the size in the header
        // but is counted in chunkFileBytes.
        if (size & 1) put("", 1);
    }
    void put(const void* data, size_t size) {
        // Flushing makes room for up to bufferSize bytes and no more, so a single put must not be
        // larger. chunk keeps to that by sending large frames another way.
        if (used_ + size > bufferSize) flush();
        std::memcpy(buffer_.get() + used_, data, size);
        used_ += size;
    }
    void flush() {
        if (used_ == 0) return;
        iovec parts[2] = {{buffer_.get(), used_}, {nullptr, 0}};
        writeAll(parts);
        used_ = 0;
    }
    void writeAll(iovec (&parts)[2]) {
        size_t total = parts[0].iov_len + parts[1].iov_len;
        // Anything other than the full total ends the run: a partial write is not continued, since
        // the figures would no longer stand for a plain write.
        ssize_t n = ::writev(fd_, parts, 2);
        if (n < 0 || size_t(n) != total) die("limit: write failed: %s", std::strerror(errno));
    }

    int fd_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
};

// ------------------------------------------------------------------
// ours: the plug-in through its table slots

struct Plugin {
    // Four of these are required and checked by loadPlugin; writeExtra may stay null and is tested
    // before use.
    CreateMediaFileFunc create = nullptr;
    WriteVideoDataFunc writeVideo = nullptr;
    WriteAudioDataFunc writeAudio = nullptr;
    CloseMediaFileFunc close = nullptr;
    WriteExtraDataFunc writeExtra = nullptr;
};

// Loads a plug-in and copies out the functions of its AVI entry. The library is never closed,
// because the pointers lead into its code until the process ends.
Plugin loadPlugin(const std::string& path) {
    // RTLD_LOCAL keeps the plug-in's symbols out of global lookup, which matters when --same-as
    // loads a second one with the same names. RTLD_NOW reports unresolved symbols here and not in
    // the middle of a run.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) die("cannot load the plug-in: %s", ::dlerror());
    auto get = reinterpret_cast<GetFileFormatsFunc>(::dlsym(lib, "GetFileFormats"));
    if (!get) die("the plug-in has no GetFileFormats");
    // The table ends at an entry whose fourcc is 0; a null table is treated as an empty one.
    for (const FileFormatDesc* f = get(); f && f->fourcc; ++f) {
        if (f->fourcc != MXQ_FOURCC('A', 'V', 'I', ' ')) continue;
        Plugin p;
        p.create = f->slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile;
        p.writeVideo = f->slots[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData;
        p.writeAudio = f->slots[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData;
        p.close = f->slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile;
        p.writeExtra = f->slots[MXQ_SLOT_WRITE_EXTRA_DATA].WriteExtraData;
        // Tested once here, so the timed calls need no checks of their own.
        if (!p.create || !p.writeVideo || !p.writeAudio || !p.close) die("the \"AVI \" format lacks a slot");
        return p;
    }
    die("the plug-in offers no \"AVI \" format");
}

// SPS and PPS of a 1080p stream, in start-code form.
constexpr uint8_t h264ExtraData[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78,
                                     0x02, 0x27, 0xE5, 0x84, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03,
                                     0x00, 0xC8, 0x3C, 0x60, 0xC6, 0x58, 0x00, 0x00, 0x00, 0x01, 0x68, 0xEB,
                                     0xE3, 0xCB, 0x22, 0xC0};

// Sink over the plug-in's C functions. The order is create, extra data, any number of video and
// audio calls, then close in finish; all of it falls within the time runOurs takes.
class OursWriter {
public:
    OursWriter(const Plugin& p, const Scenario& s, const std::string& path) : p_(p), pcm_(s.audio == Audio::pcm) {
        // Zeroed as a whole, so fields that are not set below reach the plug-in as 0 and not as
        // leftover memory.
        auto param = std::make_unique<EncParam>();
        std::memset(param.get(), 0, sizeof *param);
        param->fileFourcc = MXQ_FOURCC('A', 'V', 'I', ' ');
        param->video.streamfourcc = MXQ_FOURCC('N', '2', '6', '4');
        param->video.width = 1920;
        param->video.height = 1080;
        param->video.framerate = frameRate;
        // The largest row gives 1048576 * 8 * 25 = 209715200 bits a second. The cap at 2e9 keeps
        // larger frame sizes within int32_t.
        param->video.bitrate = int32_t(std::min<double>(s.videoSize * 8.0 * frameRate, 2e9));
        param->video.maxBitrate = param->video.bitrate;
        param->noSubpicture = 1;
        param->noAudio = s.audio == Audio::none;
        if (s.audio == Audio::mp3) {
            param->audio.streamfourcc = MXQ_FOURCC('M', 'P', '3', ' ');
            param->audio.samplerate = mp3SampleRate;
            param->audio.channel = 2;
            param->audio.bitrate = 128000;
        } else if (s.audio == Audio::pcm) {
            param->audio.streamfourcc = MXQ_FOURCC('P', 'C', 'M', ' ');
            param->audio.samplerate = pcmSampleRate;
            param->audio.channel = pcmChannels;
            param->audio.bitsPerSample = pcmBits;
            // 48000 * 8 * 8 = 3072000 bits a second, the exact rate of uncompressed sound.
            param->audio.bitrate = pcmSampleRate * pcmBlock * 8;
        }
        // The plug-in takes 16-bit characters. Every byte of the path becomes one of them, which
        // holds for ASCII paths.
        std::u16string wide(path.begin(), path.end());
        handle_ = p_.create(reinterpret_cast<const MxqChar*>(wide.c_str()), param.get());
        if (!handle_) die("ours: CreateMediaFile failed for %s", path.c_str());
        // Hands over SPS and PPS before the first frame, if the plug-in offers a slot for it.
        if (p_.writeExtra) p_.writeExtra(handle_, nullptr, 0, h264ExtraData, int32_t(sizeof h264ExtraData));
        // Clears both descriptors once. video and audio set just the fields that change, so
        // everything else keeps the value given here for the whole run.
        std::memset(&videoDesc_, 0, sizeof videoDesc_);
        std::memset(&audioDesc_, 0, sizeof audioDesc_);
        videoDesc_.selector = 1;
    }
    void video(const uint8_t* data, uint32_t size, bool key, uint64_t) {
        videoDesc_.dataA = const_cast<uint8_t*>(data);  // not rewritten: only "GAVI" + "havc" converts in place
        videoDesc_.lengthA = int32_t(size);
        videoDesc_.keyFrame = key;
        p_.writeVideo(handle_, &videoDesc_);
    }
    // PCM and MP3 take different routes: PCM needs one call a buffer without a size list, MP3 goes
    // out as one batch with a list.
    void audio(const uint8_t* data, int count, const uint32_t* sizes, uint64_t) {
        if (pcm_) {
            // PCM goes one buffer a call, one chunk a buffer.
            for (int i = 0; i < count; ++i) {
                audioDesc_.data = data;
                audioDesc_.length = int32_t(sizes[i]);
                p_.writeAudio(handle_, &audioDesc_, nullptr);
                data += sizes[i];
            }
            return;
        }
        // Framed audio: the frames due, in one buffer with their size list.
        int32_t list[maxAudioPerFrame + 1];
        int32_t total = 0;
        // The first entry is the count and the sizes follow. Two MP3 frames give {2, 418, 418},
        // with a length of 836.
        list[0] = count;
        for (int i = 0; i < count; ++i) {
            list[i + 1] = int32_t(sizes[i]);
            total += int32_t(sizes[i]);
        }
        audioDesc_.data = data;
        audioDesc_.length = total;
        p_.writeAudio(handle_, &audioDesc_, list);
    }
    // Has to come after the last frame and before the file is sized.
    void finish() {
        p_.close(handle_);
        handle_ = nullptr;
    }

private:
    // A reference, so the Plugin must outlive the writer; runOurs keeps to that by destroying the
    // writer before it returns.
    const Plugin& p_;
    bool pcm_;
    void* handle_ = nullptr;
    VideoSampleDesc videoDesc_;
    AudioSampleDesc audioDesc_;
};

// ------------------------------------------------------------------
// peer: libavformat's AVI muxer

class PeerWriter {
public:
    // Sets up the streams, opens the file and writes the header, in the order libavformat asks
    // for: streams cannot be described after the header.
    PeerWriter(const Scenario& s, const std::string& path) {
        if (avformat_alloc_output_context2(&oc_, nullptr, "avi", path.c_str()) < 0 || !oc_)
            die("peer: no AVI muxer");
        AVStream* v = avformat_new_stream(oc_, nullptr);
        // The muxer may pick another time base while writing the header, so timestamps are
        // converted later and never assumed to be in this one.
        v->time_base = {1, int(frameRate)};
        AVCodecParameters* vp = v->codecpar;
        vp->codec_type = AVMEDIA_TYPE_VIDEO;
        vp->codec_id = AV_CODEC_ID_H264;
        vp->width = 1920;
        vp->height = 1080;
        vp->bit_rate = int64_t(s.videoSize) * 8 * int64_t(frameRate);
        // libavformat frees this memory along with the stream, so it has to come from av_mallocz.
        // The extra zero bytes are padding that its bitstream readers expect.
        vp->extradata = static_cast<uint8_t*>(av_mallocz(sizeof h264ExtraData + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(vp->extradata, h264ExtraData, sizeof h264ExtraData);
        vp->extradata_size = int(sizeof h264ExtraData);
        // The audio stream is added after the video stream and so gets index 1, which audio relies
        // on. Without audio, play never calls audio and the index is not used.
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
                // 4096 / 8 = 512 samples for each PCM buffer, so at 48 kHz the buffers start at 0,
                // 512, 1024 and so on.
                audioTicks_ = pcmBufferSize / pcmBlock;
            }
        }
        if (avio_open(&oc_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) die("peer: cannot open %s", path.c_str());
        if (avformat_write_header(oc_, nullptr) < 0) die("peer: avformat_write_header failed");
        pkt_ = av_packet_alloc();
    }
    // avio_closep sets the pointer to null and does nothing for a null one, so it does no harm
    // that finish has already closed the file.
    ~PeerWriter() {
        av_packet_free(&pkt_);
        if (oc_) {
            avio_closep(&oc_->pb);
            avformat_free_context(oc_);
        }
    }
    void video(const uint8_t* data, uint32_t size, bool key, uint64_t index) {
        // The index is a time in units of 1/25 s and is converted to whatever time base the stream
        // ended up with.
        send(0, data, size, key, av_rescale_q(int64_t(index), {1, int(frameRate)}, oc_->streams[0]->time_base),
             av_rescale_q(1, {1, int(frameRate)}, oc_->streams[0]->time_base));
    }
    void audio(const uint8_t* data, int count, const uint32_t* sizes, uint64_t first) {
        AVRational tb = oc_->streams[1]->time_base;
        // One tick for each sample, the unit in which audioTicks_ is given.
        AVRational ours = oc_->streams[1]->codecpar->sample_rate > 0
                              ? AVRational{1, oc_->streams[1]->codecpar->sample_rate}
                              : tb;
        for (int i = 0; i < count; ++i) {
            // Start in samples of the frame with this index: MP3 frame 3 starts at 3 * 1152 =
            // 3456. Working from the index avoids adding up rounded steps.
            int64_t at = int64_t(first + i) * audioTicks_;
            send(1, data, sizes[i], true, av_rescale_q(at, ours, tb), av_rescale_q(audioTicks_, ours, tb));
            data += sizes[i];
        }
    }
    void finish() {
        // Writes the index and completes the header, so the file must still be open; closing it
        // afterwards flushes what is left in the buffer.
        if (av_write_trailer(oc_) < 0) die("peer: av_write_trailer failed");
        avio_closep(&oc_->pb);
    }

private:
    // Reuses one packet for every chunk. It only borrows the data: no buffer reference is set, so
    // libavformat does not free the pool's memory.
    void send(int stream, const uint8_t* data, uint32_t size, bool key, int64_t ts, int64_t duration) {
        pkt_->data = const_cast<uint8_t*>(data);
        pkt_->size = int(size);
        pkt_->stream_index = stream;
        // Decoding and display time are the same, as the payload has no reordered frames.
        pkt_->pts = pkt_->dts = ts;
        pkt_->duration = duration;
        pkt_->flags = key ? AV_PKT_FLAG_KEY : 0;
        pkt_->pos = -1;
        if (av_write_frame(oc_, pkt_) < 0) die("peer: av_write_frame failed");
    }

    AVFormatContext* oc_ = nullptr;
    AVPacket* pkt_ = nullptr;
    int64_t audioTicks_ = 1;
};

// ------------------------------------------------------------------
// Runs, timing, memory

double now() {
    // A steady clock, so a change of the system time cannot distort a round. Only differences
    // between two calls mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) die("cannot stat %s", path.c_str());
    return uint64_t(st.st_size);
}

// Result of one timed run; the size is taken after the clock has stopped.
struct Run {
    double seconds = 0;
    uint64_t fileBytes = 0;
};

// Times creating, writing and closing the file. stats may be null when the caller does not need
// the counts.
Run runOurs(const Plugin& plugin, const Scenario& s, uint64_t target, const std::string& path, PayloadStats* stats) {
    double t0 = now();
    OursWriter w(plugin, s, path);
    PayloadStats st = play(s, target, w);
    w.finish();
    // Members in braces are evaluated in order, so the elapsed time is fixed before fileSize looks
    // at the file.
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
    // Guards the unsigned subtraction in the next line. Its result is what our file holds beyond
    // its chunks, and fill writes as many zero bytes.
    if (ourFileBytes < st.chunkFileBytes) die("limit: our file is smaller than its chunks");
    w.fill(ourFileBytes - st.chunkFileBytes);
    ::close(fd);
    return {now() - t0, fileSize(path)};
}

Run runPeer(const Scenario& s, uint64_t target, const std::string& path) {
    double t0 = now();
    {
        // The extra scope ends the writer before the clock is read, so freeing the context counts
        // as the peer's work.
        PeerWriter w(s, path);
        play(s, target, w);
        w.finish();
    }
    return {now() - t0, fileSize(path)};
}

// Value of one line of /proc/self/status, such as VmRSS, or 0 if the file cannot be opened or the
// field is missing. The test for a colon stops a name from matching a longer one that starts the
// same way.
uint64_t procStatusKiB(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    uint64_t value = 0;
    size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') value = std::strtoull(line + len + 1, nullptr, 10);
    std::fclose(f);
    return value;
}

// The child's side of the memory pass: one run of ours, in a fresh process.
int memoryPass(const Plugin& plugin, const Scenario& s, uint64_t target, const std::string& path) {
    // Touches every page of the pool, so its 98 MiB belong to the baseline and are not charged to
    // the writer.
    payloadPool();
    // Reset the high-water mark to what is resident now (pool and plug-in).
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    // Current size before the run; the high-water mark read after it covers the run. Their
    // difference is what the plug-in needed at its peak.
    uint64_t baseline = procStatusKiB("VmRSS");
    PayloadStats st;
    Run r = runOurs(plugin, s, target, path, &st);
    uint64_t peak = procStatusKiB("VmHWM");
    ::unlink(path.c_str());
    // Six numbers on one line, in the order in which spawnMemoryPass scans them; both ends must
    // change together. The kernel's KiB become bytes here.
    std::printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", baseline * 1024,
                peak * 1024, r.fileBytes, st.payloadBytes, st.chunks, st.chunkFileBytes);
    return 0;
}

// Runs this program again with argv (argv[0] included) and gives back what it
// printed on standard output, with its wait status.
std::string runSelf(const std::vector<std::string>& argv, int& status) {
    int fds[2];
    if (::pipe(fds) != 0) die("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        // Child side: standard output now leads into the pipe. execv wants a null-terminated array
        // of pointers, and the strings behind them stay alive in argv.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv("/proc/self/exe", args.data());
        // Reached only if execv failed. _Exit leaves the parent's buffered output, copied by fork,
        // unprinted.
        std::_Exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its write end, without which read would never see the end. Reading
    // comes before waiting, because a child that fills the pipe would otherwise block and never
    // exit.
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fds[0]);
    status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// What the child reported, in bytes; the size of the file and the stats also set the limit
// writer's work and the report's totals.
struct MemoryResult {
    uint64_t baseline = 0, peak = 0, fileBytes = 0;
    PayloadStats stats;
};

// Measures our memory in a child and returns its figures. The arguments name no --only, so the
// child has every scenario to choose from when it looks up this name.
MemoryResult spawnMemoryPass(const std::vector<std::string>& baseArgs, const Scenario& s) {
    std::vector<std::string> args = baseArgs;
    args.push_back("--memory-pass");
    args.push_back(s.name);
    int status = 0;
    std::string out = runSelf(args, status);
    MemoryResult m;
    // Status and format are both checked: a child that dies half way, or prints anything but six
    // numbers, must not pass as a measurement.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &m.baseline,
                    &m.peak, &m.fileBytes, &m.stats.payloadBytes, &m.stats.chunks, &m.stats.chunkFileBytes) != 6)
        die("the memory pass for %s failed", s.name);
    return m;
}

// Optimising the writer must not change a byte of what it writes.
bool sameFiles(const std::string& a, const std::string& b) {
    int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    if (fa < 0 || fb < 0) die("cannot read the outputs back");
    std::vector<uint8_t> ba(size_t(1) << 20), bb(size_t(1) << 20);
    bool same = true;
    for (;;) {
        // Steps through both files 1 MiB at a time. Unequal counts show unequal lengths; two zeros
        // end the loop with the files found equal.
        ssize_t na = ::read(fa, ba.data(), ba.size()), nb = ::read(fb, bb.data(), bb.size());
        if (na != nb || (na > 0 && std::memcmp(ba.data(), bb.data(), size_t(na)) != 0)) same = false;
        if (!same || na <= 0) break;
    }
    ::close(fa);
    ::close(fb);
    return same;
}

// Returns the exit status for --same-as: 0 if all scenarios match, 1 if any differs. It goes on
// after a difference, so the output covers every scenario.
int compareWith(const Plugin& other, const Plugin& plugin, const std::vector<const Scenario*>& chosen,
                uint64_t target, const std::string& dir) {
    int differing = 0;
    for (const Scenario* s : chosen) {
        std::string a = dir + "/mx_bench_a_" + std::to_string(::getpid()) + ".avi";
        std::string b = dir + "/mx_bench_b_" + std::to_string(::getpid()) + ".avi";
        Run ra = runOurs(plugin, *s, target, a, nullptr);
        Run rb = runOurs(other, *s, target, b, nullptr);
        // The cheap test comes first; the contents are read only when the sizes agree.
        bool same = ra.fileBytes == rb.fileBytes && sameFiles(a, b);
        ::unlink(a.c_str());
        ::unlink(b.c_str());
        std::printf("%s: %s (%" PRIu64 " and %" PRIu64 " bytes)\n", s->name, same ? "same bytes" : "DIFFERENT",
                    ra.fileBytes, rb.fileBytes);
        differing += !same;
    }
    return differing ? 1 : 0;
}

// ------------------------------------------------------------------
// Figures

struct Spread {
    double median = 0, min = 0, max = 0;
};

// Takes a copy because it sorts, and callers need their values left in round order. An empty list
// gives zeros. Seven values give the fourth in order as median; four give the mean of the second
// and third.
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Spread s;
    if (v.empty()) return s;
    size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.min = v.front();
    s.max = v.back();
    return s;
}

// Shortens large rates for the table: 2500000 becomes 2.50M, 12345 becomes 12.3k, and 9999 stays
// 9999.0.
std::string fmt(double v) {
    char buf[64];
    if (v >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2fM", v / 1e6);
    else if (v >= 1e4)
        std::snprintf(buf, sizeof buf, "%.1fk", v / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Figures kept for the closing summary lines, so the results can be repeated after all the tables.
struct Summary {
    std::string name;
    double oursVsLimit = 0, oursVsPeer = 0, bytesPerChunk = 0;
};

// Indexed by writer number; the same numbers index t in runRounds and report, so the order must
// not change on its own.
const char* const writerNames[3] = {"limit", "ours", "peer"};

// Rounds of the three writers, the order reversed every other round; run(w)
// times writer w (0 limit, 1 ours, 2 peer) once.
template <typename F>
void runRounds(int rounds, std::vector<double> (&t)[3], F&& run) {
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < 3; ++k) {
            // Even rounds go 0, 1, 2 and odd ones 2, 1, 0. Times are stored by writer, so t[w][r]
            // is round r whichever way it ran, and report can pair the writers round by round.
            int which = round % 2 == 0 ? k : 2 - k;
            t[which].push_back(run(which));
        }
}

// Prints one scenario's figures; memoryAbove is our peak above the baseline.
Summary report(const char* name, const char* description, const std::string& sizes, uint64_t chunks,
               uint64_t payloadBytes, const std::vector<double> (&t)[3], double memoryAbove, uint64_t memoryChunks,
               const char* memoryNote) {
    std::printf("%s: %s\n", name, description);
    std::printf("  %" PRIu64 " chunks, %.1f MB payload; %s\n", chunks, payloadBytes / 1e6, sizes.c_str());
    std::printf("  %-6s %24s %28s\n", "writer", "MB/s median [min-max]", "chunks/s median [min-max]");
    for (int w = 0; w < 3; ++w) {
        std::vector<double> mbs, cps;
        for (double sec : t[w]) {
            // payloadBytes is the same for the three writers, so their rates can be compared even
            // though the peer's file may have another size.
            mbs.push_back(payloadBytes / 1e6 / sec);
            cps.push_back(chunks / sec);
        }
        Spread a = spread(mbs), b = spread(cps);
        std::printf("  %-6s %8.0f [%6.0f-%6.0f] %10s [%7s-%7s]\n", writerNames[w], a.median, a.min, a.max,
                    fmt(b.median).c_str(), fmt(b.min).c_str(), fmt(b.max).c_str());
    }
    std::vector<double> vsLimit, vsPeer;
    for (size_t r = 0; r < t[1].size(); ++r) {
        // Time of the other over time of ours is the ratio of the speeds. If limit takes 1.0 s and
        // ours 1.25 s, ours/limit is 0.8. Dividing within a round cancels drift that affects all
        // of them.
        vsLimit.push_back(t[0][r] / t[1][r]);
        vsPeer.push_back(t[2][r] / t[1][r]);
    }
    Spread l = spread(vsLimit), p = spread(vsPeer);
    std::printf("  ours/limit %.3f [%.3f-%.3f]   ours/peer %.3f [%.3f-%.3f]\n", l.median, l.min, l.max, p.median,
                p.min, p.max);
    // Bytes a chunk and MB per million chunks are the same number, so it is printed for both.
    // memoryChunks must not be 0.
    double perChunk = memoryAbove / double(memoryChunks);
    std::printf("  ours peak memory: %.1f MiB above %s, %.2f MB per million chunks (%.2f bytes a chunk)\n\n",
                memoryAbove / 1048576.0, memoryNote, perChunk, perChunk);
    std::fflush(stdout);
    return {name, l.median, p.median, perChunk};
}

// Filled from the command line. rounds stays 0 until main puts in the default, which depends on
// quick; the empty strings mean that the option was not given.
struct Options {
    std::string dir;
    std::string plugin = MXQ_PLUGIN_PATH;
    std::string only;
    bool quick = false;
    int rounds = 0;
    std::string memoryPassScenario;
    std::string sameAs;
    std::string muxTool = MXQ_MUX_TOOL;
};

uint64_t targetBytes(const Options& o) { return o.quick ? uint64_t(24) << 20 : uint64_t(2) << 30; }

// A writable folder with room for one output and some margin: tmpfs first.
std::string chooseDir(const Options& o, uint64_t needBytes) {
    auto fits = [&](const std::string& d) {
        struct statvfs v {};
        if (::statvfs(d.c_str(), &v) != 0 || ::access(d.c_str(), W_OK) != 0) return false;
        // Blocks available to ordinary users times the fragment size; the cast widens the product
        // to 64 bits.
        return uint64_t(v.f_bavail) * v.f_frsize >= needBytes;
    };
    // The user's choice wins: too little room brings a warning, and the run goes on.
    if (!o.dir.empty()) {
        if (!fits(o.dir)) std::fprintf(stderr, "mx_bench: warning: %s may be too small\n", o.dir.c_str());
        return o.dir;
    }
    // /dev/shm lives in memory, so the disk stays out of the figures; /tmp is the fallback.
    for (const char* d : {"/dev/shm", "/tmp"})
        if (fits(d)) return d;
    die("neither /dev/shm nor /tmp has room for the outputs; use --dir");
}

// ------------------------------------------------------------------
// remux: the host tool against the ffmpeg command line on one MP4 input

// Runs a program, its output to /dev/null unless shown; the child's usage in ru.
int spawn(const std::vector<std::string>& args, rusage* ru = nullptr) {
    // Returns the program's exit status: 127 if it could not be started, 128 if a signal ended it.
    // Standard error is left as it is, so the program's own messages stay visible.
    pid_t pid = ::fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    // wait4 reports the usage of this one child, where getrusage would mix all the children so
    // far.
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (ru) *ru = usage;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Times a program from fork to exit, start-up included. Any status other than 0 ends the
// benchmark, so a failed run cannot pass as a fast one.
double timedSpawn(const std::vector<std::string>& args, rusage* ru = nullptr) {
    double t0 = now();
    if (int rc = spawn(args, ru); rc != 0) die("%s failed", args[0].c_str());
    return now() - t0;
}

// The peak resident memory of a program, in KiB. A forked child counts the
// parent's pages until it execs, so the program is started from a fresh
// small process of ours (mx_bench --rss-of PROGRAM ...).
uint64_t peakRssKiB(const std::vector<std::string>& args) {
    // The first element only fills argv[0]; runSelf always starts this same executable. main
    // expects --rss-of right after it.
    std::vector<std::string> self = {"mx_bench", "--rss-of"};
    self.insert(self.end(), args.begin(), args.end());
    int status = 0;
    std::string out = runSelf(self, status);
    // The child passes on the measured program's exit status, so a failure of that program shows
    // up here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("%s failed", args[0].c_str());
    return std::strtoull(out.c_str(), nullptr, 10);
}

struct MediaCount {
    uint64_t packets = 0, bytes = 0;
};

// Reads the whole file packet by packet without decoding. The counts give the payload and the
// number of chunks of a remux, which the tool does not report.
MediaCount countPackets(const std::string& path) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) die("cannot read %s", path.c_str());
    MediaCount c;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        c.packets += 1;
        c.bytes += uint64_t(pkt->size);
        // Each packet read holds its own data reference; without this, memory would grow with the
        // file.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return c;
}

// write(2) of as many bytes as our output, read from the input in 1 MiB
// blocks: the I/O of a remux without any of its work.
Run runCopyLimit(const std::string& input, uint64_t outBytes, const std::string& path) {
    double t0 = now();
    int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) die("limit: cannot open the remux files");
    // Same block size as LimitWriter's buffer.
    std::vector<uint8_t> block(LimitWriter::bufferSize);
    for (uint64_t left = outBytes; left > 0;) {
        ssize_t n = ::read(in, block.data(), std::min<uint64_t>(left, block.size()));
        // Our output may be longer than the input, so at its end the input is read again from the
        // start.
        if (n == 0) {
            ::lseek(in, 0, SEEK_SET);
            continue;
        }
        if (n < 0 || ::write(out, block.data(), size_t(n)) != n) die("limit: copy failed");
        left -= uint64_t(n);
    }
    ::close(in);
    ::close(out);
    return {now() - t0, fileSize(path)};
}

// Makes an MP4 input with ffmpeg, measures the tool's memory on a short and a long file, then
// times copy, tool and ffmpeg in rounds. It needs room for the input and one output at a time, and
// removes its files as it goes.
Summary runRemux(const Options& o, const std::string& dir, const std::string& tool) {
    std::string stem = dir + "/mx_bench_remux_" + std::to_string(::getpid());
    std::string clip = stem + "_clip.mp4", input = stem + "_in.mp4", out = stem + "_out.avi";
    // A clip of high-rate H.264 and MP3, then looped by stream copy up to the
    // payload of the other scenarios.
    if (spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
               o.quick ? "2" : "10", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "6", "-g", "25", "-pix_fmt",
               "yuv420p", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
               clip}) != 0)
        die("ffmpeg could not make the remux clip (needs libx264 and libmp3lame)");
    uint64_t clipBytes = fileSize(clip);
    // Rounds target / clip up and takes one off, since -stream_loop counts the repeats after the
    // first pass. A clip of 10 MB against 25165824 bytes gives 3 - 1 = 2, so three passes. At
    // least one repeat is kept, which makes the input longer than the clip.
    uint64_t loops = std::max<uint64_t>(1, (targetBytes(o) + clipBytes - 1) / clipBytes - 1);
    if (spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-stream_loop", std::to_string(loops), "-i", clip,
               "-map", "0", "-c", "copy", input}) != 0)
        die("ffmpeg could not loop the remux clip");
    // The packets beyond the clip's are those that the extra memory is divided by below.
    MediaCount clipCount = countPackets(clip), inCount = countPackets(input);

    std::vector<std::string> ours = {tool, "--plugin", o.plugin, "-q", "-y", input, "-o", out};
    // MP4 stores H.264 units with length prefixes; the filter turns them into the start-code form
    // that the AVI output uses.
    std::vector<std::string> peer = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", input, "-c", "copy",
                                     "-bsf:v", "h264_mp4toannexb", "-f", "avi", out};
    // Memory: the tool's peak on the long input above its peak on the clip,
    // which holds the fixed part (libraries, buffers).
    uint64_t clipPeak = peakRssKiB({tool, "--plugin", o.plugin, "-q", "-y", clip, "-o", out});
    // Also produces the output whose size is read next and which sets the copy limit's work, so
    // this run has to stay ahead of the rounds.
    uint64_t fullPeak = peakRssKiB(ours);
    uint64_t ourBytes = fileSize(out);
    ::unlink(out.c_str());

    std::vector<double> t[3];
    uint64_t peerBytes = 0;
    runRounds(o.rounds, t, [&](int which) {
        double sec = which == 0 ? runCopyLimit(input, ourBytes, out).seconds : timedSpawn(which == 1 ? ours : peer);
        // Read inside the lambda, because the output is deleted right after.
        if (which == 2) peerBytes = fileSize(out);
        ::unlink(out.c_str());
        return sec;
    });
    ::unlink(clip.c_str());
    ::unlink(input.c_str());

    char sizes[160];
    std::snprintf(sizes, sizeof sizes, "input %.1f MB; files: ours %.1f MB, peer %.1f MB", inCount.bytes / 1e6,
                  ourBytes / 1e6, peerBytes / 1e6);
    // ru_maxrss comes in KiB on Linux, so the difference becomes bytes here. A long run that peaks
    // no higher than the short one counts as 0, which also keeps the subtraction from wrapping.
    double above = fullPeak > clipPeak ? double(fullPeak - clipPeak) * 1024.0 : 0.0;
    // Falls back to 1, because report divides by it.
    uint64_t extraChunks = inCount.packets > clipCount.packets ? inCount.packets - clipCount.packets : 1;
    Summary sum = report("remux", "mxmux against ffmpeg -c copy -bsf:v h264_mp4toannexb -f avi (H.264 + MP3 MP4)",
                         sizes, inCount.packets, inCount.bytes, t, above, extraChunks, "the tool's peak on the clip");
    return sum;
}

// Lists the scenarios from the table, so a new row shows up in the help by itself.
void usage() {
    std::printf(
        "usage: mx_bench [--quick] [--only NAME] [--rounds N] [--dir DIR] [--plugin PATH]\n"
        "  --quick     a small version of every scenario (a few seconds)\n"
        "  --only      one scenario:");
    for (const Scenario& s : scenarios) std::printf(" %s", s.name);
    std::printf(" remux");
    std::printf(
        "\n  --rounds    rounds per scenario (default 7, quick 3)\n"
        "  --dir       folder for the outputs (default /dev/shm, else /tmp); each is deleted after its run\n"
        "  --plugin    the plug-in to load (default %s)\n"
        "  --same-as P no timing: checks that plug-in P writes the same bytes in every scenario\n"
        "  --mux-tool  the host tool for the remux scenario (default %s)\n",
        MXQ_PLUGIN_PATH, *MXQ_MUX_TOOL ? MXQ_MUX_TOOL : "none: remux is skipped");
}

}  // namespace

int main(int argc, char** argv) {
    // The helper behind peakRssKiB. It has to be recognised before the options are parsed, since
    // the rest of the line belongs to another program. That program's output goes to /dev/null, so
    // the pipe carries just the number.
    if (argc > 2 && std::strcmp(argv[1], "--rss-of") == 0) {
        rusage ru {};
        int rc = spawn(std::vector<std::string>(argv + 2, argv + argc), &ru);
        std::printf("%ld\n", long(ru.ru_maxrss));
        return rc;
    }
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Steps i forward by reference, so the loop goes on after the value. An option at the end
        // of the line without its value ends the program.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("%s needs a value", a.c_str());
            return argv[++i];
        };
        if (a == "--quick")
            o.quick = true;
        else if (a == "--only")
            o.only = value();
        else if (a == "--rounds")
            o.rounds = std::atoi(value().c_str());
        else if (a == "--dir")
            o.dir = value();
        else if (a == "--plugin")
            o.plugin = value();
        else if (a == "--mux-tool")
            o.muxTool = value();
        else if (a == "--same-as")
            o.sameAs = value();
        else if (a == "--memory-pass")
            o.memoryPassScenario = value();
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else
            die("unknown argument %s (see --help)", a.c_str());
    }
    // Catches a missing number as well as one that atoi reads as 0 or less.
    if (o.rounds <= 0) o.rounds = o.quick ? 3 : 7;
    // Log lines must cost nothing measurable.
    ::setenv("ZQ_LOG_FILE", "/dev/null", 0);
    // Leaves libavformat's errors visible and silences the rest.
    av_log_set_level(AV_LOG_ERROR);

    const uint64_t target = targetBytes(o);
    // Pointers into the constant table, so they stay good for the whole run. With --only remux the
    // list is empty and only the remux part runs.
    std::vector<const Scenario*> chosen;
    for (const Scenario& s : scenarios)
        if (o.only.empty() || o.only == s.name) chosen.push_back(&s);
    bool remux = o.only.empty() || o.only == "remux";
    if (chosen.empty() && !remux) die("no scenario named %s (see --help)", o.only.c_str());
    std::string remuxTool = o.muxTool;
    // Asked for by name, remux cannot do without the tool; in a run of everything it is left out
    // and a line says so.
    if (remux && (remuxTool.empty() || ::access(remuxTool.c_str(), X_OK) != 0)) {
        if (o.only == "remux") die("remux needs the host tool mxmux (--mux-tool PATH)");
        remux = false;
    }

    // The remux scenario holds its input and an output at once.
    std::string dir = chooseDir(o, (remux ? 2 : 1) * (target + target / 4) + (uint64_t(256) << 20));
    // Loaded ahead of every mode below, since each of them but remux calls into it.
    Plugin plugin = loadPlugin(o.plugin);

    // Child mode, started by spawnMemoryPass. It returns before anything else is printed, as the
    // parent scans this output for six numbers.
    if (!o.memoryPassScenario.empty()) {
        for (const Scenario* s : chosen)
            if (o.memoryPassScenario == s->name)
                return memoryPass(plugin, *s, target, dir + "/mx_bench_mem_" + std::to_string(::getpid()) + ".avi");
        die("no scenario named %s", o.memoryPassScenario.c_str());
    }

    // The second plug-in lives as a temporary until compareWith has returned.
    if (!o.sameAs.empty()) return compareWith(loadPlugin(o.sameAs), plugin, chosen, target, dir);

    // Carries the plug-in, the folder chosen above and quick over to the child, so that it plays
    // the same payload with the same target.
    std::vector<std::string> baseArgs = {argv[0], "--dir", dir, "--plugin", o.plugin};
    if (o.quick) baseArgs.push_back("--quick");

    std::printf("mx_bench: %s, %d rounds a scenario, outputs in %s, plug-in %s%s%s\n",
                o.quick ? "quick" : "full", o.rounds, dir.c_str(), o.plugin.c_str(),
                *MXQ_BUILD_TYPE ? ", build " : "", MXQ_BUILD_TYPE);
    if (o.only.empty() && !remux) std::printf("remux: skipped, no host tool (--mux-tool PATH)\n");
    std::printf("MB/s: payload bytes (10^6) a second; chunks/s: media chunks a second; ratios: median of per-round ratios\n\n");
    std::fflush(stdout);

    // Filled before the first round, so that its cost does not land on whichever writer runs
    // first.
    payloadPool();
    std::vector<Summary> summaries;
    std::string stem = dir + "/mx_bench_" + std::to_string(::getpid());
    for (const Scenario* s : chosen) {
        // Comes before the rounds, because runLimit needs the size of our file.
        MemoryResult mem = spawnMemoryPass(baseArgs, *s);
        std::vector<double> t[3];
        uint64_t peerBytes = 0;
        runRounds(o.rounds, t, [&](int which) {
            std::string path = stem + "_" + writerNames[which] + ".avi";
            Run r = which == 0   ? runLimit(*s, target, mem.fileBytes, path)
                    : which == 1 ? runOurs(plugin, *s, target, path, nullptr)
                                 : runPeer(*s, target, path);
            ::unlink(path.c_str());
            // Catches a writer whose output changes from run to run. The peer is left out, since
            // its headers and indexes may take another size.
            if (which != 2 && r.fileBytes != mem.fileBytes)
                die("%s wrote a file of another size than our memory pass", writerNames[which]);
            if (which == 2) peerBytes = r.fileBytes;
            return r.seconds;
        });
        char sizes[128];
        std::snprintf(sizes, sizeof sizes, "files: ours %.1f MB, peer %.1f MB", mem.fileBytes / 1e6, peerBytes / 1e6);
        // Tested first, as both are unsigned and the difference would wrap if the peak were the
        // lower one.
        double above = mem.peak > mem.baseline ? double(mem.peak - mem.baseline) : 0.0;
        summaries.push_back(report(s->name, s->description, sizes, mem.stats.chunks, mem.stats.payloadBytes, t, above,
                                   mem.stats.chunks, "the process's baseline"));
    }
    if (remux) summaries.push_back(runRemux(o, dir, remuxTool));
    // One line for each scenario in key=value form, after all the tables, so that a script can
    // read the results without parsing them.
    for (const Summary& s : summaries)
        std::printf("scenario=%s ours_vs_limit=%.3f ours_vs_peer=%.3f bytes_per_chunk=%.2f\n", s.name.c_str(),
                    s.oursVsLimit, s.oursVsPeer, s.bytesPerChunk);
    return 0;
}

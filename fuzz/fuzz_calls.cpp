// Call sequences through the table slots, in the single- and the
// multi-stream style: a fuzzed EncParam (or several stream records), then
// any interleaving of video frames, audio buffers with frame-size lists,
// extradata and, for the muxer, further registrations and inits; then
// close, and the written file must pass the structural check.
//
// Every buffer and list the plug-in receives is a heap block of exactly the
// size its description claims, and is freed right after the call, so an
// overread, an overwrite or a kept pointer trips AddressSanitizer.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tools/aviread/AviRead.h"
#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "hostkit/Records.h"
#include "hostkit/Text.h"
#include "multistream/MultiStreamMuxer.h"
#include "plugin/WriterSetup.h"
#include <mx_qorn/mx_qorn.h>

namespace {

using common::fourcc;

// A pointer the plug-in must never follow: the unselected frame of a
// video descriptor.
uint8_t* const poison = reinterpret_cast<uint8_t*>(uintptr_t(0x10));

struct Paths {
    std::string file;
    std::u16string wide;
};

const Paths& outputPath() {
    static Paths paths = [] {
        const char* base = std::getenv("TMPDIR");
        std::string dir = (access("/dev/shm", W_OK) == 0) ? "/dev/shm" : (base && *base ? base : "/tmp");
        dir += "/mx_fuzz_calls." + std::to_string(getpid());
        static std::string folder = dir;
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
        // A crash leaves the folder and its file behind, for a look.
        std::atexit([] { std::filesystem::remove_all(folder); });
        Paths p;
        p.file = dir + "/out.avi";
        p.wide = hostkit::pluginPath(p.file);
        return p;
    }();
    return paths;
}

enum class Kind { File, Video, Audio };

// Fourccs the tables offer, the ones the writer treats specially, and
// (see pickFourcc) whatever the input makes up.
std::vector<uint32_t> knownFourccs(Kind kind) {
    std::vector<uint32_t> all;
    for (const FileFormatDesc* tables[] = {GetFileFormats(), GetFileMultiStreamFormats()}; auto* t : tables)
        for (; t->fourcc; ++t) {
            if (kind == Kind::File) all.push_back(t->fourcc);
            for (auto* c = kind == Kind::Audio ? t->audioCodecs : t->videoCodecs; kind != Kind::File && c && c->fourcc; ++c)
                all.push_back(c->fourcc);
        }
    if (kind == Kind::Video)
        for (uint32_t extra : {fourcc("havc"), fourcc("havc"), fourcc("havc"), fourcc("HAVC"), fourcc("FFV1"),
                               fourcc("FFV1"), fourcc("565 "), fourcc("MJPG")})
            all.push_back(extra);
    if (kind == Kind::Audio)
        for (uint32_t extra : {fourcc("raw "), fourcc("AC3 "), fourcc("PCM "), fourcc("MP3 ")}) all.push_back(extra);
    return all;
}

class Decoder {
public:
    Decoder(const uint8_t* data, size_t size) : in(data, size) {}

    FuzzedDataProvider in;

    uint32_t pickFourcc(Kind kind) {
        static const std::vector<uint32_t> known[] = {knownFourccs(Kind::File), knownFourccs(Kind::Video),
                                                      knownFourccs(Kind::Audio)};
        const std::vector<uint32_t>& list = known[int(kind)];
        if (in.ConsumeIntegralInRange(0, 15) == 0) return in.ConsumeIntegral<uint32_t>();
        return list[in.ConsumeIntegralInRange<size_t>(0, list.size() - 1)];
    }

    int32_t pickInt(std::initializer_list<int32_t> usual) {
        size_t k = in.ConsumeIntegralInRange<size_t>(0, usual.size());
        if (k == usual.size()) return in.ConsumeIntegral<int32_t>();
        return usual.begin()[k];
    }

    double pickRate() {
        switch (in.ConsumeIntegralInRange(0, 7)) {
            case 0: return 25.0;
            case 1: return 30000.0 / 1001.0;
            case 2: return 0.0;
            case 3: return -1.0;
            case 4: return std::numeric_limits<double>::quiet_NaN();
            case 5: return std::numeric_limits<double>::infinity();
            case 6: return 1e-300;
            default: return in.ConsumeFloatingPoint<double>();
        }
    }

    void fillText(MxqChar* text, size_t capacity) {
        size_t n = in.ConsumeIntegralInRange<size_t>(0, 8);
        for (size_t i = 0; i < n && i + 1 < capacity; ++i) text[i] = MxqChar(in.ConsumeIntegral<uint16_t>());
    }

    std::unique_ptr<EncParam> param() {
        auto p = hostkit::newEncParam(pickFourcc(Kind::File));
        VideoParams& v = p->video;
        v.streamfourcc = pickFourcc(Kind::Video);
        v.width = pickInt({1920, 720, 640, 16, 1, 0, -16, 32767, 32768});
        v.height = pickInt({1080, 576, 480, 16, 1, 0, -16, 32767, 32768});
        v.framerate = pickRate();
        v.bitrate = in.ConsumeIntegral<int32_t>();
        v.maxBitrate = pickInt({8000000, 0, -8});
        AudioParams& a = p->audio;
        a.streamfourcc = pickFourcc(Kind::Audio);
        a.samplerate = pickInt({48000, 44100, 32000, 22050, 11025, 8000, 0, -1});
        a.channel = pickInt({2, 1, 6, 0, -1, 65536});
        a.bitrate = pickInt({128000, 320000, 448000, 0, -8});
        a.bitsPerSample = pickInt({16, 8, 24, 4, 0, -8});
        fillText(a.language, 3098);
        p->subpicture.streamfourcc = in.ConsumeIntegral<uint32_t>();
        fillText(p->subpicture.language, 1034);
        p->noVideo = pickInt({0, 1});
        p->noAudio = pickInt({0, 1});
        p->noSubpicture = pickInt({0, 1});
        return p;
    }

    // A byte block of exactly `length` bytes. Some frames are made of
    // H.264 units, length-prefixed or with start codes, so the adapter's
    // paths are reached without luck.
    std::unique_ptr<uint8_t[]> block(int32_t length) {
        size_t n = length > 0 ? size_t(length) : 0;
        auto bytes = std::make_unique<uint8_t[]>(n);
        std::string raw = in.ConsumeBytesAsString(std::min<size_t>(n, in.remaining_bytes()));
        std::memcpy(bytes.get(), raw.data(), raw.size());
        return bytes;
    }

    // Mostly short, so one input holds many samples.
    int32_t length(int32_t limit) {
        switch (in.ConsumeIntegralInRange(0, 15)) {
            case 0: return 0;
            case 1: return -in.ConsumeIntegralInRange<int32_t>(1, std::numeric_limits<int32_t>::max());
            case 2: return std::numeric_limits<int32_t>::min();
            case 3: return in.ConsumeIntegralInRange<int32_t>(1, limit);
            default: return in.ConsumeIntegralInRange<int32_t>(1, 48);
        }
    }

    std::unique_ptr<uint8_t[]> h264Frame(int32_t& length) {
        bool prefixed = in.ConsumeBool();
        std::vector<uint8_t> frame;
        int units = in.ConsumeIntegralInRange(1, 4);
        for (int u = 0; u < units; ++u) {
            uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, 64);
            std::string body = in.ConsumeBytesAsString(n);
            n = uint32_t(body.size());
            if (prefixed) {
                // Now and then a prefix that overstates its unit.
                uint32_t said = in.ConsumeIntegralInRange(0, 15) == 0 ? n + in.ConsumeIntegral<uint8_t>() : n;
                for (int k = 3; k >= 0; --k) frame.push_back(uint8_t(said >> (8 * k)));
            } else {
                frame.insert(frame.end(), {0, 0, 0, 1});
            }
            frame.insert(frame.end(), body.begin(), body.end());
        }
        length = int32_t(frame.size());
        auto bytes = std::make_unique<uint8_t[]>(frame.size());
        std::memcpy(bytes.get(), frame.data(), frame.size());
        return bytes;
    }
};

enum class Sample { None, Video, Audio };

class Run {
public:
    Run(Decoder& d, bool multi) : d_(d), multi_(multi) {
        const FileFormatDesc* table = multi ? GetFileMultiStreamFormats() : GetFileFormats();
        slots_ = table[d.in.ConsumeIntegralInRange(0, 2)].slots;
    }

    void go() {
        unlink(outputPath().file.c_str());
        if (multi_)
            openMulti();
        else
            openSingle();
        static const bool trace = std::getenv("MX_FUZZ_TRACE") != nullptr;
        for (int ops = 0; ops < 2000 && d_.in.remaining_bytes() > 0; ++ops) {
            int op = d_.in.ConsumeIntegralInRange(0, 10);
            if (trace) std::fprintf(stderr, "op %d, %zu bytes left\n", op, d_.in.remaining_bytes());
            switch (op) {
                case 0: case 1: case 2: case 3: video(); break;
                case 4: case 5: case 6: audio(); break;
                case 7: extra(); break;
                case 8:
                    if (multi_) addStream();
                    break;
                case 9:
                    if (multi_ && d_.in.ConsumeIntegralInRange(0, 3) == 0) initMulti();
                    break;
                case 10: {
                    // One sample many times over: hundreds of chunks (and
                    // segments) from a short input.
                    int repeat = d_.in.ConsumeIntegralInRange(2, 300);
                    if (d_.in.ConsumeBool())
                        video(repeat);
                    else
                        audio(-2, repeat);
                    break;
                }
            }
        }
        close();
    }

private:
    void* writer() const {
        if (!multi_) return handle_;
        return handle_ ? static_cast<multistream::MultiStreamMuxer*>(handle_)->writer : nullptr;
    }

    // Small segments, so AVIX switches and the 256-segment limit come
    // within a few hundred samples: for the writer created next.
    void chooseSegmentLimit() {
        plugin::newWriterOptions() = {};
        if (d_.in.ConsumeIntegralInRange(0, 7) != 0)
            plugin::newWriterOptions().segmentLimit = d_.in.ConsumeIntegralInRange<int64_t>(0, 1 << 16);
    }

    void openSingle() {
        auto param = d_.param();
        chooseSegmentLimit();
        handle_ = slots_[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(hostkit::mxq(outputPath().wide), param.get());
        wrote_ = handle_ != nullptr;
    }

    void openMulti() {
        handle_ = slots_[MXQ_SLOT_CREATE_MEDIA_FILE_MULTI_STREAM].CreateMediaFileMultiStream();
        if (!handle_) std::abort();  // nothing failed to allocate here
        int streams = d_.in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < streams; ++i) addStream();
        initMulti();
    }

    void addStream() {
        auto param = d_.param();
        int32_t type = d_.pickInt({MXQ_STREAM_VIDEO, MXQ_STREAM_AUDIO, MXQ_STREAM_SUBPIC_INTERNAL,
                                   MXQ_STREAM_SUBPIC_EXTERNAL});
        int32_t program = d_.in.ConsumeIntegral<int8_t>();
        int32_t inIndex = d_.in.ConsumeIntegral<int8_t>();
        int32_t outIndex = d_.in.ConsumeIntegralInRange(-1, 3);
        slots_[MXQ_SLOT_ADD_STREAM_INFO_MULTI_STREAM].AddStreamInfoMultiStream(handle_, type, program, inIndex,
                                                                               outIndex, param.get());
    }

    void initMulti() {
        uint32_t fileFourcc = d_.pickFourcc(Kind::File);
        chooseSegmentLimit();
        if (slots_[MXQ_SLOT_INIT_MEDIA_FILE_MULTI_STREAM].InitMediaFileMultiStream(handle_, fileFourcc,
                                                                                   hostkit::mxq(outputPath().wide)))
            wrote_ = true;
    }

    // What the muxer will take the sample for: the first audio or video
    // record with the index, as the host would know.
    Sample routed(int32_t outIndex) const {
        auto* m = static_cast<multistream::MultiStreamMuxer*>(handle_);
        for (size_t i = 0; i < m->streamCount; ++i) {
            if (m->streams[i].OutStreamIndex != outIndex) continue;
            if (m->streams[i].streamtype == MXQ_STREAM_AUDIO) return Sample::Audio;
            if (m->streams[i].streamtype == MXQ_STREAM_VIDEO) return Sample::Video;
        }
        return Sample::None;
    }

    void video(int repeat = 1) {
        int32_t outIndex = multi_ ? d_.in.ConsumeIntegralInRange(-1, 3) : 0;
        if (multi_ && routed(outIndex) == Sample::Audio) return audio(outIndex, repeat);
        // On the heap, exactly its size: a read past it is caught.
        auto desc = std::make_unique<VideoSampleDesc>(hostkit::videoSample(nullptr, 0, false));
        desc->selector = d_.in.ConsumeIntegralInRange(0, 2);
        desc->keyFrame = d_.in.ConsumeIntegralInRange(0, 2);
        int32_t length = 0;
        std::unique_ptr<uint8_t[]> frame;
        if (d_.in.ConsumeBool()) {
            frame = d_.h264Frame(length);
        } else {
            // Now and then a frame past the output buffer's direct-write
            // size, so files outgrow the buffer and patches reach bytes
            // already handed to the file.
            length = d_.in.ConsumeIntegralInRange(0, 63) == 0 ? d_.in.ConsumeIntegralInRange(1 << 18, 3 << 18)
                                                              : d_.length(4096);
            frame = d_.block(length);
        }
        uint8_t* data = frame.get();
        if (d_.in.ConsumeIntegralInRange(0, 31) == 0) data = nullptr;
        if (desc->selector) {
            desc->dataA = data;
            desc->lengthA = length;
            desc->dataB = poison;
            desc->lengthB = d_.in.ConsumeIntegral<int32_t>();
        } else {
            desc->dataB = data;
            desc->lengthB = length;
            desc->dataA = poison;
            desc->lengthA = d_.in.ConsumeIntegral<int32_t>();
        }
        for (int k = 0; k < repeat; ++k) {
            if (multi_)
                slots_[MXQ_SLOT_WRITE_DATA_MULTI_STREAM].WriteDataMultiStream(handle_, outIndex, desc.get(), nullptr);
            else
                slots_[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData(handle_, desc.get());
        }
    }

    void audio(int32_t outIndex = -2, int repeat = 1) {
        if (multi_ && outIndex == -2) {
            outIndex = d_.in.ConsumeIntegralInRange(-1, 3);
            if (routed(outIndex) == Sample::Video) return;
        }
        auto desc = std::make_unique<AudioSampleDesc>(hostkit::audioSample(nullptr, 0));
        desc->length = d_.length(8192);
        auto data = d_.block(desc->length);
        desc->data = d_.in.ConsumeIntegralInRange(0, 31) == 0 ? nullptr : data.get();

        // The list: a count, then as many sizes as it claims (the host's
        // list has room for 10000 elements).
        std::unique_ptr<int32_t[]> list;
        if (d_.in.ConsumeIntegralInRange(0, 15) != 0) {
            int32_t count;
            switch (d_.in.ConsumeIntegralInRange(0, 31)) {
                case 0: case 1: count = d_.in.ConsumeIntegral<int32_t>() | int32_t(0x80000000); break;
                case 2: count = d_.in.ConsumeIntegralInRange(9990, 10000); break;
                default: count = d_.in.ConsumeIntegralInRange(0, 24); break;
            }
            size_t elements = 1 + size_t(std::min(std::max(count, 0), 9999));
            list = std::make_unique<int32_t[]>(elements);
            list[0] = count;
            // IMA ADPCM frames are whole blocks of nBlockAlign bytes, one a
            // frame here; a size the buffer holds but that is not one block
            // becomes one past the buffer, which the writer refuses (every
            // size, without a block size): the check rejects chunks of part
            // of a block, and readers count a frame by its blocks.
            bool ima = false;
            int32_t block = 0;
            if (auto* w = static_cast<avi::AviWriter*>(writer()); w && w->audioFormat().wFormatTag == 0x0011) {
                ima = true;
                block = w->audioFormat().nBlockAlign;
            }
            int32_t left = desc->length;
            for (size_t i = 1; i < elements; ++i) {
                int32_t size;
                switch (d_.in.ConsumeIntegralInRange(0, 7)) {
                    case 0: size = d_.in.ConsumeIntegral<int32_t>(); break;
                    case 1: size = left + 1; break;
                    default:
                        size = left > 0 ? d_.in.ConsumeIntegralInRange<int32_t>(1, left) : 1;
                        break;
                }
                if (ima && size > 0 && size <= left) size = block && block <= left ? block : left + 1;
                list[i] = size;
                if (size > 0 && size <= left) left -= size;
            }
        }
        for (int k = 0; k < repeat; ++k) {
            if (multi_)
                slots_[MXQ_SLOT_WRITE_DATA_MULTI_STREAM].WriteDataMultiStream(handle_, outIndex, desc.get(), list.get());
            else
                slots_[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData(handle_, desc.get(), list.get());
        }
    }

    void extra() {
        if (multi_) {
            int32_t n = d_.length(600);
            auto blob = d_.block(n);
            // Lengths at and just past the blob's end, now and then.
            if (n >= 4 && d_.in.ConsumeBool()) {
                int32_t first = d_.in.ConsumeIntegralInRange<int32_t>(0, n);
                std::memcpy(blob.get(), &first, 4);
                if (int64_t(first) + 8 <= n && d_.in.ConsumeBool()) {
                    int32_t second = d_.in.ConsumeIntegralInRange<int32_t>(0, n - 4 - first);
                    std::memcpy(blob.get() + 4 + first, &second, 4);
                }
            }
            const uint8_t* p = d_.in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : blob.get();
            slots_[MXQ_SLOT_WRITE_EXTRA_DATA_MULTI_STREAM].WriteExtraDataMultiStream(
                handle_, d_.in.ConsumeIntegralInRange(-1, 3), p, n);
            return;
        }
        int32_t auxLength = d_.length(300), extraLength = d_.length(300);
        auto aux = d_.block(auxLength), extra = d_.block(extraLength);
        const uint8_t* a = d_.in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : aux.get();
        const uint8_t* e = d_.in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : extra.get();
        slots_[MXQ_SLOT_WRITE_EXTRA_DATA].WriteExtraData(handle_, a, auxLength, e, extraLength);
    }

    void close() {
        if (multi_)
            slots_[MXQ_SLOT_CLOSE_MEDIA_FILE_MULTI_STREAM].CloseMediaFileMultiStream(handle_);
        else
            slots_[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(handle_);
        handle_ = nullptr;
        if (!wrote_) return;
        if (std::getenv("MX_FUZZ_TRACE")) std::fprintf(stderr, "file of %lld bytes\n",
                                                      (long long)std::filesystem::file_size(outputPath().file));
        std::vector<std::string> problems = aviread::checkAviFile(outputPath().file);
        // The writer stores the frame and sample rates the host gives; a
        // host that gives none (0, NaN, a codec without a format) gets a
        // stream header without a rate, which the check names rightly.
        std::erase_if(problems, [](const std::string& p) { return p.find("a zero gives it no rate") != std::string::npos; });
        if (problems.empty()) return;
        std::fprintf(stderr, "fuzz_calls: the written file fails the check:\n");
        for (auto& p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
        std::abort();
    }

    Decoder& d_;
    bool multi_;
    const FileFormatSlot* slots_;
    void* handle_ = nullptr;
    bool wrote_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decoder d(data, size);
    bool multi = d.in.ConsumeBool();
    Run(d, multi).go();
    return 0;
}

// The scenarios: one list of calls a host makes, through the table slots
// only, each writing its files by relative name.
#include "Scenarios.h"

#include <cstring>
#include <initializer_list>
#include <memory>

#include "hostkit/Plugin.h"
#include "hostkit/Records.h"
#include "hostkit/Text.h"

namespace scenarios {

namespace {

using hostkit::mxq;

// ------------------------------------------------------------------------
// Test data

uint32_t fcc(const char (&t)[5]) { return MXQ_FOURCC(t[0], t[1], t[2], t[3]); }

// A xorshift generator: its sequence depends on the seed alone, so both systems feed the plug-in
// the same bytes and the file hashes can be compared. A draw added, dropped or moved changes all
// the data that follows it in that scenario, and with it the hash.
struct Random {
    uint64_t state;
    // The shifts in next() can never leave a state of 0, so the + 1 matters: seed 0 starts from
    // state 1. The odd factor spreads small neighbouring seeds over all 64 bits.
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> out(n);
        // One draw a byte, taken from bits 24 to 31 of the state. Where a caller draws the length
        // too, as in bytes(500 + next() % 4000), that draw comes before those for the content.
        for (auto& b : out) b = uint8_t(next() >> 24);
        return out;
    }
};

using hostkit::newEncParam;

// The array reference takes only text of four characters and its terminator, so a codec name of
// another length does not compile. The bitrates are the same for every scenario.
void setVideo(EncParam& p, const char (&codec)[5], int32_t width, int32_t height, double framerate) {
    hostkit::setVideo(p, {.codec = fcc(codec),
                          .width = width,
                          .height = height,
                          .framerate = framerate,
                          .bitrate = 4000000,
                          .maxBitrate = 8000000});
}

void setAudio(EncParam& p, const char (&codec)[5], int32_t rate, int32_t channels, int32_t bits, int32_t bitrate,
              const char16_t* language = u"eng") {
    hostkit::setAudio(p, {.codec = fcc(codec),
                          .samplerate = rate,
                          .channels = channels,
                          .bitsPerSample = bits,
                          .bitrate = bitrate,
                          .language = language});
}

// H.264 units: SPS and PPS, and frames as one or two NAL units.
const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0x84};
// Bare units, without start code or length. The low five bits of the first byte give the NAL type:
// 0x67 is 7 (SPS), 0x68 is 8 (PPS).
const std::vector<uint8_t> pps = {0x68, 0xEB, 0xE3, 0xCB};

// Builds a frame whose framing is real and whose payload is noise: each unit has 200 to 1099
// bytes, of which only the first, the NAL header, is set on purpose. No decoder could show the
// picture.
std::vector<uint8_t> h264Frame(Random& r, bool key, bool lengthPrefixed) {
    std::vector<uint8_t> out;
    int units = key ? 2 : 1;
    for (int u = 0; u < units; ++u) {
        std::vector<uint8_t> nal = r.bytes(200 + size_t(r.next() % 900));
        // The NAL types are 6, 5 and 1 in the low five bits. The SEI comes first in a key frame,
        // so the IDR slice is found only by going on to the second unit.
        nal[0] = key && u == 0 ? 0x06 : (key ? 0x65 : 0x41);  // SEI + IDR, or a P slice
        uint32_t n = uint32_t(nal.size());
        if (lengthPrefixed) {
            // Big-endian, and the length does not count its own four bytes: a unit of 300 bytes
            // gets 00 00 01 2C.
            uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
            out.insert(out.end(), len, len + 4);
        } else {
            const uint8_t sc[4] = {0, 0, 0, 1};
            out.insert(out.end(), sc, sc + 4);
        }
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

// ------------------------------------------------------------------------
// The host's calls, through the slots only

// The host picks the table entry by file fourcc; an unknown one still
// reaches CreateMediaFile through the first entry, which then refuses it.
const FileFormatDesc& entryFor(const FileFormatDesc* table, uint32_t fileFourcc) {
    // The result is a reference into the plug-in's own table, so the table must outlive it and
    // must hold at least one entry for the fallback.
    const FileFormatDesc* e = hostkit::findEntry(table, fileFourcc);
    return e ? *e : table[0];
}

// One output of the single-stream table. There is no close call here: the object is a local of its
// scenario, so it is gone before the runner opens the file to hash it.
class SingleFile {
public:
    SingleFile(Context& c, const std::u16string& name, const EncParam& param)
        : file_(entryFor(c.single, param.fileFourcc)) {
        // The name is recorded before the create call and whatever its outcome, so a refused file
        // still gets its line in the report, as "missing".
        c.outputs.push_back(name);
        file_.create(name, param);
    }

    // The result goes back to the caller, but the single-file scenarios do not check it: a change
    // in what the plug-in accepts shows in the file's hash and the log, not as a FAILED line.
    int32_t video(std::vector<uint8_t>& frame, bool key, bool viaA = true) {
        return file_.writeVideo(hostkit::videoSample(frame.data(), int32_t(frame.size()), key,
                                                     viaA ? hostkit::VideoField::a : hostkit::VideoField::b));
    }
    // frameSizes is null for PCM, otherwise a list as framed() builds it. The data may be a
    // temporary that dies right after the call.
    int32_t audio(const std::vector<uint8_t>& data, const int32_t* frameSizes) {
        return file_.writeAudio(hostkit::audioSample(data.data(), int32_t(data.size())), frameSizes);
    }
    void extra(const std::vector<uint8_t>& aux, const std::vector<uint8_t>& extra) {
        // An empty vector goes over as null with size 0, so that "none" looks the same on both
        // systems; data() of an empty vector may or may not be null.
        file_.writeExtraData(aux.empty() ? nullptr : aux.data(), int32_t(aux.size()),
                             extra.empty() ? nullptr : extra.data(), int32_t(extra.size()));
    }

private:
    hostkit::SingleStreamFile file_;
};

// Frame lists: count, then sizes; a buffer holds its frames back to back.
struct FramedBuffer {
    std::vector<uint8_t> data;
    // The first element is the number of frames, not a size.
    std::vector<int32_t> sizes;
};

// For {417, 418, 417} the list is 3, 417, 418, 417 and the data 1252 bytes. A size of 0 adds a
// list entry but no data.
FramedBuffer framed(Random& r, std::initializer_list<int32_t> frameSizes) {
    FramedBuffer b;
    b.sizes.push_back(int32_t(frameSizes.size()));
    for (int32_t s : frameSizes) {
        b.sizes.push_back(s);
        auto bytes = r.bytes(size_t(s));
        b.data.insert(b.data.end(), bytes.begin(), bytes.end());
    }
    return b;
}

// ------------------------------------------------------------------------
// Scenarios

void noStream(Context& c) {
    // Neither setVideo nor setAudio is called, so the parameters name a file format and no stream.
    auto p = newEncParam(fcc("AVI "));
    SingleFile f(c, u"no-stream.avi", *p);
}

// Video only, every fourcc with its own format-block form.
void videoVariant(Context& c, const char16_t* name, uint32_t fileFourcc, const char (&codec)[5], int32_t width,
                  int32_t height, uint64_t seed) {
    auto p = newEncParam(fileFourcc);
    setVideo(*p, codec, width, height, 25.0);
    SingleFile f(c, name, *p);
    Random r(seed);
    for (int i = 0; i < 12; ++i) {
        auto frame = r.bytes(500 + size_t(r.next() % 4000) + (i % 3 == 0 ? 1 : 0));
        // Key frames are 0, 5 and 10, and even frames go through field a, odd ones through b.
        // Frame 5 therefore brings a key frame through b, and both fields see both kinds.
        f.video(frame, i % 5 == 0, i % 2 == 0);
    }
    // A named variable, since video() takes a reference that a temporary cannot bind to.
    auto empty = std::vector<uint8_t>();
    f.video(empty, false);  // a dropped frame
}

void videoH264(Context& c) { videoVariant(c, u"video-n264.avi", fcc("AVI "), "N264", 1280, 720, 1); }
void videoXvid(Context& c) { videoVariant(c, u"video-xvid.avi", fcc("AVI "), "Xvid", 640, 480, 2); }
void videoDivx(Context& c) { videoVariant(c, u"video-divx.divx", fcc("DIVX"), "DIVX", 720, 576, 3); }
// The odd width counts here: at two bytes a pixel a row is 642 bytes, not a multiple of 4, which
// is the row alignment of a DIB.
void videoDib565(Context& c) { videoVariant(c, u"video-dib565.avi", fcc("AVI "), "565 ", 321, 240, 4); }
void videoMjpg(Context& c) { videoVariant(c, u"video-mjpg.avi", fcc("AVI "), "MJPG", 640, 480, 5); }

void ffv1(Context& c, const char16_t* name, int32_t width, int32_t height, uint64_t seed) {
    auto p = newEncParam(fcc("AVI "));
    setVideo(*p, "FFV1", width, height, 29.97);
    SingleFile f(c, name, *p);
    Random r(seed);
    auto first = r.bytes(3000);
    f.video(first, true);
    f.extra({}, r.bytes(40));  // after the first frame: the block is patched
    for (int i = 0; i < 5; ++i) {
        auto frame = r.bytes(2000 + size_t(r.next() % 1000));
        f.video(frame, true);
    }
}
// 352 x 288 is 101376 pixels, below the 414720 of ffv1LargePixels, so ffv1ExtraDataRoom gives 0
// and no room is reserved for the 40 bytes that arrive late.
void ffv1Small(Context& c) { ffv1(c, u"video-ffv1-small.avi", 352, 288, 6); }
// 1920 x 1080 is 2073600 pixels, above the limit: 128 bytes are reserved, and the 40 bytes fit in
// them.
void ffv1Large(Context& c) { ffv1(c, u"video-ffv1-large.avi", 1920, 1080, 7); }

// Audio, with video interleaved or alone.
void audioPcm(Context& c) {
    auto p = newEncParam(fcc("AVI "));
    setVideo(*p, "Xvid", 640, 360, 25.0);
    setAudio(*p, "PCM ", 48000, 2, 16, 1536000);
    SingleFile f(c, u"audio-pcm.avi", *p);
    Random r(10);
    for (int i = 0; i < 10; ++i) {
        auto frame = r.bytes(1500 + size_t(r.next() % 3000));
        f.video(frame, i == 0);
        // 7680 bytes are 1920 sample frames of 4 bytes, 40 ms at 48000 Hz: exactly one video frame
        // at 25 a second.
        f.audio(r.bytes(7680), nullptr);
    }
}

void audioRaw(Context& c) {
    auto p = newEncParam(fcc("AVI "));
    setAudio(*p, "raw ", 22050, 1, 8, 176400, u"");
    SingleFile f(c, u"audio-raw.avi", *p);
    Random r(11);
    // The sizes run from 2205 to 2212, odd and even in turn, so every other chunk needs the RIFF
    // pad byte. A sample frame is one byte here, so each length is whole.
    for (int i = 0; i < 8; ++i) f.audio(r.bytes(2205 + size_t(i)), nullptr);
    auto frame = r.bytes(100);
    f.video(frame, true);  // no video stream: refused once, logged once
    f.video(frame, true);
}

void audioMp3(Context& c) {
    auto p = newEncParam(fcc("AVI "));
    setVideo(*p, "DIVX", 720, 480, 23.976);
    setAudio(*p, "MP3 ", 44100, 2, 16, 128000);
    SingleFile f(c, u"audio-mp3.avi", *p);
    Random r(12);
    for (int i = 0; i < 8; ++i) {
        auto frame = r.bytes(3000 + size_t(r.next() % 2000));
        f.video(frame, i % 4 == 0);
        // At 128 kb/s and 44100 Hz an MP3 frame averages 417.96 bytes, hence the mix of 417 and
        // 418. Each listed frame becomes a chunk of its own.
        auto b = framed(r, {417, 418, 417});
        f.audio(b.data, b.sizes.data());
    }
}

void audioMp3Alone(Context& c) {
    auto p = newEncParam(fcc("AVI "));
    // Below 30000 Hz mp3SamplesPerFrame gives 576, the nBlockAlign first declared. The frames
    // below average over 1152 bytes, so the average replaces it at close, and the largest chunk
    // then raises it to 1301.
    setAudio(*p, "MP3 ", 22050, 1, 16, 64000);
    SingleFile f(c, u"audio-mp3-alone.avi", *p);
    Random r(13);
    for (int i = 0; i < 6; ++i) {
        auto b = framed(r, {1300, 1301});  // more than 1152 a frame: nBlockAlign is patched, to the largest
        f.audio(b.data, b.sizes.data());
    }
    // The list reads 2, 100, 0 over 100 bytes of data: a good frame followed by one of size 0.
    auto bad = framed(r, {100, 0});
    f.audio(bad.data, bad.sizes.data());
}

void audioApcm(Context& c) {
    auto p = newEncParam(fcc("AVI "));
    setVideo(*p, "Xvid", 320, 240, 30.0);
    setAudio(*p, "APCM", 44100, 2, 4, 0);
    SingleFile f(c, u"audio-apcm.avi", *p);
    Random r(14);
    for (int i = 0; i < 6; ++i) {
        auto frame = r.bytes(1000 + size_t(r.next() % 1000));
        f.video(frame, i == 0);
        // 2048 is the block size imaAdpcmBlock gives for this stream: 1024 bytes a channel at
        // 44100 Hz, times 2. Each listed frame is thus one whole block of 2041 samples.
        auto b = framed(r, {2048, 2048});
        f.audio(b.data, b.sizes.data());
    }
    f.audio(r.bytes(10), nullptr);  // no frame list
}

void audioAc3(Context& c) {
    auto p = newEncParam(fcc("GAVI"));
    setVideo(*p, "N264", 1920, 1080, 25.0);
    setAudio(*p, "AC3 ", 48000, 6, 16, 384000);
    SingleFile f(c, u"audio-ac3.avi", *p);
    Random r(15);
    for (int i = 0; i < 6; ++i) {
        auto frame = h264Frame(r, i % 3 == 0, false);
        f.video(frame, i % 3 == 0);
        // At 384 kb/s and 48000 Hz an AC-3 frame is 384000 x 1536 / (8 x 48000) = 1536 bytes,
        // which is also the least ac3BlockAlign declares.
        auto b = framed(r, {1536, 1536, 1536});
        f.audio(b.data, b.sizes.data());
    }
}

// The H.264 adapter: "GAVI" with "havc", parameter sets as extradata.
void h264Adapter(Context& c, const char16_t* name, bool lengthPrefixed, uint64_t seed) {
    auto p = newEncParam(fcc("GAVI"));
    setVideo(*p, "havc", 1920, 1080, 50.0);
    setAudio(*p, "AC3 ", 48000, 2, 16, 192000);
    SingleFile f(c, name, *p);
    Random r(seed);
    // The PPS goes in as the first argument and the SPS as the second, and both before the first
    // frame. MultiFile::extra is called the other way round, SPS first.
    f.extra(pps, sps);
    for (int i = 0; i < 10; ++i) {
        bool key = i % 4 == 0;
        auto frame = h264Frame(r, key, lengthPrefixed);
        f.video(frame, key);
        // 768 bytes is the true frame size at 192 kb/s, half the declared minimum of 1536. A
        // reader rounds up, so a chunk still counts as one frame.
        auto b = framed(r, {768, 768});
        f.audio(b.data, b.sizes.data());
        // Sent after frame 5, between the key frames 4 and 8, so the next frame to follow the new
        // block is not a key frame.
        if (i == 5) f.extra(pps, sps);  // a new block mid-stream
    }
}
void h264StartCodes(Context& c) { h264Adapter(c, u"h264-start-codes.avi", false, 20); }
void h264LengthPrefixed(Context& c) { h264Adapter(c, u"h264-length-prefixed.avi", true, 21); }

void h264BadPrefix(Context& c) {
    auto p = newEncParam(fcc("GAVI"));
    setVideo(*p, "havc", 1280, 720, 25.0);
    SingleFile f(c, u"h264-bad-prefix.avi", *p);
    Random r(22);
    f.extra({}, sps);
    auto frame = h264Frame(r, true, true);
    // The length's top bytes were 0, as a unit has at most 1099 bytes. Now it reads as 0x7F000000
    // and more, while the whole frame is at most 2206 bytes.
    frame[0] = 0x7F;  // a length past the frame
    f.video(frame, true);
}

// Multi-stream: registration, merge, routing by output index, extradata blobs.
class MultiFile {
public:
    // The first entry serves every multi-stream scenario, because the file format is not chosen
    // until init().
    explicit MultiFile(Context& c) : c_(c), file_(c.multi[0]) { file_.create(); }

    // in is the stream's number at the source; out is the index that later video, audio and
    // extradata calls must use to reach it.
    void add(int32_t type, int32_t program, int32_t in, int32_t out, const EncParam& info) {
        file_.addStream(type, program, in, out, info);
    }
    int32_t init(uint32_t fileFourcc, const std::u16string& name) {
        // Recorded at each init(), so one object can add several names, and one that is refused is
        // reported as missing.
        c_.outputs.push_back(name);
        return file_.init(fileFourcc, name);
    }
    int32_t video(int32_t out, std::vector<uint8_t>& frame, bool key) {
        auto d = hostkit::videoSample(frame.data(), int32_t(frame.size()), key, hostkit::VideoField::b);
        return file_.writeVideo(out, d);
    }
    int32_t audio(int32_t out, FramedBuffer& b) {
        auto d = hostkit::audioSample(b.data.data(), int32_t(b.data.size()));
        return file_.writeAudio(out, d, b.sizes.data());
    }
    void extra(int32_t stream, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
        file_.writeExtraData(stream, hostkit::extraDataBlob({{first.data(), int32_t(first.size())},
                                                             {second.data(), int32_t(second.size())}}));
    }

private:
    Context& c_;
    hostkit::MultiStreamFile file_;
};

void multiVideoAudio(Context& c) {
    auto v = newEncParam(0);
    setVideo(*v, "N264", 1280, 720, 25.0);
    auto a = newEncParam(0);
    setAudio(*a, "MP3 ", 48000, 2, 16, 192000, u"deu");
    auto s = newEncParam(0);
    // Clears the flag that says there is no subpicture, so the stream counts as present.
    s->noSubpicture = 0;
    s->subpicture.streamfourcc = fcc("SUBP");
    MultiFile m(c);
    m.add(MXQ_STREAM_VIDEO, 1, 0x1011, 0, *v);
    m.add(MXQ_STREAM_AUDIO, 1, 0x1100, 1, *a);
    m.add(MXQ_STREAM_SUBPIC_INTERNAL, 1, 0x1200, 2, *s);
    m.init(fcc("AVI "), u"multi-video-audio.avi");
    Random r(30);
    for (int i = 0; i < 8; ++i) {
        auto frame = r.bytes(2000 + size_t(r.next() % 3000));
        m.video(0, frame, i % 4 == 0);
        auto b = framed(r, {576, 576});
        m.audio(1, b);
        // A subpicture index routes nowhere: dropped, and not a failure.
        if (m.video(2, frame, false) != 0) c.failed = true;
    }
}

void multiH264(Context& c) {
    auto v = newEncParam(0);
    setVideo(*v, "havc", 1920, 1080, 29.97);
    auto a1 = newEncParam(0);
    setAudio(*a1, "MP3 ", 44100, 2, 16, 128000);
    auto a2 = newEncParam(0);
    setAudio(*a2, "AC3 ", 48000, 6, 16, 448000, u"fra");
    auto s = newEncParam(0);
    s->noSubpicture = 0;
    s->subpicture.streamfourcc = fcc("SRT ");
    s->subpicture.language[0] = MxqChar(u'e');
    s->subpicture.language[1] = MxqChar(u'n');
    MultiFile m(c);
    // The output indexes 3, 7, 4 and 5 are neither in order nor start at 0, so a lookup by
    // position instead of by registered index would send the samples astray.
    m.add(MXQ_STREAM_AUDIO, 2, 0x1100, 3, *a1);
    m.add(MXQ_STREAM_VIDEO, 2, 0x1011, 7, *v);
    m.add(MXQ_STREAM_AUDIO, 2, 0x1101, 4, *a2);  // the later audio stream is the one merged
    m.add(MXQ_STREAM_SUBPIC_EXTERNAL, 2, 0x1300, 5, *s);
    m.init(fcc("GAVI"), u"multi-h264.avi");
    m.extra(7, sps, pps);
    m.extra(3, sps, pps);  // not a video stream: ignored
    Random r(31);
    for (int i = 0; i < 8; ++i) {
        bool key = i % 3 == 0;
        auto frame = h264Frame(r, key, true);
        m.video(7, frame, key);
        // 1792 bytes is the AC-3 frame size at 448 kb/s and 48000 Hz, above the minimum of 1536,
        // so here ac3BlockAlign declares the computed size.
        auto b = framed(r, {1792, 1792});
        m.audio(4, b);
        // The subtitle track's samples, and an index nobody registered.
        if (m.video(5, frame, false) != 0 || m.video(9, frame, false) != 0) c.failed = true;
    }
}

void multiReinit(Context& c) {
    auto v = newEncParam(0);
    setVideo(*v, "Xvid", 640, 480, 25.0);
    auto a = newEncParam(0);
    setAudio(*a, "PCM ", 44100, 2, 16, 1411200);
    MultiFile m(c);
    m.add(MXQ_STREAM_VIDEO, 1, 0, 0, *v);
    m.add(MXQ_STREAM_AUDIO, 1, 1, 1, *a);
    Random r(32);
    // The streams are registered once, above, and serve the later init() calls too. This first
    // file gets video only, though its audio stream is registered.
    m.init(fcc("DIVX"), u"multi-first.divx");
    for (int i = 0; i < 4; ++i) {
        auto frame = r.bytes(1200);
        m.video(0, frame, i == 0);
    }
    m.init(fcc("AVI "), u"multi-second.avi");  // completes the first file
    for (int i = 0; i < 4; ++i) {
        auto frame = r.bytes(900);
        m.video(0, frame, i == 0);
        // PCM has no frame list, so sizes stays empty. 4410 bytes are 1102 sample frames of 4
        // bytes and 2 bytes over, so the buffer ends inside a sample frame.
        FramedBuffer b{r.bytes(4410), {}};
        m.audio(1, b);
    }
    m.init(fcc("XXXX"), u"multi-unknown.avi");  // no such format: fails, nothing written
}

// A path with non-ASCII characters, in a folder of such a name.
void nonAsciiPath(Context& c) {
    const std::u16string folder = u"ünïcødé-папка";
    // A folder left by an earlier run counts as made. It is not among the outputs, so the runner
    // does not remove it.
    if (!makeFolder(folder)) {
        std::printf("cannot create the folder for the non-ASCII path\n");
        c.failed = true;
        return;
    }
    auto p = newEncParam(fcc("AVI "));
    setVideo(*p, "Xvid", 320, 240, 25.0);
    setAudio(*p, "PCM ", 8000, 1, 16, 128000);
    {
        // The last character lies outside the 16-bit range: a surrogate pair in UTF-16 and four
        // bytes in UTF-8. The braces end this file before the multi-stream one starts.
        SingleFile f(c, folder + u"/файл-ファイル-\U0001F3AC.avi", *p);
        Random r(40);
        for (int i = 0; i < 4; ++i) {
            auto frame = r.bytes(700);
            f.video(frame, i == 0);
            f.audio(r.bytes(1600), nullptr);
        }
    }
    auto v = newEncParam(0);
    setVideo(*v, "N264", 640, 360, 25.0);
    MultiFile m(c);
    m.add(MXQ_STREAM_VIDEO, 1, 0, 0, *v);
    m.init(fcc("AVI "), folder + u"/mehrspur-ñ-€.avi");
    Random r(41);
    for (int i = 0; i < 3; ++i) {
        auto frame = r.bytes(800);
        m.video(0, frame, i == 0);
    }
}

// Refusals: each leaves a log line and no file.
void refusals(Context& c) {
    // The slots are called directly, not through SingleFile, so the returned handle can be
    // checked: anything but null fails the scenario. No name is recorded, so the report has no
    // lines for these files.
    const FileFormatSlot* slots = c.single[0].slots;
    auto p = newEncParam(fcc("AVI "));
    if (slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(nullptr, nullptr)) c.failed = true;
    // Wrong case, a zero byte in the middle, and bytes above 0x7F, which also have to pass through
    // the log text.
    const char fourccs[][5] = {"avi ", "G\0VI", "\x80\x9F\xA9x"};
    for (const auto& t : fourccs) {
        p->fileFourcc = MXQ_FOURCC(t[0], t[1], t[2], t[3]);
        if (slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(mxq(u"refused.avi"), p.get())) c.failed = true;
    }
    p->fileFourcc = 0;
    if (slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(mxq(u"refused.avi"), p.get())) c.failed = true;
    // Back to a valid format, so that the absent folder is the only reason left to refuse the next
    // call.
    p->fileFourcc = fcc("AVI ");
    if (slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(mxq(u"no-such-folder/refused.avi"), p.get()))
        c.failed = true;
    slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(nullptr);
}

// Past 4 GiB: several AVIX segments and 64-bit offsets. Large frames of
// zeros keep it quick; the file is removed once hashed.
void pastFourGiB(Context& c) {
    auto p = newEncParam(fcc("AVI "));
    setVideo(*p, "N264", 3840, 2160, 25.0);
    setAudio(*p, "PCM ", 48000, 2, 16, 1536000);
    SingleFile f(c, u"past-4gib.avi", *p);
    std::vector<uint8_t> frame(size_t(8) << 20);
    Random r(50);
    auto sound = r.bytes(7680);
    for (int i = 0; i < 520; ++i) {  // 520 x 8 MiB: 4160 MiB of video
        // The frame number is split over the first and last byte, so no two frames are equal:
        // frame 300 starts with 0x2C and ends with 0x01. A lost or swapped frame changes the hash.
        frame[0] = uint8_t(i);
        frame[frame.size() - 1] = uint8_t(i >> 8);
        f.video(frame, i % 25 == 0);
        f.audio(sound, nullptr);
    }
}

}  // namespace

// The run follows this order, and so do the report and the log. The last two values are large,
// which --skip-large leaves out, and keep, without which the outputs are removed after hashing.
const std::vector<Scenario> all = {
    {u"no-stream", noStream, false, true},
    {u"video-n264", videoH264, false, true},
    {u"video-xvid", videoXvid, false, true},
    {u"video-divx", videoDivx, false, true},
    {u"video-dib565", videoDib565, false, true},
    {u"video-mjpg", videoMjpg, false, true},
    {u"video-ffv1-small", ffv1Small, false, true},
    {u"video-ffv1-large", ffv1Large, false, true},
    {u"audio-pcm", audioPcm, false, true},
    {u"audio-raw", audioRaw, false, true},
    {u"audio-mp3", audioMp3, false, true},
    {u"audio-mp3-alone", audioMp3Alone, false, true},
    {u"audio-apcm", audioApcm, false, true},
    {u"audio-ac3", audioAc3, false, true},
    {u"h264-start-codes", h264StartCodes, false, true},
    {u"h264-length-prefixed", h264LengthPrefixed, false, true},
    {u"h264-bad-prefix", h264BadPrefix, false, true},
    {u"multi-video-audio", multiVideoAudio, false, true},
    {u"multi-h264", multiH264, false, true},
    {u"multi-reinit", multiReinit, false, true},
    {u"non-ascii-path", nonAsciiPath, false, true},
    {u"refusals", refusals, false, true},
    {u"past-4gib", pastFourGiB, true, false},
};

}  // namespace scenarios

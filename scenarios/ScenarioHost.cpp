// A host for the built plug-in, for Linux (libmx_qorn.so) and Windows
// (mx_qorn.dll): it loads the library, takes the two exports and drives one
// list of scenarios through the table slots only, as a real host does. Every
// output file is hashed and reported, so the two builds can be compared; the
// log lines go to the log library, with a marker line per scenario.
//
//   mx_scenarios <plug-in library> <output folder> [--skip-large]
//
// The output folder becomes the working folder and file names are relative,
// so the log lines (which name the files) are the same on both systems.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <mx_qorn/mx_qorn.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// ------------------------------------------------------------------------
// The library and the host's side of the boundary

using LogMessageFunc = void (*)(const MxqChar*);
using LogFormatFunc = void (*)(const MxqChar*, ...);

struct Plugin {
    GetFileFormatsFunc getFileFormats = nullptr;
    GetFileMultiStreamFormatsFunc getFileMultiStreamFormats = nullptr;
    LogMessageFunc logMessage = nullptr;
    LogFormatFunc logFormat = nullptr;
};

const MxqChar* mx(const char16_t* text) { return reinterpret_cast<const MxqChar*>(text); }

#ifdef _WIN32
template <typename F>
F procAs(FARPROC proc) {
    // Through void (*)(), the one function type every other converts to silently.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

bool loadPlugin(const wchar_t* path, Plugin& p) {
    HMODULE lib = LoadLibraryW(path);
    if (!lib) {
        std::fprintf(stderr, "LoadLibraryW failed: error %lu\n", GetLastError());
        return false;
    }
    p.getFileFormats = procAs<GetFileFormatsFunc>(GetProcAddress(lib, "GetFileFormats"));
    p.getFileMultiStreamFormats =
        procAs<GetFileMultiStreamFormatsFunc>(GetProcAddress(lib, "GetFileMultiStreamFormats"));
    // The log library the plug-in pulled in, by the ordinals it imports.
    HMODULE log = GetModuleHandleW(L"ZQ_Log.dll");
    if (log) {
        p.logMessage = procAs<LogMessageFunc>(GetProcAddress(log, MAKEINTRESOURCEA(1)));
        p.logFormat = procAs<LogFormatFunc>(GetProcAddress(log, MAKEINTRESOURCEA(2)));
    }
    return p.getFileFormats && p.getFileMultiStreamFormats && p.logMessage && p.logFormat;
}
#else
bool loadPlugin(const char* path, Plugin& p) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return false;
    }
    p.getFileFormats = reinterpret_cast<GetFileFormatsFunc>(dlsym(lib, "GetFileFormats"));
    p.getFileMultiStreamFormats = reinterpret_cast<GetFileMultiStreamFormatsFunc>(dlsym(lib, "GetFileMultiStreamFormats"));
    // A handle's lookup covers its dependencies: this finds libZQ_Log's.
    p.logMessage = reinterpret_cast<LogMessageFunc>(dlsym(lib, "LogMessage"));
    p.logFormat = reinterpret_cast<LogFormatFunc>(dlsym(lib, "LogFormat"));
    return p.getFileFormats && p.getFileMultiStreamFormats && p.logMessage && p.logFormat;
}
#endif

// ------------------------------------------------------------------------
// Files by UTF-16 name, for the host's own checks

std::string utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

#ifdef _WIN32
const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
std::FILE* openForReading(const std::u16string& name) { return _wfopen(w(name), L"rb"); }
bool removeName(const std::u16string& name) { return _wremove(w(name)) == 0; }
bool makeFolder(const std::u16string& name) { return CreateDirectoryW(w(name), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS; }
#else
std::FILE* openForReading(const std::u16string& name) { return std::fopen(utf8(name).c_str(), "rb"); }
bool removeName(const std::u16string& name) { return std::remove(utf8(name).c_str()) == 0; }
bool makeFolder(const std::u16string& name) { return mkdir(utf8(name).c_str(), 0777) == 0 || errno == EEXIST; }
#endif

// A fast 64-bit hash over four lanes: for telling two outputs apart, not
// for security. Both systems compute it from the file as read back.
struct Hasher {
    static constexpr uint64_t p1 = 0x9E3779B185EBCA87ull, p2 = 0xC2B2AE3D27D4EB4Full;
    uint64_t lanes[4] = {p1, p2, ~p1, ~p2};
    uint64_t length = 0;
    uint8_t tail[32];
    size_t tailLength = 0;

    static uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
    static uint64_t load(const uint8_t* p) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
        return v;
    }
    void block(const uint8_t* p) {
        for (int i = 0; i < 4; ++i) lanes[i] = rotl(lanes[i] ^ (load(p + 8 * i) * p2), 31) * p1;
    }
    void update(const uint8_t* p, size_t n) {
        length += n;
        if (tailLength) {
            while (tailLength < 32 && n) tail[tailLength++] = *p++, --n;
            if (tailLength < 32) return;
            block(tail);
            tailLength = 0;
        }
        for (; n >= 32; p += 32, n -= 32) block(p);
        std::memcpy(tail, p, n);
        tailLength = n;
    }
    static uint64_t mix(uint64_t h) {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }
    uint64_t finish() const {
        uint64_t h = length * p1;
        for (uint64_t lane : lanes) h = mix(h ^ lane) * p2;
        for (size_t i = 0; i < tailLength; ++i) h = mix(h ^ tail[i]) + i;
        return mix(h);
    }
};

// ------------------------------------------------------------------------
// Test data

uint32_t fcc(const char (&t)[5]) { return MXQ_FOURCC(t[0], t[1], t[2], t[3]); }

struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> out(n);
        for (auto& b : out) b = uint8_t(next() >> 24);
        return out;
    }
};

std::unique_ptr<EncParam> newParam(uint32_t fileFourcc) {
    auto p = std::make_unique<EncParam>();
    std::memset(p.get(), 0, sizeof *p);
    p->noVideo = 1;
    p->noAudio = 1;
    p->noSubpicture = 1;
    p->fileFourcc = fileFourcc;
    return p;
}

void setVideo(EncParam& p, const char (&codec)[5], int32_t width, int32_t height, double framerate) {
    p.noVideo = 0;
    p.video.streamfourcc = fcc(codec);
    p.video.width = width;
    p.video.height = height;
    p.video.framerate = framerate;
    p.video.bitrate = 4000000;
    p.video.maxBitrate = 8000000;
}

void setAudio(EncParam& p, const char (&codec)[5], int32_t rate, int32_t channels, int32_t bits, int32_t bitrate,
              const char16_t* language = u"eng") {
    p.noAudio = 0;
    p.audio.streamfourcc = fcc(codec);
    p.audio.samplerate = rate;
    p.audio.channel = channels;
    p.audio.bitsPerSample = bits;
    p.audio.bitrate = bitrate;
    for (size_t i = 0; language[i]; ++i) p.audio.language[i] = MxqChar(language[i]);
}

// H.264 units: SPS and PPS, and frames as one or two NAL units.
const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0x84};
const std::vector<uint8_t> pps = {0x68, 0xEB, 0xE3, 0xCB};

std::vector<uint8_t> h264Frame(Random& r, bool key, bool lengthPrefixed) {
    std::vector<uint8_t> out;
    int units = key ? 2 : 1;
    for (int u = 0; u < units; ++u) {
        std::vector<uint8_t> nal = r.bytes(200 + size_t(r.next() % 900));
        nal[0] = key && u == 0 ? 0x06 : (key ? 0x65 : 0x41);  // SEI + IDR, or a P slice
        uint32_t n = uint32_t(nal.size());
        if (lengthPrefixed) {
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

struct Context {
    Plugin plugin;
    const FileFormatDesc* single = nullptr;
    const FileFormatDesc* multi = nullptr;
    bool failed = false;
    std::vector<std::u16string> outputs;  // of the current scenario, to hash
};

// The host picks the table entry by file fourcc; an unknown one still
// reaches CreateMediaFile through the first entry, which then refuses it.
const FileFormatDesc& entryFor(const FileFormatDesc* table, uint32_t fileFourcc) {
    for (const FileFormatDesc* e = table; e->fourcc; ++e)
        if (e->fourcc == fileFourcc) return *e;
    return table[0];
}

class SingleFile {
public:
    SingleFile(Context& c, const std::u16string& name, const EncParam& param)
        : slots_(entryFor(c.single, param.fileFourcc).slots) {
        c.outputs.push_back(name);
        handle_ = slots_[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(mx(name.c_str()), &param);
    }
    ~SingleFile() { close(); }
    explicit operator bool() const { return handle_ != nullptr; }

    int32_t video(std::vector<uint8_t>& frame, bool key, bool viaA = true) {
        VideoSampleDesc d;
        std::memset(&d, 0, sizeof d);
        d.selector = viaA ? 1 : 0;
        (viaA ? d.dataA : d.dataB) = frame.data();
        (viaA ? d.lengthA : d.lengthB) = int32_t(frame.size());
        d.keyFrame = key ? 1 : 0;
        return slots_[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData(handle_, &d);
    }
    int32_t audio(const std::vector<uint8_t>& data, const int32_t* frameSizes) {
        AudioSampleDesc d;
        std::memset(&d, 0, sizeof d);
        d.data = data.data();
        d.length = int32_t(data.size());
        return slots_[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData(handle_, &d, frameSizes);
    }
    void extra(const std::vector<uint8_t>& aux, const std::vector<uint8_t>& extra) {
        slots_[MXQ_SLOT_WRITE_EXTRA_DATA].WriteExtraData(handle_, aux.empty() ? nullptr : aux.data(),
                                                         int32_t(aux.size()), extra.empty() ? nullptr : extra.data(),
                                                         int32_t(extra.size()));
    }
    void close() {
        if (handle_) slots_[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(handle_);
        handle_ = nullptr;
    }

private:
    const FileFormatSlot* slots_;
    void* handle_ = nullptr;
};

// Frame lists: count, then sizes; a buffer holds its frames back to back.
struct FramedBuffer {
    std::vector<uint8_t> data;
    std::vector<int32_t> sizes;
};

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
    auto p = newParam(fcc("AVI "));
    SingleFile f(c, u"no-stream.avi", *p);
}

// Video only, every fourcc with its own format-block form.
void videoVariant(Context& c, const char16_t* name, uint32_t fileFourcc, const char (&codec)[5], int32_t width,
                  int32_t height, uint64_t seed) {
    auto p = newParam(fileFourcc);
    setVideo(*p, codec, width, height, 25.0);
    SingleFile f(c, name, *p);
    Random r(seed);
    for (int i = 0; i < 12; ++i) {
        auto frame = r.bytes(500 + size_t(r.next() % 4000) + (i % 3 == 0 ? 1 : 0));
        f.video(frame, i % 5 == 0, i % 2 == 0);
    }
    auto empty = std::vector<uint8_t>();
    f.video(empty, false);  // a dropped frame
}

void videoH264(Context& c) { videoVariant(c, u"video-n264.avi", fcc("AVI "), "N264", 1280, 720, 1); }
void videoXvid(Context& c) { videoVariant(c, u"video-xvid.avi", fcc("AVI "), "Xvid", 640, 480, 2); }
void videoDivx(Context& c) { videoVariant(c, u"video-divx.divx", fcc("DIVX"), "DIVX", 720, 576, 3); }
void videoDib565(Context& c) { videoVariant(c, u"video-dib565.avi", fcc("AVI "), "565 ", 321, 240, 4); }
void videoMjpg(Context& c) { videoVariant(c, u"video-mjpg.avi", fcc("AVI "), "MJPG", 640, 480, 5); }

void ffv1(Context& c, const char16_t* name, int32_t width, int32_t height, uint64_t seed) {
    auto p = newParam(fcc("AVI "));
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
void ffv1Small(Context& c) { ffv1(c, u"video-ffv1-small.avi", 352, 288, 6); }
void ffv1Large(Context& c) { ffv1(c, u"video-ffv1-large.avi", 1920, 1080, 7); }

// Audio, with video interleaved or alone.
void audioPcm(Context& c) {
    auto p = newParam(fcc("AVI "));
    setVideo(*p, "Xvid", 640, 360, 25.0);
    setAudio(*p, "PCM ", 48000, 2, 16, 1536000);
    SingleFile f(c, u"audio-pcm.avi", *p);
    Random r(10);
    for (int i = 0; i < 10; ++i) {
        auto frame = r.bytes(1500 + size_t(r.next() % 3000));
        f.video(frame, i == 0);
        f.audio(r.bytes(7680), nullptr);
    }
}

void audioRaw(Context& c) {
    auto p = newParam(fcc("AVI "));
    setAudio(*p, "raw ", 22050, 1, 8, 176400, u"");
    SingleFile f(c, u"audio-raw.avi", *p);
    Random r(11);
    for (int i = 0; i < 8; ++i) f.audio(r.bytes(2205 + size_t(i)), nullptr);
    auto frame = r.bytes(100);
    f.video(frame, true);  // no video stream: refused once, logged once
    f.video(frame, true);
}

void audioMp3(Context& c) {
    auto p = newParam(fcc("AVI "));
    setVideo(*p, "DIVX", 720, 480, 23.976);
    setAudio(*p, "MP3 ", 44100, 2, 16, 128000);
    SingleFile f(c, u"audio-mp3.avi", *p);
    Random r(12);
    for (int i = 0; i < 8; ++i) {
        auto frame = r.bytes(3000 + size_t(r.next() % 2000));
        f.video(frame, i % 4 == 0);
        auto b = framed(r, {417, 418, 417});
        f.audio(b.data, b.sizes.data());
    }
}

void audioMp3Alone(Context& c) {
    auto p = newParam(fcc("AVI "));
    setAudio(*p, "MP3 ", 22050, 1, 16, 64000);
    SingleFile f(c, u"audio-mp3-alone.avi", *p);
    Random r(13);
    for (int i = 0; i < 6; ++i) {
        auto b = framed(r, {1300, 1301});  // more than 1152 a frame: nBlockAlign is patched
        f.audio(b.data, b.sizes.data());
    }
    auto bad = framed(r, {100, 0});
    f.audio(bad.data, bad.sizes.data());
}

void audioApcm(Context& c) {
    auto p = newParam(fcc("AVI "));
    setVideo(*p, "Xvid", 320, 240, 30.0);
    setAudio(*p, "APCM", 44100, 2, 4, 0);
    SingleFile f(c, u"audio-apcm.avi", *p);
    Random r(14);
    for (int i = 0; i < 6; ++i) {
        auto frame = r.bytes(1000 + size_t(r.next() % 1000));
        f.video(frame, i == 0);
        auto b = framed(r, {2048, 2048});
        f.audio(b.data, b.sizes.data());
    }
    f.audio(r.bytes(10), nullptr);  // no frame list
}

void audioAc3(Context& c) {
    auto p = newParam(fcc("GAVI"));
    setVideo(*p, "N264", 1920, 1080, 25.0);
    setAudio(*p, "AC3 ", 48000, 6, 16, 384000);
    SingleFile f(c, u"audio-ac3.avi", *p);
    Random r(15);
    for (int i = 0; i < 6; ++i) {
        auto frame = h264Frame(r, i % 3 == 0, false);
        f.video(frame, i % 3 == 0);
        auto b = framed(r, {1536, 1536, 1536});
        f.audio(b.data, b.sizes.data());
    }
}

// The H.264 adapter: "GAVI" with "havc", parameter sets as extradata.
void h264Adapter(Context& c, const char16_t* name, bool lengthPrefixed, uint64_t seed) {
    auto p = newParam(fcc("GAVI"));
    setVideo(*p, "havc", 1920, 1080, 50.0);
    setAudio(*p, "AC3 ", 48000, 2, 16, 192000);
    SingleFile f(c, name, *p);
    Random r(seed);
    f.extra(pps, sps);
    for (int i = 0; i < 10; ++i) {
        bool key = i % 4 == 0;
        auto frame = h264Frame(r, key, lengthPrefixed);
        f.video(frame, key);
        auto b = framed(r, {768, 768});
        f.audio(b.data, b.sizes.data());
        if (i == 5) f.extra(pps, sps);  // a new block mid-stream
    }
}
void h264StartCodes(Context& c) { h264Adapter(c, u"h264-start-codes.avi", false, 20); }
void h264LengthPrefixed(Context& c) { h264Adapter(c, u"h264-length-prefixed.avi", true, 21); }

void h264BadPrefix(Context& c) {
    auto p = newParam(fcc("GAVI"));
    setVideo(*p, "havc", 1280, 720, 25.0);
    SingleFile f(c, u"h264-bad-prefix.avi", *p);
    Random r(22);
    f.extra({}, sps);
    auto frame = h264Frame(r, true, true);
    frame[0] = 0x7F;  // a length past the frame
    f.video(frame, true);
}

// Multi-stream: registration, merge, routing by output index, extradata blobs.
class MultiFile {
public:
    explicit MultiFile(Context& c) : c_(c), slots_(c.multi[0].slots) {
        muxer_ = slots_[MXQ_SLOT_CREATE_MEDIA_FILE_MULTI_STREAM].CreateMediaFileMultiStream();
    }
    ~MultiFile() { slots_[MXQ_SLOT_CLOSE_MEDIA_FILE_MULTI_STREAM].CloseMediaFileMultiStream(muxer_); }

    void add(int32_t type, int32_t program, int32_t in, int32_t out, const EncParam& info) {
        slots_[MXQ_SLOT_ADD_STREAM_INFO_MULTI_STREAM].AddStreamInfoMultiStream(muxer_, type, program, in, out, &info);
    }
    int32_t init(uint32_t fileFourcc, const std::u16string& name) {
        c_.outputs.push_back(name);
        return slots_[MXQ_SLOT_INIT_MEDIA_FILE_MULTI_STREAM].InitMediaFileMultiStream(muxer_, fileFourcc,
                                                                                      mx(name.c_str()));
    }
    int32_t video(int32_t out, std::vector<uint8_t>& frame, bool key) {
        VideoSampleDesc d;
        std::memset(&d, 0, sizeof d);
        d.selector = 0;
        d.dataB = frame.data();
        d.lengthB = int32_t(frame.size());
        d.keyFrame = key ? 1 : 0;
        return slots_[MXQ_SLOT_WRITE_DATA_MULTI_STREAM].WriteDataMultiStream(muxer_, out, &d, nullptr);
    }
    int32_t audio(int32_t out, FramedBuffer& b) {
        AudioSampleDesc d;
        std::memset(&d, 0, sizeof d);
        d.data = b.data.data();
        d.length = int32_t(b.data.size());
        return slots_[MXQ_SLOT_WRITE_DATA_MULTI_STREAM].WriteDataMultiStream(muxer_, out, &d, b.sizes.data());
    }
    void extra(int32_t stream, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
        std::vector<uint8_t> blob;
        auto put = [&blob](const std::vector<uint8_t>& unit) {
            uint32_t n = uint32_t(unit.size());
            for (int i = 0; i < 4; ++i) blob.push_back(uint8_t(n >> (8 * i)));
            blob.insert(blob.end(), unit.begin(), unit.end());
        };
        put(first);
        put(second);
        slots_[MXQ_SLOT_WRITE_EXTRA_DATA_MULTI_STREAM].WriteExtraDataMultiStream(muxer_, stream, blob.data(),
                                                                                 int32_t(blob.size()));
    }

private:
    Context& c_;
    const FileFormatSlot* slots_;
    void* muxer_ = nullptr;
};

void multiVideoAudio(Context& c) {
    auto v = newParam(0);
    setVideo(*v, "N264", 1280, 720, 25.0);
    auto a = newParam(0);
    setAudio(*a, "MP3 ", 48000, 2, 16, 192000, u"deu");
    auto s = newParam(0);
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
        m.video(2, frame, false);  // a subpicture index routes nowhere
    }
}

void multiH264(Context& c) {
    auto v = newParam(0);
    setVideo(*v, "havc", 1920, 1080, 29.97);
    auto a1 = newParam(0);
    setAudio(*a1, "MP3 ", 44100, 2, 16, 128000);
    auto a2 = newParam(0);
    setAudio(*a2, "AC3 ", 48000, 6, 16, 448000, u"fra");
    auto s = newParam(0);
    s->noSubpicture = 0;
    s->subpicture.streamfourcc = fcc("SRT ");
    s->subpicture.language[0] = MxqChar(u'e');
    s->subpicture.language[1] = MxqChar(u'n');
    MultiFile m(c);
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
        auto b = framed(r, {1792, 1792});
        m.audio(4, b);
    }
}

void multiReinit(Context& c) {
    auto v = newParam(0);
    setVideo(*v, "Xvid", 640, 480, 25.0);
    auto a = newParam(0);
    setAudio(*a, "PCM ", 44100, 2, 16, 1411200);
    MultiFile m(c);
    m.add(MXQ_STREAM_VIDEO, 1, 0, 0, *v);
    m.add(MXQ_STREAM_AUDIO, 1, 1, 1, *a);
    Random r(32);
    m.init(fcc("DIVX"), u"multi-first.divx");
    for (int i = 0; i < 4; ++i) {
        auto frame = r.bytes(1200);
        m.video(0, frame, i == 0);
    }
    m.init(fcc("AVI "), u"multi-second.avi");  // completes the first file
    for (int i = 0; i < 4; ++i) {
        auto frame = r.bytes(900);
        m.video(0, frame, i == 0);
        FramedBuffer b{r.bytes(4410), {}};
        m.audio(1, b);
    }
    m.init(fcc("XXXX"), u"multi-unknown.avi");  // no such format: fails, nothing written
}

// A path with non-ASCII characters, in a folder of such a name.
void nonAsciiPath(Context& c) {
    const std::u16string folder = u"ünïcødé-папка";
    if (!makeFolder(folder)) {
        std::printf("cannot create the folder for the non-ASCII path\n");
        c.failed = true;
        return;
    }
    auto p = newParam(fcc("AVI "));
    setVideo(*p, "Xvid", 320, 240, 25.0);
    setAudio(*p, "PCM ", 8000, 1, 16, 128000);
    {
        SingleFile f(c, folder + u"/файл-ファイル-\U0001F3AC.avi", *p);
        Random r(40);
        for (int i = 0; i < 4; ++i) {
            auto frame = r.bytes(700);
            f.video(frame, i == 0);
            f.audio(r.bytes(1600), nullptr);
        }
    }
    auto v = newParam(0);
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
    const FileFormatSlot* slots = c.single[0].slots;
    auto p = newParam(fcc("AVI "));
    if (slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(nullptr, nullptr)) c.failed = true;
    const char fourccs[][5] = {"avi ", "G\0VI", "\x80\x9F\xA9x"};
    for (const auto& t : fourccs) {
        p->fileFourcc = MXQ_FOURCC(t[0], t[1], t[2], t[3]);
        if (slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(mx(u"refused.avi"), p.get())) c.failed = true;
    }
    p->fileFourcc = 0;
    if (slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(mx(u"refused.avi"), p.get())) c.failed = true;
    p->fileFourcc = fcc("AVI ");
    if (slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(mx(u"no-such-folder/refused.avi"), p.get()))
        c.failed = true;
    slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(nullptr);
}

// Past 4 GiB: several AVIX segments and 64-bit offsets. Large frames of
// zeros keep it quick; the file is removed once hashed.
void pastFourGiB(Context& c) {
    auto p = newParam(fcc("AVI "));
    setVideo(*p, "N264", 3840, 2160, 25.0);
    setAudio(*p, "PCM ", 48000, 2, 16, 1536000);
    SingleFile f(c, u"past-4gib.avi", *p);
    std::vector<uint8_t> frame(size_t(8) << 20);
    Random r(50);
    auto sound = r.bytes(7680);
    for (int i = 0; i < 520; ++i) {  // 520 x 8 MiB: 4160 MiB of video
        frame[0] = uint8_t(i);
        frame[frame.size() - 1] = uint8_t(i >> 8);
        f.video(frame, i % 25 == 0);
        f.audio(sound, nullptr);
    }
}

struct Scenario {
    const char16_t* name;
    void (*run)(Context&);
    bool large;
    bool keep;  // false: the output is removed once hashed
};

const Scenario scenarios[] = {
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

// ------------------------------------------------------------------------
// Reports

std::string hex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

bool hashFile(const std::u16string& name, uint64_t& size, uint64_t& hash) {
    std::FILE* f = openForReading(name);
    if (!f) return false;
    Hasher h;
    std::vector<uint8_t> buffer(size_t(4) << 20);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) h.update(buffer.data(), n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    size = h.length;
    hash = h.finish();
    return ok;
}

int seekTo(std::FILE* f, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, int64_t(offset), SEEK_SET);
#else
    return fseeko(f, off_t(offset), SEEK_SET);
#endif
}

std::string fourccText(uint32_t v);

// The file's top-level RIFF forms ("AVI AVIX AVIX ..."), walked by their
// sizes: 64-bit offsets past 4 GiB, read back through the system's own calls.
std::string riffForms(const std::u16string& name) {
    std::FILE* f = openForReading(name);
    if (!f) return "?";
    std::string forms;
    uint64_t at = 0;
    uint8_t header[12];
    while (seekTo(f, at) == 0 && std::fread(header, 1, 12, f) == 12) {
        uint32_t size = uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 |
                        uint32_t(header[7]) << 24;
        uint32_t id = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                      uint32_t(header[3]) << 24;
        uint32_t form = uint32_t(header[8]) | uint32_t(header[9]) << 8 | uint32_t(header[10]) << 16 |
                        uint32_t(header[11]) << 24;
        if (!forms.empty()) forms += ',';
        if (id == fcc("RIFF")) {
            std::string text = fourccText(form);
            forms += text.substr(0, text.find_last_not_of(' ') + 1);  // "AVI", one report field
        } else {  // not a RIFF form: named in brackets, and the walk goes on
            forms += '[';
            forms += fourccText(id);
            forms += ']';
        }
        at += 8 + uint64_t(size) + (size & 1);
    }
    std::fclose(f);
    return forms.empty() ? "-" : forms;
}

std::string fourccText(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

std::u16string fieldText(const MxqChar* field, size_t count) {
    std::u16string s;
    for (size_t i = 0; i < count && field[i]; ++i) s += char16_t(field[i]);
    return s;
}

// What a host reads from the tables: names, codec lists, the slots' presence.
void reportTable(const char* title, const FileFormatDesc* table) {
    for (const FileFormatDesc* e = table; e->fourcc; ++e) {
        std::printf("%s [%s] %s %s \"%s\" audio:", title, fourccText(e->fourcc).c_str(),
                    utf8(fieldText(e->extension, 10)).c_str(), utf8(fieldText(e->shortName, 64)).c_str(),
                    utf8(fieldText(e->description, 128)).c_str());
        for (const CodecListEntry* a = e->audioCodecs; a->fourcc; ++a)
            std::printf(" [%s]%u", fourccText(a->fourcc).c_str(), a->flag);
        std::printf(" video:");
        for (const CodecListEntry* v = e->videoCodecs; v->fourcc; ++v) std::printf(" [%s]", fourccText(v->fourcc).c_str());
        std::printf(" slots:");
        for (int i = 0; i < 8; ++i) {
            if (i == 7 && e->slots[i].value == 1)
                std::printf(" 1");
            else
                std::printf(" %c", e->slots[i].raw ? 'f' : '-');
        }
        std::printf("\n");
    }
}

int run(Plugin plugin, bool skipLarge) {
    Context c;
    c.plugin = plugin;
    plugin.logMessage(mx(u"scenarios: start"));
    c.single = plugin.getFileFormats();
    c.multi = plugin.getFileMultiStreamFormats();
    if (!c.single || !c.multi) {
        std::printf("the exports returned no table\n");
        return 1;
    }
    reportTable("single", c.single);
    reportTable("multi", c.multi);

    bool failed = false;
    for (const Scenario& s : scenarios) {
        if (s.large && skipLarge) continue;
        plugin.logFormat(mx(u"== scenario %ls"), s.name);
        c.outputs.clear();
        c.failed = false;
        s.run(c);
        std::string name = utf8(s.name);
        if (c.failed) {
            std::printf("%s: FAILED\n", name.c_str());
            failed = true;
        }
        for (const auto& out : c.outputs) {
            uint64_t size = 0, hash = 0;
            if (!hashFile(out, size, hash)) {
                std::printf("%s %s: missing\n", name.c_str(), utf8(out).c_str());
                continue;  // a refused file; the log tells
            }
            std::printf("%s %s %" PRIu64 " %s %s\n", name.c_str(), utf8(out).c_str(), size, hex(hash).c_str(),
                        riffForms(out).c_str());
            if (!s.keep && !removeName(out)) {
                std::printf("%s: cannot remove %s\n", name.c_str(), utf8(out).c_str());
                failed = true;
            }
        }
        std::fflush(stdout);
    }
    plugin.logMessage(mx(u"scenarios: end"));
    return failed ? 1 : 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mx_scenarios <mx_qorn.dll> <output folder> [--skip-large]\n");
        return 2;
    }
    bool skipLarge = argc > 3 && std::wcscmp(argv[3], L"--skip-large") == 0;
    // Full path first: the working folder changes next.
    wchar_t full[MAX_PATH * 4];
    if (!GetFullPathNameW(argv[1], DWORD(sizeof full / sizeof full[0]), full, nullptr)) return 2;
    Plugin plugin;
    if (!loadPlugin(full, plugin)) return 1;
    if (!SetCurrentDirectoryW(argv[2])) {
        std::fprintf(stderr, "cannot enter the output folder\n");
        return 2;
    }
    return run(plugin, skipLarge);
}
#else
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mx_scenarios <libmx_qorn.so> <output folder> [--skip-large]\n");
        return 2;
    }
    bool skipLarge = argc > 3 && std::strcmp(argv[3], "--skip-large") == 0;
    char* full = realpath(argv[1], nullptr);
    if (!full) return 2;
    Plugin plugin;
    bool loaded = loadPlugin(full, plugin);
    std::free(full);
    if (!loaded) return 1;
    if (chdir(argv[2]) != 0) {
        std::fprintf(stderr, "cannot enter the output folder\n");
        return 2;
    }
    return run(plugin, skipLarge);
}
#endif

// The seeds of fuzz_check and fuzz_repair, made by the writer itself:
// small files of several stream kinds, some of several segments (a lowered
// segment limit), each as close leaves it and as a crash leaves it (every
// chunk handed to the file, nothing of close written), and copies cut off
// where a crash cuts: inside a chunk header, inside a chunk's data, inside
// an index, just after a segment switch.
//
//     fuzz_seeds fuzz/corpus     (rewrites fuzz_check/ and fuzz_repair/ there)
//
// APCM frames are one block each, which every count of blocks agrees on:
// a closed seed must pass the check.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "avi/AviWriter.h"
#include "common/LittleEndian.h"
#include "plugin/EntryPoints.h"
#include "plugin/WriterSetup.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Kind {
    const char* name;
    const char* file;   // file fourcc
    const char* video;  // nullptr: none
    const char* audio;  // nullptr: none
    int32_t rate, channels, bits, bitrate;
    int64_t segmentLimit;  // 0: the writer's own
    int videoFrames;
};

const Kind kinds[] = {
    {"h264-mp3", "AVI ", "N264", "MP3 ", 44100, 2, 0, 128000, 0, 16},
    {"h264-mp3-segments", "AVI ", "N264", "MP3 ", 32000, 2, 0, 320000, 9500, 28},
    {"xvid-pcm", "AVI ", "Xvid", "PCM ", 8000, 1, 16, 0, 0, 14},
    {"ac3-segments", "GAVI", nullptr, "AC3 ", 48000, 6, 0, 448000, 2500, 0},
    {"xvid-apcm", "AVI ", "Xvid", "APCM", 8000, 1, 4, 0, 0, 10},
    {"xvid-apcm-segments", "AVI ", "Xvid", "APCM", 8000, 1, 4, 0, 2000, 12},
    {"ffv1", "AVI ", "FFV1", nullptr, 0, 0, 0, 0, 0, 12},
};

struct Run {
    Bytes unclosed, closed;
    std::vector<int64_t> chunkStarts;  // media chunks, in file order
    std::vector<int64_t> chunkEnds;
    std::vector<int64_t> indexStarts;  // the standard indexes written at each switch
    std::vector<int64_t> riffStarts;   // of each AVIX header
    int64_t idx1Pos = 0;
    int64_t idx1Cut = 0;  // inside idx1
};

uint32_t fourcc(const char* text) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes payload(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng() | 1);  // no zero bytes: no start codes by chance
    return b;
}

// A frame whose first bytes tell its key-frame flag, as repair reads them.
Bytes videoFrame(const char* codec, bool key, size_t n, std::mt19937& rng) {
    Bytes head;
    if (std::strcmp(codec, "N264") == 0)
        head = key ? Bytes{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65}
                   : Bytes{0, 0, 0, 1, 0x41};
    else if (std::strcmp(codec, "Xvid") == 0)
        head = key ? Bytes{0, 0, 1, 0xB6, 0x10} : Bytes{0, 0, 1, 0xB6, 0x50};
    else if (std::strcmp(codec, "FFV1") == 0)
        head = key ? Bytes{0xFF, 0xF0} : Bytes{0x10, 0x00};
    Bytes rest = payload(rng, n > head.size() ? n - head.size() : 0);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

Run write(const Kind& k, const std::string& path, uint32_t seed) {
    std::mt19937 rng(seed);
    auto between = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
    auto param = std::make_unique<EncParam>();
    std::memset(param.get(), 0, sizeof *param);
    param->fileFourcc = fourcc(k.file);
    param->noSubpicture = 1;
    param->noVideo = k.video ? 0 : 1;
    param->noAudio = k.audio ? 0 : 1;
    if (k.video) {
        param->video.streamfourcc = fourcc(k.video);
        param->video.width = 64;
        param->video.height = 48;
        param->video.framerate = 25;
        param->video.maxBitrate = 1000000;
    }
    if (k.audio) {
        param->audio.streamfourcc = fourcc(k.audio);
        param->audio.samplerate = k.rate;
        param->audio.channel = k.channels;
        param->audio.bitsPerSample = k.bits;
        param->audio.bitrate = k.bitrate;
    }
    std::u16string name(path.begin(), path.end());
    const avi::WriterOptions shipped = plugin::newWriterOptions();
    if (k.segmentLimit) plugin::newWriterOptions().segmentLimit = k.segmentLimit;
    void* handle = plugin::CreateMediaFile(reinterpret_cast<const MxqChar*>(name.c_str()), param.get());
    plugin::newWriterOptions() = shipped;
    if (!handle) {
        std::fprintf(stderr, "%s: the writer did not open %s\n", k.name, path.c_str());
        std::exit(1);
    }
    auto* w = static_cast<avi::AviWriter*>(handle);

    Run run;
    const int64_t firstMovi = w->layout().moviDataPos;
    std::string audio = k.audio ? k.audio : "";
    uint32_t block = audio == "APCM" ? w->audioFormat().nBlockAlign : 0;
    int calls = k.video ? 2 * k.videoFrames : 18;
    int frame = 0;
    for (int i = 0; i < calls; ++i) {
        bool video = k.video && (!k.audio || i % 2 == 0);
        int32_t riffs = w->layout().riffCount;
        int64_t before = w->tell();
        size_t entries = w->legacyIndex().size();
        if (video) {
            Bytes f = videoFrame(k.video, frame % 6 == 0, size_t(between(60, 320)), rng);
            ++frame;
            VideoSampleDesc d{};
            d.selector = 1;
            d.dataA = f.data();
            d.lengthA = int32_t(f.size());
            d.keyFrame = (frame - 1) % 6 == 0;
            plugin::WriteVideoData(handle, &d);
        } else {
            // MP3 starts with frames above 1152 bytes, so close writes a block size.
            std::vector<int32_t> list;
            Bytes data;
            if (audio == "PCM ") {
                data = payload(rng, size_t(between(40, 160) * 2));
            } else {
                int count = between(1, 3);
                list.push_back(count);
                for (int f = 0; f < count; ++f) {
                    int32_t n = block ? int32_t(block) : (audio == "MP3 " && i < 2 ? 1200 : between(40, 200));
                    list.push_back(n);
                    Bytes b = payload(rng, size_t(n));
                    data.insert(data.end(), b.begin(), b.end());
                }
            }
            AudioSampleDesc d{};
            d.data = data.data();
            d.length = int32_t(data.size());
            plugin::WriteAudioData(handle, &d, list.empty() ? nullptr : list.data());
        }
        if (w->layout().riffCount != riffs) {
            run.indexStarts.push_back(before);
            run.riffStarts.push_back(w->layout().riffDataPos - 8);
            entries = 0;  // the list begins again with the new segment, before the call's chunks
        }
        // The call's chunks, as the legacy index lists them, lie back to back
        // and end where the file now stands.
        std::vector<int64_t> sizes;
        for (size_t e = entries; e < w->legacyIndex().size(); ++e) sizes.push_back(w->legacyIndex()[e].dwChunkLength);
        int64_t end = w->tell(), start = end;
        for (int64_t n : sizes) start -= 8 + n + (n & 1);
        for (int64_t n : sizes) {
            run.chunkStarts.push_back(start);
            start += 8 + n + (n & 1);
            run.chunkEnds.push_back(start);
        }
    }
    w->flush();
    run.unclosed = slurp(path);
    plugin::CloseMediaFile(handle);
    run.closed = slurp(path);
    // idx1 closes RIFF "AVI ": it follows the first movi list.
    const size_t movi = size_t(firstMovi);
    run.idx1Pos = firstMovi + int64_t(common::loadLE32(run.closed.data() + movi - 4));
    // A cut a few entries in, where there are a few.
    int64_t entries = int64_t(common::loadLE32(run.closed.data() + size_t(run.idx1Pos) + 4)) / 16;
    run.idx1Cut = run.idx1Pos + (entries == 0 ? 5 : 8 + 16 * std::min<int64_t>(3, entries - 1) + 5);
    return run;
}

void save(const std::string& dir, const std::string& name, const Bytes& bytes, int64_t length) {
    if (length < 0 || size_t(length) > bytes.size()) {
        std::fprintf(stderr, "%s: cut at %lld outside the file\n", name.c_str(), (long long)length);
        std::exit(1);
    }
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(length));
    if (!out) {
        std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1], check = root + "/fuzz_check", repair = root + "/fuzz_repair";
    for (const std::string& dir : {check, repair}) ::mkdir(dir.c_str(), 0755);
    char scratch[] = "/tmp/fuzz_seeds.XXXXXX";
    if (!::mkdtemp(scratch)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = std::string(scratch) + "/seed.avi";
    uint32_t seed = 1;
    for (const Kind& k : kinds) {
        Run r = write(k, file, seed++);
        const std::string n = k.name;
        size_t middle = r.chunkStarts.size() / 2;
        int64_t header = r.chunkStarts[middle] + 3;
        int64_t data = (r.chunkStarts[middle] + 8 + r.chunkEnds[middle]) / 2;

        save(check, n + ".closed", r.closed, int64_t(r.closed.size()));
        save(check, n + ".cut-in-chunk-header", r.closed, header);
        save(check, n + ".cut-in-data", r.closed, data);
        save(check, n + ".cut-in-idx1", r.closed, r.idx1Cut);
        save(repair, n + ".unclosed", r.unclosed, int64_t(r.unclosed.size()));
        save(repair, n + ".cut-in-chunk-header", r.unclosed, header);
        save(repair, n + ".cut-in-data", r.unclosed, data);
        if (!r.riffStarts.empty()) {
            // The first switch after a segment with chunks wrote indexes.
            size_t k = 0;
            while (k + 1 < r.riffStarts.size() && r.riffStarts[k] == r.indexStarts[k]) ++k;
            save(check, n + ".cut-in-index", r.closed, r.indexStarts[k] + 37);
            save(check, n + ".cut-after-switch", r.closed, r.riffStarts[0] + 24);
            save(repair, n + ".cut-in-index", r.unclosed, r.indexStarts[k] + 37);
            save(repair, n + ".cut-after-switch", r.unclosed, r.riffStarts.back() + 24);
        }
        if (&k == &kinds[0] || &k == &kinds[1]) {
            save(check, n + ".unclosed", r.unclosed, int64_t(r.unclosed.size()));
            save(repair, n + ".closed", r.closed, int64_t(r.closed.size()));
            save(repair, n + ".cut-in-idx1", r.closed, r.idx1Cut);
        }
    }
    std::remove(file.c_str());
    ::rmdir(scratch);
    return 0;
}

// Media chunks, their index entries, standard and super indexes, idx1, segments.
#include <gtest/gtest.h>

#include <numeric>

#include "avi/AviWriter.h"
#include "plugin/EntryPoints.h"
#include "tests/CaptureLog.h"
#include "tests/TestSupport.h"

using namespace testing_support;

namespace {

using Lines = std::vector<std::string>;

// H.264 video only: the movi fourcc stands at 4616, the first chunk at 4620.
constexpr size_t moviH264 = 4616;

// A finished file held in memory. at() passes on findId's npos when the id is absent, so tests
// compare it with std::string::npos or size_t(-1).
struct Written {
    std::vector<uint8_t> bytes;
    size_t at(const char* id, size_t from = 0) const { return findId(bytes, id, from); }
};

// Runs body on an open file and returns the bytes the closed file holds. The inner scope matters:
// SingleFile closes in its destructor, and the tests examine indexes and counts that are final
// only after that. The bytes are read before dir goes out of scope and removes the folder.
template <typename F>
Written write(const EncParam& param, F&& body) {
    TempDir dir;
    {
        SingleFile f(dir.path("f.avi"), param);
        body(f);
    }
    return {readFile(dir.path("f.avi"))};
}

// With this single video stream the headers have a fixed size, which is what makes moviH264 and
// the super index position 220 valid.
std::unique_ptr<EncParam> h264Only() {
    auto p = makeParam();
    setVideo(*p, "H264", 1920, 1080, 25);
    return p;
}

// Without video the audio stream is number 0, so its chunks are named 00wb and its stream list
// starts at 88, where video would otherwise stand.
std::unique_ptr<EncParam> audioOnly(const char (&codec)[5], int32_t rate, int32_t channels, int32_t bits,
                                    int32_t bitrate = 0) {
    auto p = makeParam();
    setNoVideo(*p);
    setAudio(*p, codec, rate, channels, bits, bitrate);
    return p;
}

// One 16-byte idx1 entry. The offset counts from the movi fourcc, not from the file start, so the
// first chunk has offset 4. Flag 0x10 marks a key frame.
struct Entry {
    std::string id;
    uint32_t flags, offset, length;
    bool operator==(const Entry&) const = default;
};
// Lets a failed comparison print the entries; the numbers come out in decimal, so a key flag of
// 0x10 reads as 16.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.id << "," << e.flags << "," << e.offset << "," << e.length << "}";
}

// The idx1 chunk: right after the first movi list, the last chunk of RIFF "AVI ".
std::vector<Entry> idx1(const Written& w) {
    // A list's size field stands just before its form type and counts from that type, so movi plus
    // the size is the first byte after the list. This takes the first "movi" in the file, so
    // payloads must not contain that text ahead of it.
    size_t movi = w.at("movi");
    size_t at = movi + u32(w.bytes, movi - 4);
    EXPECT_EQ(fcc(w.bytes, at), "idx1");
    size_t end = at + 8 + u32(w.bytes, at + 4);
    // The RIFF size leaves out its own 8-byte header. Equality here proves that nothing follows
    // idx1 in the first segment.
    EXPECT_EQ(end, 8 + size_t(u32(w.bytes, 4)));
    std::vector<Entry> out;
    for (size_t e = at + 8; e < end; e += 16)
        out.push_back({fcc(w.bytes, e), u32(w.bytes, e + 4), u32(w.bytes, e + 8), u32(w.bytes, e + 12)});
    return out;
}

TEST(Indexes, OneKeyFrame) {
    auto w = write(*h264Only(), [](SingleFile& f) { EXPECT_EQ(f.video(std::vector<uint8_t>(1000, 7)), 0); });
    const auto& b = w.bytes;
    // Movi fourcc, chunk header and 1000 bytes of data: 4616 + 4 + 8 + 1000 = 5628, directly
    // behind the one frame.
    size_t ix = moviH264 + 4 + 8 + 1000;
    ASSERT_EQ(fcc(b, ix), "ix00");
    // The size covers 24 bytes of index header and one 8-byte entry. With the chunk's own 8-byte
    // header that makes 40, the figure the super index gives further down.
    EXPECT_EQ(u32(b, ix + 4), 32u);
    EXPECT_EQ(u16(b, ix + 8), 2);
    EXPECT_EQ(b[ix + 10], 0);
    EXPECT_EQ(b[ix + 11], 1);
    EXPECT_EQ(u32(b, ix + 12), 1u);
    EXPECT_EQ(fcc(b, ix + 16), "00dc");
    EXPECT_EQ(u64(b, ix + 20), moviH264);
    EXPECT_EQ(u32(b, ix + 28), 0u);
    // Entry offsets are relative to the base at ix + 20 and point at the data, not at the chunk
    // header: 4616 + 12 = 4628, which is 4620 + 8. The idx1 entry for the same frame points at the
    // header and so says 4.
    EXPECT_EQ(u32(b, ix + 32), 12u);
    EXPECT_EQ(u32(b, ix + 36), 1000u);
    // super index at 220: nEntriesInUse, then entry 0
    EXPECT_EQ(u32(b, 220 + 4), 1u);
    EXPECT_EQ(u64(b, 220 + 24), ix);
    EXPECT_EQ(u32(b, 220 + 32), 40u);
    EXPECT_EQ(u32(b, 220 + 36), 1u);
    EXPECT_EQ(u32(b, moviH264 - 4), 4 + 1008 + 40u);  // movi covers the standard index
    EXPECT_EQ(idx1(w), (std::vector<Entry>{{"00dc", 0x10, 4, 1000}}));
}

TEST(Indexes, DeltaFrameAndNoChunks) {
    auto w = write(*h264Only(), [](SingleFile& f) { f.video(std::vector<uint8_t>(1000, 7), false); });
    size_t ix = w.at("ix00", moviH264);
    // Standard indexes mark a delta frame by setting the top bit of the length: 0x3E8 is 1000,
    // with 0x80000000 added. In idx1 the same fact is a missing 0x10 flag, and the length stays
    // plain.
    EXPECT_EQ(u32(w.bytes, ix + 36), 0x800003E8u);
    EXPECT_EQ(idx1(w), (std::vector<Entry>{{"00dc", 0, 4, 1000}}));

    auto both = makeParam();
    setVideo(*both, "H264", 64, 64, 25);
    setAudio(*both, "PCM ", 48000, 2, 16);
    // A file closed without samples gets no standard index and has zero super index entries in
    // use, yet idx1 is still there, with no entries.
    auto empty = write(*both, [](SingleFile&) {});
    EXPECT_EQ(empty.at("ix00", 4000), std::string::npos);
    EXPECT_EQ(empty.at("ix01", 4000), std::string::npos);
    EXPECT_EQ(u32(empty.bytes, 220 + 4), 0u);
    // 88 is the start of the first stream list, 4252 the length of the video one, and 110 the way
    // from the start of a PCM stream list to its super index data.
    EXPECT_EQ(u32(empty.bytes, 88 + 4252 + 110 + 4), 0u);
    EXPECT_TRUE(idx1(empty).empty());
}

TEST(Indexes, AudioNamesAndDurations) {
    auto pcm = makeParam();
    setVideo(*pcm, "H264", 64, 64, 25);
    setAudio(*pcm, "PCM ", 48000, 2, 16);
    auto w = write(*pcm, [](SingleFile& f) {
        for (int i = 0; i < 3; ++i) f.audio(std::vector<uint8_t>(4096), {0});
    });
    size_t ix = w.at("ix01", 8000);
    ASSERT_NE(ix, std::string::npos);
    EXPECT_EQ(fcc(w.bytes, ix + 16), "01wb");
    EXPECT_EQ(u32(w.bytes, ix + 12), 3u);
    // The audio format block ahead of the super index sets this distance. PCM needs 110; the MP3
    // tests use 122 because that format block is 12 bytes longer.
    size_t superIndex = 88 + 4252 + 110;
    EXPECT_EQ(fcc(w.bytes, superIndex + 8), "01wb");
    EXPECT_EQ(u64(w.bytes, superIndex + 24), ix);
    EXPECT_EQ(u32(w.bytes, superIndex + 32), 32u + 24);
    // Three buffers of 4096 bytes at 4 bytes per sample frame give 3 * 1024 = 3072. PCM durations
    // count sample frames, while the MP3 case below counts chunks.
    EXPECT_EQ(u32(w.bytes, superIndex + 36), 3072u);  // sample frames

    auto mp3 = write(*audioOnly("MP3 ", 44100, 2, 0, 128000), [](SingleFile& f) {
        // Slot 0 of a frame list is the number of frames and the sizes follow, so this buffer
        // becomes three chunks. They lie 308 bytes apart, which gives the idx1 offsets 4, 312 and
        // 620.
        f.audio(std::vector<uint8_t>(900), {3, 300, 300, 300});
    });
    size_t mix = mp3.at("ix00", 4000);
    ASSERT_NE(mix, std::string::npos);
    EXPECT_EQ(fcc(mp3.bytes, mix + 16), "00wb");
    EXPECT_EQ(u32(mp3.bytes, 88 + 122 + 36), 3u);  // super index entry 0 dwDuration: chunks
    EXPECT_EQ(idx1(mp3), (std::vector<Entry>{{"00wb", 0x10, 4, 300}, {"00wb", 0x10, 312, 300}, {"00wb", 0x10, 620, 300}}));
}

TEST(Chunks, PadBytesAndEmptyFrames) {
    auto w = write(*h264Only(), [](SingleFile& f) {
        f.video({1, 2, 3, 4, 5});
        f.video({});
        f.video({9, 9});
    });
    const auto& b = w.bytes;
    // The 5-byte frame takes 8 + 5 + 1 bytes, as chunks start at even offsets. The pad byte at c +
    // 13 is zero and not counted in the length. The empty frame still gets a header and an index
    // entry, so the third chunk starts at c + 14 + 8.
    size_t c = moviH264 + 4;
    EXPECT_EQ(fcc(b, c), "00dc");
    EXPECT_EQ(u32(b, c + 4), 5u);
    EXPECT_EQ(b[c + 13], 0);
    EXPECT_EQ(fcc(b, c + 14), "00dc");
    EXPECT_EQ(u32(b, c + 18), 0u);
    EXPECT_EQ(fcc(b, c + 22), "00dc");
    EXPECT_EQ(idx1(w), (std::vector<Entry>{{"00dc", 0x10, 4, 5}, {"00dc", 0x10, 18, 0}, {"00dc", 0x10, 26, 2}}));
}

TEST(Chunks, SelectorChoosesTheBuffer) {
    auto w = write(*h264Only(), [](SingleFile& f) {
        uint8_t a[3] = {0xA, 0xA, 0xA}, bb[2] = {0xB, 0xB};
        VideoSampleDesc d{};
        d.dataA = a;
        d.lengthA = 3;
        d.dataB = bb;
        d.lengthB = 2;
        // Selector 0 takes buffer B; another value, here 7, takes buffer A. The two buffers differ
        // in length and content, so a mix-up shows in both.
        d.selector = 0;
        EXPECT_EQ(plugin::WriteVideoData(f.handle(), &d), 0);
        d.selector = 7;
        EXPECT_EQ(plugin::WriteVideoData(f.handle(), &d), 0);
    });
    size_t c = moviH264 + 4;
    EXPECT_EQ(u32(w.bytes, c + 4), 2u);
    EXPECT_EQ(w.bytes[c + 8], 0xB);
    // The second chunk starts at c + 10, right after 8 header bytes and 2 data bytes, so its
    // length is at c + 14 and its data at c + 18.
    EXPECT_EQ(u32(w.bytes, c + 14), 3u);
    EXPECT_EQ(w.bytes[c + 18], 0xA);
}

TEST(Chunks, PcmCountsSampleFrames) {
    avi::AviWriter* writer = nullptr;
    auto w = write(*audioOnly("PCM ", 48000, 2, 16), [&](SingleFile& f) {
        // The handle is the AviWriter itself. The pointer is good only while the file is open, so
        // the counters are read inside the callback.
        writer = static_cast<avi::AviWriter*>(f.handle());
        EXPECT_EQ(f.audioNoList(std::vector<uint8_t>(4096)), 0);  // the list is not needed
        EXPECT_EQ(writer->counts().audioCount, 1024u);
        EXPECT_EQ(writer->counts().segmentAudioCount, 1024u);
    });
    EXPECT_EQ(idx1(w), (std::vector<Entry>{{"00wb", 0x10, 4, 4096}}));

    auto odd = write(*audioOnly("PCM ", 8000, 1, 8), [](SingleFile& f) {
        f.audio(std::vector<uint8_t>(4095, 1), {0});
        f.audio(std::vector<uint8_t>(2, 1), {0});
    });
    // The search starts at 4000 because the super index in the headers also contains the text
    // 00wb, as its chunk id, and would be found first.
    size_t c = odd.at("00wb", 4000);
    EXPECT_EQ(u32(odd.bytes, c + 4), 4095u);
    EXPECT_EQ(odd.bytes[c + 8 + 4095], 0);
    EXPECT_EQ(fcc(odd.bytes, c + 8 + 4096), "00wb");
    // 4095 + 2 sample frames of one byte. The pad byte after the odd chunk must not be counted, or
    // the audio would be declared longer than it is.
    EXPECT_EQ(u32(odd.bytes, 88 + 52), 4097u);
}

TEST(Chunks, RawAudioIsStoredAsEightBitPcm) {
    auto w = write(*audioOnly("raw ", 44100, 2, 16), [](SingleFile& f) { EXPECT_EQ(f.audioNoList(std::vector<uint8_t>(1000)), 0); });
    EXPECT_EQ(idx1(w), (std::vector<Entry>{{"00wb", 0x10, 4, 1000}}));
    // The parameters ask for 16 bits, but the stream is counted as 8-bit stereo: 1000 / 2 = 500.
    // Taken as 16-bit it would be 250.
    EXPECT_EQ(u32(w.bytes, 88 + 52), 500u);  // sample frames of 2 bytes
}

// nBlockAlign at close: the first buffer's average frame when above 1152,
// raised to the largest chunk of any buffer, as readers count chunks by it.
TEST(Chunks, Mp3BlockSizeFromTheFirstBufferAndTheLargestChunk) {
    struct Case {
        int32_t length, count, laterFrame;
        uint16_t blockAlign;
    };
    // The first buffer averages 6000 / 4 = 1500 in the first row, which is kept. 4608 / 4 = 1152
    // is not above the floor, and 1000 / 4 = 250 is raised to it. Later frames of 2000 and 1501
    // then win over the first buffer's value, and 70000 is held at 65535.
    for (auto c : std::vector<Case>{{6000, 4, 1000, 1500}, {4608, 4, 1000, 1152}, {1000, 4, 1000, 1152},
                                    {4608, 4, 2000, 2000}, {6000, 4, 1501, 1501},
                                    // nBlockAlign has 16 bits.
                                    {4608, 4, 70000, 65535}}) {
        SCOPED_TRACE(c.length);
        SCOPED_TRACE(c.laterFrame);
        auto w = write(*audioOnly("MP3 ", 44100, 2, 0, 128000), [&](SingleFile& f) {
            std::vector<int32_t> sizes(size_t(c.count) + 1, c.length / c.count);
            sizes[0] = c.count;
            f.audio(std::vector<uint8_t>(size_t(c.length)), {0});  // no frames: not examined
            f.audio(std::vector<uint8_t>(size_t(c.length)), sizes);
            // Not averaged: only its largest frame counts.
            f.audio(std::vector<uint8_t>(size_t(c.laterFrame) + 100), {2, c.laterFrame, 100});
        });
        size_t strf = 88 + 84;
        EXPECT_EQ(u16(w.bytes, strf + 12), c.blockAlign);
        EXPECT_EQ(u16(w.bytes, strf + 14), 0);
        // The frames of the second buffer plus the two of the third. The buffer with a zero count
        // adds nothing, and it does not count as the first buffer for the average either.
        EXPECT_EQ(u32(w.bytes, 88 + 52), uint32_t(c.count) + 2);
    }
}

// AC-3 declares the largest frame of its rate; close raises nBlockAlign to
// the largest frame stored (a rate that grows mid-stream) and patches its two
// bytes only, wBitsPerSample staying 16.
TEST(Chunks, Ac3BlockAlignRaisedToTheLargestFrame) {
    struct Case {
        int32_t bitrate;
        std::vector<int32_t> frames;
        uint16_t blockAlign;
    };
    // Closing can raise the declared value but not lower it: 768-byte frames leave 1536 and 1792
    // as declared, while a frame of 1792 lifts 1536 and one of 3840 lifts the value at 640000.
    for (const Case& c : std::vector<Case>{{192000, {768, 768}, 1536},
                                           {192000, {768, 1792, 768}, 1792},
                                           {448000, {1792, 1792}, 1792},
                                           {448000, {768}, 1792},
                                           {640000, {2560, 3840}, 3840}}) {
        SCOPED_TRACE(c.bitrate);
        SCOPED_TRACE(c.frames.size());
        auto w = write(*audioOnly("AC3 ", 48000, 6, 0, c.bitrate), [&](SingleFile& f) {
            for (int32_t n : c.frames) f.audio(std::vector<uint8_t>(size_t(n), 0x0B), {1, n});
        });
        size_t strf = 88 + 84;
        EXPECT_EQ(u16(w.bytes, strf + 12), c.blockAlign);
        EXPECT_EQ(u16(w.bytes, strf + 14), 16);
    }
}

TEST(Chunks, Ac3ListChecks) {
    struct Case {
        const char* name;
        std::vector<int32_t> sizes;  // empty: a null list
        int32_t length, result;
        Lines lines;
        uint32_t stored;
    };
    // The result is the number of bytes stored before the bad entry, or -1 when the count itself
    // is refused. In the overrun row 100 + 150 = 250 fit, and another 100 would pass the 300 bytes
    // of the buffer. The row with count 10001 has no sizes behind it, so it must be refused on the
    // count alone.
    const std::vector<Case> cases = {
        {"null list", {}, 300, -1, {"ac3: invalid frame count -1"}, 0},
        {"count 0", {0}, 300, -1, {"ac3: invalid frame count 0"}, 0},
        {"count 10001", {10001}, 300, -1, {"ac3: invalid frame count 10001"}, 0},
        {"zero size", {3, 100, 0, 100}, 300, 100, {"ac3: invalid frame info at index 2, size=0"}, 1},
        {"overrun", {3, 100, 150, 100}, 300, 250, {"ac3: invalid frame info at index 3, size=100"}, 2},
        {"exact", {3, 100, 100, 100}, 300, 300, {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = write(*audioOnly("AC3 ", 48000, 2, 0, 192000), [&](SingleFile& f) {
            std::vector<uint8_t> data(size_t(c.length), 0x42);
            testlog::clear();
            EXPECT_EQ(c.sizes.empty() ? f.audioNoList(data) : f.audio(data, c.sizes), c.result);
            EXPECT_EQ(testlog::lines(), c.lines);
        });
        EXPECT_EQ(idx1(w).size(), c.stored);
        EXPECT_EQ(u32(w.bytes, 88 + 52), c.stored);
    }
}

TEST(Chunks, Ac3FullListStoresTheSizesItHolds) {
    // A list has 10000 slots and slot 0 holds the count, which leaves room for 9999 sizes. Count
    // 10000 is therefore accepted, but the last frame has no size to read: 9999 * 2 = 19998 of the
    // 20000 bytes are stored.
    std::vector<int32_t> sizes(10000, 2);
    sizes[0] = 10000;
    auto w = write(*audioOnly("AC3 ", 48000, 2, 0, 192000), [&](SingleFile& f) {
        testlog::clear();
        EXPECT_EQ(f.audio(std::vector<uint8_t>(20000), sizes), 9999 * 2);
        EXPECT_EQ(testlog::lines(), Lines{"ac3: frame count 10000 exceeds the 9999 sizes a frame list holds; frame 10000 not read"});
    });
    EXPECT_EQ(idx1(w).size(), 9999u);
}

TEST(Chunks, FramedAudioListsAreChecked) {
    struct Case {
        const char* codec;
        std::vector<int32_t> sizes;
        size_t length;
        int result;
        Lines lines;
        uint32_t stored, counted;  // chunks, and the stream header's dwLength
    };
    // IMA ADPCM at 44.1 kHz stereo: 2048-byte blocks, one sample frame of the
    // stream header each, so a chunk holds whole blocks.
    const std::vector<Case> cases = {
        {"MP3 ", {}, 200, 0, {"mp3: no frame list; buffer not stored"}, 0, 0},
        {"MP3 ", {2, 100, -1}, 200, 0, {"mp3: invalid frame info at index 2, size=-1"}, 1, 1},
        {"APCM", {2, 2048, 4096}, 4096, 0, {"apcm: invalid frame info at index 2, size=4096"}, 1, 1},
        {"APCM", {2, 2048, 2048}, 4096, 0, {}, 2, 2},
        {"APCM", {2, 2048, 4096}, 6144, 0, {}, 2, 3},
        {"APCM", {2, 2048, 1000}, 3048, -1,
         {"apcm: frame 2 of 1000 bytes is not a whole number of 2048-byte blocks; not stored"}, 1, 1},
        {"APCM", {1, 2047}, 2047, -1,
         {"apcm: frame 1 of 2047 bytes is not a whole number of 2048-byte blocks; not stored"}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec + std::to_string(c.sizes.size()) + " " + std::to_string(c.length));
        // audioOnly takes a five-byte array. The cast is valid because each codec in the table is
        // a literal of four characters and its terminating zero.
        auto w = write(*audioOnly(*reinterpret_cast<const char(*)[5]>(c.codec), 44100, 2, 4, 128000),
                       [&](SingleFile& f) {
                           std::vector<uint8_t> data(c.length);
                           testlog::clear();
                           EXPECT_EQ(c.sizes.empty() ? f.audioNoList(data) : f.audio(data, c.sizes), c.result);
                           EXPECT_EQ(testlog::lines(), c.lines);
                       });
        EXPECT_EQ(idx1(w).size(), c.stored);
        EXPECT_EQ(u32(w.bytes, 140), c.counted);  // the audio strh dwLength of an audio-only file
    }
}

TEST(Chunks, RefusedSamples) {
    auto video = h264Only();
    write(*video, [](SingleFile& f) {
        // The log is compared as a whole, so it also shows what is logged once: the second audio
        // buffer is refused like the first but adds no line. The two bad video lengths each get
        // their own.
        testlog::clear();
        uint8_t byte = 0;
        EXPECT_EQ(f.video(&byte, -1, true), -1);
        EXPECT_EQ(f.audio(std::vector<uint8_t>(10), {1, 10}), -1);
        EXPECT_EQ(f.audio(std::vector<uint8_t>(10), {1, 10}), -1);
        EXPECT_EQ(f.audio({}, {0}), 0);  // an empty buffer is no sample at all
        EXPECT_EQ(f.video(nullptr, 5, true), -1);
        EXPECT_EQ(f.video(nullptr, 0, true), 0);  // an empty frame needs no bytes
        EXPECT_EQ(testlog::lines(), (Lines{"Invalid video frame length -1; not stored",
                                           "Audio buffer for a file without an audio stream; not stored",
                                           "Invalid video frame length 5; not stored"}));
    });
    // One channel of 4 bits gives a block of 4 / 8 = 0 bytes, so there is no unit to count in.
    // Both buffers are refused, with one log line between them.
    auto pcm = audioOnly("PCM ", 8000, 1, 4);
    auto w = write(*pcm, [](SingleFile& f) {
        testlog::clear();
        EXPECT_EQ(f.video({1, 2, 3}), -1);
        EXPECT_EQ(f.video({1, 2, 3}), -1);
        EXPECT_EQ(f.audio(std::vector<uint8_t>(10), {0}), -1);
        EXPECT_EQ(f.audio(std::vector<uint8_t>(10), {0}), -1);
        EXPECT_EQ(testlog::lines(), (Lines{"Video frame for a file without a video stream; not stored",
                                           "pcm: block size 0 from 1 channels of 4 bits; buffers are not stored"}));
    });
    EXPECT_TRUE(idx1(w).empty());
    // A file in which everything was refused is still closed properly, with a RIFF size that
    // matches its length.
    EXPECT_EQ(u32(w.bytes, 4), w.bytes.size() - 8);

    write(*audioOnly("PCM ", 8000, 1, 8), [](SingleFile& f) {
        AudioSampleDesc desc{};
        desc.length = 10;
        testlog::clear();
        EXPECT_EQ(plugin::WriteAudioData(f.handle(), &desc, nullptr), -1);
        EXPECT_EQ(testlog::lines(), Lines{"Audio buffer of 10 bytes without data; not stored"});
    });

    auto other = audioOnly("vorb", 44100, 2, 16);
    write(*other, [](SingleFile& f) {
        testlog::clear();
        // An unknown audio format returns 0, not -1, so the caller sees no failure; the single log
        // line is the sign that nothing was stored.
        EXPECT_EQ(f.audio(std::vector<uint8_t>(10), {1, 10}), 0);
        EXPECT_EQ(f.audio(std::vector<uint8_t>(10), {1, 10}), 0);
        EXPECT_EQ(testlog::lines(), Lines{"Audio buffers of fourcc [vorb] have no chunk form here; they are not stored"});
    });
}

// The top-level RIFF segments: offset, size and form type of each.
struct Segment {
    size_t offset;
    uint32_t size;
    std::string form;
};
// Steps from one RIFF header to the next by the stored sizes. A wrong size in one segment makes
// the check for "RIFF" fail at the next, so this also tests that the segments join without a gap.
std::vector<Segment> segments(const std::vector<uint8_t>& b) {
    std::vector<Segment> out;
    for (size_t at = 0; at + 12 <= b.size(); at += 8 + size_t(u32(b, at + 4))) {
        EXPECT_EQ(fcc(b, at), "RIFF");
        out.push_back({at, u32(b, at + 4), fcc(b, at + 8)});
    }
    return out;
}

TEST(Segments, SwitchOnlyPastTheLimit) {
    auto p = makeParam();
    setVideo(*p, "H264", 64, 64, 25);
    setAudio(*p, "MP3 ", 44100, 2, 0, 128000);
    // RIFF data after the header area and one 100-byte frame: exactly the limit.
    const int64_t limit = int64_t(8582 + 280 - 8) + 108;
    SegmentLimit lowered(limit);
    auto w = write(*p, [&](SingleFile& f) {
        auto* writer = static_cast<avi::AviWriter*>(f.handle());
        f.video(std::vector<uint8_t>(100, 1));
        EXPECT_EQ(writer->tell() - writer->layout().riffDataPos, limit);
        f.audio(std::vector<uint8_t>(10), {1, 10});  // exactly at the limit: same segment
        EXPECT_EQ(writer->layout().riffCount, 1);
        // The limit is tested before a sample is written, and the audio chunk has just pushed the
        // segment past it. A segment can therefore end beyond the limit by the last chunk written
        // to it.
        f.video(std::vector<uint8_t>(100, 2), false);  // past it: a new segment first
        EXPECT_EQ(writer->layout().riffCount, 2);
        EXPECT_EQ(writer->counts().segmentAudioCount, 0u);
        f.audio(std::vector<uint8_t>(10), {1, 10});
    });
    auto segs = segments(w.bytes);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].form, "AVI ");
    EXPECT_EQ(segs[1].form, "AVIX");
    // 12 bytes of RIFF header and 8 of list header come before the movi fourcc of a later segment.
    size_t movi2 = segs[1].offset + 20;
    EXPECT_EQ(fcc(w.bytes, movi2), "movi");
    EXPECT_EQ(fcc(w.bytes, movi2 + 4), "00dc");
    // Only the first segment holds idx1, of its own chunks.
    EXPECT_EQ(idx1(w), (std::vector<Entry>{{"00dc", 0x10, 4, 100}, {"01wb", 0x10, 112, 10}}));
    EXPECT_EQ(findId(w.bytes, "idx1", segs[1].offset), size_t(-1));
    // Each stream's super index has two entries, pointing into each segment.
    size_t videoSuper = 220, audioSuper = 88 + 4252 + 122;
    EXPECT_EQ(u32(w.bytes, videoSuper + 4), 2u);
    EXPECT_EQ(u32(w.bytes, audioSuper + 4), 2u);
    size_t ix00b = size_t(u64(w.bytes, videoSuper + 24 + 16));
    EXPECT_GT(ix00b, segs[1].offset);
    EXPECT_EQ(fcc(w.bytes, ix00b), "ix00");
    EXPECT_EQ(u64(w.bytes, ix00b + 20), movi2);
    // 0x64 is 100, with the top bit set for the delta frame.
    EXPECT_EQ(u32(w.bytes, ix00b + 36), 0x80000064u);
    EXPECT_EQ(u32(w.bytes, 48), 2u);        // avih: the whole file's frames
    EXPECT_EQ(u32(w.bytes, 8582 + 20), 2u); // dmlh
}

TEST(Segments, StreamWithoutChunksInASegmentLeavesAZeroEntry) {
    auto p = makeParam();
    setVideo(*p, "H264", 64, 64, 25);
    setAudio(*p, "MP3 ", 44100, 2, 0, 128000);
    SegmentLimit lowered(9000);
    // The headers and the small audio chunk stay below 9000, so the first large frame still goes
    // into segment 0 and the switch comes with the sample after it.
    auto w = write(*p, [&](SingleFile& f) {
        f.audio(std::vector<uint8_t>(10), {1, 10});
        f.video(std::vector<uint8_t>(9000, 1));  // still segment 0, now past the limit
        f.video(std::vector<uint8_t>(100, 1));   // segment 1
        f.video(std::vector<uint8_t>(9000, 1));  // segment 1, past the limit again
        f.audio(std::vector<uint8_t>(10), {1, 10});  // segment 2
    });
    ASSERT_EQ(segments(w.bytes).size(), 3u);
    size_t audioSuper = 88 + 4252 + 122;
    EXPECT_EQ(u32(w.bytes, audioSuper + 4), 3u);
    // Super index entries go by segment number. Audio has no chunk in segment 1, so its entry 1 is
    // 16 zero bytes and entry 2 describes segment 2. Leaving the gap out would make later entries
    // describe the wrong segment.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(w.bytes[audioSuper + 24 + 16 + i], 0) << i;
    EXPECT_EQ(u32(w.bytes, audioSuper + 24 + 32 + 12), 1u);
    // A gap at the end is not listed: video stops after segment 1, so two entries are in use
    // although the file has three segments.
    EXPECT_EQ(u32(w.bytes, 220 + 4), 2u);  // no video in segment 2
    EXPECT_EQ(u32(w.bytes, 220 + 24 + 12), 1u);
    EXPECT_EQ(u32(w.bytes, 220 + 24 + 16 + 12), 2u);
}

TEST(Segments, NoSegmentBeyondWhatTheSuperIndexHolds) {
    auto p = h264Only();
    // The headers alone exceed a limit of 1, so segment 0 stays empty and 255 frames bring the
    // file to 256 segments. One more would need an entry the super index has no room for.
    SegmentLimit lowered(1);  // every frame opens a segment, the first one too
    auto w = write(*p, [&](SingleFile& f) {
        auto* writer = static_cast<avi::AviWriter*>(f.handle());
        testlog::clear();
        for (int i = 0; i < 255; ++i) EXPECT_EQ(f.video(std::vector<uint8_t>(4, uint8_t(i))), 0);
        EXPECT_EQ(writer->layout().riffCount, 256);
        EXPECT_EQ(f.video(std::vector<uint8_t>(4, 0xEE)), -1);
        EXPECT_EQ(f.video(std::vector<uint8_t>(4, 0xEE)), -1);
        EXPECT_EQ(testlog::lines(), Lines{"The file has 256 RIFF segments, as many as its super index can list; further samples are not stored"});
    });
    auto segs = segments(w.bytes);
    ASSERT_EQ(segs.size(), 256u);
    EXPECT_EQ(u32(w.bytes, 220 + 4), 256u);
    // Segment 0 holds no frame: its entry stays zero. The entry of the last
    // segment is the last of the super index, and the odml list after it is intact.
    EXPECT_EQ(u64(w.bytes, 220 + 24), 0u);
    // Entry 255 starts at 220 + 24 + 16 * 255 = 4324 and ends at 4340, exactly where the odml list
    // begins. One more entry would overwrite that list.
    EXPECT_EQ(fcc(w.bytes, u64(w.bytes, 220 + 24 + 16 * 255)), "ix00");
    EXPECT_EQ(fcc(w.bytes, 4340), "LIST");
    EXPECT_EQ(fcc(w.bytes, 4348), "odml");
    EXPECT_EQ(idx1(w).size(), 0u);  // of the empty first segment
    EXPECT_EQ(u32(w.bytes, 48), 255u);
}

// The layouts of 1, 2 and 5 segments: idx1 closes RIFF "AVI " with the first
// segment's chunks as its movi list holds them; the AVIX segments hold their
// movi list and nothing else.
TEST(Segments, LegacyIndexClosesTheFirstRiff) {
    struct Case {
        const char* name;
        const char* audio;  // nullptr: video only
        int segments;
    };
    const std::vector<Case> cases = {
        {"video, 1", nullptr, 1}, {"video, 2", nullptr, 2}, {"video, 5", nullptr, 5},
        {"PCM, 1", "PCM ", 1},    {"PCM, 2", "PCM ", 2},    {"PCM, 5", "PCM ", 5},
        {"MP3, 1", "MP3 ", 1},    {"MP3, 2", "MP3 ", 2},    {"MP3, 5", "MP3 ", 5},
    };
    const int64_t limit = 64 << 10;
    const size_t frameSize = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = makeParam();
        setVideo(*p, "H264", 64, 64, 25);
        if (c.audio) setAudio(*p, *reinterpret_cast<const char(*)[5]>(c.audio), 48000, 2, 16, 128000);
        SegmentLimit lowered(limit);
        int frames = 0;
        std::vector<bool> firstKeys;  // of the first segment's frames
        auto w = write(*p, [&](SingleFile& f) {
            auto* writer = static_cast<avi::AviWriter*>(f.handle());
            // Writes until the wanted segment is open and at least half full. Stopping at half the
            // limit keeps the next segment from being opened.
            while (writer->layout().riffCount < c.segments ||
                   writer->tell() - writer->layout().riffDataPos < limit / 2) {
                bool key = frames % 3 == 0;
                ASSERT_EQ(f.video(std::vector<uint8_t>(frameSize, uint8_t(frames)), key), 0);
                // Asked after the write, because the write itself may have opened a new segment,
                // and then the frame belongs there.
                if (writer->layout().riffCount == 1) firstKeys.push_back(key);
                ++frames;
                if (c.audio) {
                    ASSERT_EQ(f.audio(std::vector<uint8_t>(384, 1), {1, 384}), 0);
                }
            }
        });
        auto segs = segments(w.bytes);
        ASSERT_EQ(segs.size(), size_t(c.segments));
        // What idx1 should list: the first movi list's media chunks.
        size_t movi = w.at("movi"), moviEnd = movi + u32(w.bytes, movi - 4);
        std::vector<Entry> expect;
        size_t video = 0;
        // Walks the chunks by their headers, with odd lengths rounded up to the pad byte: 5
        // becomes 6. Standard indexes lie in the same list but are not media, so they are skipped.
        for (size_t at = movi + 4; at < moviEnd; at += 8 + ((u32(w.bytes, at + 4) + 1) & ~1u)) {
            std::string id = fcc(w.bytes, at);
            if (id.starts_with("ix")) continue;
            // Audio entries always carry the key flag; video takes the flag noted when the frame
            // was written. at() throws if the list holds more frames than were noted, and the
            // comparison after the loop catches fewer.
            uint32_t flags = id == "00dc" ? (firstKeys.at(video++) ? 0x10u : 0u) : 0x10u;
            expect.push_back({id, flags, uint32_t(at - movi), u32(w.bytes, at + 4)});
        }
        EXPECT_EQ(video, firstKeys.size());
        EXPECT_EQ(idx1(w), expect);
        for (size_t k = 1; k < segs.size(); ++k) {
            EXPECT_EQ(segs[k].form, "AVIX");
            size_t list = segs[k].offset + 12;
            EXPECT_EQ(fcc(w.bytes, list + 8), "movi");
            // The movi list must end exactly where its segment ends, which leaves no room for an
            // idx1 or other chunk in a later segment.
            EXPECT_EQ(list + 8 + u32(w.bytes, list + 4), segs[k].offset + 8 + segs[k].size);
        }
        EXPECT_EQ(findId(w.bytes, "idx1"), moviEnd);
        EXPECT_EQ(findId(w.bytes, "idx1", moviEnd + 1), size_t(-1));
        // The frame total in dmlh covers the whole file, not just the first segment.
        EXPECT_EQ(u32(w.bytes, w.at("dmlh") + 8), uint32_t(frames));
    }
}

}  // namespace

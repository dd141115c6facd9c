// The record layer: each record's bytes, its read back, its read of too few
// bytes; and the records as the writer puts them in its files, so the two
// descriptions of the format cannot drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>

#include "common/Utf.h"
#include "records/ByteSink.h"
#include "records/FailureLines.h"
#include "records/Formats.h"
#include "records/Headers.h"
#include "records/Indexes.h"
#include "records/Result.h"
#include "tests/TestSupport.h"

using namespace testing_support;

namespace {

// Expected bytes, field by field.
class Bytes {
public:
    // Every method that adds bytes returns the object, so a record's expected bytes read as one
    // chain in file order.
    Bytes& u8(uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    // Low byte first, as AVI stores numbers: u16(0x0110) adds 10 01. The wider methods are built
    // from this one and inherit the order.
    Bytes& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Bytes& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    // The array type lets the compiler refuse an ID that is not a literal of four characters and
    // its closing zero.
    Bytes& fcc(const char (&text)[5]) { return u32(fourcc(text)); }
    Bytes& zeros(size_t n) {
        b_.insert(b_.end(), n, 0);
        return *this;
    }
    Bytes& raw(std::vector<uint8_t> v) {
        b_.insert(b_.end(), v.begin(), v.end());
        return *this;
    }
    // Implicit on purpose of use: a chain can be passed straight to recordCase or compared as a
    // vector. The bytes are copied out.
    operator std::vector<uint8_t>() const { return b_; }

private:
    std::vector<uint8_t> b_;
};

// Works for any record with a write() that takes a sink. The bytes come back by value, so they
// outlive the sink.
template <class R>
std::vector<uint8_t> render(const R& record) {
    records::ByteSink sink;
    record.write(sink);
    return sink.bytes();
}

// Results rather than records are stored here, so cases of different record types can share one
// table and one loop.
struct RecordCase {
    const char* name;
    std::vector<uint8_t> written;
    std::vector<uint8_t> expected;
    bool readsBack;
    size_t shortestRead;    // fewer bytes fail
    std::string shortError;  // the error of shortestRead - 1 bytes
};

// Writes the value, reads it back whole, then reads it one byte short. shortestRead must be at
// least 1 and no more than one past the written length. If the short read succeeds its error stays
// empty, which the test counts as a failure.
template <class R>
RecordCase recordCase(const char* name, const R& value, std::vector<uint8_t> expected, size_t shortestRead) {
    std::vector<uint8_t> written = render(value);
    auto back = R::read(written);
    auto cut = R::read(std::span(written).first(shortestRead - 1));
    return {name, written, std::move(expected), back && *back == value, shortestRead, cut ? "" : cut.error()};
}

// The fields that are set have values unlike each other, so two that changed places in write()
// would show in the bytes. The last reserved field is set to prove that all four are written.
records::MainHeader mainHeader() {
    records::MainHeader h;
    h.dwMicroSecPerFrame = 40000;
    h.dwMaxBytesPerSec = 125000;
    h.dwFlags = records::AVIF_HASINDEX | records::AVIF_ISINTERLEAVED;
    h.dwTotalFrames = 250;
    h.dwStreams = 2;
    h.dwSuggestedBufferSize = 0x00A00000;
    h.dwWidth = 640;
    h.dwHeight = 480;
    h.dwReserved[3] = 9;
    return h;
}

// The frame rectangle is stored as 16-bit numbers; the negative sides show that the sign survives
// the narrowing and the reading back.
records::StreamHeader streamHeader() {
    records::StreamHeader h;
    h.fccType = fourcc("vids");
    h.fccHandler = fourcc("H264");
    h.dwFlags = 1;
    h.wPriority = 2;
    h.wLanguage = 3;
    h.dwInitialFrames = 4;
    h.dwScale = 1000000;
    h.dwRate = 25000000;
    h.dwStart = 5;
    h.dwLength = 250;
    h.dwSuggestedBufferSize = 0x00A00000;
    h.dwQuality = 0xFFFFFFFF;
    h.dwSampleSize = 6;
    h.rcFrame = {-1, 0, 640, -480};
    return h;
}

// Height and horizontal resolution are negative to exercise the signed fields. biSize is left at
// its default, and a case that needs another sets it itself.
records::BitmapInfoHeader bitmap(uint32_t compression, uint16_t bitCount) {
    records::BitmapInfoHeader h;
    h.biWidth = 640;
    h.biHeight = -480;
    h.biPlanes = 1;
    h.biBitCount = bitCount;
    h.biCompression = compression;
    h.biSizeImage = 7;
    h.biXPelsPerMeter = -8;
    h.biYPelsPerMeter = 9;
    h.biClrUsed = 10;
    h.biClrImportant = 11;
    return h;
}

// The bytes of bitmap() above, so a value changed there must be changed here too. The size is a
// parameter because private data raises biSize above 40.
Bytes bitmapBytes(uint32_t size, uint32_t compression, uint16_t bitCount) {
    // The chain ends in a reference to the temporary, so without the move the returned object
    // would be a copy of it.
    return std::move(Bytes().u32(size).u32(640).u32(uint32_t(-480)).u16(1).u16(bitCount).u32(compression).u32(7).u32(
        uint32_t(-8)).u32(9).u32(10).u32(11));
}

// The same numbers serve every format tag. They need not make sense for AC-3 or MP3, because these
// cases test where the fields go, not how they are worked out.
records::WaveFormat wave(uint16_t tag, uint16_t cbSize) {
    records::WaveFormat f;
    f.wFormatTag = tag;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.nAvgBytesPerSec = 176400;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    f.cbSize = cbSize;
    return f;
}

// Stops after cbSize, 18 bytes in. A format with an extension appends its own fields to the chain.
Bytes waveBytes(uint16_t tag, uint16_t cbSize) {
    return std::move(Bytes().u16(tag).u16(2).u32(44100).u32(176400).u16(4).u16(16).u16(cbSize));
}

std::vector<RecordCase> recordCases() {
    using namespace records;
    std::vector<RecordCase> cases;

    // 0x110 is the two flags together, 0x10 for the index and 0x100 for interleaving. The zeros
    // stand for fields mainHeader() leaves unset.
    cases.push_back(recordCase("avih", mainHeader(),
                               Bytes().u32(40000).u32(125000).u32(0).u32(0x110).u32(250).u32(0).u32(2).u32(0x00A00000)
                                   .u32(640).u32(480).u32(0).u32(0).u32(0).u32(9),
                               MainHeader::size));
    // The rectangle's -1 appears as 0xFFFF, two bytes and not four.
    cases.push_back(recordCase("strh", streamHeader(),
                               Bytes().fcc("vids").fcc("H264").u32(1).u16(2).u16(3).u32(4).u32(1000000).u32(25000000)
                                   .u32(5).u32(250).u32(0x00A00000).u32(0xFFFFFFFF).u32(6).u16(0xFFFF).u16(0).u16(640)
                                   .u16(uint16_t(-480)),
                               StreamHeader::size));
    // The record is written with 244 zero bytes after the count, but a reader needs the first four
    // alone, so the shortest read is far below the written size.
    cases.push_back(recordCase("dmlh", OdmlHeader{123}, Bytes().u32(123).zeros(244), OdmlHeader::readSize));

    cases.push_back(recordCase("BITMAPINFOHEADER", bitmap(fourcc("XVID"), 12), bitmapBytes(40, fourcc("XVID"), 12),
                               BitmapInfoHeader::size));
    // The masks come after the 40-byte header and are not counted in biSize, which stays 40. The
    // header alone is still enough for a read.
    BitmapInfoHeader masks = bitmap(BitmapInfoHeader::BI_BITFIELDS, 16);
    masks.colorMasks = {0xF800, 0x07E0, 0x001F, 0};
    cases.push_back(recordCase("BITMAPINFOHEADER with colour masks", masks,
                               bitmapBytes(40, 3, 16).u32(0xF800).u32(0x07E0).u32(0x001F).u32(0),
                               BitmapInfoHeader::size));
    // biSize counts the private bytes in use, 40 + 3, while the room written is 128 bytes whatever
    // its use. The zero between A1 and A3 shows that a zero inside the data is kept.
    BitmapInfoHeader room = bitmap(fourcc("FFV1"), 24);
    room.biSize = 43;
    room.extra.assign(128, 0);
    room.extra[0] = 0xA1, room.extra[2] = 0xA3;
    cases.push_back(recordCase("BITMAPINFOHEADER with private data in its room", room,
                               bitmapBytes(43, fourcc("FFV1"), 24).u8(0xA1).u8(0).u8(0xA3).zeros(125),
                               BitmapInfoHeader::size));

    // Eighteen bytes are written, yet sixteen suffice for a read, since the older PCM form ends
    // before cbSize.
    cases.push_back(recordCase("WAVEFORMATEX PCM", wave(WaveFormat::pcm, 0), waveBytes(1, 0), WaveFormat::readSize));
    WaveFormat ac3 = wave(WaveFormat::ac3, 0);
    cases.push_back(recordCase("WAVEFORMATEX AC-3", ac3, waveBytes(0x2000, 0), WaveFormat::readSize));
    // cbSize is the length of what follows: 2 bytes for the one field here, and 2 + 4 + 2 + 2 + 2
    // = 12 for the MP3 case below.
    WaveFormat ima = wave(WaveFormat::imaAdpcm, 2);
    ima.wSamplesPerBlock = 2041;
    cases.push_back(recordCase("IMAADPCMWAVEFORMAT", ima, waveBytes(0x11, 2).u16(2041), WaveFormat::readSize));
    WaveFormat mp3 = wave(WaveFormat::mpegLayer3, 12);
    mp3.wID = 1;
    mp3.fdwFlags = 0x01020304;
    mp3.nBlockSize = 1152;
    mp3.nFramesPerBlock = 5;
    mp3.nCodecDelay = 6;
    cases.push_back(recordCase("MPEGLAYER3WAVEFORMAT", mp3,
                               waveBytes(0x55, 12).u16(1).u32(0x01020304).u16(1152).u16(5).u16(6),
                               WaveFormat::readSize));

    // The header alone is 24 bytes. nEntriesInUse says 3 although no entries follow, because
    // entries are records of their own and are written separately.
    SuperIndex indx;
    indx.bIndexSubType = 7;
    indx.nEntriesInUse = 3;
    indx.dwChunkId = fourcc("01wb");
    indx.dwReserved = {1, 2, 3};
    cases.push_back(recordCase("indx", indx, Bytes().u16(4).u8(7).u8(0).u32(3).fcc("01wb").u32(1).u32(2).u32(3),
                               SuperIndex::size));
    // The offset needs more than 32 bits, so a write that dropped the upper half would be caught.
    cases.push_back(recordCase("indx entry", SuperIndexEntry{0x123456789A, 4128, 25},
                               Bytes().u64(0x123456789A).u32(4128).u32(25), SuperIndexEntry::size));
    // The base offset lies above 4 GiB for the same purpose as the entry offset above, while the
    // entries' own offsets stay 32 bits wide.
    StandardIndex ix;
    ix.nEntriesInUse = 2;
    ix.dwChunkId = fourcc("00dc");
    ix.qwBaseOffset = 0x1'0000'0010;
    ix.dwReserved3 = 4;
    cases.push_back(recordCase("ix##", ix, Bytes().u16(2).u8(0).u8(1).u32(2).fcc("00dc").u64(0x1'0000'0010).u32(4),
                               StandardIndex::size));
    // The top bit of the size marks a frame that is not a key frame: 777 is 0x309, and with the
    // bit it becomes 0x80000309.
    cases.push_back(recordCase("ix## entry", StandardIndexEntry{4100, 777 | AVISTDINDEX_DELTAFRAME},
                               Bytes().u32(4100).u32(0x80000309), StandardIndexEntry::size));
    cases.push_back(recordCase("idx1 entry", LegacyIndexEntry{fourcc("00dc"), AVIIF_KEYFRAME, 4, 777},
                               Bytes().fcc("00dc").u32(0x10).u32(4).u32(777), LegacyIndexEntry::size));
    return cases;
}

TEST(Records, RenderExactBytesAndReadBack) {
    // The table is checked three ways: the bytes, the way back, and that a read one byte short is
    // refused.
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.written, c.expected);
        EXPECT_TRUE(c.readsBack);
        EXPECT_FALSE(c.shortError.empty());
    }
}

TEST(Records, ReadOfTooFewBytesSaysHowMany) {
    using namespace records;
    // The contents do not matter, as the length is what is being refused. Each call passes a span
    // cut from this buffer or an empty one.
    std::vector<uint8_t> bytes(300);
    EXPECT_EQ(StreamHeader::read(std::span(bytes).first(48)).error(), "strh: 48 bytes, needs 56");
    EXPECT_EQ(MainHeader::read({}).error(), "avih: 0 bytes, needs 56");
    EXPECT_EQ(OdmlHeader::read(std::span(bytes).first(3)).error(), "dmlh: 3 bytes, needs 4");
    EXPECT_EQ(BitmapInfoHeader::read(std::span(bytes).first(39)).error(), "BITMAPINFOHEADER: 39 bytes, needs 40");
    // A WAVEFORMATEX needs 16 bytes and not 18, because the form without cbSize is accepted.
    EXPECT_EQ(WaveFormat::read(std::span(bytes).first(15)).error(), "WAVEFORMATEX: 15 bytes, needs 16");
    EXPECT_EQ(SuperIndex::read(std::span(bytes).first(23)).error(), "indx: 23 bytes, needs 24");
    EXPECT_EQ(SuperIndexEntry::read(std::span(bytes).first(15)).error(), "indx entry: 15 bytes, needs 16");
    EXPECT_EQ(StandardIndex::read(std::span(bytes).first(20)).error(), "standard index: 20 bytes, needs 24");
    EXPECT_EQ(StandardIndexEntry::read(std::span(bytes).first(7)).error(), "standard index entry: 7 bytes, needs 8");
    EXPECT_EQ(LegacyIndexEntry::read(std::span(bytes).first(12)).error(), "idx1 entry: 12 bytes, needs 16");
    // The error of each case's cut read agrees with the table's sizes.
    for (const RecordCase& c : recordCases())
        EXPECT_NE(c.shortError.find(std::to_string(c.shortestRead - 1) + " bytes, needs " +
                                    std::to_string(c.shortestRead)),
                  std::string::npos)
            << c.name << ": " << c.shortError;
}

// The writer's two ways of putting records out besides one at a time:
// entries many at once, and a record into fixed room for a patch.
TEST(Records, EntriesAtOnceAndFixedRoomGiveTheRecordsBytes) {
    using namespace records;
    // The entries differ in every field, and 0xFFFFFFFF fills a length completely, so a wrong
    // stride or a lost byte would show.
    const LegacyIndexEntry legacy[] = {{fourcc("00dc"), AVIIF_KEYFRAME, 4, 777}, {fourcc("01wb"), 0, 790, 0xFFFFFFFF}};
    const StandardIndexEntry standard[] = {{12, 777}, {798, 5 | AVISTDINDEX_DELTAFRAME}};
    ByteSink many, oneByOne;
    // Both kinds go into the same sink one after the other, which also proves that the first call
    // adds exactly its own bytes.
    writeEntries(many, legacy, 2);
    writeEntries(many, standard, 2);
    for (const auto& e : legacy) e.write(oneByOne);
    for (const auto& e : standard) e.write(oneByOne);
    EXPECT_EQ(many.bytes(), oneByOne.bytes());

    const SuperIndexEntry entry{0x123456789A, 40, 7};
    // The room is the record's exact size, so whole() must be true; one field more in write()
    // would make it false.
    FixedSink<SuperIndexEntry::size> room;
    entry.write(room);
    ByteSink grown;
    entry.write(grown);
    EXPECT_TRUE(room.whole());
    EXPECT_TRUE(std::ranges::equal(room.bytes(), grown.bytes()));

    // Too little room keeps the fields that fit and nothing after them:
    // a BITMAPINFOHEADER cut before biSizeImage.
    BitmapInfoHeader f;
    f.biWidth = 720;
    f.biSizeImage = 99;
    f.extra = {1, 2, 3};
    // Two bytes are left when biSizeImage's four arrive, so that field is dropped entirely. The
    // private bytes after it would fit one by one, but they must not land in its place: the
    // expected result is 20 bytes, not 22.
    FixedSink<BitmapInfoHeader::biSizeImageOffset + 2> cut;
    f.write(cut);
    EXPECT_FALSE(cut.whole());
    std::vector<uint8_t> expected = Bytes().u32(40).u32(720).u32(0).u16(0).u16(0).u32(0);
    EXPECT_TRUE(std::ranges::equal(cut.bytes(), expected));
}

// Blocks other writers make: shorter forms read as far as they go.
TEST(Records, ShortFormsReadWhatTheyHold) {
    using namespace records;
    // Twenty bytes: the 18 of the common part, with cbSize 2, and wSamplesPerBlock.
    std::vector<uint8_t> ima = render(WaveFormat{WaveFormat::imaAdpcm, 1, 8000, 4055, 256, 4, 2, 505});
    // Cut before cbSize, the block reads as one without an extension, so cbSize is 0 and not the 2
    // that was written.
    auto pcmWaveFormat = WaveFormat::read(std::span(ima).first(16));
    ASSERT_TRUE(pcmWaveFormat);
    EXPECT_EQ(pcmWaveFormat->cbSize, 0);
    EXPECT_EQ(pcmWaveFormat->nBlockAlign, 256);
    // Nineteen bytes hold cbSize but half of the field it announces. The announced 2 is kept as
    // read, and the incomplete field stays 0.
    auto cutExtension = WaveFormat::read(std::span(ima).first(19));
    ASSERT_TRUE(cutExtension);
    EXPECT_EQ(cutExtension->cbSize, 2);
    EXPECT_EQ(cutExtension->wSamplesPerBlock, 0);

    BitmapInfoHeader masks;
    masks.biCompression = BitmapInfoHeader::BI_BITFIELDS;
    // Six bytes follow the header. The first four make one whole mask; the two left over are too
    // few for another and go to extra in file order, EF before BE.
    std::vector<uint8_t> bytes = Bytes().raw(render(masks)).u32(0xF800).u16(0xBEEF);
    auto read = BitmapInfoHeader::read(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->colorMasks, std::vector<uint32_t>{0xF800});
    EXPECT_EQ(read->extra, (std::vector<uint8_t>{0xEF, 0xBE}));
}

// The data of the nth chunk with this id in the headers.
std::span<const uint8_t> chunkData(const std::vector<uint8_t>& file, const char* id, int nth = 0) {
    // nth counts from 0, and each further search begins just past the ID found before. An ID that
    // is missing or has no room for its header gives an empty span. The span returned looks into
    // file, which must outlive it.
    size_t at = findId(file, id);
    for (int i = 0; i < nth && at != std::string::npos; ++i) at = findId(file, id, at + 4);
    if (at == std::string::npos || at + 8 > file.size()) return {};
    size_t size = u32(file, at + 4);
    // A size that runs past the end of the file is cut to what is there, so subspan stays within
    // bounds.
    return std::span(file).subspan(at + 8, std::min(size, file.size() - at - 8));
}

// Spans have no comparison of their own; as vectors they can be compared and are printed when they
// differ.
std::vector<uint8_t> bytesOf(std::span<const uint8_t> data) { return {data.begin(), data.end()}; }

// Compares the block both as a record and as bytes, so a mistake made alike in read() and write()
// has less room to hide. The byte comparison is cut to the shorter length and the sizes are
// compared apart. The ASSERT leaves this helper only; the calling test goes on.
template <class R>
void expectInFile(std::span<const uint8_t> data, const R& expected, const char* what) {
    SCOPED_TRACE(what);
    auto read = R::read(data);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(*read == expected);
    EXPECT_EQ(bytesOf(data.first(std::min(data.size(), render(expected).size()))), render(expected));
    EXPECT_EQ(data.size(), render(expected).size());
}

TEST(RecordsInWrittenFiles, HeadersAndIndexesOfAVideoAndAudioFile) {
    using namespace records;
    TempDir dir;
    auto p = makeParam();
    setVideo(*p, "Xvid", 64, 48, 25, 1000000);
    setAudio(*p, "PCM ", 8000, 1, 16);
    {
        SingleFile f(dir.path("f.avi"), *p);
        // The video sizes 100, 101 and 102 tell the chunks apart in the indexes, and the odd one
        // needs padding. Each 640-byte audio chunk is 320 samples of two bytes.
        for (int i = 0; i < 3; ++i) {
            f.video(std::vector<uint8_t>(100 + i, 0x5A), i == 0);
            f.audioNoList(std::vector<uint8_t>(640, 0x11));
        }
    }
    std::vector<uint8_t> file = readFile(dir.path("f.avi"));

    // 40000 is a 25th of a second in microseconds, and 125000 is the video bitrate of 1000000 bits
    // in bytes. The 3 counts video frames alone.
    MainHeader avih{40000, 125000, 0, AVIF_HASINDEX | AVIF_ISINTERLEAVED, 3, 0, 2, 0x00A00000, 64, 48, {}};
    expectInFile(chunkData(file, "avih"), avih, "avih");

    // Rate over scale is 25000000 / 1000000 = 25 frames a second, and dwLength counts frames. The
    // handler is upper case although "Xvid" was asked for.
    StreamHeader video{};
    video.fccType = fourcc("vids");
    video.fccHandler = fourcc("XVID");
    video.dwScale = 1000000;
    video.dwRate = 25000000;
    video.dwLength = 3;
    video.dwSuggestedBufferSize = 0x00A00000;
    video.rcFrame = {0, 0, 64, 48};
    expectInFile(chunkData(file, "strh", 0), video, "video strh");
    StreamHeader audio{};
    audio.fccType = fourcc("auds");
    audio.dwScale = 1;
    audio.dwRate = 8000;
    // PCM length is counted in samples, not in chunks: 3 * 320 = 960. dwSampleSize is the 2 bytes
    // of one mono 16-bit sample.
    audio.dwLength = 3 * 320;
    audio.dwSuggestedBufferSize = 8000;
    audio.dwSampleSize = 2;
    expectInFile(chunkData(file, "strh", 1), audio, "audio strh");

    BitmapInfoHeader bih{};
    bih.biWidth = 64;
    bih.biHeight = 48;
    bih.biPlanes = 1;
    bih.biBitCount = 12;
    bih.biCompression = fourcc("XVID");
    expectInFile(chunkData(file, "strf", 0), bih, "video strf");
    expectInFile(chunkData(file, "strf", 1), WaveFormat{WaveFormat::pcm, 1, 8000, 16000, 2, 16, 0}, "audio strf");
    expectInFile(chunkData(file, "dmlh"), OdmlHeader{3}, "dmlh");

    // The super indexes list one standard index each, which lists the chunks.
    size_t moviData = findId(file, "movi");
    // Stream 0 is the video and stream 1 the audio, in the order of their headers.
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        std::span<const uint8_t> indx = chunkData(file, "indx", s);
        // Room for 256 entries is there from the start, 24 + 256 * 16 = 4120 bytes, though a
        // single one is in use.
        ASSERT_EQ(indx.size(), SuperIndex::entryOffset(256));
        const char* chunkId = s == 0 ? "00dc" : "01wb";
        SuperIndex header;
        header.nEntriesInUse = 1;
        header.dwChunkId = fourcc(*reinterpret_cast<const char(*)[5]>(chunkId));
        expectInFile(indx.first(SuperIndex::size), header, "indx");
        auto entry = SuperIndexEntry::read(indx.subspan(SuperIndex::entryOffset(0)));
        ASSERT_TRUE(entry);
        // The entry holds a position in the file, that of the index chunk's header, so the ID can
        // be read there directly.
        EXPECT_EQ(fcc(file, entry->qwOffset), s == 0 ? "ix00" : "ix01");
        // The size takes in the 8-byte chunk header: 8 + 24 + 3 * 8 = 56.
        EXPECT_EQ(entry->dwSize, 8 + StandardIndex::entryOffset(3));
        // Durations are in the stream's own unit, frames for video and samples for PCM, like
        // dwLength in the stream header.
        EXPECT_EQ(entry->dwDuration, s == 0 ? 3u : 3u * 320);
        // An entry not in use stays zero.
        EXPECT_EQ(SuperIndexEntry::read(indx.subspan(SuperIndex::entryOffset(1)))->qwOffset, 0u);

        // Eight bytes are skipped to get from the chunk's header to the index record.
        std::span<const uint8_t> ix = std::span(file).subspan(entry->qwOffset + 8, StandardIndex::entryOffset(3));
        StandardIndex ixHeader;
        ixHeader.nEntriesInUse = 3;
        ixHeader.dwChunkId = header.dwChunkId;
        ixHeader.qwBaseOffset = moviData;
        expectInFile(ix.first(StandardIndex::size), ixHeader, "ix##");
        for (size_t i = 0; i < 3; ++i) {
            auto e = StandardIndexEntry::read(ix.subspan(StandardIndex::entryOffset(i)));
            ASSERT_TRUE(e);
            // Offsets count from the "movi" ID to the chunk's data, so the chunk's own ID is 8
            // bytes earlier.
            EXPECT_EQ(fcc(file, moviData + e->dwOffset - 8), chunkId);
            // The stored size also carries the delta flag in its top bit; chunkSize() must give
            // the length without it.
            EXPECT_EQ(e->chunkSize(), s == 0 ? 100 + i : 640);
            EXPECT_EQ(e->isDeltaFrame(), s == 0 && i > 0);
        }
    }

    std::span<const uint8_t> idx1 = chunkData(file, "idx1");
    // One entry for each of the six chunks, both streams in a single list in the order written:
    // video at even places, audio at odd.
    ASSERT_EQ(idx1.size(), 6 * LegacyIndexEntry::size);
    for (size_t i = 0; i < 6; ++i) {
        auto e = LegacyIndexEntry::read(idx1.subspan(i * LegacyIndexEntry::size));
        ASSERT_TRUE(e);
        // Unlike a standard index, idx1 points at the chunk's header, so nothing is subtracted
        // here.
        EXPECT_EQ(fcc(file, moviData + e->dwChunkOffset), i % 2 ? "01wb" : "00dc");
        EXPECT_EQ(u32(file, moviData + e->dwChunkOffset + 4), e->dwChunkLength);
        // Audio chunks are marked as key frames too; the two later video frames are the ones
        // without the flag.
        EXPECT_EQ(e->dwFlags, i == 0 || i % 2 ? AVIIF_KEYFRAME : 0u);
    }
}

// A case sets the parameters, may write something, and then checks one strf block. An empty write
// leaves a file of headers.
struct FormatCase {
    const char* name;
    std::function<void(EncParam&)> set;
    std::function<void(SingleFile&)> write;
    int strf;  // which strf of the file
    std::function<void(std::span<const uint8_t>)> expect;
};

TEST(RecordsInWrittenFiles, FormatBlockVariants) {
    using namespace records;
    auto bih = [](int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t sizeImage) {
        BitmapInfoHeader b{};
        b.biWidth = w;
        b.biHeight = h;
        b.biPlanes = 1;
        b.biBitCount = bits;
        b.biCompression = compression;
        b.biSizeImage = sizeImage;
        return b;
    };
    // The returned function keeps a reference to codec. That holds because the argument is a
    // string literal, which lives as long as the program, and it keeps the array type setAudio
    // needs.
    auto audioOnly = [](const char (&codec)[5], int32_t rate, int32_t channels, int32_t bits, int32_t bitrate) {
        return [&codec, rate, channels, bits, bitrate](EncParam& p) {
            setNoVideo(p);
            setAudio(p, codec, rate, channels, bits, bitrate);
        };
    };
    // The checks capture bih by reference, so the table may not outlive this test. MJPG is
    // described as 24-bit, which makes its image size 640 * 480 * 3 = 921600.
    const std::vector<FormatCase> cases = {
        {"MJPG", [](EncParam& p) { setVideo(p, "MJPG", 640, 480, 25); }, nullptr, 0,
         [&](auto data) { expectInFile(data, bih(640, 480, 24, fourcc("MJPG"), 921600), "MJPG"); }},
        {"RGB 565 with colour masks", [](EncParam& p) { setVideo(p, "565 ", 100, 50, 25); }, nullptr, 0,
         [&](auto data) {
             // A row is 100 pixels of two bytes, 200 in all and already a multiple of four, so the
             // image size is 200 * 50 = 10000.
             BitmapInfoHeader b = bih(100, 50, 16, BitmapInfoHeader::BI_BITFIELDS, 200 * 50);
             b.colorMasks = {0xF800, 0x07E0, 0x001F, 0};
             expectInFile(data, b, "565");
         }},
        {"FFV1 with room, then private data",
         [](EncParam& p) { setVideo(p, "FFV1", 721, 576, 25); },
         [](SingleFile& f) { f.extra({}, {1, 2, 3, 4, 5}); }, 0,
         [&](auto data) {
             // 721 * 576 * 3 is 1245888, and the shift by three gives 155736. biSize becomes 45
             // for the five private bytes, while the room after the header remains 128.
             BitmapInfoHeader b = bih(721, 576, 24, fourcc("FFV1"), uint32_t((721ull * 576 * 3 + 7) >> 3));
             b.biSize = 45;
             b.extra.assign(128, 0);
             for (uint8_t i = 0; i < 5; ++i) b.extra[i] = uint8_t(i + 1);
             expectInFile(data, b, "FFV1");
         }},
        {"MP3", audioOnly("MP3 ", 44100, 2, 16, 128000), nullptr, 0,
         [&](auto data) {
             // 16000 is the bitrate in bytes, 128000 / 8. The 16 bits asked for are stored as 0,
             // and the 12-byte extension ends with one frame per block and no codec delay.
             expectInFile(data, WaveFormat{WaveFormat::mpegLayer3, 2, 44100, 16000, 1152, 0, 12, 0, 1, 2, 1152, 1, 0},
                          "MP3");
         }},
        {"IMA ADPCM", audioOnly("APCM", 44100, 2, 16, 0), nullptr, 0,
         [&](auto data) {
             // A 2048-byte block of two channels holds 2041 samples: 8 bytes are headers, the
             // other 2040 hold one sample pair each, and one more pair is in the headers. The byte
             // rate follows as 44100 * 2048 / 2041 = 44251, rounded down.
             expectInFile(data, WaveFormat{WaveFormat::imaAdpcm, 2, 44100, 44251, 2048, 4, 2, 2041}, "IMA ADPCM");
         }},
        {"AC-3", audioOnly("AC3 ", 48000, 6, 16, 448000), nullptr, 0,
         [&](auto data) { expectInFile(data, WaveFormat{WaveFormat::ac3, 6, 48000, 56000, 1792, 16, 0}, "AC-3"); }},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto p = makeParam();
        c.set(*p);
        {
            SingleFile f(dir.path("f.avi"), *p);
            // Settings the writer refuses would leave no handle, and there would be no format
            // block to check.
            ASSERT_NE(f.handle(), nullptr);
            if (c.write) c.write(f);
        }
        std::vector<uint8_t> file = readFile(dir.path("f.avi"));
        // Read after the block above has ended and the file is closed.
        c.expect(chunkData(file, "strf", c.strf));
    }
}

}  // namespace

// The writer's failure lines, read back as a host reads them: the reason
// from a line of that format only, whatever text the system gave.
TEST(FailureLines, TheReasonComesOnlyFromALineOfThatFormat) {
    using records::failureReason;
    struct Case {
        const char16_t* format;
        const char16_t* line;
        // No value means the line is not of this format; an empty string means it is, with nothing
        // given as the reason. The two must not be mixed up.
        std::optional<std::u16string> reason;
    };
    // Covered here: an offset of any length but not a missing one, a reason that itself contains a
    // colon, white space at the end taken off, and a line of another kind. The create line ends in
    // a full stop, which is not part of the reason and without which the line counts as cut short.
    const std::vector<Case> cases = {
        {records::writeFailedLine, u"Writing the AVI file failed at offset 1048576: No space left on device\n",
         u"No space left on device"},
        {records::writeFailedLine, u"Writing the AVI file failed at offset 7: a: b", u"a: b"},
        {records::writeFailedLine, u"Writing the AVI file failed at offset : No space", std::nullopt},
        {records::writeFailedLine, u"Closing the AVI file failed: Input/output error", std::nullopt},
        {records::closeFailedLine, u"Closing the AVI file failed: Input/output error \r\n", u"Input/output error"},
        {records::createFailedLine, u"Create AVI file failed: no such folder.", u"no such folder"},
        {records::createFailedLine, u"Create AVI file failed: .", u""},
        {records::createFailedLine, u"Create AVI file failed with error[1] and hr[0].", std::nullopt},
        {records::createFailedLine, u"Create AVI file failed: cut before the stop", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(common::utf16ToUtf8(c.line));
        // The optionals are compared whole, so an empty reason where none was expected fails the
        // case.
        EXPECT_EQ(failureReason(c.format, c.line), c.reason);
    }
}

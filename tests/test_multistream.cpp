// The multi-stream muxer: registration, merge, routing by output index,
// extradata blobs, and the files it writes through the single-stream road.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "multistream/MultiStreamMuxer.h"
#include "plugin/EntryPoints.h"
#include "tests/CaptureLog.h"
#include "tests/TestSupport.h"

using namespace testing_support;
using multistream::MultiStreamMuxer;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

namespace {

// The result points into the string's own buffer, so the string must outlive every use of it.
// Muxer::init keeps the path in name_, which holds the text until the next init or the end of the
// Muxer.
const MxqChar* mx(const std::u16string& s) { return reinterpret_cast<const MxqChar*>(s.c_str()); }

// Copies up to the terminator but not the terminator itself, and checks no length: the text must
// fit the field, and the field must already hold zeroes behind it.
void setLanguage(MxqChar* field, const char16_t* text) {
    for (size_t i = 0; text[i]; ++i) field[i] = MxqChar(text[i]);
}

// One muxer through the entry points; closed at the end of the test.
class Muxer {
public:
    Muxer() : handle_(plugin::CreateMediaFileMultiStream()) {}
    ~Muxer() { close(); }
    // Looks behind the opaque handle so that tests can read or replace the muxer's fields. After
    // close() the handle is null and this must not be called.
    MultiStreamMuxer& state() const { return *static_cast<MultiStreamMuxer*>(handle_); }
    void* handle() const { return handle_; }

    // The output index comes first here because routing goes by it; the entry point takes
    // programid, inIndex and outIndex in that order.
    int32_t add(int32_t type, int32_t outIndex, const EncParam& p, int32_t programid = 0, int32_t inIndex = 0) {
        return plugin::AddStreamInfoMultiStream(handle_, type, programid, inIndex, outIndex, &p);
    }
    int32_t init(const char (&fileFourcc)[5], const std::filesystem::path& path) {
        name_ = wide(path);
        return plugin::InitMediaFileMultiStream(handle_, fourcc(fileFourcc), mx(name_));
    }
    // The frame is taken by value, so the descriptor points at a private copy that lives until the
    // call has returned.
    int32_t video(int32_t index, Bytes frame, bool key = true) {
        VideoSampleDesc desc{};
        desc.selector = 1;
        desc.dataA = frame.data();
        desc.lengthA = int32_t(frame.size());
        desc.keyFrame = key;
        return plugin::WriteDataMultiStream(handle_, index, &desc, nullptr);
    }
    // An empty size list is passed as a null pointer, the form used for PCM. Otherwise the first
    // entry is the number of frames and the rest are their sizes in bytes.
    int32_t audio(int32_t index, const Bytes& data, const std::vector<int32_t>& sizes) {
        AudioSampleDesc desc{};
        desc.data = data.data();
        desc.length = int32_t(data.size());
        return plugin::WriteDataMultiStream(handle_, index, &desc, sizes.empty() ? nullptr : sizes.data());
    }
    // An empty blob goes in as a null pointer with length 0, which is how the tests reach the
    // null-blob path.
    void extra(int32_t index, const Bytes& blob) {
        plugin::WriteExtraDataMultiStream(handle_, index, blob.empty() ? nullptr : blob.data(), int32_t(blob.size()));
    }
    // Clearing the handle makes a second call do nothing, so a test may close early to look at the
    // finished file and the destructor will not close again.
    void close() {
        if (handle_) plugin::CloseMediaFileMultiStream(handle_);
        handle_ = nullptr;
    }

private:
    void* handle_;
    std::u16string name_;
};

// A record of one stream, as a host fills it.
std::unique_ptr<EncParam> videoRecord(const char (&codec)[5], int32_t width, int32_t height, double rate = 25) {
    auto p = makeParam();
    setVideo(*p, codec, width, height, rate, 4000000);
    return p;
}
// The video flag is switched off, so the record describes an audio stream alone and its untouched
// video block counts for nothing.
std::unique_ptr<EncParam> audioRecord(const char (&codec)[5], int32_t rate, int32_t channels, int32_t bits,
                                      int32_t bitrate) {
    auto p = makeParam();
    setNoVideo(*p);
    setAudio(*p, codec, rate, channels, bits, bitrate);
    return p;
}

// Layout: length1, unit 1, length2, unit 2. The lengths are written as given and need not match
// the bytes that follow, so a test can claim a wrong size. blobOf(6, 6, 3, 3) has 17 bytes: unit 1
// at offset 4, length2 at 10, unit 2 at 14.
Bytes blobOf(int32_t length1, size_t unit1, int32_t length2, size_t unit2) {
    Bytes b;
    // Least significant byte first. The cast to unsigned makes the shift well defined for negative
    // lengths: -1 gives four bytes of 0xFF.
    auto put = [&b](int32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    put(length1);
    for (size_t i = 0; i < unit1; ++i) b.push_back(uint8_t(0x10 + i));
    put(length2);
    for (size_t i = 0; i < unit2; ++i) b.push_back(uint8_t(0x80 + i));
    return b;
}

// Starts from the two length words alone, 8 bytes, then puts the first unit between them and the
// second behind them. Two units of 4 bytes give 16 bytes, with length2 at offset 8 and the second
// unit at 12.
Bytes blobWith(const Bytes& first, const Bytes& second) {
    Bytes b = blobOf(int32_t(first.size()), 0, int32_t(second.size()), 0);
    b.insert(b.begin() + 4, first.begin(), first.end());
    b.insert(b.end(), second.begin(), second.end());
    return b;
}

// Counts each place where the four characters stand, in headers, indexes and payload alike. The
// search resumes one byte after a hit and ends when findId returns npos.
size_t countId(const Bytes& b, const char* id) {
    size_t n = 0;
    for (size_t at = findId(b, id); at != std::string::npos; at = findId(b, id, at + 1)) ++n;
    return n;
}

// avih dwStreams, dwWidth, dwHeight.
constexpr size_t avihStreams = 56, avihWidth = 64, avihHeight = 68;

// ---------------------------------------------------------------------------
// Merge

struct Registration {
    int32_t type;
    // A function that makes the record, not the record itself: the case table is built from
    // initializer lists, whose elements are copied, and a unique_ptr cannot be.
    std::function<std::unique_ptr<EncParam>()> record;
};

// The expected values are read back from the finished file, so a case covers the merge and the
// header written from it. The list counts are the number of "vids" and "auds" ids found.
struct MergeCase {
    const char* name;
    std::vector<Registration> streams;
    uint32_t streamCount;  // avih dwStreams
    size_t videoLists, audioLists;
    uint32_t width;
};

TEST(MultiStreamMerge, LastOfEachTypeWinsWithItsOwnPresenceFlag) {
    // The inner lambda holds the width by value, because it runs long after the outer call that
    // received it has returned.
    auto video = [](int32_t w) { return [w] { return videoRecord("Xvid", w, 240); }; };
    // The block stays filled in and only the flag says "none". A merge that copied the block but
    // kept the flag of an earlier record would still write a video stream.
    auto withoutVideo = [] {
        auto p = videoRecord("Xvid", 640, 480);
        p->noVideo = 1;
        return p;
    };
    auto mp3 = [] { return audioRecord("MP3 ", 44100, 2, 0, 128000); };
    auto mp3Off = [] {
        auto p = audioRecord("MP3 ", 44100, 2, 0, 128000);
        p->noAudio = 1;
        return p;
    };
    // A record that says "video and audio present" but is registered as a
    // subpicture: it must not bring either stream into the file.
    auto full = [] {
        auto p = videoRecord("Xvid", 640, 480);
        setAudio(*p, "MP3 ", 44100, 2, 0, 128000);
        return p;
    };
    // The last record of a type decides even when it says "none": in "second video says none" the
    // 320-wide stream before it is not a fallback, so the file has 0 streams and width 0.
    const MergeCase cases[] = {
        {"two videos: the second", {{MXQ_STREAM_VIDEO, video(320)}, {MXQ_STREAM_VIDEO, video(640)}}, 1, 1, 0, 640},
        {"second video says none", {{MXQ_STREAM_VIDEO, video(320)}, {MXQ_STREAM_VIDEO, withoutVideo}}, 0, 0, 0, 0},
        {"video and audio", {{MXQ_STREAM_AUDIO, mp3}, {MXQ_STREAM_VIDEO, video(320)}}, 2, 1, 1, 320},
        {"audio whose noAudio is 1", {{MXQ_STREAM_VIDEO, video(320)}, {MXQ_STREAM_AUDIO, mp3Off}}, 1, 1, 0, 320},
        {"later audio says none", {{MXQ_STREAM_AUDIO, mp3}, {MXQ_STREAM_AUDIO, mp3Off}}, 0, 0, 0, 0},
        {"only SUBPIC_Internal", {{MXQ_STREAM_SUBPIC_INTERNAL, full}}, 0, 0, 0, 0},
        {"SUBPIC_External and type 7", {{MXQ_STREAM_SUBPIC_EXTERNAL, full}, {7, full}}, 0, 0, 0, 0},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        {
            // The Muxer has to end before the file is read, since closing completes the sizes in
            // the header that the checks below rely on.
            Muxer m;
            int32_t index = 0;
            // The temporary record dies at the end of this statement, while the merge happens
            // later in init. The muxer must therefore hold its own copy of what it was given.
            for (const Registration& r : c.streams) EXPECT_EQ(m.add(r.type, index++, *r.record()), 1);
            ASSERT_EQ(m.init("AVI ", dir.path("m.avi")), 1);
        }
        Bytes b = readFile(dir.path("m.avi"));
        ASSERT_GT(b.size(), 88u);
        // The RIFF size at offset 4 counts what follows it, so it is the file size less the 8
        // bytes of the id and the size field.
        EXPECT_EQ(u32(b, 4), b.size() - 8);
        EXPECT_EQ(u32(b, avihStreams), c.streamCount);
        EXPECT_EQ(u32(b, avihWidth), c.width);
        EXPECT_EQ(countId(b, "vids"), c.videoLists);
        EXPECT_EQ(countId(b, "auds"), c.audioLists);
        if (c.streamCount == 0) {
            EXPECT_EQ(b.size(), 376u);  // header area, empty movi and idx1 only
        }
    }
}

TEST(MultiStreamMerge, BlocksAndFlagsOfTheMergedRecord) {
    auto sub = makeParam();
    sub->subpicture.streamfourcc = fourcc("SRT ");
    setLanguage(sub->subpicture.language, u"fra");
    sub->noSubpicture = 0;
    // Bytes outside the three blocks must not travel into the merged record.
    std::memset(sub->reserved0, 0xAB, sizeof sub->reserved0);
    std::memset(sub->reserved2, 0xAB, sizeof sub->reserved2);
    // A different file fourcc from the one passed to mergeStreams below: the merged record must
    // carry the argument "GAVI", not this one.
    sub->fileFourcc = fourcc("DIVX");
    auto internal = makeParam();
    internal->subpicture.streamfourcc = fourcc("VOBS");
    internal->noSubpicture = 0;
    auto video = videoRecord("H264", 1280, 720);
    auto audio = audioRecord("AC3 ", 48000, 6, 0, 384000);

    // This muxer is never initialised; mergeStreams is called on its state directly, so the merged
    // record can be compared byte for byte without a file.
    Muxer m;
    m.add(MXQ_STREAM_VIDEO, 0, *video);
    m.add(MXQ_STREAM_SUBPIC_EXTERNAL, 2, *sub);
    m.add(MXQ_STREAM_AUDIO, 1, *audio);
    // Registered after the external subpicture on purpose of order: if internal records or the
    // type 7 record below took part in the merge, being later they would replace the "SRT " block.
    m.add(MXQ_STREAM_SUBPIC_INTERNAL, 3, *internal);
    m.add(7, 4, *internal);

    auto merged = makeParam();
    // The target starts out full of 0x5A, so a byte that mergeStreams leaves unwritten shows up in
    // the comparison of the whole record.
    std::memset(merged.get(), 0x5A, sizeof(EncParam));
    multistream::mergeStreams(m.state(), fourcc("GAVI"), *merged);
    EXPECT_EQ(std::memcmp(&merged->video, &video->video, sizeof(VideoParams)), 0);
    EXPECT_EQ(std::memcmp(&merged->audio, &audio->audio, sizeof(AudioParams)), 0);
    EXPECT_EQ(std::memcmp(&merged->subpicture, &sub->subpicture, sizeof(SubpictureParams)), 0);
    EXPECT_EQ(merged->noVideo, 0);
    EXPECT_EQ(merged->noAudio, 0);
    EXPECT_EQ(merged->noSubpicture, 0);
    EXPECT_EQ(merged->fileFourcc, fourcc("GAVI"));
    auto expected = makeParam(fourcc("GAVI"));
    expected->video = video->video;
    expected->audio = audio->audio;
    expected->subpicture = sub->subpicture;
    expected->noAudio = expected->noSubpicture = 0;
    EXPECT_EQ(std::memcmp(merged.get(), expected.get(), sizeof(EncParam)), 0) << "bytes outside the blocks";

    // Internal subpictures alone leave the block at zero bytes and every flag at 1.
    Muxer only;
    only.add(MXQ_STREAM_SUBPIC_INTERNAL, 0, *internal);
    multistream::mergeStreams(only.state(), fourcc("AVI "), *merged);
    // A fresh record already has the audio and subpicture flags at 1 and the file fourcc "AVI ",
    // so noVideo is the one field to change for a record without streams.
    auto none = makeParam();
    none->noVideo = 1;
    EXPECT_EQ(std::memcmp(merged.get(), none.get(), sizeof(EncParam)), 0);
}

TEST(MultiStreamMerge, InitPicksTheSingleStreamEntryOrFails) {
    TempDir dir;
    auto video = videoRecord("Xvid", 320, 240);
    struct Case {
        // An array and not a pointer, because init() takes a reference to exactly five characters,
        // four and the terminator, and a const char* would not bind to it.
        const char fileFourcc[5];
        const FileFormatDesc* entry;
    };
    const Case cases[] = {{"AVI ", &plugin::singleStreamTable[0]},
                          {"GAVI", &plugin::singleStreamTable[1]},
                          {"DIVX", &plugin::singleStreamTable[2]}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileFourcc);
        Muxer m;
        // A new muxer already points at the first table entry, before any init. A failed lookup
        // further down must replace this with null, not leave it standing.
        EXPECT_EQ(m.state().format, &plugin::singleStreamTable[0]);
        m.add(MXQ_STREAM_VIDEO, 0, *video);
        EXPECT_EQ(m.init(c.fileFourcc, dir.path("f.avi")), 1);
        EXPECT_EQ(m.state().format, c.entry);
        EXPECT_NE(m.state().writer, nullptr);
    }

    // Lower case names no entry: no writer, no format, nothing written.
    Muxer m;
    m.add(MXQ_STREAM_VIDEO, 0, *video);
    EXPECT_EQ(m.init("gavi", dir.path("none.avi")), 0);
    EXPECT_EQ(m.state().format, nullptr);
    EXPECT_EQ(m.state().writer, nullptr);
    EXPECT_EQ(m.video(0, Bytes(10, 1)), -1);  // no file to store it in
    EXPECT_FALSE(std::filesystem::exists(dir.path("none.avi")));
    // The log is cleared after the failed init, so the single line expected below shows that
    // closing a muxer without a writer does nothing more that is logged.
    testlog::clear();
    m.close();
    EXPECT_EQ(testlog::lines(), (Lines{"mx_qorn: CloseMediaFileMultiStream \n"}));

    // Without streams the entry is still chosen, but nothing opens.
    Muxer empty;
    EXPECT_EQ(empty.init("DIVX", dir.path("empty.avi")), 0);
    EXPECT_EQ(empty.state().format, &plugin::singleStreamTable[2]);
    EXPECT_EQ(empty.state().writer, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.path("empty.avi")));
}

// One muxer writes two files in turn. The frame counts, 1 in the first and 2 in the second, show
// that nothing is carried over from one writer to the next.
TEST(MultiStreamMerge, SecondInitCompletesTheFirstFile) {
    TempDir dir;
    auto video = videoRecord("Xvid", 320, 240);
    Muxer m;
    m.add(MXQ_STREAM_VIDEO, 0, *video);
    ASSERT_EQ(m.init("AVI ", dir.path("first.avi")), 1);
    EXPECT_EQ(m.video(0, Bytes(100, 7)), 0);
    ASSERT_EQ(m.init("AVI ", dir.path("second.avi")), 1);
    EXPECT_EQ(m.video(0, Bytes(50, 8)), 0);
    EXPECT_EQ(m.video(0, Bytes(50, 9)), 0);

    // The first file was finished when the second opened.
    Bytes first = readFile(dir.path("first.avi"));
    ASSERT_GT(first.size(), 8u);
    EXPECT_EQ(u32(first, 4), first.size() - 8);
    EXPECT_EQ(u32(first, 48), 1u);  // avih dwTotalFrames
    EXPECT_NE(findId(first, "idx1"), std::string::npos);

    // A failing third init finishes the second file too, and leaves no writer.
    EXPECT_EQ(m.init("none", dir.path("third.avi")), 0);
    EXPECT_EQ(m.state().writer, nullptr);
    Bytes second = readFile(dir.path("second.avi"));
    ASSERT_GT(second.size(), 8u);
    EXPECT_EQ(u32(second, 4), second.size() - 8);
    EXPECT_EQ(u32(second, 48), 2u);
    EXPECT_EQ(m.video(0, Bytes(50, 9)), -1);
    // The failed third init has already finished the second file and dropped its writer. Closing
    // must not finish it once more, so the bytes read before and after have to be equal.
    m.close();
    EXPECT_EQ(readFile(dir.path("second.avi")), second);
}

TEST(MultiStreamMerge, RecordsGrowByHalfAndKeepTheirOrder) {
    auto p = videoRecord("Xvid", 320, 240);
    Muxer m;
    std::vector<size_t> capacities;
    for (int32_t i = 0; i < 10; ++i) {
        // Each record gets its own width, so one that was lost, swapped or damaged while the array
        // moved to a larger block is noticed in the loop at the end.
        p->video.width = 100 + i;
        m.add(MXQ_STREAM_VIDEO, i, *p);
        capacities.push_back(m.state().streamCapacity);
    }
    // These values fit a capacity that grows by half, but by at least one: 0 to 1, 1 to 2, 2 to 3,
    // 3 to 4, 4 to 6, 6 to 9, 9 to 13. The fifth record finds 4 places full and leaves 6; the
    // tenth finds 9 full and leaves 13.
    EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 3, 4, 6, 6, 9, 9, 9, 13}));
    ASSERT_EQ(m.state().streamCount, 10u);
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(m.state().streams[i].OutStreamIndex, i);
        EXPECT_EQ(m.state().streams[i].info.video.width, 100 + i);
    }
}

TEST(MultiStreamMerge, NoMemoryForARecordStoresNothing) {
    auto p = videoRecord("Xvid", 320, 240);
    Muxer m;
    m.add(MXQ_STREAM_VIDEO, 0, *p);
    // A full array whose grown byte count does not fit: the copy cannot be had.
    MultiStreamMuxer& s = m.state();
    const size_t count = s.streamCount, capacity = s.streamCapacity;
    // The largest record count whose byte size still fits size_t; any larger array overflows it.
    // The allocation really holds one record, so the call has to give up before it copies or
    // appends.
    const size_t huge = SIZE_MAX / sizeof(multistream::StreamRecord);
    s.streamCount = s.streamCapacity = huge;
    testlog::clear();
    // The result is 1 even though nothing was stored, so a host learns of the failure from the log
    // alone. Type 7 writes no description lines of its own, which leaves the memory message as the
    // one line expected.
    EXPECT_EQ(m.add(7, 9, *p), 1);
    EXPECT_EQ(s.streamCount, huge);
    EXPECT_EQ(testlog::lines(),
              (Lines{"mx_qorn:AddStreamInfoMultiStream::not enough memory to store the stream,OutStreamIndex=9 \n"}));
    // The true numbers must be back before the muxer is used or closed again, as the array behind
    // them has room for one record and not for the pretended count.
    s.streamCount = count;
    s.streamCapacity = capacity;
    EXPECT_EQ(s.streams[0].info.video.width, 320);
}

// ---------------------------------------------------------------------------
// Routing, seen through a format whose slots record their calls

struct Call {
    // One recorded slot call. For samples, a is the descriptor and b the size list; for extra
    // data, a and b are the auxiliary and extra units with their lengths.
    std::string slot;
    void* writer;
    const void* a;
    int32_t aLength;
    const void* b;
    int32_t bLength;
};
// Global because the slots are plain function pointers and have no other way to reach a test's own
// data. Tests clear it between steps so that counts start from zero.
std::vector<Call> calls;
// The audio and video fakes return different values, 1536 and 5, so the result that comes back
// through the entry point tells which slot was taken.
int32_t fakeAudio(void* w, const AudioSampleDesc* d, const int32_t* sizes) {
    calls.push_back({"audio", w, d, 0, sizes, 0});
    return 1536;
}
int32_t fakeVideo(void* w, const VideoSampleDesc* d) {
    calls.push_back({"video", w, d, 0, nullptr, 0});
    return 5;
}
void fakeClose(void* w) { calls.push_back({"close", w, nullptr, 0, nullptr, 0}); }
// The auxiliary unit comes before the extra unit in this slot, the reverse of their order in the
// blob.
void fakeExtra(void* w, const uint8_t* aux, int32_t auxLength, const uint8_t* extra, int32_t extraLength) {
    calls.push_back({"extra", w, aux, auxLength, extra, extraLength});
}

// The value-initialised descriptor leaves the remaining slots null; those four are what the
// routing tests need.
FileFormatDesc recordingFormat() {
    FileFormatDesc f{};
    f.fourcc = fourcc("AVI ");
    f.slots[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData = fakeAudio;
    f.slots[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData = fakeVideo;
    f.slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile = fakeClose;
    f.slots[MXQ_SLOT_WRITE_EXTRA_DATA].WriteExtraData = fakeExtra;
    return f;
}

// An arbitrary address that is compared and never followed: the fake slots just record it, and
// fakeClose releases nothing.
void* const fakeWriter = reinterpret_cast<void*>(uintptr_t(0x5157));

class MultiStreamRouting : public ::testing::Test {
protected:
    void SetUp() override {
        // The list outlives each fixture object, and a Muxer closed at the end of the previous
        // test may have added its "close" call after that test's last check.
        calls.clear();
        format = recordingFormat();
    }
    // Registered as the muxer would be after a successful init.
    void open(Muxer& m) {
        m.state().format = &format;
        m.state().writer = fakeWriter;
    }
    // open() hands out this object's address, and closing a muxer goes through its close slot. The
    // muxers are locals of the test bodies, so they are gone before the fixture and this
    // descriptor are.
    FileFormatDesc format;
    // The same video record is registered under every stream type in these tests, because routing
    // goes by the type passed to add() and not by what the record contains.
    std::unique_ptr<EncParam> record = videoRecord("Xvid", 320, 240);
};

// Index 1 is held by three records: subpicture, audio, video. The search passes over the first,
// stops at the audio record and does not reach the video one until the audio slot is taken away.
TEST_F(MultiStreamRouting, SamplesGoToTheFirstAudioOrVideoRecordOfTheIndex) {
    Muxer m;
    m.add(MXQ_STREAM_SUBPIC_EXTERNAL, 1, *record);
    m.add(MXQ_STREAM_AUDIO, 1, *record);
    m.add(MXQ_STREAM_VIDEO, 1, *record);  // later: passed over for index 1
    m.add(MXQ_STREAM_VIDEO, 0, *record);
    m.add(MXQ_STREAM_SUBPIC_INTERNAL, 2, *record);
    // A type the muxer does not know is accepted with 1 and leaves no line in the log, unlike the
    // named types, which describe themselves when added.
    testlog::clear();
    EXPECT_EQ(m.add(7, 3, *record), 1);
    EXPECT_TRUE(testlog::lines().empty());
    open(m);

    AudioSampleDesc audio{};
    VideoSampleDesc video{};
    const int32_t sizes[] = {1, 4};
    EXPECT_EQ(plugin::WriteDataMultiStream(m.handle(), 1, &audio, sizes), 1536);
    EXPECT_EQ(plugin::WriteDataMultiStream(m.handle(), 0, &video, nullptr), 5);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, "audio");
    EXPECT_EQ(calls[0].writer, fakeWriter);
    EXPECT_EQ(calls[0].a, &audio);
    EXPECT_EQ(calls[0].b, sizes);
    EXPECT_EQ(calls[1].slot, "video");
    EXPECT_EQ(calls[1].a, &video);

    // Indexes held by no record, by subpictures only, or by type 7 reach no
    // slot; a null sample is no sample.
    calls.clear();
    for (int32_t index : {2, 3, 9, -1}) EXPECT_EQ(plugin::WriteDataMultiStream(m.handle(), index, &video, sizes), 0);
    EXPECT_EQ(plugin::WriteDataMultiStream(m.handle(), 0, nullptr, sizes), 0);
    EXPECT_TRUE(calls.empty());

    // Without an audio slot the audio record is passed over, and the video
    // record behind it takes the sample; without a video slot nothing does.
    format.slots[MXQ_SLOT_WRITE_AUDIO_DATA].raw = nullptr;
    EXPECT_EQ(plugin::WriteDataMultiStream(m.handle(), 1, &audio, sizes), 5);
    format.slots[MXQ_SLOT_WRITE_VIDEO_DATA].raw = nullptr;
    EXPECT_EQ(plugin::WriteDataMultiStream(m.handle(), 0, &video, sizes), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, "video");

    // After this explicit close the Muxer's handle is null, so the destructor adds no second call
    // and the one "close" entry can be checked here.
    calls.clear();
    m.close();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, "close");
    EXPECT_EQ(calls[0].writer, fakeWriter);
}

// What a host hears for each sample: a sample no audio or video stream
// takes is dropped with 0 (a subtitle track goes on being exported), while
// -1 says that nothing can be stored at all.
TEST_F(MultiStreamRouting, WhatEachSampleReturns) {
    // The ways a muxer can stand when a sample arrives. Only with an open writer does the stream
    // index matter; in the other states the result is -1 for subtitle and unknown indexes too.
    enum class State { open, unknownFormat, createFailed, neverInitialised, closed, notAMuxer };
    struct Case {
        const char* name;
        State state;
        int32_t index;
        int32_t result;
        const char* slot;  // the slot that received the sample, or none
    };
    const Case cases[] = {
        {"video index", State::open, 0, 5, "video"},
        {"audio index", State::open, 1, 1536, "audio"},
        {"SUBPIC_External index", State::open, 5, 0, nullptr},
        {"SUBPIC_Internal index", State::open, 6, 0, nullptr},
        {"index of a type 7 record", State::open, 3, 0, nullptr},
        {"index no record holds", State::open, 9, 0, nullptr},
        {"init with an unknown file fourcc", State::unknownFormat, 0, -1, nullptr},
        {"init with an unknown file fourcc, subtitle index", State::unknownFormat, 5, -1, nullptr},
        {"init whose CreateMediaFile failed", State::createFailed, 0, -1, nullptr},
        {"init whose CreateMediaFile failed, unknown index", State::createFailed, 9, -1, nullptr},
        {"no init yet", State::neverInitialised, 0, -1, nullptr},
        {"closed muxer", State::closed, 0, -1, nullptr},
        {"closed muxer, subtitle index", State::closed, 5, -1, nullptr},
        {"not a muxer", State::notAMuxer, 1, -1, nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        Muxer m;
        m.add(MXQ_STREAM_SUBPIC_EXTERNAL, 5, *record);
        m.add(MXQ_STREAM_SUBPIC_INTERNAL, 6, *record);
        m.add(MXQ_STREAM_AUDIO, 1, *record);
        m.add(MXQ_STREAM_VIDEO, 0, *record);
        m.add(7, 3, *record);
        // Taken before the switch, so the closed cases pass the old pointer and not the null that
        // close() leaves in the Muxer. The difference counts: a null muxer returns 0, a closed one
        // -1.
        void* handle = m.handle();
        // Reading this int as a MultiStreamMuxer would run past its end, so the entry point has to
        // turn the pointer away before it looks at any field.
        int stackObject = 0;
        switch (c.state) {
            case State::open: open(m); break;
            case State::unknownFormat: ASSERT_EQ(m.init("none", dir.path("unknown.avi")), 0); break;
            // The folder "missing" is not created, so the fourcc is found but the file cannot be
            // opened. This differs from the unknown fourcc, where no format is found at all.
            case State::createFailed: ASSERT_EQ(m.init("AVI ", dir.path("missing") / "f.avi"), 0); break;
            case State::neverInitialised: break;
            case State::closed:
                ASSERT_EQ(m.init("AVI ", dir.path("closed.avi")), 1);
                m.close();
                break;
            case State::notAMuxer: handle = &stackObject; break;
        }
        AudioSampleDesc audio{};
        VideoSampleDesc video{};
        // Index 1 is the audio record in each case, so it gets an audio descriptor and the others
        // a video one. The entry point sees a void pointer and relies on the record's type to tell
        // them apart.
        void* sample = c.index == 1 ? static_cast<void*>(&audio) : static_cast<void*>(&video);
        const int32_t sizes[] = {1, 4};
        EXPECT_EQ(plugin::WriteDataMultiStream(handle, c.index, sample, sizes), c.result);
        if (c.slot) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].slot, c.slot);
            EXPECT_EQ(calls[0].a, sample);
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

// Extra data has its own search: an audio record ends the search for samples but is passed over
// here, so index 2, held by audio, subpicture and video records, still reaches the video one.
TEST_F(MultiStreamRouting, ExtraDataSkipsAudioAndReachesTheVideoRecord) {
    Muxer m;
    m.add(MXQ_STREAM_AUDIO, 2, *record);
    m.add(MXQ_STREAM_AUDIO, 4, *record);
    m.add(MXQ_STREAM_SUBPIC_EXTERNAL, 2, *record);
    m.add(MXQ_STREAM_VIDEO, 2, *record);
    m.add(MXQ_STREAM_VIDEO, 2, *record);  // the first video record decides: one call
    open(m);
    const Bytes blob = blobOf(6, 6, 3, 3);

    testlog::clear();
    // Index 4 is held by an audio record alone and index 7 by none. Both calls are logged, since
    // the line is written whether or not a stream takes the data, but neither reaches the slot.
    m.extra(4, blob);
    m.extra(7, blob);
    EXPECT_TRUE(calls.empty());
    m.extra(2, blob);
    EXPECT_EQ(testlog::lines(), (Lines{"mx_qorn: WriteExtraDataMultiStream,streamidx =[4] \n",
                                       "mx_qorn: WriteExtraDataMultiStream,streamidx =[7] \n",
                                       "mx_qorn: WriteExtraDataMultiStream,streamidx =[2] \n"}));
    ASSERT_EQ(calls.size(), 1u);
    // The second unit is auxData, the first extraData.
    EXPECT_EQ(calls[0].slot, "extra");
    EXPECT_EQ(calls[0].writer, fakeWriter);
    // Unit 2 starts at 4 + 6 + 4 = 14. The slot receives addresses inside the caller's blob, not
    // copies, so they are good for the length of the call and a writer that needs the bytes later
    // must copy them.
    EXPECT_EQ(calls[0].a, blob.data() + 14);
    EXPECT_EQ(calls[0].aLength, 3);
    EXPECT_EQ(calls[0].b, blob.data() + 4);
    EXPECT_EQ(calls[0].bLength, 6);

    calls.clear();
    format.slots[MXQ_SLOT_WRITE_EXTRA_DATA].raw = nullptr;
    m.extra(2, blob);
    EXPECT_TRUE(calls.empty());
}

// ---------------------------------------------------------------------------
// ExtraDataBlob splitting

struct SplitCase {
    const char* name;
    Bytes blob;
    int32_t n;  // -1: the whole blob
    // Offsets into the blob, -1 for absent.
    int first, firstLength, second, secondLength;
    // True when a length was read but its unit does not fit in the blob. A unit whose length word
    // is itself cut off at the end is merely absent, and the flag stays false.
    bool firstOutside, secondOutside;
};

TEST(MultiStreamBlob, SplitsIntoUnitsThatLieInsideTheBlob) {
    // Unit 2 is found from length1 even when unit 1 is refused: length2 sits at 4 - 1 = 3, where
    // the bytes FF 00 00 00 read as 255, and the unit then runs from 7 to 262, inside the 300
    // bytes.
    Bytes lowFf(300, 0);  // length1 = -1 overlaps length2 = 255 at offset 3
    lowFf[0] = lowFf[1] = lowFf[2] = lowFf[3] = 0xFF;
    // Ending exactly at n is allowed: 4 + 6 = 10 fits in 10 bytes, while 4 + 7 = 11 does not.
    // Lengths at the int32 limit would overflow if simply added to an offset in 32 bits. An empty
    // unit inside the blob keeps its address, at 4 and 8 in "empty units", and so differs from an
    // absent one.
    const SplitCase cases[] = {
        {"n = 4", blobOf(0, 0, 0, 0), 4, -1, 0, -1, 0, false, false},
        {"n = 10, length1 = 6", blobOf(6, 6, 0, 0), 10, 4, 6, -1, 0, false, false},
        {"n = 20, 6 and 6", blobOf(6, 6, 6, 6), -1, 4, 6, 14, 6, false, false},
        {"empty units", blobOf(0, 0, 0, 1), 9, 4, 0, 8, 0, false, false},
        {"n = 0", blobOf(6, 6, 6, 6), 0, -1, 0, -1, 0, false, false},
        {"negative n", blobOf(6, 6, 6, 6), -20, -1, 0, -1, 0, false, false},
        {"length1 past n", blobOf(7, 6, 0, 0), 10, -1, 0, -1, 0, true, false},
        {"length1 at the int32 limit", blobOf(INT32_MAX, 6, 6, 6), -1, -1, 0, -1, 0, true, false},
        {"length1 negative", blobOf(-100, 6, 6, 6), -1, -1, 0, -1, 0, true, true},
        {"length1 -1, second inside", lowFf, -1, -1, 0, 7, 255, true, false},
        {"length2 negative", blobOf(6, 6, -1, 6), -1, 4, 6, -1, 0, false, true},
        {"length2 past n", blobOf(6, 6, 7, 6), -1, 4, 6, -1, 0, false, true},
        {"length2 at the int32 limit", blobOf(6, 6, INT32_MAX, 6), -1, 4, 6, -1, 0, false, true},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly n bytes on the heap, so a read past them trips the sanitizer.
        const int32_t n = c.n == -1 ? int32_t(c.blob.size()) : c.n;
        // std::max keeps a negative n from forming a backwards range. The copy is then empty, but
        // the function below is still given the negative number itself.
        Bytes blob(c.blob.begin(), c.blob.begin() + std::max(n, 0));
        auto units = multistream::splitExtraDataBlob(blob.data(), n);
        // Turns an expected offset into an address in this copy. -1 becomes null, which keeps
        // "absent" distinct from "empty at this place".
        auto at = [&](int off) { return off < 0 ? nullptr : blob.data() + off; };
        EXPECT_EQ(units.extraData, at(c.first));
        EXPECT_EQ(units.extraLength, c.firstLength);
        EXPECT_EQ(units.auxData, at(c.second));
        EXPECT_EQ(units.auxLength, c.secondLength);
        EXPECT_EQ(units.extraOutside, c.firstOutside);
        EXPECT_EQ(units.auxOutside, c.secondOutside);
    }
    // A null blob counts as having no units whatever length comes with it, and is not reported as
    // lying outside.
    auto none = multistream::splitExtraDataBlob(nullptr, 20);
    EXPECT_EQ(none.extraData, nullptr);
    EXPECT_EQ(none.auxData, nullptr);
    EXPECT_FALSE(none.extraOutside || none.auxOutside);
}

TEST_F(MultiStreamRouting, UnitsOutsideTheBlobPassAsAbsentWithALine) {
    Muxer m;
    m.add(MXQ_STREAM_VIDEO, 0, *record);
    open(m);
    struct Case {
        const char* name;
        Bytes blob;
        Lines extraLines;
    };
    // With length1 = -100, length2 would stand at -96, before the blob, so both units are
    // reported. With 200 it would stand at 204, past the 20 bytes: unit 2 is then simply absent
    // and gets no line.
    const Case cases[] = {
        {"null blob", {}, {}},
        {"n = 4", Bytes(4, 0), {}},
        {"both outside", blobOf(-100, 6, 6, 6),
         {"mx_qorn: WriteExtraDataMultiStream,unit 1 does not lie inside the 20-byte blob; passed as absent \n",
          "mx_qorn: WriteExtraDataMultiStream,unit 2 does not lie inside the 20-byte blob; passed as absent \n"}},
        {"length1 past n", blobOf(200, 6, 6, 6),
         {"mx_qorn: WriteExtraDataMultiStream,unit 1 does not lie inside the 20-byte blob; passed as absent \n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        testlog::clear();
        m.extra(0, c.blob);
        Lines expected{"mx_qorn: WriteExtraDataMultiStream,streamidx =[0] \n"};
        expected.insert(expected.end(), c.extraLines.begin(), c.extraLines.end());
        EXPECT_EQ(testlog::lines(), expected);
        // The slot is still called once when both units are missing, with null pointers and zero
        // lengths, so a writer must accept that.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].a, nullptr);
        EXPECT_EQ(calls[0].aLength, 0);
        EXPECT_EQ(calls[0].b, nullptr);
        EXPECT_EQ(calls[0].bLength, 0);
    }
}

// ---------------------------------------------------------------------------
// The same streams through both roads give the same file

struct Stream {
    // The two records make a Stream movable but not copyable, which is why the cases below carry
    // functions that build one.
    std::unique_ptr<EncParam> video, audio;
    std::vector<Bytes> frames;
    Bytes sps, pps;            // video extradata, if any
    Bytes audioBuffer;
    std::vector<int32_t> audioSizes;  // empty: no frame list (PCM)
};

// The single-stream record: both blocks and flags in one.
std::unique_ptr<EncParam> combined(const Stream& s, const char (&fileFourcc)[5]) {
    auto p = makeParam(fourcc(fileFourcc));
    p->video = s.video->video;
    p->noVideo = s.video->noVideo;
    p->audio = s.audio->audio;
    p->noAudio = s.audio->noAudio;
    return p;
}

// Writes the frames and audio buffers in turn and collects each call's return value, so the two
// roads can be compared by what they told the host as well as by their files.
Bytes viaSingle(const Stream& s, const char (&fileFourcc)[5], const std::filesystem::path& path,
                std::vector<int32_t>& results) {
    {
        SingleFile f(path, *combined(s, fileFourcc));
        // The single-stream call takes the auxiliary unit first, hence PPS before SPS. viaMulti
        // builds its blob the other way round, and the muxer's swap of the two must lead to the
        // same file.
        if (!s.sps.empty()) f.extra(s.pps, s.sps);
        for (size_t i = 0; i < s.frames.size(); ++i) {
            results.push_back(f.video(s.frames[i], i == 0));
            results.push_back(s.audioSizes.empty() ? f.audioNoList(s.audioBuffer) : f.audio(s.audioBuffer, s.audioSizes));
        }
    }
    return readFile(path);
}

Bytes viaMulti(const Stream& s, const char (&fileFourcc)[5], const std::filesystem::path& path,
               std::vector<int32_t>& results) {
    {
        Muxer m;
        // Audio is registered before video although its output index is the higher one. The file
        // must still match the single-stream one, so the order of registration may not show in it.
        m.add(MXQ_STREAM_AUDIO, 1, *s.audio, 1, 0);
        m.add(MXQ_STREAM_VIDEO, 0, *s.video, 1, 1);
        EXPECT_EQ(m.init(fileFourcc, path), 1);
        if (!s.sps.empty()) {
            // The blob's order is the order of use: extraData first, auxData second.
            m.extra(0, blobWith(s.sps, s.pps));
        }
        for (size_t i = 0; i < s.frames.size(); ++i) {
            results.push_back(m.video(0, s.frames[i], i == 0));
            // For PCM the size list is empty and goes in as null, matching audioNoList on the
            // single-stream side.
            results.push_back(m.audio(1, s.audioBuffer, s.audioSizes));
        }
    }
    return readFile(path);
}

// Gives n + 5 bytes. Neighbouring payload bytes differ by 7 modulo 256, so two zeroes never stand
// together and the payload cannot contain another start code.
Bytes startCodeFrame(uint8_t nal, size_t n) {
    Bytes f{0, 0, 0, 1, nal};
    for (size_t i = 0; i < n; ++i) f.push_back(uint8_t(i * 7));
    return f;
}
// The length counts the NAL byte as well as the payload, and just its lowest byte is filled in, so
// n must not exceed 254. For n = 200 the prefix is 0, 0, 0, 201.
Bytes lengthPrefixedFrame(uint8_t nal, size_t n) {
    Bytes f{0, 0, 0, uint8_t(n + 1), nal};
    for (size_t i = 0; i < n; ++i) f.push_back(uint8_t(i * 5 + 1));
    return f;
}
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 3);
    return b;
}

// Comparing the two files alone would let a fault common to both roads pass, so each case also has
// a check of its own on the contents of the multi-stream file.
TEST(MultiStreamFiles, SameBytesAsTheSingleStreamRoad) {
    struct Case {
        const char fileFourcc[5];
        std::function<Stream()> make;
        std::function<void(const Bytes&)> check;  // that the file holds what was asked for
    };
    const Case cases[] = {
        {"AVI ",
         [] {
             Stream s;
             s.video = videoRecord("H264", 640, 360, 25);
             s.audio = audioRecord("MP3 ", 48000, 2, 0, 192000);
             s.frames = {startCodeFrame(0x65, 300), startCodeFrame(0x41, 80), startCodeFrame(0x41, 90)};
             s.sps = {0x67, 0x42, 0x00, 0x1E};
             s.pps = {0x68, 0xCE, 0x38, 0x80};
             s.audioBuffer = pattern(1253, 1);
             // Three frames follow: 417 + 418 + 418 = 1253 bytes, the length of the buffer.
             s.audioSizes = {3, 417, 418, 418};
             return s;
         },
         [](const Bytes& b) {
             EXPECT_EQ(u32(b, avihStreams), 2u);
             EXPECT_EQ(countId(b, "vids"), 1u);
             EXPECT_EQ(countId(b, "auds"), 1u);
             // The search starts at "movi", so that the same id named earlier in the header area
             // is not taken for the first video chunk.
             size_t chunk = findId(b, "00dc", findId(b, "movi"));
             ASSERT_NE(chunk, std::string::npos);
             // 305 is 4 bytes of start code, 1 NAL byte and 300 bytes of payload.
             EXPECT_EQ(u32(b, chunk + 4), 305u);  // stored as given: no parameter sets for "AVI "
         }},
        {"GAVI",
         [] {
             Stream s;
             s.video = videoRecord("havc", 1920, 1080, 30000.0 / 1001);
             s.audio = audioRecord("AC3 ", 48000, 6, 0, 384000);
             // Frames with length prefixes, unlike the "AVI " case: this format is expected to
             // replace the prefixes with start codes.
             s.frames = {lengthPrefixedFrame(0x65, 200), lengthPrefixedFrame(0x41, 60)};
             s.sps = {0x67, 0x64, 0x00, 0x28, 0xAC};
             s.pps = {0x68, 0xEE, 0x3C, 0xB0};
             s.audioBuffer = pattern(3072, 9);
             s.audioSizes = {2, 1536, 1536};
             return s;
         },
         [](const Bytes& b) {
             EXPECT_EQ(u32(b, avihStreams), 2u);
             size_t chunk = findId(b, "00dc", findId(b, "movi"));
             ASSERT_NE(chunk, std::string::npos);
             // Start code, the first unit (SPS), start code, the second (PPS), the converted frame.
             const Bytes head{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC, 0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0xB0, 0, 0, 0, 1, 0x65};
             // The head has 4 + 5 + 4 + 4 + 4 + 1 = 22 bytes, so the chunk holds 222. Prefix and
             // start code are both 4 bytes long, so the conversion leaves the frame's own size
             // unchanged.
             EXPECT_EQ(u32(b, chunk + 4), head.size() + 200);
             EXPECT_EQ(Bytes(b.begin() + chunk + 8, b.begin() + chunk + 8 + head.size()), head);
         }},
        {"DIVX",
         [] {
             Stream s;
             s.video = videoRecord("DIVX", 720, 576, 25);
             s.audio = audioRecord("PCM ", 44100, 2, 16, 1411200);
             // The third frame is empty. Both roads must treat it alike, and the audio written
             // after it still gets its chunk, which is why the check below counts four audio
             // chunks.
             s.frames = {pattern(700, 2), pattern(120, 3), pattern(0, 0), pattern(130, 4)};
             s.audioBuffer = pattern(1764, 5);
             return s;
         },
         [](const Bytes& b) {
             EXPECT_EQ(u32(b, avihStreams), 2u);
             EXPECT_EQ(u32(b, avihWidth), 720u);
             EXPECT_EQ(u32(b, avihHeight), 576u);
             // Named by indx and ix01 once each, then by four chunks and their four idx1 entries.
             EXPECT_EQ(countId(b, "01wb"), 2u + 4 + 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileFourcc);
        TempDir dir;
        std::vector<int32_t> singleResults, multiResults;
        Bytes single = viaSingle(c.make(), c.fileFourcc, dir.path("single.avi"), singleResults);
        Bytes multi = viaMulti(c.make(), c.fileFourcc, dir.path("multi.avi"), multiResults);
        // 376 bytes is the size of a file without streams, as the merge test shows, so anything
        // above it means that two empty files are not being compared.
        ASSERT_GT(single.size(), 376u);
        EXPECT_EQ(u32(single, 4), single.size() - 8);
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the complete
        // contents of both files.
        EXPECT_TRUE(single == multi) << "sizes " << single.size() << " and " << multi.size();
        EXPECT_EQ(singleResults, multiResults);
        c.check(multi);
    }
}

// ---------------------------------------------------------------------------
// Log lines

TEST(MultiStreamLog, LinesOfASession) {
    // Fixes the exact text and order of the lines. The type 7 record and the stored video sample
    // add none, and the formats line appears twice, once for the creation and once for the init.
    TempDir dir;
    const std::string path = dir.path("log.avi").string();
    auto video = videoRecord("H264", 1920, 1080, 30000.0 / 1001);
    video->video.bitrate = 8000000;
    auto audio = audioRecord("AC3 ", 48000, 6, 0, 384000);
    setLanguage(audio->audio.language, u"eng");
    // This stream is also given the input index -1, which has to be printed with its sign.
    auto silent = audioRecord("MP3 ", 44100, 2, 0, 128000);  // no language: "und"
    auto internal = makeParam();
    internal->subpicture.streamfourcc = fourcc("S\0RT");  // a zero byte ends the text
    auto external = makeParam();
    external->subpicture.streamfourcc = fourcc("SRT ");
    setLanguage(external->subpicture.language, u"fra");

    testlog::clear();
    {
        Muxer m;
        m.add(MXQ_STREAM_VIDEO, 0, *video, 1, 3);
        m.add(MXQ_STREAM_AUDIO, 1, *audio, 1, 4);
        m.add(MXQ_STREAM_AUDIO, 2, *silent, 2, -1);
        m.add(MXQ_STREAM_SUBPIC_INTERNAL, 3, *internal, 1, 5);
        m.add(MXQ_STREAM_SUBPIC_EXTERNAL, 4, *external, 1, 6);
        m.add(7, 5, *external, 1, 7);
        m.init("AVI ", path);
        m.video(0, startCodeFrame(0x65, 10));
        m.extra(0, blobOf(2, 2, 2, 2));
    }
    EXPECT_EQ(testlog::lines(), (Lines{
        "mx_qorn: CreateMediaFileMultiStream \n",
        "mx_avi.dll: Return file formats...",
        "mx_qorn:AddStreamInfoMultiStream::streamtype = VIDEO,programid=1 ,InStreamindex =3 ,OutStreamIndex=0 \n",
        "mx_qorn:AddStreamInfoMultiStream::streamfourcc= [H264],width=1920 ,height =1080 ,framerate=29.970030,bitrate=8000000 \n",
        "mx_qorn:AddStreamInfoMultiStream::streamtype = AUDIO,programid=1 ,InStreamindex =4 ,OutStreamIndex=1 \n",
        "mx_qorn:AddStreamInfoMultiStream::streamfourcc= [AC3 ], channel=6 ,samplerate =48000 ,bitrate=384000 ,language=eng \n",
        "mx_qorn:AddStreamInfoMultiStream::streamtype = AUDIO,programid=2 ,InStreamindex =-1 ,OutStreamIndex=2 \n",
        "mx_qorn:AddStreamInfoMultiStream::streamfourcc= [MP3 ], channel=2 ,samplerate =44100 ,bitrate=128000 ,language=und \n",
        "mx_qorn:AddStreamInfoMultiStream::streamtype = SUBPIC_Internal,programid=1 ,InStreamindex =5 ,OutStreamIndex=3 \n",
        "mx_qorn:AddStreamInfoMultiStream::streamfourcc = [S] , language=und \n",
        "mx_qorn:AddStreamInfoMultiStream::streamtype = SUBPIC_External,programid=1 ,InStreamindex =6 ,OutStreamIndex=4 \n",
        "mx_qorn:AddStreamInfoMultiStream::streamfourcc = [SRT ] , language=fra \n",
        "mx_avi.dll: Return file formats...",
        "mx_qorn: InitMediaFileMultiStream Success,file fourcc =[AVI ] ,filename =[" + path + "]",
        "mx_qorn: WriteExtraDataMultiStream,streamidx =[0] \n",
        "mx_qorn: CloseMediaFileMultiStream \n",
    }));
}

// A null muxer is tolerated by each entry point, but not silently by all: init, extra data and
// close still write their line, while adding a stream and writing a sample write none.
TEST(MultiStreamLog, NullMuxerAndFailedInits) {
    TempDir dir;
    const std::string missing = (dir.path("no such folder") / "x.avi").string();
    const std::u16string name = wide(dir.path("n.avi"));
    auto record = videoRecord("Xvid", 320, 240);
    VideoSampleDesc sample{};
    const Bytes blob = blobOf(2, 2, 2, 2);

    testlog::clear();
    EXPECT_EQ(plugin::AddStreamInfoMultiStream(nullptr, MXQ_STREAM_VIDEO, 0, 0, 0, record.get()), 1);
    EXPECT_EQ(plugin::InitMediaFileMultiStream(nullptr, fourcc("AVI "), mx(name)), 0);
    EXPECT_EQ(plugin::WriteDataMultiStream(nullptr, 0, &sample, nullptr), 0);
    plugin::WriteExtraDataMultiStream(nullptr, 3, blob.data(), int32_t(blob.size()));
    plugin::CloseMediaFileMultiStream(nullptr);
    EXPECT_EQ(testlog::lines(), (Lines{
        "mx_qorn: InitMediaFileMultiStream Failed,file fourcc =[AVI ] ,filename =[" + dir.path("n.avi").string() + "]",
        "mx_qorn: WriteExtraDataMultiStream,streamidx =[3] \n",
        "mx_qorn: CloseMediaFileMultiStream \n",
    }));

    Muxer m;
    testlog::clear();
    // A null record is answered with 1 like a stored one; the count of 0 below is what shows that
    // nothing was added.
    EXPECT_EQ(plugin::AddStreamInfoMultiStream(m.handle(), MXQ_STREAM_VIDEO, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(m.state().streamCount, 0u);
    EXPECT_EQ(m.init("AVI ", dir.path("a.avi")), 0);  // no stream yet
    // The type 7 record is enough to get past the "no stream" refusal, so the next two inits fail
    // for their own reasons: a fourcc that is not in the table, then a folder that does not exist.
    m.add(7, 0, *record);
    EXPECT_EQ(m.init("ab\0\0", dir.path("b.avi")), 0);
    EXPECT_EQ(m.init("DIVX", missing), 0);  // format is null after the last call: found again here
    EXPECT_EQ(testlog::lines(), (Lines{
        "mx_avi.dll: Return file formats...",
        "mx_qorn: InitMediaFileMultiStream Failed,file fourcc =[AVI ] ,filename =[" + dir.path("a.avi").string() + "]",
        "mx_avi.dll: Return file formats...",
        "mx_qorn: InitMediaFileMultiStream Failed,file fourcc =[ab] ,filename =[" + dir.path("b.avi").string() + "]",
        "mx_avi.dll: Return file formats...",
        "Create AVI file failed with error[1] and hr[0].",
        "Create AVI file failed: no such folder.",
        "mx_avi.dll: Create media file[" + missing + "] failed",
        "mx_qorn: InitMediaFileMultiStream Failed,file fourcc =[DIVX] ,filename =[" + missing + "]",
    }));
    // A file that cannot be created leaves the chosen format in place and just the writer null,
    // whereas an unknown fourcc clears the format as well.
    EXPECT_EQ(m.state().format, &plugin::singleStreamTable[2]);
    EXPECT_EQ(m.state().writer, nullptr);
}

}  // namespace

namespace {

// A language text without its terminator is shown up to the end of its
// field; nothing past the host's record is read (ASan would see it).
TEST(MultiStreamLog, UnterminatedLanguageStaysInsideItsField) {
    auto record = makeParam();
    setAudio(*record, "MP3 ", 44100, 2, 0, 128000);
    auto* bytes = reinterpret_cast<uint8_t*>(record.get());
    // Fills from the start of the language field to the end of the whole record, so no zero
    // follows anywhere. Reading on past the field would therefore give a longer text than the one
    // expected.
    std::fill(bytes + offsetof(EncParam, audio) + offsetof(AudioParams, language), bytes + sizeof(EncParam), 0x41);
    testlog::clear();
    Muxer m;
    m.add(MXQ_STREAM_AUDIO, 1, *record);
    auto lines = testlog::lines();
    ASSERT_EQ(lines.size(), 4u);  // create, formats, the stream's two lines
    // The zeroes are placeholders: 3098 characters of 3 UTF-8 bytes each, 9294 in all. The loop
    // overwrites them from position 9, the length of "language=".
    std::string expected = "language=" + std::string(3098 * 3, '\0') + " \n";
    // U+4141 as UTF-8 is E4 85 81.
    for (size_t i = 0; i < 3098; ++i) expected.replace(9 + 3 * i, 3, "\xE4\x85\x81");
    EXPECT_EQ(lines[3].substr(lines[3].find("language=")), expected);
}

}  // namespace

// The exports, the format tables and CreateMediaFile / CloseMediaFile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <filesystem>
#include <limits>

#include "common/Utf.h"
#include "plugin/EntryPoints.h"
#include "records/FailureLines.h"
#include "tests/CaptureLog.h"
#include "tests/TestSupport.h"

using namespace testing_support;

namespace {

// The copy stops at the first zero unit, so a fixed-size field can be passed directly as long as
// it holds a terminator. What lies after that terminator goes unseen here and needs allZero.
std::u16string text(const MxqChar* s) { return reinterpret_cast<const char16_t*>(s); }

// The walk ends at an entry whose fourcc and flag are both zero, so a list without that entry
// would be read past its end. Besides collecting names, it checks that "PCM " carries flag 1 and
// every other codec flag 0.
std::vector<std::string> codecs(const CodecListEntry* list) {
    std::vector<std::string> out;
    for (; list->fourcc != 0 || list->flag != 0; ++list) {
        // Takes exactly four bytes in memory order, with no terminator, so short names keep their
        // padding and the expected lists must spell "MP3 " and "PCM " with the space.
        std::string name(reinterpret_cast<const char*>(&list->fourcc), 4);
        EXPECT_EQ(list->flag, name == "PCM " ? 1u : 0u) << name;
        out.push_back(name);
    }
    return out;
}

// Also true for n = 0. Given a whole struct it covers padding bytes too, so a record passes when
// its raw memory is zero, not just its fields.
bool allZero(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

using Names = std::vector<std::string>;

TEST(FormatTables, SingleStreamTableAsListed) {
    testlog::clear();
    const FileFormatDesc* t = GetFileFormats();
    // The second call must return the same address, so a pointer kept from one call matches the
    // next. It also logs again, which is why the line is expected twice below.
    EXPECT_EQ(t, GetFileFormats());
    EXPECT_EQ(testlog::lines(), (Names{"mx_avi.dll: Return file formats...", "mx_avi.dll: Return file formats..."}));

    EXPECT_EQ(t[0].fourcc, fourcc("AVI "));
    EXPECT_EQ(t[1].fourcc, fourcc("GAVI"));
    EXPECT_EQ(t[2].fourcc, fourcc("DIVX"));
    // The record after the three formats is entirely zero and marks the end of the table.
    EXPECT_TRUE(allZero(&t[3], sizeof(FileFormatDesc)));
    EXPECT_EQ(text(t[0].extension), u".avi");
    EXPECT_EQ(text(t[2].extension), u".divx");
    EXPECT_EQ(text(t[1].shortName), u"AVI");
    EXPECT_EQ(text(t[2].shortName), u"Divx");
    EXPECT_EQ(text(t[0].description), u"Audio Video Interleaved");
    // This text is 39 units long, so index 39 is its terminator. The zero check that follows
    // starts there and leaves out the 39 * 2 = 78 bytes of text from the field's size.
    EXPECT_EQ(text(t[1].description), u"High Definition Audio Video Interleaved");
    // Fixed fields are zero-filled after the terminator.
    EXPECT_TRUE(allZero(t[1].description + 39, sizeof t[1].description - 39 * 2));

    EXPECT_EQ(codecs(t[0].audioCodecs), (Names{"MP3 ", "PCM ", "APCM"}));
    // Compares addresses, not contents: both formats point at one list, so the contents checked
    // for entry 0 hold for entry 2 as well.
    EXPECT_EQ(t[0].audioCodecs, t[2].audioCodecs);
    EXPECT_EQ(codecs(t[0].videoCodecs),
              (Names{"Xvid", "mp43", "N264", "E264", "A264", "AAVC", "I264", "IMP2", "DIVX", "CFHD"}));
    EXPECT_EQ(codecs(t[1].audioCodecs), (Names{"AC3 "}));
    EXPECT_EQ(codecs(t[1].videoCodecs), (Names{"havc", "N264", "E264", "A264", "AAVC", "I264", "CFHD"}));
    EXPECT_EQ(codecs(t[2].videoCodecs), (Names{"DIVX"}));

    // A slot's position decides which function it holds, so each is read through the member that
    // belongs to its index. Unused positions 4, 6 and 7 must be null rather than closed up, or
    // WriteExtraData would leave index 5.
    for (int i = 0; i < 3; ++i) {
        const FileFormatSlot* s = t[i].slots;
        EXPECT_EQ(s[0].CreateMediaFile, &plugin::CreateMediaFile);
        EXPECT_EQ(s[1].WriteAudioData, &plugin::WriteAudioData);
        EXPECT_EQ(s[2].WriteVideoData, &plugin::WriteVideoData);
        EXPECT_EQ(s[3].CloseMediaFile, &plugin::CloseMediaFile);
        EXPECT_EQ(s[4].raw, nullptr);
        EXPECT_EQ(s[5].WriteExtraData, &plugin::WriteExtraData);
        EXPECT_EQ(s[6].raw, nullptr);
        EXPECT_EQ(s[7].raw, nullptr);
    }
}

TEST(FormatTables, MultiStreamTableAsListed) {
    testlog::clear();
    const FileFormatDesc* t = GetFileMultiStreamFormats();
    EXPECT_EQ(testlog::lines(), (Names{"mx_qorn: GetFileMultiStreamFormats... \n"}));
    // The multi-stream table repeats the names of the single-stream one in the same order. They
    // are compared as text because the fields are arrays inside separate records.
    const FileFormatDesc* single = plugin::singleStreamTable;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t[i].fourcc, single[i].fourcc);
        EXPECT_EQ(text(t[i].extension), text(single[i].extension));
        EXPECT_EQ(text(t[i].shortName), text(single[i].shortName));
        EXPECT_EQ(text(t[i].description), text(single[i].description));
        // All three formats share one audio list here, unlike the single-stream table where GAVI
        // has its own. Reading the list once through t[0] therefore covers them all.
        EXPECT_EQ(t[i].audioCodecs, t[0].audioCodecs);
        const FileFormatSlot* s = t[i].slots;
        // Slot 0 is null and creation sits in slot 1, so the two tables' slot layouts are not
        // interchangeable. Slot 7 holds the plain number 1, where the single-stream table has
        // null.
        EXPECT_EQ(s[0].raw, nullptr);
        EXPECT_EQ(s[1].CreateMediaFileMultiStream, &plugin::CreateMediaFileMultiStream);
        EXPECT_EQ(s[2].AddStreamInfoMultiStream, &plugin::AddStreamInfoMultiStream);
        EXPECT_EQ(s[3].InitMediaFileMultiStream, &plugin::InitMediaFileMultiStream);
        EXPECT_EQ(s[4].WriteDataMultiStream, &plugin::WriteDataMultiStream);
        EXPECT_EQ(s[5].CloseMediaFileMultiStream, &plugin::CloseMediaFileMultiStream);
        EXPECT_EQ(s[6].WriteExtraDataMultiStream, &plugin::WriteExtraDataMultiStream);
        EXPECT_EQ(s[7].value, 1u);
    }
    EXPECT_TRUE(allZero(&t[3], sizeof(FileFormatDesc)));
    EXPECT_EQ(codecs(t[0].audioCodecs), (Names{"MP3 ", "PCM ", "APCM", "AC3 "}));
    EXPECT_EQ(t[0].videoCodecs, t[1].videoCodecs);
    // Compared with the single-stream AVI list, this one adds "H264" and "W264". Order counts,
    // since the vectors are compared element by element.
    EXPECT_EQ(codecs(t[0].videoCodecs), (Names{"Xvid", "mp43", "H264", "N264", "E264", "A264", "AAVC", "I264",
                                               "W264", "IMP2", "DIVX", "CFHD"}));
    EXPECT_EQ(codecs(t[2].videoCodecs), (Names{"DIVX"}));
}

// Pins the binary layout, which field-by-field checks would miss if a member moved. Characters
// take two bytes, so '.' at offset 4 is followed by 'a' at 6. In this entry the short name starts
// with 'A' and the description with 'H', so swapping those fields would show.
TEST(FormatTables, DescriptorBytesAtTheirOffsets) {
    auto* bytes = reinterpret_cast<const uint8_t*>(&plugin::singleStreamTable[1]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "GAVI");
    EXPECT_EQ(bytes[4], '.');
    EXPECT_EQ(bytes[6], 'a');
    EXPECT_EQ(bytes[24], 'A');
    EXPECT_EQ(bytes[152], 'H');
    const void* audio;
    // Copies the pointer out of the raw bytes instead of dereferencing a cast address. The size of
    // 8 assumes 64-bit pointers.
    std::memcpy(&audio, bytes + 408, 8);
    EXPECT_EQ(audio, plugin::singleStreamTable[1].audioCodecs);
    const void* slot0;
    std::memcpy(&slot0, bytes + 424, 8);
    EXPECT_EQ(slot0, reinterpret_cast<const void*>(&plugin::CreateMediaFile));
}

// Asks nm for the dynamic symbols the built library defines, so a helper that becomes visible by
// accident fails the test just as a lost export does.
TEST(FormatTables, SharedLibraryExportsExactlyTwoNames) {
    int status = 0;
    std::string out = runCommand(std::string("nm -D --defined-only '") + MXQ_PLUGIN_PATH + "'", &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        // On a last line without a newline, end is npos and the oversized length is cut to what
        // remains. The update of pos then sets it to out.size(), which ends the loop.
        std::string line = out.substr(pos, end - pos);
        // nm prints the name as the last field, so everything after the final space is the symbol.
        if (!line.empty()) names.push_back(line.substr(line.rfind(' ') + 1));
        pos = end == std::string::npos ? out.size() : end + 1;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"GetFileFormats", "GetFileMultiStreamFormats"}));
}

TEST(FormatLookup, ByExactFourcc) {
    EXPECT_EQ(plugin::findFileFormat(fourcc("GAVI")), &plugin::singleStreamTable[1]);
    EXPECT_EQ(plugin::findFileFormat(fourcc("DIVX")), &plugin::singleStreamTable[2]);
    EXPECT_EQ(plugin::findFileFormat(fourcc("gavi")), nullptr);
    // Zero equals the fourcc of the table's closing record, yet the lookup must return null and
    // not a pointer to that record.
    EXPECT_EQ(plugin::findFileFormat(0), nullptr);
}

// An '@' in lines stands for the output path, which differs on each run because it lies in a
// temporary folder.
struct CreateFailure {
    const char* name;
    uint32_t fileFourcc;
    bool nullName, nullParam, missingFolder;
    std::vector<std::string> lines;
};

TEST(CreateMediaFile, EachFailureLogsItsLineAndReturnsNull) {
    TempDir dir;
    // The fourcc is logged as text from its lowest byte up to the first zero byte: 'X', 0, 'Y'
    // gives "X", and 0 gives nothing. Byte 0x80 comes out as the UTF-8 euro sign, as in
    // Windows-1252. That literal is split before "A" because a hex escape would otherwise swallow
    // the A as another digit.
    const std::vector<CreateFailure> cases = {
        {"lower-case fourcc", fourcc("gavi"), false, false, false, {"mx_avi.dll: Can't find the file format[gavi]."}},
        {"zero fourcc", 0, false, false, false, {"mx_avi.dll: Can't find the file format[]."}},
        {"second byte zero", uint32_t('X') | uint32_t('Y') << 16, false, false, false,
         {"mx_avi.dll: Can't find the file format[X]."}},
        {"ansi widening", 0x80u | uint32_t('A') << 8, false, false, false,
         {"mx_avi.dll: Can't find the file format[\xE2\x82\xAC" "A]."}},
        {"missing folder", fourcc("AVI "), false, false, true,
         {"Create AVI file failed with error[1] and hr[0].", "Create AVI file failed: no such folder.",
          "mx_avi.dll: Create media file[@] failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto param = makeParam(c.fileFourcc);
        setNoVideo(*param);
        // For the fourcc cases the folder exists and the file could be created, so the final
        // exists check proves the refusal came before anything was written to disk.
        std::filesystem::path path = c.missingFolder ? dir.path("no/such/folder.avi") : dir.path("x.avi");
        std::u16string name = wide(path);
        testlog::clear();
        EXPECT_EQ(plugin::CreateMediaFile(reinterpret_cast<const MxqChar*>(name.c_str()), param.get()), nullptr);
        auto expected = c.lines;
        for (auto& line : expected)
            if (auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, path.string());
        EXPECT_EQ(testlog::lines(), expected);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(CreateMediaFile, NullPointersShowTheirLow32Bits) {
    auto param = makeParam();
    std::u16string name = u"x.avi";
    testlog::clear();
    EXPECT_EQ(plugin::CreateMediaFile(reinterpret_cast<const MxqChar*>(name.c_str()), nullptr), nullptr);
    EXPECT_EQ(plugin::CreateMediaFile(nullptr, param.get()), nullptr);
    char first[64], second[64];
    // Builds the expected text with the same narrowing to unsigned: a pointer of 0x7FFC12345678
    // would show as 12345678, and a null one as 0.
    std::snprintf(first, sizeof first, "mx_avi.dll: Invalid pointer - pFileName[%X] pEncParam[0]",
                  unsigned(reinterpret_cast<uintptr_t>(name.c_str())));
    std::snprintf(second, sizeof second, "mx_avi.dll: Invalid pointer - pFileName[0] pEncParam[%X]",
                  unsigned(reinterpret_cast<uintptr_t>(param.get())));
    EXPECT_EQ(testlog::lines(), (Names{first, second}));
}

// The second line says why, in the same words on every system; whatever
// stood at the path is left as it was.
TEST(CreateMediaFile, LogsWhyTheFileCouldNotBeCreated) {
    TempDir dir;
    // Serves both as the target of a link and as the plain file used where a folder is needed. Its
    // 100 bytes are compared at the end to show that no case wrote to it.
    auto victim = dir.path("victim.txt");
    { std::FILE* f = std::fopen(victim.c_str(), "wb"); std::fputs(std::string(100, 'v').c_str(), f); std::fclose(f); }
    struct Case {
        const char* name;
        std::u16string path;
        const char* reason;
    };
    std::u16string unpaired = wide(dir.path("bad"));
    // 0xD800 is a high surrogate and must be followed by a low one. The '.' appended next is not,
    // so the name has no valid conversion to UTF-8.
    unpaired.push_back(char16_t(0xD800));
    unpaired += u".avi";
    std::filesystem::create_directory(dir.path("folder.avi"));
    std::filesystem::create_symlink(victim, dir.path("link.avi"));
    // The target does not exist, so an open that followed this link would create nowhere.txt. The
    // last check looks for exactly that.
    std::filesystem::create_symlink(dir.path("nowhere.txt"), dir.path("dangling.avi"));
    // The overlong name has 300 + 4 = 304 characters, above the usual Linux limit of 255 bytes for
    // one path component.
    const std::vector<Case> cases = {
        {"missing folder", wide(dir.path("no/such/folder.avi")), "no such folder"},
        {"a file as folder", wide(dir.path("victim.txt/x.avi")), "no such folder"},
        {"a folder in the way", wide(dir.path("folder.avi")), "it is a folder"},
        {"a link to a file", wide(dir.path("link.avi")), "a symbolic link stands at the path; it is not followed"},
        {"a dangling link", wide(dir.path("dangling.avi")), "a symbolic link stands at the path; it is not followed"},
        {"name too long", wide(dir.path(std::string(300, 'n') + ".avi")), "the name is too long"},
        {"unpaired surrogate", unpaired, "the name is not valid UTF-16"},
    };
    auto param = makeParam();
    setVideo(*param, "H264", 64, 64, 25);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        EXPECT_EQ(plugin::CreateMediaFile(reinterpret_cast<const MxqChar*>(c.path.c_str()), param.get()), nullptr);
        auto lines = testlog::lines();
        // Stops the test on a wrong count, because the checks below index into the lines.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Create AVI file failed with error[1] and hr[0].");
        EXPECT_EQ(lines[1], std::string("Create AVI file failed: ") + c.reason + ".");
        // A host reads the reason back with the writer's own format, from that line alone.
        EXPECT_EQ(records::failureReason(records::createFailedLine, common::utf8ToUtf16(lines[0])), std::nullopt);
        // The reason comes back without the prefix and without the closing full stop, so it equals
        // the bare text in the case table.
        EXPECT_EQ(records::failureReason(records::createFailedLine, common::utf8ToUtf16(lines[1])),
                  common::utf8ToUtf16(c.reason));
    }
    EXPECT_EQ(readFile(victim), std::vector<uint8_t>(100, 'v'));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.avi")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("nowhere.txt")));
}

// Someone replacing the output path with a link, over and over, while files
// are created there: the link is never followed, so its target never
// becomes the AVI file.
TEST(CreateMediaFile, ALinkPlantedAtThePathIsNeverFollowed) {
    TempDir dir;
    auto victim = dir.path("victim.txt");
    { std::FILE* f = std::fopen(victim.c_str(), "wb"); std::fputs("keep me", f); std::fclose(f); }
    auto out = dir.path("out.avi");
    std::atomic<bool> stop{false};
    std::thread planter([&] {
        // The link is prepared under a second name in the same folder, so the rename stays within
        // one file system and out.avi changes in a single step.
        auto staged = dir.path("staged.lnk");
        for (int i = 0; !stop && i < 100000; ++i) {
            // With an error code these calls report failure without throwing. That matters because
            // losing a race here is normal, and an exception leaving the thread would end the
            // whole program.
            std::error_code ec;
            std::filesystem::remove(staged, ec);
            std::filesystem::create_symlink(victim, staged, ec);
            std::filesystem::rename(staged, out, ec);  // atomically over whatever is there
        }
    });
    auto param = makeParam();
    setVideo(*param, "Xvid", 64, 64, 25);
    std::u16string name = wide(out);
    // Any single creation may succeed or return null, depending on what stands at the path at that
    // moment. Neither is checked, and closing null is allowed, so the loop simply gives the race
    // many chances.
    for (int i = 0; i < 300; ++i)
        plugin::CloseMediaFile(plugin::CreateMediaFile(reinterpret_cast<const MxqChar*>(name.c_str()), param.get()));
    // Must be set before the join, which would otherwise wait for the planter's full 100000
    // rounds. The join in turn must come before the victim is read and before the locals the
    // thread captured by reference go away.
    stop = true;
    planter.join();
    EXPECT_EQ(readFile(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

// The stream headers hold the video rate as framerate x 1000000 (and avih
// 1000000 / framerate) in 32 bits; anything else would be another rate.
TEST(CreateMediaFile, RefusesStreamsTheHeadersCannotHold) {
    TempDir dir;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double fps;
        int32_t samplerate, channels;  // 0 channels and 0 rate with samplerate -2: no audio
        const char* line;
    };
    const char* rateLine = "mx_avi.dll: Video frame rate %s cannot be stored; it must lie between 0.000233 and 4294.967295";
    // The largest 32-bit value, 4294967295, divided by 1000000 gives the upper bound 4294.967295;
    // 4294.9672961 scales to just over 4294967296 and no longer fits. At the low end, 1000000 /
    // 0.0002 is 5000000000, also too large, while 1000000 / 0.000233 is about 4291845494 and fits.
    const std::vector<Case> cases = {
        {"zero", 0, -2, 0, "0.000000"},
        {"negative", -25, -2, 0, "-25.000000"},
        {"not a number", nan, -2, 0, "nan"},
        {"infinite", inf, -2, 0, "inf"},
        {"too fast", 5000, -2, 0, "5000.000000"},
        {"just too fast", 4294.9672961, -2, 0, "4294.967296"},
        {"too slow", 0.0002, -2, 0, "0.000200"},
        {"no sample rate", 25, 0, 2, "mx_avi.dll: Audio sample rate 0 cannot be stored; it must be above 0"},
        {"negative sample rate", 25, -1, 2, "mx_avi.dll: Audio sample rate -1 cannot be stored; it must be above 0"},
        {"no channels", 25, 48000, 0, "mx_avi.dll: Audio channel count 0 cannot be stored; it must be above 0"},
        {"negative channels", 25, 48000, -1, "mx_avi.dll: Audio channel count -1 cannot be stored; it must be above 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto param = makeParam();
        setVideo(*param, "H264", 64, 64, c.fps);
        // The audio rows use 25 frames per second, so the video check passes and the audio value
        // is what gets refused.
        if (c.samplerate != -2) setAudio(*param, "PCM ", c.samplerate, c.channels, 16);
        auto path = dir.path("refused.avi");
        std::u16string name = wide(path);
        testlog::clear();
        EXPECT_EQ(plugin::CreateMediaFile(reinterpret_cast<const MxqChar*>(name.c_str()), param.get()), nullptr);
        std::string expected = c.line;
        // Frame rate rows hold just the printed number, which is put into the shared rateLine.
        // Audio rows hold their whole line.
        if (c.samplerate == -2) {
            expected = rateLine;
            expected.replace(expected.find("%s"), 2, c.line);
        }
        // Exactly one line is expected: the refusal comes before any attempt to create the file,
        // so no "Create AVI file failed" lines follow.
        EXPECT_EQ(testlog::lines(), Names{expected});
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // An audio-only file has no video rate to check.
    auto audioOnly = makeParam();
    setNoVideo(*audioOnly);
    setAudio(*audioOnly, "PCM ", 48000, 2, 16);
    SingleFile f(dir.path("audio.avi"), *audioOnly);
    EXPECT_NE(f.handle(), nullptr);
}

TEST(CreateMediaFile, CodecsOutsideTheListsAreNotRefusedAndNullCloseIsHarmless) {
    TempDir dir;
    auto param = makeParam(fourcc("AVI "));
    // "MJPG" is in none of the codec lists checked above, yet creation succeeds: the lists
    // advertise codecs and do not restrict them.
    setVideo(*param, "MJPG", 640, 480, 25);
    SingleFile file(dir.path("mjpg.avi"), *param);
    EXPECT_NE(file.handle(), nullptr);
    plugin::CloseMediaFile(nullptr);
    // A null handle makes both writers return 0. WriteExtraData returns nothing to compare, so for
    // it the test is that the call comes back at all.
    EXPECT_EQ(plugin::WriteVideoData(nullptr, nullptr), 0);
    EXPECT_EQ(plugin::WriteAudioData(nullptr, nullptr, nullptr), 0);
    plugin::WriteExtraData(nullptr, nullptr, 0, nullptr, 0);
}

TEST(CreateMediaFile, ReplacesAnExistingFile) {
    TempDir dir;
    auto path = dir.path("old.avi");
    { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fputs(std::string(100000, 'x').c_str(), f); std::fclose(f); }
    auto param = makeParam();
    setVideo(*param, "H264", 64, 64, 25);
    // Opens and closes the file in one statement, so it is complete before it is read back.
    SingleFile(path, *param).close();
    auto bytes = readFile(path);
    EXPECT_EQ(fcc(bytes, 0), "RIFF");
    // The RIFF size field leaves out its own first 8 bytes, so size + 8 must equal the file
    // length. Had the old 100000 bytes not been cut off, the leftover 'x' bytes would make the
    // file longer than that.
    EXPECT_EQ(u32(bytes, 4) + 8, bytes.size());
}

}  // namespace

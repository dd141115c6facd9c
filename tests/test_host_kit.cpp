// The host kit and the text helpers it shares with the tools: conversions
// that never pass a broken sequence on, records as hosts build them, and
// the slots of the loaded plug-in against the entry points called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/FourccText.h"
#include "common/Utf.h"
#include "hostkit/Files.h"
#include "hostkit/Plugin.h"
#include "hostkit/Records.h"
#include "hostkit/Text.h"
#include "tests/TestSupport.h"

using namespace testing_support;

namespace {

// Each UTF-16 input goes through both forms of the converter: the one that returns the text puts
// U+FFFD where a surrogate has no partner, and the one called with true as its last argument must
// report whether the input was well formed. In D83C D83C DFAC the first unit is unpaired and
// becomes EF BF BD, while the other two still join into U+1F3AC, F0 9F 8E AC.
TEST(CommonText, Utf16ToUtf8ReplacesOrRefusesUnpairedSurrogates) {
    struct Case {
        const char* name;
        std::u16string in;
        std::string lenient;
        bool strictOk;
    };
    // A hex escape swallows every hex digit after it, so the literal ending in \xBD has to be
    // split before "b". Before "x", which is no hex digit, no split is needed.
    const Case cases[] = {
        {"ascii", u"abc", "abc", true},
        {"two, three and four bytes", u"\u00e9\u20ac\U0001F3AC", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC", true},
        {"high surrogate at the end", std::u16string(u"a") + char16_t(0xD83C), "a\xEF\xBF\xBD", false},
        {"low surrogate alone", std::u16string(1, char16_t(0xDFAC)) + u"b", "\xEF\xBF\xBD" "b", false},
        {"high surrogate before a letter", std::u16string(1, char16_t(0xD83C)) + u"x", "\xEF\xBF\xBDx", false},
        {"two high surrogates, then a low", std::u16string{char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDFAC)},
         "\xEF\xBF\xBD\xF0\x9F\x8E\xAC", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(common::utf16ToUtf8(c.in), c.lenient) << c.name;
        std::string strict;
        // Only the verdict is compared; what a refused conversion leaves in strict is not pinned
        // down.
        EXPECT_EQ(common::utf16ToUtf8(c.in.data(), c.in.size(), strict, true), c.strictOk) << c.name;
    }
}

// Lenient: each broken byte becomes U+FFFD. Strict (mxmux's output name):
// refused exactly where the lenient result would not convert back to the
// same bytes, overlong forms included.
TEST(CommonText, Utf8ToUtf16ReplacesEachBrokenByteOrRefusesStrictly) {
    struct Case {
        const char* name;
        std::string in;
        std::u16string out;
        bool strictOk;
    };
    // Overlong forms decode leniently to the value their bits carry: C0 AF gives 0x2F, a slash,
    // and E0 81 81 gives 1 * 64 + 1 = 0x41, "A". ED A0 80 would be D800 and F4 90 80 80 would be
    // 0x110000, so there each byte is replaced instead. The four-byte zero is built with a count
    // because a literal would end at its terminator and compare as empty.
    const Case cases[] = {
        {"valid", "\xC3\xA9\xF0\x9F\x8E\xAC", u"\u00e9\U0001F3AC", true},
        {"a replacement character written out", "\xEF\xBF\xBD", u"\uFFFD", true},
        {"continuation byte alone", "a\x80z", u"a\uFFFDz", false},
        {"cut short", "\xE2\x82", u"\uFFFD\uFFFD", false},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"no lead byte", "\xFF", u"\uFFFD", false},
        {"overlong slash", "\xC0\xAF", u"/", false},
        {"overlong in three bytes", "\xE0\x81\x81", u"A", false},
        {"overlong in four bytes", "\xF0\x80\x80\x80", std::u16string(1, u'\0'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(common::utf8ToUtf16(c.in), c.out) << c.name;
        std::u16string strict;
        EXPECT_EQ(common::utf8ToUtf16(c.in, strict, true), c.strictOk) << c.name;
        // The strict output has to match only on success; after a refusal its contents are left
        // open.
        if (c.strictOk) {
            EXPECT_EQ(strict, c.out) << c.name;
        }
        // The round trip the strict form stands for.
        EXPECT_EQ(common::utf16ToUtf8(c.out) == c.in, c.strictOk) << c.name;
    }
}

TEST(CommonText, FourccTextPoliciesAndParsing) {
    // One zero byte and one byte above ASCII: the default policy shows each as a dot, the raw one
    // keeps both.
    const uint32_t odd = MXQ_FOURCC('G', 0, 'V', 0x80);
    EXPECT_EQ(common::fourccText(fourcc("AVI ")), "AVI ");
    EXPECT_EQ(common::fourccText(odd), "G.V.");
    // The explicit length 4 is needed, as the literal would otherwise stop at the zero after "G".
    EXPECT_EQ(common::fourccText(odd, common::FourccText::raw), std::string("G\0V\x80", 4));

    uint32_t f = 0;
    // Three characters are padded with a space to make four; an empty text or one of five is
    // refused.
    EXPECT_TRUE(common::parseFourcc("AVI", f));
    EXPECT_EQ(f, fourcc("AVI "));
    EXPECT_TRUE(common::parseFourcc("GAVI", f));
    EXPECT_EQ(f, fourcc("GAVI"));
    EXPECT_FALSE(common::parseFourcc("", f));
    EXPECT_FALSE(common::parseFourcc("AVIXX", f));
}

TEST(HostKitText, PathsAndFields) {
    // U+1F3AC lies beyond the 16-bit range, so the path must come out with a surrogate pair.
    EXPECT_EQ(hostkit::pluginPath(std::filesystem::path(u8"dir/\u00fc-\U0001F3AC.avi")), u"dir/\u00fc-\U0001F3AC.avi");
    const MxqChar field[4] = {MxqChar('a'), MxqChar(0x00FC), 0, MxqChar('z')};
    EXPECT_EQ(hostkit::fieldText(field, 4), "a\xC3\xBC");  // up to the terminator
    EXPECT_EQ(hostkit::fieldText(field, 1), "a");          // or the capacity
}

TEST(HostKitRecords, EncParamIsZeroBeyondWhatIsSet) {
    auto p = hostkit::newEncParam(fourcc("GAVI"));
    EncParam expected;
    // The comparison below covers padding bytes as well, so the expected record is cleared with
    // memset before its fields are set.
    std::memset(&expected, 0, sizeof expected);
    // A new record declares no streams; setVideo and setAudio each clear their own flag.
    expected.noVideo = expected.noAudio = expected.noSubpicture = 1;
    expected.fileFourcc = fourcc("GAVI");
    EXPECT_EQ(std::memcmp(p.get(), &expected, sizeof expected), 0);

    hostkit::setVideo(*p, {fourcc("havc"), 1920, 1080, 25.0, 4000000, 8000000});
    EXPECT_EQ(p->noVideo, 0);
    EXPECT_EQ(p->video.maxBitrate, 8000000);
    // A language longer than the field keeps the terminator.
    std::u16string language(5000, u'x');
    // Of the 5000 units 3097 are kept, indices 0 to 3096, and index 3097 holds the zero.
    hostkit::setAudio(*p, {fourcc("AC3 "), 48000, 6, 16, 384000, language});
    EXPECT_EQ(p->noAudio, 0);
    EXPECT_EQ(p->audio.language[3096], MxqChar('x'));
    EXPECT_EQ(p->audio.language[3097], MxqChar(0));
    EXPECT_EQ(p->subpicture.streamfourcc, 0u);
}

TEST(HostKitRecords, SampleDescriptorsAndBlob) {
    uint8_t frame[3] = {1, 2, 3};
    // The descriptor stores the caller's pointer, so the frame buffer must outlive it. Without a
    // field argument the data goes into A with selector 1; field b uses selector 0 and leaves A
    // null.
    VideoSampleDesc a = hostkit::videoSample(frame, 3, true);
    EXPECT_EQ(a.selector, 1);
    EXPECT_EQ(a.dataA, frame);
    EXPECT_EQ(a.lengthA, 3);
    EXPECT_EQ(a.dataB, nullptr);
    EXPECT_EQ(a.keyFrame, 1);
    VideoSampleDesc b = hostkit::videoSample(frame, 3, false, hostkit::VideoField::b);
    EXPECT_EQ(b.selector, 0);
    EXPECT_EQ(b.dataB, frame);
    EXPECT_EQ(b.lengthB, 3);
    EXPECT_EQ(b.dataA, nullptr);
    EXPECT_EQ(b.keyFrame, 0);

    const uint8_t sps[2] = {0x67, 0x64};
    // Each block is preceded by its length as four little-endian bytes, and an empty block with a
    // null pointer still contributes its zero length.
    EXPECT_EQ(hostkit::extraDataBlob({{sps, 2}, {nullptr, 0}}),
              (std::vector<uint8_t>{2, 0, 0, 0, 0x67, 0x64, 0, 0, 0, 0}));
}

#ifndef _WIN32
TEST(HostKitPlugin, LoadFailuresSayWhichStep) {
    hostkit::Plugin missing;
    EXPECT_FALSE(missing.load("/no/such/libmx_qorn.so"));
    EXPECT_EQ(missing.failure(), hostkit::Plugin::Failure::library);
    EXPECT_FALSE(missing.error().empty());

    // The log library beside the plug-in: a library, but not a plug-in.
    std::string log = std::filesystem::path(MXQ_PLUGIN_PATH).parent_path() / "libZQ_Log.so";
    hostkit::Plugin notPlugin;
    // This library opens, so the failure must come from the later step, the lookup of the two
    // exported functions, and the message must begin with the path.
    EXPECT_FALSE(notPlugin.load(log));
    EXPECT_EQ(notPlugin.failure(), hostkit::Plugin::Failure::exports);
    EXPECT_EQ(notPlugin.error(), log + " does not export GetFileFormats and GetFileMultiStreamFormats");
}

TEST(HostKitPlugin, TablesAndTheirSlots) {
    hostkit::Plugin plugin;
    ASSERT_TRUE(plugin.load(MXQ_PLUGIN_PATH)) << plugin.error();
    for (uint32_t f : {fourcc("AVI "), fourcc("GAVI"), fourcc("DIVX")}) {
        const FileFormatDesc* single = hostkit::findEntry(plugin.singleStreamTable(), f);
        const FileFormatDesc* multi = hostkit::findEntry(plugin.multiStreamTable(), f);
        // Both pointers are dereferenced below, so a missing entry has to end the test here.
        ASSERT_TRUE(single && multi) << common::fourccText(f);
        EXPECT_TRUE(hostkit::hasSingleStreamSlots(*single)) << common::fourccText(f);
        EXPECT_FALSE(hostkit::hasMultiStreamSlots(*single)) << common::fourccText(f);
        EXPECT_TRUE(hostkit::hasMultiStreamSlots(*multi)) << common::fourccText(f);
    }
    EXPECT_EQ(hostkit::findEntry(plugin.singleStreamTable(), fourcc("XXXX")), nullptr);
    // A null table is accepted and simply holds no entry.
    EXPECT_EQ(hostkit::findEntry(nullptr, fourcc("AVI ")), nullptr);
}

// The same calls through the loaded plug-in's slots and through the entry
// points linked in write the same bytes.
TEST(HostKitPlugin, SlotsWriteWhatTheEntryPointsWrite) {
    // Declared before the file objects, the plug-in is destroyed after them, so its table entries
    // stay valid while they are used.
    hostkit::Plugin plugin;
    ASSERT_TRUE(plugin.load(MXQ_PLUGIN_PATH)) << plugin.error();
    TempDir dir;
    auto param = makeParam(fourcc("GAVI"));
    setVideo(*param, "havc", 640, 360, 25.0, 2000000);
    setAudio(*param, "AC3 ", 48000, 2, 16, 192000);
    const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9}, pps = {0x68, 0xEB, 0xE3};
    // A four-byte big-endian length, 5, followed by that many bytes.
    std::vector<uint8_t> frame = {0, 0, 0, 5, 0x65, 1, 2, 3, 4};
    std::vector<uint8_t> audio(768, 0x0B);
    {
        hostkit::SingleStreamFile file(*hostkit::findEntry(plugin.singleStreamTable(), fourcc("GAVI")));
        ASSERT_TRUE(file.create(hostkit::pluginPath(dir.path("kit.avi")), *param));
        file.writeExtraData(pps.data(), int32_t(pps.size()), sps.data(), int32_t(sps.size()));
        // The slot gets a copy, so the direct call below starts from the same frame bytes even if
        // the buffer is written to.
        std::vector<uint8_t> copy = frame;
        EXPECT_EQ(file.writeVideo(hostkit::videoSample(copy.data(), int32_t(copy.size()), true)), 0);
        // The first element counts the frames, the rest are their sizes: 2 frames of 384 bytes
        // make up the 768 in audio.
        std::vector<int32_t> sizes = {2, 384, 384};
        file.writeAudio(hostkit::audioSample(audio.data(), int32_t(audio.size())), sizes.data());
    }
    {
        SingleFile file(dir.path("direct.avi"), *param);
        ASSERT_NE(file.handle(), nullptr);
        file.extra(pps, sps);
        file.video(frame, true);
        file.audio(audio, {2, 384, 384});
    }
    std::vector<uint8_t> kit = readFile(dir.path("kit.avi"));
    // Two empty results would also compare equal, so the content is checked first. Both file
    // objects have gone out of scope by now.
    EXPECT_GT(kit.size(), 0u);
    EXPECT_EQ(kit, readFile(dir.path("direct.avi")));
}
#endif

}  // namespace

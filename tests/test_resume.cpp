// A writer taken up again from its own state, after the bytes it wrote,
// closes the file exactly as the writer that kept going does.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "avi/AviWriter.h"
#include "common/LittleEndian.h"
#include "tests/TestSupport.h"

using namespace testing_support;

namespace {

// Replaces whatever the path held with the first n bytes. Nothing checks n, so it must not exceed
// bytes.size(). Binary mode keeps newline bytes in the data from being translated on Windows.
void writePrefix(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(n));
}

TEST(Resume, ClosesAsTheWriterThatWentOn) {
    struct Case {
        const char* name;
        bool video, audio;
        int64_t segmentLimit;
        int calls;
    };
    // Several segments, a stream without chunks in the last, MP3's block size.
    for (const Case& c : {Case{"one segment", true, true, avi::segmentLimit, 20},
                          Case{"segments", true, true, 3000, 40}, Case{"audio only", false, true, 2500, 30},
                          Case{"video only", true, false, 2000, 25}, Case{"no chunks", true, true, 2000, 0}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto p = makeParam();
        if (c.video) setVideo(*p, "H264", 64, 64, 25);
        else setNoVideo(*p);
        if (c.audio) setAudio(*p, "MP3 ", 44100, 2, 0, 128000);
        // Lives until the iteration ends, so the kept writer and the resumed one both close under
        // the same limit.
        SegmentLimit lowered(c.segmentLimit);
        SingleFile f(dir.path("kept.avi"), *p);
        auto* w = static_cast<avi::AviWriter*>(f.handle());
        for (int i = 0; i < c.calls; ++i) {
            // With both streams, calls 2, 5, 8 and so on are audio and the chunks interleave; with
            // one stream, that stream takes each call.
            if (c.video && (i % 3 != 2 || !c.audio))
                f.video(std::vector<uint8_t>(size_t(200 + 37 * i), uint8_t(i)), i % 5 == 0);
            else
                f.audio(std::vector<uint8_t>(2600, uint8_t(i)), {2, 1300, 1300});
        }
        // Without the flush the file on disk could be shorter than tell() says.
        w->flush();
        const auto unclosed = readFile(dir.path("kept.avi"));
        ASSERT_EQ(int64_t(unclosed.size()), w->tell());
        writePrefix(dir.path("resumed.avi"), unclosed, unclosed.size());

        avi::ResumePoint at;
        // The state has to be taken before close(), so that it matches the unclosed bytes just
        // copied.
        at.layout = w->layout();
        at.counts = w->counts();
        for (size_t i = 0; i < w->legacyIndex().size(); ++i) {
            ASSERT_TRUE(at.legacyIndex.reserveOne());
            at.legacyIndex.push(w->legacyIndex()[i]);
        }
        // The writer's list holds the current segment's entries only.
        at.segmentFirstEntry = 0;
        const avi::StreamPositions* streams[2] = {&at.layout.video, &at.layout.audio};
        // The count of used super index entries is read back from the file, 4 bytes into the
        // index. A position of 0 means the stream is absent, and its count is left alone.
        for (int k = 0; k < 2; ++k)
            if (streams[k]->superIndexPos > 0)
                at.superIndexInUse[k] = common::loadLE32(unclosed.data() + streams[k]->superIndexPos + 4);
        at.end = w->tell();
        f.close();

        std::u16string name = wide(dir.path("resumed.avi"));
        avi::AviWriter resumed(name.c_str(), std::move(at));
        ASSERT_TRUE(resumed.isOpen());
        resumed.close();
        EXPECT_FALSE(resumed.failed());
        // Compared inside EXPECT_TRUE, so a mismatch does not print both files.
        EXPECT_TRUE(readFile(dir.path("resumed.avi")) == readFile(dir.path("kept.avi")));
    }
}

}  // namespace

// libav's one log callback: each open input keeps the error lines logged
// against it, so that two inputs open at once do not mix their damage.
#include <gtest/gtest.h>

#include <thread>

#include "tools/mxmux/LibavLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

using mxmux::InputLog;

struct Contexts {
    AVFormatContext* first = avformat_alloc_context();
    AVFormatContext* second = avformat_alloc_context();
    AVCodecContext* codec = avcodec_alloc_context3(nullptr);
    ~Contexts() {
        avformat_free_context(first);
        avformat_free_context(second);
        avcodec_free_context(&codec);
    }
};

TEST(LibavLog, EachInputKeepsWhatIsLoggedAgainstIt) {
    mxmux::setLibavVerbose(false);
    Contexts c;
    InputLog first, second;
    first.open(c.first);
    second.open(c.second);
    av_log(c.first, AV_LOG_ERROR, "first input's damage\n");
    av_log(c.second, AV_LOG_ERROR, "second input's damage\n");
    av_log(c.second, AV_LOG_WARNING, "a warning is no damage\n");
    // The codecs' errors are no damage to an input's framing.
    av_log(c.codec, AV_LOG_ERROR, "a decoder's complaint\n");
    EXPECT_EQ(first.lastError(), "first input's damage");
    EXPECT_EQ(second.lastError(), "second input's damage");
    EXPECT_EQ(first.errors(), 1);
    EXPECT_EQ(second.errors(), 1);

    // A line that names no input is the one its thread works on; with two
    // open and none named, nobody's.
    std::thread([&] {
        InputLog::Scope working(second);
        av_log(nullptr, AV_LOG_ERROR, "a bitstream filter's word\n");
    }).join();
    av_log(nullptr, AV_LOG_ERROR, "said to no one\n");
    EXPECT_EQ(second.lastError(), "a bitstream filter's word");
    EXPECT_EQ(first.lastError(), "first input's damage");
    EXPECT_EQ(first.errors() + second.errors(), 3);

    // With one open, it is that one's; a closed input hears nothing more.
    second.close();
    av_log(nullptr, AV_LOG_ERROR, "the only input's\n");
    av_log(c.second, AV_LOG_ERROR, "after the close\n");
    EXPECT_EQ(first.lastError(), "the only input's");
    EXPECT_EQ(second.lastError(), "a bitstream filter's word");
    EXPECT_EQ(second.errors(), 2);

    // Opened afresh, nothing of before is kept.
    first.open(c.second);
    EXPECT_EQ(first.lastError(), "");
}

}  // namespace

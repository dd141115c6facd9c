// The plug-in sink's rules that are plain arithmetic: the frames gathered
// for one audio call and the frame-size list it takes, and what the
// plug-in's answers mean.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/mxmux/AudioCall.h"

namespace {

using mxmux::AudioCall;

struct Case {
    const char* name;
    int block;                 // IMA ADPCM's block; 0: a packet is a frame
    std::vector<int> packets;  // their sizes, in order
    std::vector<int32_t> list; // the frame-size list the call takes: count, then sizes
    bool full;                 // the call is due
    int refused = -1;          // the packet (index) not taken
};

const Case cases[] = {
    {"a packet a frame (MP3, AC-3, PCM)", 0, {417, 418, 0, 1}, {3, 417, 418, 1}, false},
    {"IMA ADPCM: a frame a block", 1024, {2048, 1024}, {3, 1024, 1024, 1024}, false},
    {"IMA ADPCM: a piece of a block is refused, the rest kept", 1024, {1024, 1500, 1024}, {2, 1024, 1024}, false, 1},
    {"31 frames wait for more", 0, std::vector<int>(31, 100), [] {
         std::vector<int32_t> l(32, 100);
         l[0] = 31;
         return l;
     }(), false},
    {"the 32nd frame makes the call due", 0, std::vector<int>(32, 100), [] {
         std::vector<int32_t> l(33, 100);
         l[0] = 32;
         return l;
     }(), true},
    {"a packet of many blocks goes whole into one call", 512, {512 * 40}, [] {
         std::vector<int32_t> l(41, 512);
         l[0] = 40;
         return l;
     }(), true},
};

TEST(SinkRules, AudioCallGathersFramesAndTheirSizes) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioCall call;
        std::vector<uint8_t> want;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            std::vector<uint8_t> packet(size_t(c.packets[i]), uint8_t(i + 1));
            bool taken = call.add(packet.data(), int(packet.size()), c.block);
            EXPECT_EQ(taken, int(i) != c.refused) << "packet " << i;
            if (taken) want.insert(want.end(), packet.begin(), packet.end());
        }
        EXPECT_EQ(call.full(), c.full);
        ASSERT_EQ(call.frames() + 1, c.list.size());
        const int32_t* list = call.frameList();
        EXPECT_EQ(std::vector<int32_t>(list, list + c.list.size()), c.list);
        // The bytes in the order they came, the list's sizes adding up to them.
        EXPECT_EQ(call.bytes(), want);
        call.clear();
        EXPECT_EQ(call.frames(), 0u);
        EXPECT_EQ(call.frameList()[0], 0);
        EXPECT_TRUE(call.bytes().empty());
    }
}

TEST(SinkRules, WhatThePluginsAnswersMean) {
    struct Answer {
        const char* name;
        int32_t answer, length;
        bool answersLength, stored;
    } answers[] = {
        {"0 stores", 0, 4096, false, true},
        {"the length is no success for the others", 4096, 4096, false, false},
        {"\"AC3 \" answers with the bytes stored", 4096, 4096, true, true},
        {"\"AC3 \" storing fewer bytes failed", 2048, 4096, true, false},
        {"\"AC3 \" answering 0 failed", 0, 4096, true, false},
        {"an error code", -1, 4096, false, false},
        {"an error code from \"AC3 \"", -1, 4096, true, false},
    };
    for (const Answer& a : answers) EXPECT_EQ(mxmux::audioStored(a.answer, a.length, a.answersLength), a.stored) << a.name;
    EXPECT_TRUE(mxmux::videoStored(0));
    EXPECT_FALSE(mxmux::videoStored(-1));
    EXPECT_FALSE(mxmux::videoStored(1));
}

}  // namespace

// Where mxmux cuts a split output: before key frames, each part under the
// size, the audio moved with the key frame it plays after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mxmux/Split.h"

namespace {

using mxmux::PartBytes;
using mxmux::PartCutter;
using mxmux::Piece;

// A unit by name: 'K' key frame, 'v' other frame, 'a' audio; its time and
// its bytes in the file.
struct U {
    char kind;
    double time;
    uint64_t bytes;
};

// The parts as the sink saw them: "K0 a0.5 v1 | K2 ..." ('|' a cut).
struct Recorder {
    std::string seen;
    std::vector<double> cuts;
    int failAtCut = -1;  // the sink fails this cut
    bool write(U& u) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%c%g", seen.empty() || seen.back() == ' ' ? "" : " ", u.kind, u.time);
        seen += text;
        return true;
    }
    bool cut(double at) {
        if (int(cuts.size()) == failAtCut) return false;
        cuts.push_back(at);
        seen += " |";
        return true;
    }
};

Piece pieceOf(const U& u, bool audioOnly) {
    return Piece{u.kind != 'a', u.kind == 'K' || (audioOnly && u.kind == 'a'), u.time, u.bytes};
}

std::string run(const std::vector<U>& units, uint64_t limit, uint64_t hold, bool audioOnly = false) {
    PartCutter<U> cutter(limit, hold);
    Recorder r;
    for (U u : units) EXPECT_TRUE(cutter.add(U(u), pieceOf(u, audioOnly), r));
    EXPECT_TRUE(cutter.finish(r));
    return r.seen;
}

// The chunk costs in these tables are PartBytes::chunk of the frames'
// sizes; limits are given as the room a part has for them.
constexpr uint64_t room(uint64_t chunkBytes) { return PartBytes::fixed + chunkBytes + 1; }
constexpr uint64_t F = 1000;  // one frame's cost

TEST(PartCutter, CutsBeforeTheKeyFrameThatWouldPassTheSize) {
    const uint64_t roomy = uint64_t(1) << 40;
    struct Case {
        const char* name;
        std::vector<U> units;
        uint64_t limit;
        std::string parts;
    } cases[] = {
        {"everything fits: one part, in the order given",
         {{'K', 0, F}, {'v', 1, F}, {'K', 2, F}, {'v', 3, F}}, room(4 * F), "K0 v1 K2 v3"},
        {"a part ends before the key frame whose stretch would pass",
         {{'K', 0, F}, {'v', 1, F}, {'K', 2, F}, {'v', 3, F}, {'K', 4, F}}, room(2 * F), "K0 v1 | K2 v3 | K4"},
        {"a part takes as many stretches as fit",
         {{'K', 0, F}, {'K', 1, F}, {'K', 2, F}, {'K', 3, F}, {'K', 4, F}}, room(2 * F), "K0 K1 | K2 K3 | K4"},
        {"a stretch larger than a part stays whole",
         {{'K', 0, F}, {'v', 1, 5 * F}, {'K', 2, F}}, room(2 * F), "K0 v1 | K2"},
        {"frames before the first key frame start the first part",
         {{'v', 0, F}, {'v', 1, F}, {'K', 2, F}, {'K', 3, F}}, room(3 * F), "v0 v1 K2 | K3"},
        // Audio carried ahead of its video (a player's interleave): the
        // audio from the key frame's time on goes to the next part, in order.
        {"audio ahead of the cut moves with the key frame",
         {{'K', 0, F}, {'a', 0.5, 10}, {'v', 1, F}, {'a', 1.5, 10}, {'a', 2, 10}, {'a', 2.5, 10}, {'K', 2, F},
          {'a', 3, 10}, {'v', 3, F}, {'K', 4, F}},
         room(2 * F + 40), "K0 a0.5 v1 a1.5 | a2 a2.5 K2 a3 v3 | K4"},
        {"without a cut the audio keeps its place ahead",
         {{'K', 0, F}, {'a', 0.5, 10}, {'a', 1, 10}, {'v', 1, F}, {'a', 2, 10}, {'K', 2, F}, {'v', 3, F}},
         roomy, "K0 a0.5 a1 v1 a2 K2 v3"},
        {"audio only: cut at any frame", {{'a', 0, F}, {'a', 1, F}, {'a', 2, F}, {'a', 3, F}}, room(2 * F),
         "a0 a1 | a2 a3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool audioOnly = c.units[0].kind == 'a';
        EXPECT_EQ(run(c.units, c.limit, roomy, audioOnly), c.parts);
    }
}

// Held bytes are bounded: past the hold, what is held is written where it
// stands (cut first if it would pass), and the stream goes on unheld until
// the next key frame.
TEST(PartCutter, HoldsNoMoreThanItsBound) {
    std::vector<U> units = {{'K', 0, F}, {'v', 1, F}, {'K', 2, F}};
    for (int i = 3; i < 9; ++i) units.push_back({'v', double(i), F});
    units.push_back({'K', 9, F});
    EXPECT_EQ(run(units, room(3 * F), 4 * F), "K0 v1 | K2 v3 v4 v5 v6 v7 v8 | K9");
}

TEST(PartCutter, StopsWhenTheNextPartCannotBeOpened) {
    PartCutter<U> cutter(room(F), uint64_t(1) << 40);
    Recorder r;
    r.failAtCut = 0;
    std::vector<U> units = {{'K', 0, F}, {'K', 1, F}, {'K', 2, F}};
    bool ok = true;
    for (U u : units) ok = ok && cutter.add(U(u), pieceOf(u, false), r);
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.seen, "K0");
}

// The estimate the cut is made by counts each segment's headers.
TEST(PartCutter, EstimateCountsSegments) {
    EXPECT_EQ(PartBytes::chunk(5), 5u + 1 + 32);
    EXPECT_EQ(PartBytes::file(0), PartBytes::fixed);
    EXPECT_EQ(PartBytes::file(uint64_t(3) << 30), PartBytes::fixed + (uint64_t(3) << 30) + 3 * PartBytes::perSegment);
}

}  // namespace

// The part number goes before the extension of the name, not of a folder.
TEST(PartName, NumberBeforeTheNamesExtension) {
    struct Case {
        const char* output;
        int n;
        const char* part;
    } cases[] = {
        {"out.avi", 1, "out.avi"},         {"out.avi", 2, "out-2.avi"},
        {"film.x.divx", 9999, "film.x-9999.divx"}, {"dir.d/out", 3, "dir.d/out-3"},
        {"dir\\out.avi", 2, "dir\\out-2.avi"}, {"d/.avi", 2, "d/.avi-2"},
    };
    for (const Case& c : cases) EXPECT_EQ(mxmux::partName(c.output, c.n), c.part) << c.output << " " << c.n;
}

// mxmux's scheduler: which stream the writer takes from next, when it
// waits, and when the reader may read on, for given queues of timed units.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/mxmux/Scheduler.h"

namespace {

struct TestUnit {
    double time = 0;
};
using Scheduler = mxmux::Scheduler<TestUnit>;
using Step = Scheduler::Step;
using mxmux::Error;

struct StreamSetup {
    char name;
    bool fedByReader;  // a copied stream: its queue paces the reader
    std::vector<double> queued;
    bool closed;
};

struct OrderCase {
    const char* name;
    mxmux::SchedulerLimits limits;
    std::vector<StreamSetup> streams;
    bool readerReadsBefore;  // before the writer's first step
    std::string writes;      // what the writer takes before it stops: stream and time
    Step then;               // why it stops
    bool readerReadsAfter;
};

std::string label(char name, double time) {
    char text[32];
    std::snprintf(text, sizeof text, "%c%g", name, time);
    return text;
}

TEST(Scheduler, OrderAndWaits) {
    const mxmux::SchedulerLimits roomy{100, 64};
    const OrderCase cases[] = {
        {"merges by time", roomy, {{'v', true, {0, 1, 2}, true}, {'a', true, {0.5, 1.5}, true}}, true,
         "v0 a0.5 v1 a1.5 v2", Step::end, true},
        {"equal times: the stream added first", roomy, {{'v', true, {0, 1}, true}, {'a', true, {0, 1}, true}}, true,
         "v0 a0 v1 a1", Step::end, true},
        {"waits for an open stream with nothing queued", roomy,
         {{'v', true, {0, 1, 2}, false}, {'a', false, {}, false}}, true, "", Step::wait, true},
        {"an ended stream is not waited for", roomy, {{'v', true, {3, 4}, false}, {'a', true, {}, true}}, true,
         "v3 v4", Step::wait, true},
        {"writes on from a full queue while another is empty", {3, 64},
         {{'v', true, {0, 1, 2}, false}, {'a', false, {}, false}}, false, "v0", Step::wait, true},
        {"the earliest first, then on from the full queue", {2, 64},
         {{'v', true, {5, 6}, false}, {'a', false, {1}, false}}, false, "a1 v5", Step::wait, true},
        {"ahead of the writer: the reader waits until the writer waits", {100, 3},
         {{'v', true, {0, 1, 2}, false}, {'a', false, {}, false}}, false, "", Step::wait, true},
        {"ahead of the writer while it writes: the reader waits", {100, 3},
         {{'v', true, {0, 1, 2, 3, 4, 5}, false}, {'a', false, {0.5, 1.5}, false}}, false, "v0 a0.5 v1 a1.5",
         Step::wait, true},
        {"only the queues the reader feeds pace it", {100, 3},
         {{'v', false, {0, 1, 2, 3, 4}, false}, {'a', true, {0, 1}, false}}, true, "v0 a0 v1 a1", Step::wait, true},
        {"three streams", roomy,
         {{'v', true, {0, 2}, false}, {'a', true, {1}, false}, {'s', false, {0.5, 3}, true}}, true, "v0 s0.5 a1",
         Step::wait, true},
        {"three streams to their end", roomy,
         {{'v', true, {0, 2}, true}, {'a', true, {1}, true}, {'s', false, {0.5, 3}, true}}, true, "v0 s0.5 a1 v2 s3",
         Step::end, true},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler scheduler(c.limits);
        for (const StreamSetup& s : c.streams) {
            int stream = scheduler.addStream(s.fedByReader);
            for (double t : s.queued) ASSERT_TRUE(scheduler.emit(stream, TestUnit{t}));
            if (s.closed) scheduler.close(stream);
        }
        bool ahead = false;
        EXPECT_EQ(scheduler.readerMayRead(ahead), c.readerReadsBefore);
        std::string writes;
        int stream = -1;
        TestUnit unit;
        Step step;
        while ((step = scheduler.poll(stream, unit)) == Step::write) {
            if (!writes.empty()) writes += ' ';
            writes += label(c.streams[size_t(stream)].name, unit.time);
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(step, c.then);
        ahead = false;
        EXPECT_EQ(scheduler.readerMayRead(ahead), c.readerReadsAfter);
    }
}

// A stream led by half a second is taken that much early: its first half
// second before the other's first unit, then ahead of it by as much (a
// tie, 0.9 against 0.4, goes to the stream added first).
TEST(Scheduler, LeadTakesAStreamEarly) {
    Scheduler scheduler;
    int video = scheduler.addStream(true);
    int audio = scheduler.addStream(true);
    scheduler.lead(audio, 0.5);
    for (double t : {0.0, 0.4, 0.8}) scheduler.emit(video, TestUnit{t});
    for (double t : {0.0, 0.2, 0.4, 0.6, 0.9, 1.2, 1.4}) scheduler.emit(audio, TestUnit{t});
    scheduler.close(video);
    scheduler.close(audio);
    std::string writes;
    int stream = -1;
    TestUnit unit;
    while (scheduler.poll(stream, unit) == Step::write) {
        if (!writes.empty()) writes += ' ';
        writes += label(stream == video ? 'v' : 'a', unit.time);
    }
    EXPECT_EQ(writes, "a0 a0.2 a0.4 v0 a0.6 v0.4 a0.9 a1.2 v0.8 a1.4");
}

// Once ahead, the reader waits until the writer has taken half.
TEST(Scheduler, ReaderResumesAtHalfTheReadAhead) {
    Scheduler scheduler({100, 4});
    int video = scheduler.addStream(true);
    scheduler.addStream(true);  // audio that holds a later unit, so the writer never waits
    for (double t : {0.0, 1.0, 2.0, 3.0}) scheduler.emit(video, TestUnit{t});
    scheduler.emit(1, TestUnit{10});
    struct Mark {
        size_t taken;
        bool readsFresh, readsAhead;
    };
    // After taking n video units: from a fresh look, and when found ahead before.
    const Mark marks[] = {{0, false, false}, {1, true, false}, {2, true, false}, {3, true, true}};
    size_t taken = 0;
    for (const Mark& m : marks) {
        SCOPED_TRACE(m.taken);
        int stream = -1;
        TestUnit unit;
        for (; taken < m.taken; ++taken) ASSERT_EQ(scheduler.poll(stream, unit), Step::write);
        bool ahead = false;
        EXPECT_EQ(scheduler.readerMayRead(ahead), m.readsFresh);
        ahead = true;
        EXPECT_EQ(scheduler.readerMayRead(ahead), m.readsAhead);
    }
}

TEST(Scheduler, CancelStopsEveryone) {
    Scheduler scheduler({2, 64});
    int video = scheduler.addStream(true);
    scheduler.addStream(false);
    ASSERT_TRUE(scheduler.emit(video, TestUnit{0}));
    EXPECT_FALSE(scheduler.error());
    scheduler.cancel(Error::silent());
    scheduler.cancel(Error("the encoder failed", 3));
    scheduler.cancel(Error("a later failure"));
    int stream = -1;
    TestUnit unit;
    EXPECT_EQ(scheduler.poll(stream, unit), Step::cancelled);
    EXPECT_FALSE(scheduler.take(stream, unit));
    EXPECT_FALSE(scheduler.emit(video, TestUnit{1}));
    EXPECT_FALSE(scheduler.waitToRead());
    // A failure told already leaves the first one with a reason to say,
    // and its exit status.
    EXPECT_EQ(scheduler.error().reason(), "the encoder failed");
    EXPECT_EQ(scheduler.error().status(), 3);
}

// The threads of a job: a reader that feeds one stream itself, paced by the
// read-ahead, and a transcoder thread that feeds the other at its own pace.
// The writer still merges them by time, and nobody waits for ever.
TEST(Scheduler, ThreadsMergeByTime) {
    Scheduler scheduler({4096, 8});
    int video = scheduler.addStream(true);
    int audio = scheduler.addStream(false);
    constexpr int count = 2000;
    std::thread reader([&] {
        for (int i = 0; i < count && scheduler.waitToRead(); ++i) scheduler.emit(video, TestUnit{i * 1.0});
        scheduler.close(video);
    });
    std::thread transcoder([&] {
        for (int i = 0; i < count; ++i) {
            if (i % 64 == 0) std::this_thread::yield();
            if (!scheduler.emit(audio, TestUnit{i + 0.5})) break;
        }
        scheduler.close(audio);
    });
    std::vector<double> written;
    int stream = -1;
    TestUnit unit;
    while (scheduler.take(stream, unit)) written.push_back(unit.time);
    reader.join();
    transcoder.join();
    ASSERT_EQ(written.size(), size_t(2 * count));
    for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], double(i) / 2) << i;
}

}  // namespace

// The one place a job's threads meet: the queues of timed units the
// pipelines emit, the lock, cancellation, and the pacing policy (how far
// the reader may get ahead of the writer, and which stream the writer takes
// from next). Plain C++: the unit is any movable type with a `time`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "Error.h"
#include "Queue.h"

namespace mxmux {

struct SchedulerLimits {
    // Units a stream's queue holds. A queue this long means the input
    // interleaves far apart: the writer writes on from it regardless.
    size_t queuedUnits = 4096;
    // Units the reader gets ahead of the writer by in the streams it feeds
    // itself, unless the writer waits for another stream: memory stays flat
    // as the input grows. Once that far ahead it waits until the writer has
    // taken half, not one: a wake-up a packet would cost more than the copy.
    size_t readAhead = 64;
};

template <typename Unit>
class Scheduler {
public:
    explicit Scheduler(SchedulerLimits limits = {}) : limits_(limits) {}
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Before any thread starts. fedByReader: the reader's thread emits the
    // stream's units itself (a copied stream), so its queue paces the
    // reader. Units of equal times go out in the order streams were added.
    int addStream(bool fedByReader) {
        streams_.emplace_back(lock_, limits_.queuedUnits, fedByReader);
        return int(streams_.size()) - 1;
    }
    // Before any thread starts: the stream's units are taken as if they
    // were that many seconds earlier, so the file carries them that far
    // ahead of the other streams (audio ahead of the video, for players
    // that read the file as it lies).
    void lead(int stream, double seconds) { streams_[size_t(stream)].lead = seconds; }
    // For the queues inside a pipeline (packets to a decoder, pictures to an
    // encoder): on this lock, they stop with the job.
    QueueLock& lock() { return lock_; }

    // --- the pipelines' side ---------------------------------------------
    // Blocks while the stream's queue is full; false once the job is
    // cancelled, the unit left with the caller.
    bool emit(int stream, Unit&& unit) { return streams_[size_t(stream)].units.push(std::move(unit)); }
    // The stream's last unit is in.
    void close(int stream) { streams_[size_t(stream)].units.close(); }

    // --- the reader --------------------------------------------------------
    // Before each packet is read: waits while a queue the reader feeds is
    // full, and while the reader is ahead (SchedulerLimits::readAhead).
    // False once the job is cancelled.
    bool waitToRead() {
        std::unique_lock<std::mutex> guard(lock_.mutex);
        bool ahead = false;
        lock_.changed.wait(guard, [&] { return lock_.cancelled || readerMayReadLocked(ahead); });
        return !lock_.cancelled;
    }
    // One evaluation of that wait; ahead: whether the reader was found ahead
    // before (the lower mark then applies), updated.
    bool readerMayRead(bool& ahead) {
        std::lock_guard<std::mutex> guard(lock_.mutex);
        return readerMayReadLocked(ahead);
    }

    // --- the writer --------------------------------------------------------
    enum class Step { write, wait, end, cancelled };
    // The streams' next units merge by time, as the input interleaves them:
    // the writer waits until every open stream has a unit, unless one
    // stream's queue is full. While it waits, the reader reads on.
    // Blocks until there is a unit to write (true, with it and its stream);
    // false at the end of every stream or once the job is cancelled.
    bool take(int& stream, Unit& unit) {
        std::unique_lock<std::mutex> guard(lock_.mutex);
        Step step;
        while ((step = stepLocked(stream, unit)) == Step::wait) lock_.changed.wait(guard);
        return step == Step::write;
    }
    // One step of take without blocking.
    Step poll(int& stream, Unit& unit) {
        std::lock_guard<std::mutex> guard(lock_.mutex);
        return stepLocked(stream, unit);
    }

    // --- everyone ----------------------------------------------------------
    // Stops every thread at its next wait. The first failure is kept, or a
    // later one with a reason when the first had none (Error::silent: told
    // already, as a failed plug-in call is).
    void cancel(Error error) {
        std::lock_guard<std::mutex> guard(lock_.mutex);
        if (!error) error = Error::silent();
        if (!lock_.cancelled || (error_.reason().empty() && !error.reason().empty())) error_ = std::move(error);
        lock_.cancelled = true;
        lock_.changed.notify_all();
    }
    bool cancelled() {
        std::lock_guard<std::mutex> guard(lock_.mutex);
        return lock_.cancelled;
    }
    // What cancel kept; none while the job runs on.
    Error error() {
        std::lock_guard<std::mutex> guard(lock_.mutex);
        return error_;
    }

private:
    struct Stream {
        Stream(QueueLock& lock, size_t capacity, bool fed) : units(lock, capacity), fedByReader(fed) {}
        Queue<Unit> units;
        bool fedByReader;
        double lead = 0;
        double keyLocked() const { return units.frontLocked().time - lead; }
    };

    bool readerMayReadLocked(bool& ahead) const {
        size_t queued = 0;
        for (const Stream& s : streams_) {
            if (!s.fedByReader) continue;
            if (s.units.fullLocked()) return false;
            queued = std::max(queued, s.units.sizeLocked());
        }
        ahead = queued >= (ahead ? limits_.readAhead / 2 : limits_.readAhead);
        return !ahead || writerWaiting_;
    }

    bool readyLocked() const {
        if (lock_.cancelled) return true;
        bool ready = true;
        for (const Stream& s : streams_) {
            if (s.units.fullLocked()) return true;
            if (s.units.emptyLocked() && !s.units.endedLocked()) ready = false;
        }
        return ready;
    }

    Step stepLocked(int& stream, Unit& unit) {
        if (!readyLocked()) {
            if (!writerWaiting_) {
                writerWaiting_ = true;
                lock_.changed.notify_all();
            }
            return Step::wait;
        }
        writerWaiting_ = false;
        if (lock_.cancelled) return Step::cancelled;
        int earliest = -1;
        for (size_t s = 0; s < streams_.size(); ++s)
            if (!streams_[s].units.emptyLocked() &&
                (earliest < 0 || streams_[s].keyLocked() < streams_[size_t(earliest)].keyLocked()))
                earliest = int(s);
        if (earliest < 0) return Step::end;
        stream = earliest;
        unit = streams_[size_t(earliest)].units.takeLocked();
        return Step::write;
    }

    SchedulerLimits limits_;
    QueueLock lock_;
    std::deque<Stream> streams_;
    Error error_;                 // the failure cancel kept, under the lock
    bool writerWaiting_ = false;  // for a stream whose queue is empty, under the lock
};

}  // namespace mxmux

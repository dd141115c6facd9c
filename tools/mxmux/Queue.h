// A bounded queue between the threads of a job: the reader blocks while it
// is full, so memory stays flat however long the input is.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace mxmux {

// One lock and one condition for all the queues of a job: the writer waits
// on a condition over several of them at once.
struct QueueLock {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;  // a failure somewhere: everyone stops
};

template <typename T>
class Queue {
public:
    Queue(QueueLock& lock, size_t capacity) : lock_(lock), capacity_(capacity) {}

    // Blocks while full; false when the job was cancelled (item untouched).
    bool push(T&& item) {
        std::unique_lock<std::mutex> guard(lock_.mutex);
        lock_.changed.wait(guard, [&] { return items_.size() < capacity_ || lock_.cancelled; });
        if (lock_.cancelled) return false;
        items_.push_back(std::move(item));
        lock_.changed.notify_all();
        return true;
    }
    // Blocks while empty and open; false at the end or when cancelled.
    bool pop(T& item) {
        std::unique_lock<std::mutex> guard(lock_.mutex);
        lock_.changed.wait(guard, [&] { return !items_.empty() || closed_ || lock_.cancelled; });
        if (lock_.cancelled || items_.empty()) return false;
        item = std::move(items_.front());
        items_.pop_front();
        lock_.changed.notify_all();
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> guard(lock_.mutex);
        closed_ = true;
        lock_.changed.notify_all();
    }

    // With the lock held (inside a wait on QueueLock::changed).
    bool emptyLocked() const { return items_.empty(); }
    size_t sizeLocked() const { return items_.size(); }
    bool fullLocked() const { return items_.size() >= capacity_; }
    bool endedLocked() const { return closed_ && items_.empty(); }
    const T& frontLocked() const { return items_.front(); }
    T takeLocked() {
        T item = std::move(items_.front());
        items_.pop_front();
        lock_.changed.notify_all();
        return item;
    }

private:
    QueueLock& lock_;
    size_t capacity_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace mxmux

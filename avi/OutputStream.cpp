#include "avi/OutputStream.h"

#include <algorithm>
#include <new>

#include "log/ZQLog.h"
#include "records/FailureLines.h"

namespace avi {

OutputStream::~OutputStream() { close(); }

bool OutputStream::open(const char16_t* path) {
    close();
    file_ = platform::createFile(path);
    if (file_ == platform::invalidFile) return false;
    // Without memory for the buffer every write goes straight to the file.
    buffer_.reset(new (std::nothrow) uint8_t[bufferCapacity]);
    capacity_ = buffer_ ? bufferCapacity : 0;
    bufferStart_ = 0;
    bufferLength_ = 0;
    pos_ = 0;
    failed_ = false;
    failure_.clear();
    return true;
}

bool OutputStream::openExisting(const char16_t* path, int64_t pos) {
    close();
    file_ = platform::openExistingFile(path, true);
    if (file_ == platform::invalidFile) return false;
    buffer_.reset(new (std::nothrow) uint8_t[bufferCapacity]);
    capacity_ = buffer_ ? bufferCapacity : 0;
    bufferStart_ = uint64_t(pos);
    bufferLength_ = 0;
    pos_ = pos;
    failed_ = false;
    failure_.clear();
    return true;
}

void OutputStream::close() {
    if (file_ == platform::invalidFile) return;
    flush();  // nothing, after a failure
    if (!platform::closeFile(file_) && !failed_) {
        failed_ = true;
        failure_ = platform::lastErrorText();
        logFormat(records::closeFailedLine, failure_.c_str());
    }
    file_ = platform::invalidFile;
    buffer_.reset();
    capacity_ = 0;
    bufferLength_ = 0;
}

void OutputStream::reportFailure(uint64_t offset) {
    if (failed_) return;  // the first failure tells the story
    failed_ = true;
    failure_ = platform::lastErrorText();
    logFormat(records::writeFailedLine, static_cast<unsigned long long>(offset), failure_.c_str());
    // Nothing more reaches the file: bytes written after a hole (space that
    // came back, a transient error) would make it garbage instead of a
    // prefix that repair can complete. Every later write takes the slow
    // path, which drops it.
    bufferLength_ = 0;
    capacity_ = 0;
}

void OutputStream::flush() {
    if (bufferLength_ == 0 || file_ == platform::invalidFile || failed_) return;
    uint64_t at = bufferStart_;
    bufferStart_ += bufferLength_;
    bufferLength_ = 0;
    if (!platform::writeAt(file_, at, buffer_.get(), size_t(bufferStart_ - at))) reportFailure(at);
}

void OutputStream::patch(int64_t position, const void* bytes, size_t count) {
    if (count == 0 || file_ == platform::invalidFile || failed_ || position < 0) return;
    uint64_t at = uint64_t(position), end = at + count;
    if (end > uint64_t(pos_)) return;  // only bytes written before
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    // The part handed to the file already: one positioned write.
    if (at < bufferStart_) {
        size_t n = size_t(std::min<uint64_t>(end, bufferStart_) - at);
        if (!platform::writeAt(file_, at, data, n)) {
            reportFailure(at);
            return;
        }
        at += n;
        data += n;
    }
    if (at < end) std::memcpy(buffer_.get() + (at - bufferStart_), data, size_t(end - at));
}

void OutputStream::writeSlow(const void* data, size_t size) {
    if (size == 0 || file_ == platform::invalidFile || failed_) {
        pos_ += int64_t(size);
        return;
    }
    uint64_t at = uint64_t(pos_);
    uint64_t end = at + size;
    uint64_t bufferEnd = bufferStart_ + bufferLength_;
    pos_ = int64_t(end);

    // Writes append: at is the buffer's end. Still room in it.
    if (end - bufferStart_ <= capacity_) {
        std::memcpy(buffer_.get() + (at - bufferStart_), data, size);
        bufferLength_ = size_t(end - bufferStart_);
        return;
    }
    // A large append: buffered bytes and the data in one call.
    if (at == bufferEnd && size >= directWriteThreshold && bufferLength_ > 0) {
        if (!platform::writeAt2(file_, bufferStart_, buffer_.get(), bufferLength_, data, size))
            reportFailure(bufferStart_);
        bufferStart_ = end;
        bufferLength_ = 0;
        return;
    }
    flush();
    if (size >= directWriteThreshold || size > capacity_) {
        if (!platform::writeAt(file_, at, data, size)) reportFailure(at);
        bufferStart_ = end;
        return;
    }
    bufferStart_ = at;
    std::memcpy(buffer_.get(), data, size);
    bufferLength_ = size;
}

}  // namespace avi

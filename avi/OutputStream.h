// The writer's output file: a 1 MiB buffer over a positioned-write file.
//
// Writing only appends; earlier bytes change through patch(). A patch of
// bytes not yet flushed is a memory copy, of older bytes one positioned
// write; a large append goes to the file together with the buffered bytes in
// one gather write, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/LittleEndian.h"
#include "platform/Platform.h"

namespace avi {

class OutputStream {
public:
    static constexpr size_t bufferCapacity = size_t(1) << 20;
    // Appends at least this large skip the buffer.
    static constexpr size_t directWriteThreshold = size_t(256) << 10;

    OutputStream() = default;
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    bool open(const char16_t* path);
    // An existing file, its bytes kept; writing goes on at pos, and bytes
    // before pos are patched in place.
    bool openExisting(const char16_t* path, int64_t pos);
    bool isOpen() const { return file_ != platform::invalidFile; }
    void close();

    int64_t tell() const { return pos_; }

    // Overwrites bytes written before; the position stays where it is. After
    // a failed write nothing lands, patches neither.
    void patch(int64_t position, const void* bytes, size_t count);
    void patchU32(int64_t position, uint32_t value) {
        uint8_t bytes[4];
        common::storeLE32(bytes, value);
        patch(position, bytes, 4);
    }
    void patchU16(int64_t position, uint16_t value) {
        uint8_t bytes[2];
        common::storeLE16(bytes, value);
        patch(position, bytes, 2);
    }

    void write(const void* data, size_t size) {
        if (size == 0) return;
        uint64_t at = uint64_t(pos_);
        if (at == bufferStart_ + bufferLength_ && bufferLength_ + size <= capacity_) {
            std::memcpy(buffer_.get() + bufferLength_, data, size);
            bufferLength_ += size;
            pos_ += int64_t(size);
            return;
        }
        writeSlow(data, size);
    }

    void putU32(uint32_t value) {
        uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        write(bytes, 4);
    }
    // A whole chunk: id, size, data and the pad byte of an odd size. When it
    // fits the buffer that is one copy, the common case of small chunks.
    void putChunk(uint32_t id, const void* data, uint32_t size) {
        size_t total = 8 + size_t(size) + (size & 1);
        if (uint64_t(pos_) == bufferStart_ + bufferLength_ && bufferLength_ + total <= capacity_) {
            uint8_t* p = buffer_.get() + bufferLength_;
            uint32_t header[2] = {common::toLE32(id), common::toLE32(size)};
            std::memcpy(p, header, 8);
            if (size) std::memcpy(p + 8, data, size);
            if (size & 1) p[8 + size] = 0;
            bufferLength_ += total;
            pos_ += int64_t(total);
            return;
        }
        putU32(id);
        putU32(size);
        write(data, size);
        if (size & 1) write("", 1);
    }

    void putU16(uint32_t value) {
        uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
        write(bytes, 2);
    }

    // Hands the buffered bytes to the file.
    void flush();

    // A write failed: from then on nothing is written to the file.
    bool failed() const { return failed_; }
    // The system's text for the first failed write or close ("No space left
    // on device"); empty until one fails.
    const std::u16string& failure() const { return failure_; }

private:
    void writeSlow(const void* data, size_t size);
    void reportFailure(uint64_t offset);

    platform::FileHandle file_ = platform::invalidFile;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_ = 0;
    uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
    size_t bufferLength_ = 0;
    int64_t pos_ = 0;
    bool failed_ = false;
    std::u16string failure_;
};

}  // namespace avi

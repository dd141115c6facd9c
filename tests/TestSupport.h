// Shared helpers of the tests: records, temporary files, little-endian reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Fourcc.h"
#include <mx_qorn/mx_qorn.h>

namespace testing_support {

using common::fourcc;

// A zeroed EncParam (it is 33 KB: kept on the heap).
std::unique_ptr<EncParam> makeParam(uint32_t fileFourcc = fourcc("AVI "));
// Video on, audio off unless set.
void setVideo(EncParam& p, const char (&codec)[5], int32_t width, int32_t height, double framerate,
              int32_t maxBitrate = 0);
void setAudio(EncParam& p, const char (&codec)[5], int32_t samplerate, int32_t channels, int32_t bitsPerSample,
              int32_t bitrate = 0);
void setNoVideo(EncParam& p);

// A folder of its own per test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
};

std::u16string wide(const std::filesystem::path& path);
std::vector<uint8_t> readFile(const std::filesystem::path& path);

inline uint32_t u32(const std::vector<uint8_t>& b, size_t off) {
    return uint32_t(b.at(off)) | uint32_t(b.at(off + 1)) << 8 | uint32_t(b.at(off + 2)) << 16 |
           uint32_t(b.at(off + 3)) << 24;
}
inline uint16_t u16(const std::vector<uint8_t>& b, size_t off) {
    return uint16_t(b.at(off) | b.at(off + 1) << 8);
}
inline uint64_t u64(const std::vector<uint8_t>& b, size_t off) {
    return uint64_t(u32(b, off)) | uint64_t(u32(b, off + 4)) << 32;
}
inline std::string fcc(const std::vector<uint8_t>& b, size_t off) {
    return std::string(reinterpret_cast<const char*>(&b.at(off)), 4);
}
// Offset of the first occurrence of a chunk id at or after `from`; npos if none.
size_t findId(const std::vector<uint8_t>& b, const char* id, size_t from = 0);

// The single-stream road through the entry points, closed at destruction.
class SingleFile {
public:
    SingleFile(const std::filesystem::path& path, const EncParam& param);
    ~SingleFile();
    void* handle() const { return handle_; }
    int32_t video(const std::vector<uint8_t>& frame, bool key = true);
    int32_t video(uint8_t* data, int32_t length, bool key);
    int32_t audio(const std::vector<uint8_t>& data, const std::vector<int32_t>& frameSizes);
    int32_t audioNoList(const std::vector<uint8_t>& data);
    void extra(const std::vector<uint8_t>& aux, const std::vector<uint8_t>& extra);
    void close();

private:
    void* handle_ = nullptr;
};

// ffprobe's answer as key=value lines (empty when ffprobe is missing).
std::string runCommand(const std::string& command, int* status = nullptr);

// Writers the entry points create while it lives start a new segment past
// this many bytes of RIFF data.
class SegmentLimit {
public:
    explicit SegmentLimit(int64_t bytes);
    ~SegmentLimit();
    SegmentLimit(const SegmentLimit&) = delete;
    SegmentLimit& operator=(const SegmentLimit&) = delete;

private:
    int64_t previous_;
};

}  // namespace testing_support

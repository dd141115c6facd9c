/*
 * Builds encoding records, drives one media file through the plug-in's entry points, and gives
 * tests scratch folders, file bytes and command output. A test fills an EncParam with makeParam
 * and the setters, then hands it to SingleFile, whose constructor creates the file and whose write
 * methods pass samples to that handle until close. SegmentLimit changes writer options shared by
 * the whole process, so it has to be in place before the SingleFile it is meant to affect.
 */
#include "tests/TestSupport.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "hostkit/Records.h"
#include "hostkit/Text.h"
#include "plugin/EntryPoints.h"
#include "plugin/WriterSetup.h"

namespace testing_support {

// The old limit is read in the initializer list, before the body overwrites it. Nested limits
// restore the right value only when destroyed in reverse order, as block scope does.
SegmentLimit::SegmentLimit(int64_t bytes) : previous_(plugin::newWriterOptions().segmentLimit) {
    plugin::newWriterOptions().segmentLimit = bytes;
}

SegmentLimit::~SegmentLimit() { plugin::newWriterOptions().segmentLimit = previous_; }

std::unique_ptr<EncParam> makeParam(uint32_t fileFourcc) {
    auto p = hostkit::newEncParam(fileFourcc);
    p->noVideo = 0;
    return p;
}

void setVideo(EncParam& p, const char (&codec)[5], int32_t width, int32_t height, double framerate,
              int32_t maxBitrate) {
    hostkit::setVideo(p, {fourcc(codec), width, height, framerate, 0, maxBitrate});
}

void setAudio(EncParam& p, const char (&codec)[5], int32_t samplerate, int32_t channels, int32_t bitsPerSample,
              int32_t bitrate) {
    hostkit::setAudio(p, {fourcc(codec), samplerate, channels, bitsPerSample, bitrate, {}});
}

void setNoVideo(EncParam& p) { hostkit::noVideo(p); }

TempDir::TempDir() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("mxq-test-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(rd()));
    std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::u16string wide(const std::filesystem::path& path) { return hostkit::pluginPath(path); }

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

size_t findId(const std::vector<uint8_t>& b, const char* id, size_t from) {
    // Adding 4 to i, rather than subtracting it from the unsigned size, keeps a buffer under four
    // bytes from wrapping; it just gives npos.
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], id, 4) == 0) return i;
    return std::string::npos;
}

SingleFile::SingleFile(const std::filesystem::path& path, const EncParam& param) {
    handle_ = plugin::CreateMediaFile(hostkit::mxq(wide(path)), &param);
}

SingleFile::~SingleFile() { close(); }

void SingleFile::close() {
    plugin::CloseMediaFile(handle_);
    // Once cleared, the handle reaches CloseMediaFile as null when the destructor runs after an
    // explicit close.
    handle_ = nullptr;
}

int32_t SingleFile::video(const std::vector<uint8_t>& frame, bool key) {
    // The other overload takes a writable pointer, so the entry point works on a copy and the
    // caller's frame cannot change.
    std::vector<uint8_t> copy = frame;
    return video(copy.data(), int32_t(copy.size()), key);
}

int32_t SingleFile::video(uint8_t* data, int32_t length, bool key) {
    VideoSampleDesc desc = hostkit::videoSample(data, length, key);
    return plugin::WriteVideoData(handle_, &desc);
}

int32_t SingleFile::audio(const std::vector<uint8_t>& data, const std::vector<int32_t>& frameSizes) {
    AudioSampleDesc desc = hostkit::audioSample(data.data(), int32_t(data.size()));
    return plugin::WriteAudioData(handle_, &desc, frameSizes.data());
}

int32_t SingleFile::audioNoList(const std::vector<uint8_t>& data) {
    AudioSampleDesc desc = hostkit::audioSample(data.data(), int32_t(data.size()));
    return plugin::WriteAudioData(handle_, &desc, nullptr);
}

void SingleFile::extra(const std::vector<uint8_t>& aux, const std::vector<uint8_t>& extra) {
    // An empty vector is passed as null with length 0, because data() on an empty vector need not
    // be null.
    plugin::WriteExtraData(handle_, aux.empty() ? nullptr : aux.data(), int32_t(aux.size()),
                           extra.empty() ? nullptr : extra.data(), int32_t(extra.size()));
}

std::string runCommand(const std::string& command, int* status) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    int rc = ::pclose(pipe);
    // This is the wait status from pclose, not the exit code: on Linux, a command that exits with
    // 1 gives 256.
    if (status) *status = rc;
    return out;
}

}  // namespace testing_support

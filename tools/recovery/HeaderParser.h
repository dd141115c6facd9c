// The header area as the writer's open() lays it out: the streams and the
// positions close patches. Every read of the header area is here.
#pragma once

#include <cstdint>
#include <string>

#include "common/Fourcc.h"
#include "common/LittleEndian.h"
#include "tools/aviread/FileWindow.h"

namespace recovery {

struct StreamInfo {
    bool present = false;
    bool storesChunks = false;  // the writer has a chunk form for this stream
    uint32_t chunkId = 0;
    uint32_t indexId = 0;
    int64_t lengthPos = 0;      // dwLength in the stream header
    int64_t superIndexPos = 0;  // just after the indx size field
    uint32_t handler = 0;
    int32_t sampleSize = 0;
    uint16_t formatTag = 0;
    uint16_t blockAlign = 0;    // the audio format's nBlockAlign
    bool timed = false;         // dwScale and dwRate both nonzero
    int64_t formatPos = 0;      // the strf data
};

struct HeaderLayout {
    StreamInfo video, audio;
    int64_t avihTotalFramesPos = 0;
    int64_t dmlhTotalFramesPos = 0;
    int64_t moviDataPos = 0;
};

// notOurs: not laid out as this writer lays a file out; anotherAvi: the same,
// of a file that begins as an AVI file does; unsound: this writer's layout
// with values repair cannot complete into a sound file.
enum class Parse { ok, cutShort, notOurs, anotherAvi, unsound, readFailed };

class HeaderParser {
public:
    explicit HeaderParser(aviread::FileWindow& reader) : r_(reader) {}

    Parse parse(HeaderLayout& out, std::string& why) {
        run(out);
        why = why_;
        return state_;
    }

private:
    bool get(uint64_t pos, uint8_t* out, size_t n) {
        if (state_ != Parse::ok) return false;
        if (r_.read(pos, out, n)) return true;
        if (r_.failed()) {
            state_ = Parse::readFailed;
            why_ = "reading the file failed: " + r_.error();
        } else {
            state_ = Parse::cutShort;
            why_ = "its header area is cut short: the file ends at byte " + std::to_string(r_.size()) +
                   ", inside the header area";
        }
        return false;
    }
    bool expect(bool condition, const std::string& what) {
        if (state_ != Parse::ok) return false;
        if (!condition) {
            state_ = riffAvi_ ? Parse::anotherAvi : Parse::notOurs;
            why_ = "not an AVI file of this writer: " + what;
        }
        return condition;
    }
    // A header of this writer's layout with values repair cannot complete into a sound file.
    bool sound(bool condition, const std::string& what) {
        if (state_ != Parse::ok) return false;
        if (!condition) {
            state_ = Parse::unsound;
            why_ = "not a file repair can complete: " + what;
        }
        return condition;
    }
    static bool is(const uint8_t* p, const char (&id)[5]) { return common::loadLE32(p) == common::fourcc(id); }

    void run(HeaderLayout& L);

    aviread::FileWindow& r_;
    Parse state_ = Parse::ok;
    bool riffAvi_ = false;  // its first 12 bytes are RIFF 'AVI '
    std::string why_;
    uint32_t chunkIdOfSuperIndex_[2] = {};
};

}  // namespace recovery

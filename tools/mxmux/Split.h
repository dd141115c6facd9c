// Where a job's output is cut into parts (--split): before a key frame, so
// that each part, a whole file of its own, stays under the size asked. A
// stretch from one key frame to the next is held until the next key frame
// shows how large it is; it goes to the current part when the part stays
// under the size with it, else the part ends before it. The audio is cut at
// the same time: audio from the key frame's time on starts the next part,
// even where the streams' order carried it ahead of the frame. Plain C++:
// the unit is any movable type, written and cut through the caller's sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <utility>

#include "records/Indexes.h"
#include "records/WriterRules.h"

namespace mxmux {

// The name of part n (from 1) of an output: OUT.avi, OUT-2.avi, OUT-3.avi,
// the number before the extension (at the end when the name has none). A
// job checks the name of part namedParts before any work, so that a name
// fails at the start rather than after its first parts (a part past it,
// over 9999 parts, is checked when it comes).
constexpr int namedParts = 9999;
inline std::string partName(const std::string& output, int n) {
    if (n <= 1) return output;
    size_t slash = output.find_last_of("/\\");
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = output.rfind('.');
    if (dot == std::string::npos || dot <= name) dot = output.size();
    return output.substr(0, dot) + "-" + std::to_string(n) + output.substr(dot);
}

// What a part's size is estimated from.
struct PartBytes {
    // Headers (their stream lists, with the super indexes' room), the
    // "movi" list's and the legacy index's headers, with room to spare.
    static constexpr uint64_t fixed = 16384;
    // Each 1 GiB segment past the first: its RIFF and list headers and its
    // standard indexes' headers.
    static constexpr uint64_t perSegment = 4096;
    static constexpr uint64_t segment = uint64_t(records::segmentLimit);
    // A chunk of n bytes in the file: its header (id and size), its pad
    // byte, its entry in the standard index and in the legacy one.
    static constexpr uint64_t chunk(uint64_t n) {
        return n + (n & 1) + 8 + records::StandardIndexEntry::size + records::LegacyIndexEntry::size;
    }
    static constexpr uint64_t file(uint64_t chunkBytes) { return fixed + chunkBytes + chunkBytes / segment * perSegment; }
};

// A unit as the cut sees it.
struct Piece {
    bool video = false;
    bool cutPoint = false;  // a part may start here: a video key frame (audio-only: any frame)
    double time = 0;        // on the job's clock
    uint64_t bytes = 0;     // in the file: PartBytes::chunk of each chunk it makes
};

template <typename Unit>
class PartCutter {
public:
    // limit: bytes a part stays under; hold: bytes held at most, past which
    // the held units are written where they stand (a part may then pass the
    // limit; a stream with no key frame for that long cannot be cut anyway).
    PartCutter(uint64_t limit, uint64_t hold) : limit_(limit), hold_(hold) {}

    // Sink: bool write(Unit&), bool cut(double time) (ends the part and opens the
    // next, which starts at that time); false stops (the failure told).
    template <typename Sink>
    bool add(Unit&& unit, const Piece& piece, Sink& sink) {
        if (piece.cutPoint) {
            if (candidate_ && !decide(piece.time, sink)) return false;
            candidate_ = true;
            candidateAt_ = held_.size();
            candidateTime_ = piece.time;
        } else if (!candidate_ && held_.empty()) {
            return writeNow(std::move(unit), piece, sink);
        }
        held_.push_back({std::move(unit), piece});
        heldBytes_ += piece.bytes;
        if (heldBytes_ > hold_) return flushHeld(sink);
        return true;
    }
    // After the last unit.
    template <typename Sink>
    bool finish(Sink& sink) {
        if (candidate_ && !decide(std::numeric_limits<double>::infinity(), sink)) return false;
        return flushHeld(sink);
    }

private:
    struct Held {
        Unit unit;
        Piece piece;
    };

    // Audio before the candidate in the order written that plays from its
    // time on: it goes with the candidate's part.
    bool movesWithCandidate(const Piece& p) const { return !p.video && !p.cutPoint && p.time >= candidateTime_; }

    // A key frame at end arrived (infinity: the end): the stretch from the
    // candidate to it is known. Either everything before the candidate goes
    // to the current part, or the part ends before the candidate.
    template <typename Sink>
    bool decide(double end, Sink& sink) {
        uint64_t stretch = 0;
        bool before = hasCutPoint_;  // the part has a key frame before the candidate
        for (size_t i = 0; i < held_.size(); ++i) {
            const Piece& p = held_[i].piece;
            if (!p.video && !p.cutPoint && p.time >= end) continue;
            stretch += p.bytes;
            if (i < candidateAt_ && p.cutPoint) before = true;
        }
        bool cut = before && PartBytes::file(partBytes_ + stretch) >= limit_;
        size_t at = 0;
        std::deque<Held> kept;
        for (; at < candidateAt_; ++at) {
            Held& h = held_[at];
            if (cut && movesWithCandidate(h.piece)) {
                kept.push_back(std::move(h));
                continue;
            }
            if (!writeHeld(h, sink)) return false;
        }
        if (cut) {
            if (!sink.cut(candidateTime_)) return false;
            partBytes_ = 0;
            hasCutPoint_ = false;
        }
        held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(candidateAt_));
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) held_.push_front(std::move(*it));
        heldBytes_ = 0;
        for (const Held& h : held_) heldBytes_ += h.piece.bytes;
        candidateAt_ = kept.size();
        return true;
    }

    // Everything held goes to the current part, cut first before the
    // candidate when it would pass the limit.
    template <typename Sink>
    bool flushHeld(Sink& sink) {
        if (candidate_ && !decide(std::numeric_limits<double>::infinity(), sink)) return false;
        candidate_ = false;
        while (!held_.empty()) {
            if (!writeHeld(held_.front(), sink)) return false;
            held_.pop_front();
        }
        heldBytes_ = 0;
        return true;
    }

    template <typename Sink>
    bool writeHeld(Held& h, Sink& sink) {
        return writeNow(std::move(h.unit), h.piece, sink);
    }
    template <typename Sink>
    bool writeNow(Unit&& unit, const Piece& piece, Sink& sink) {
        if (!sink.write(unit)) return false;
        partBytes_ += piece.bytes;
        hasCutPoint_ = hasCutPoint_ || piece.cutPoint;
        return true;
    }

    uint64_t limit_, hold_;
    std::deque<Held> held_;
    uint64_t heldBytes_ = 0;
    uint64_t partBytes_ = 0;  // the chunks written to the current part
    bool hasCutPoint_ = false;
    bool candidate_ = false;  // held_[candidateAt_] is the latest key frame, where a part may start
    size_t candidateAt_ = 0;
    double candidateTime_ = 0;
};

}  // namespace mxmux

// The profile check walks the movi lists in file order, as a player reads
// them: the n-th video chunk is frame n, decoded at n / rate.
#include "ProfileCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "FileWindow.h"
#include "codecs/Mpeg4Headers.h"
#include "codecs/MpegAudio.h"
#include "common/Fourcc.h"

namespace aviread {
namespace {

using codecs::PlayerProfile;
using common::fourcc;
namespace mpeg4 = codecs::mpeg4;

// A frame's headers lie at its start; a packed B-frame follows its
// reference frame, and no frame a profile allows comes near this.
constexpr uint32_t maxScannedFrameBytes = 8 << 20;
// A larger chunk is passed over whole, and leftover bytes beyond this limit are dropped, which
// bounds the memory a damaged size can claim.
constexpr uint32_t maxAudioChunkBytes = 8 << 20;

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}
std::string num(uint64_t v) { return std::to_string(v); }
// One decimal below a million bits, none from there on: 999500 gives "999.5", 1500000 gives
// "1500".
std::string kbit(double bits) { return fixed(bits / 1000, bits < 1e6 ? 1 : 0); }
// A whole quotient prints without decimals, any other with three: 25/1 gives "25", 30000/1001
// gives "29.970". A zero den divides by 1 instead.
std::string rateText(uint64_t num, uint64_t den) {
    return den && num % den == 0 ? std::to_string(num / den) : fixed(double(num) / double(den ? den : 1), 3);
}
std::string sizeText(uint32_t w, uint32_t h) { return num(w) + "x" + num(h); }

std::string profileSizes(const PlayerProfile& p) {
    std::string text;
    for (const codecs::SizeAtRate& s : p.sizesAtRate())
        text += (text.empty() ? "" : ", ") + sizeText(s.width, s.height) + " at " + rateText(s.rateNum, s.rateDen);
    return text;
}

std::string audioCodecName(uint16_t tag) {
    switch (tag) {
        case 0x0001: return "PCM";
        case 0x0011: return "IMA ADPCM";
        case 0x0050: return "MPEG audio layer 1/2";
        case 0x0055: return "MP3";
        case 0x2000: return "AC-3";
        default: break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "format tag 0x%04X", unsigned(tag));
    return text;
}

// A media chunk: its stream, where its data starts, its length.
struct Chunk {
    int stream = -1;
    uint64_t dataPos = 0;
    // As the chunk header gives it, without the pad byte.
    uint32_t size = 0;
};

// The media chunks of every movi list, in file order; "rec " lists are
// entered, indexes and JUNK skipped. A damaged list ends its walk.
template <class F>
void forEachChunk(const AviFile& file, FileWindow& window, F&& onChunk) {
    for (const Segment& segment : file.segments) {
        if (segment.moviPos == 0) continue;
        // moviPos is the place of the "movi" fourcc and moviSize counts from there, so the first
        // chunk starts 4 bytes further on.
        uint64_t pos = segment.moviPos + 4, end = segment.moviEnd();
        while (pos + 8 <= end) {
            uint32_t id = 0, size = 0;
            // A failed read leaves this movi list only; the walk goes on with the next segment.
            if (!window.readU32(pos, id) || !window.readU32(pos + 4, size)) break;
            if (id == fourcc("LIST")) {
                // Skips just the id, size and list type, so the loop meets the list's own chunks
                // next. Its end needs no tracking, as the chunk after the list follows directly.
                pos += 12;
                continue;
            }
            // Chunks start on even offsets: a size of 7 puts the next one at pos + 16, not pos +
            // 15.
            uint64_t next = pos + 8 + uint64_t(size) + (size & 1);
            // Only the data has to fit. The pad byte is left out of the test, so a last chunk of
            // odd size is still delivered when the list ends without it.
            if (pos + 8 + uint64_t(size) > end) break;
            int stream = streamNumber(id);
            // The mask keeps the first two characters of the id, so "ix00" and "ix01" both match.
            bool index = (id & 0xFFFF) == (fourcc("ix00") & 0xFFFF);
            if (stream >= 0 && !index) onChunk(Chunk{stream, pos + 8, size});
            pos = next;
        }
    }
}

// Gathers facts about the video and audio while the chunks stream past, then judges what can only
// be known at the end, such as rates and packing. The file, window and profile are held by
// reference and must outlive it. One object serves one run(), which moves the report out.
class ProfileChecker {
public:
    ProfileChecker(const AviFile& file, FileWindow& window, const PlayerProfile& profile)
        : file_(file), window_(window), profile_(profile) {}

    ProfileReport run();

private:
    // Keeps the first sentence of each kind, so a fault present in every frame is reported once,
    // with the frame where it began. Kinds that apply to one stream carry its number to stay
    // apart.
    void violation(const std::string& kind, const std::string& sentence) {
        if (reported_.insert(kind).second) report_.violations.push_back(sentence);
    }
    // Needs rate_ to be set. At 25 fps, frame 50 reads "frame 50 (2.000 s)".
    std::string at(uint64_t frame) const {
        return "frame " + num(frame) + " (" + fixed(frameTime(frame), 3) + " s)";
    }
    double frameTime(uint64_t frame) const { return double(frame) * double(scale_) / double(rate_); }

    void onVideo(const Chunk& chunk);
    void checkLayer(const mpeg4::VideoObjectLayer& vol, uint64_t frame);
    void checkPicture(uint32_t width, uint32_t height, uint64_t frame);
    void endBRun();
    void checkVideoRates();
    void onAudio(size_t stream, const Chunk& chunk);
    void finishAudio();

    const AviFile& file_;
    FileWindow& window_;
    const PlayerProfile& profile_;
    ProfileReport report_;
    // Kinds already reported.
    std::set<std::string> reported_;

    int videoStream_ = -1;
    // A rate_ of 0 switches off all checks of the video chunks and their totals.
    uint64_t rate_ = 0, scale_ = 1;
    // Bits of each video chunk. Its length doubles as the number of the next frame, so every chunk
    // must add an entry, even an empty or unreadable one.
    std::vector<uint32_t> frameBits_;
    std::vector<uint8_t> bytes_;
    // The latest layer header, kept because later frames may come without one of their own.
    std::optional<mpeg4::VideoObjectLayer> vol_;
    bool sawVop_ = false;
    uint32_t width_ = 0, height_ = 0;
    // Lengths are in B-frames and bRunStart_ is a frame number; a run may go on over many chunks.
    uint64_t bRun_ = 0, bRunStart_ = 0, longestBRun_ = 0;
    std::optional<uint64_t> firstB_;
    bool packed_ = false;

    // What is known of one stream. frames counts only frames with sound, and the rates are those
    // of the first such frame, against which later ones are compared.
    struct Audio {
        bool mp3 = false;
        std::vector<uint8_t> pending;  // bytes not yet a whole frame
        uint64_t frames = 0;
        uint32_t bitRate = 0, sampleRate = 0, samplesPerFrame = 0;
        bool varies = false, freeFormat = false;
    };
    std::vector<Audio> audio_;
};

ProfileReport ProfileChecker::run() {
    // One entry per stream of any kind, so a chunk's stream number indexes it directly.
    audio_.resize(file_.streams.size());
    for (size_t s = 0; s < file_.streams.size(); ++s) {
        const Stream& stream = file_.streams[s];
        // The first video stream is the one judged. Chunks of a further one match neither branch
        // of the walk below and are ignored.
        if (stream.isVideo() && videoStream_ < 0) videoStream_ = int(s);
        if (!stream.isAudio() || !stream.audio) continue;
        uint16_t tag = stream.audio->wFormatTag;
        audio_[s].mp3 = tag == 0x0055;
        if (!audio_[s].mp3)
            violation("audio codec " + num(s), "audio stream " + num(s) + " is " + audioCodecName(tag) +
                                                   ": the profile's players play MP3");
    }
    if (videoStream_ >= 0) {
        const Stream& video = file_.streams[size_t(videoStream_)];
        rate_ = video.strh.dwRate;
        scale_ = video.strh.dwScale;
        // The sentence is built before rate_ is cleared, so it shows the values from the header.
        // Clearing covers a zero scale too, which would otherwise be a divisor later.
        if (rate_ == 0 || scale_ == 0) {
            violation("rate", "the video stream's rate is not set (dwRate " + num(rate_) + ", dwScale " + num(scale_) + ")");
            rate_ = 0;
        }
    }
    // Without a video stream videoStream_ is -1, which no chunk carries, as the walk passes on
    // only numbers from 0 up. The comparison with audio_.size() drops chunks of a stream that has
    // no header.
    forEachChunk(file_, window_, [&](const Chunk& chunk) {
        if (chunk.stream == videoStream_ && rate_)
            onVideo(chunk);
        else if (size_t(chunk.stream) < audio_.size() && audio_[size_t(chunk.stream)].mp3)
            onAudio(size_t(chunk.stream), chunk);
    });
    if (videoStream_ < 0) violation("video", "the file has no video stream");
    if (rate_) {
        // The last run has no later frame to end it. It must be closed before checkVideoRates(),
        // whose summary gives the longest run.
        endBRun();
        if (!sawVop_ && !frameBits_.empty())
            violation("bitstream", "no MPEG-4 Part 2 picture header in any of the " + num(frameBits_.size()) +
                                       " video frames ('" + fourccText(file_.streams[size_t(videoStream_)].strh.fccHandler) +
                                       "'): the profile's players decode MPEG-4 Part 2");
        if (!vol_) {
            // No layer header to read the size from: the format block's.
            const Stream& video = file_.streams[size_t(videoStream_)];
            if (video.video) {
                // A negative biHeight marks a top-down picture of that many rows. Widening before
                // the negation matters for INT32_MIN, which has no positive counterpart in 32
                // bits.
                int32_t h = video.video->biHeight;
                checkPicture(uint32_t(video.video->biWidth), uint32_t(h < 0 ? -int64_t(h) : h), 0);
            }
        }
        // Judged after the walk, since the sign of packing may come in a later chunk than the
        // first B-frame.
        if (firstB_ && !packed_)
            violation("packed", "B-frames from " + at(*firstB_) +
                                    " in an unpacked bitstream: the profile's players take B-frames packed with the "
                                    "frame before");
        checkVideoRates();
    }
    // Must follow checkVideoRates(), which assigns the summary; this appends to it.
    finishAudio();
    uint64_t fileSize = window_.size();
    if (fileSize > codecs::fat32MaxFileBytes)
        violation("file size", "file size " + num(fileSize) + " bytes: above 4 GiB - 1 (" +
                                   num(codecs::fat32MaxFileBytes) + " bytes), the most a FAT32 file holds");
    return std::move(report_);
}

// Records the frame's size first, then reads its headers to update the layer, the packing and the
// current B-frame run. A chunk that is empty or cannot be read still counts as a frame for the
// rates.
void ProfileChecker::onVideo(const Chunk& chunk) {
    uint64_t frame = frameBits_.size();
    // Above 536870911 bytes the product would not fit 32 bits and would wrap to a small number, so
    // it is held at the maximum.
    frameBits_.push_back(chunk.size > UINT32_MAX / 8 ? UINT32_MAX : chunk.size * 8);
    uint32_t n = std::min(chunk.size, maxScannedFrameBytes);
    bytes_.resize(n);
    if (n == 0 || !window_.read(chunk.dataPos, bytes_.data(), n)) return;
    // The last known layer is passed in for chunks that hold pictures but no layer header.
    mpeg4::FrameHeaders h = mpeg4::readFrameHeaders(bytes_, vol_ ? &*vol_ : nullptr);
    if (h.vol) {
        vol_ = h.vol;
        checkLayer(*h.vol, frame);
    }
    if (h.packedUserData) packed_ = true;
    // Counts coded pictures within this chunk only.
    size_t coded = 0;
    for (const mpeg4::Vop& vop : h.vops) {
        sawVop_ = true;
        // A placeholder neither extends a run nor ends one.
        if (!vop.coded) continue;
        ++coded;
        if (vop.type == mpeg4::VopType::B) {
            if (!firstB_) firstB_ = frame;
            // A B-frame behind another coded picture of the same chunk shows packing even without
            // the user data: in a chunk of P then B, coded is 2 at the B. A chunk holding one
            // B-frame alone proves nothing.
            if (coded > 1) packed_ = true;
            // The start is noted only when the count leaves 0, so the run keeps the frame it began
            // at.
            if (bRun_++ == 0) bRunStart_ = frame;
        } else {
            endBRun();
        }
    }
}

void ProfileChecker::checkLayer(const mpeg4::VideoObjectLayer& vol, uint64_t frame) {
    if (vol.quarterSample)
        violation("qpel", "quarter-pel motion compensation from " + at(frame) + ": the profile's players lack it");
    if (vol.sprite == mpeg4::Sprite::gmc)
        violation("gmc", "global motion compensation from " + at(frame) + ": the profile's players lack it");
    if (vol.sprite == mpeg4::Sprite::staticSprite)
        violation("sprite", "static sprites from " + at(frame) + ": the profile's players lack them");
    if (vol.mpegQuant)
        violation("quant", "MPEG quantisation matrices from " + at(frame) +
                               ": the profile's players take H.263 quantisation");
    if (vol.interlaced)
        violation("interlaced", "interlaced coding from " + at(frame) + ": the profile's players take progressive");
    if (vol.shape == 0) checkPicture(vol.width, vol.height, frame);
}

// Also stores the size for the summary. It runs for each layer header of shape 0, so the last size
// seen is the one shown, while violations keep the first.
void ProfileChecker::checkPicture(uint32_t width, uint32_t height, uint64_t frame) {
    width_ = width;
    height_ = height;
    // Size and rate are tracked apart and together to choose the right sentence. With entries
    // 720x480 at 30 and 720x576 at 25, a 720x576 picture at 30 fits one entry by size and the
    // other by rate but none by both, which gives "size at rate".
    bool sizeFits = false, rateFits = false, bothFit = false;
    for (const codecs::SizeAtRate& s : profile_.sizesAtRate()) {
        bool size = width <= s.width && height <= s.height;
        // Cross-multiplied to compare fractions exactly: 30000/1001 against 30/1 is 30000 <=
        // 30030, so it fits.
        bool rate = rate_ * s.rateDen <= uint64_t(s.rateNum) * scale_;
        sizeFits |= size;
        rateFits |= rate;
        bothFit |= size && rate;
    }
    std::string picture = "picture " + sizeText(width, height) + " from " + at(frame);
    std::string fps = rateText(rate_, scale_) + " fps";
    codecs::SizeAtRate fastest = profile_.fastest();
    if (!sizeFits)
        violation("size", picture + ": larger than the profile's " +
                              sizeText(profile_.maxWidth(), profile_.maxHeight()));
    if (!rateFits)
        violation("rate", "frame rate " + fps + ": above the profile's " + rateText(fastest.rateNum, fastest.rateDen) +
                              " fps");
    if (sizeFits && rateFits && !bothFit)
        violation("size at rate", picture + " at " + fps + ": beyond the profile's sizes at rate (" +
                                      profileSizes(profile_) + ")");
    uint64_t mb = codecs::macroblocks(width, height);
    if (mb > profile_.macroblocksPerFrame)
        violation("macroblocks", num(mb) + " macroblocks a frame (" + picture + "): above the profile's " +
                                     num(profile_.macroblocksPerFrame));
    // mb * rate / scale > limit, without rounding.
    if (mb * rate_ > uint64_t(profile_.macroblocksPerSecond) * scale_)
        violation("macroblock rate", fixed(double(mb) * double(rate_) / double(scale_), 0) +
                                         " macroblocks a second (" + picture + " at " + fps +
                                         "): above the profile's " + num(profile_.macroblocksPerSecond));
}

// Called for every coded picture that is not a B-frame and once after the last chunk. With no run
// open bRun_ is 0 and nothing changes.
void ProfileChecker::endBRun() {
    if (bRun_ > profile_.maxConsecutiveBFrames)
        violation("b-frames", "a run of " + num(bRun_) + " B-frames from " + at(bRunStart_) + ": the profile allows " +
                                  num(profile_.maxConsecutiveBFrames) + " in a row");
    longestBRun_ = std::max(longestBRun_, bRun_);
    bRun_ = 0;
}

// The decoder buffer: full when the first frame is decoded, filled at the
// profile's maximum rate while it has room, emptied by each frame's bits at
// its decode time. A frame that needs more than the buffer holds is an
// underflow: the player would wait for it and stall.
void ProfileChecker::checkVideoRates() {
    size_t n = frameBits_.size();
    if (n == 0) return;
    uint64_t total = 0;
    for (uint32_t b : frameBits_) total += b;
    // Each frame lasts scale / rate seconds: 250 frames at 25/1 make 10 s.
    double seconds = double(n) * double(scale_) / double(rate_);
    double average = double(total) / seconds;
    if (average > profile_.maxBitRate)
        violation("bit rate", "average video bit rate " + kbit(average) + " kbit/s over " + fixed(seconds, 3) +
                                  " s: above the profile's " + kbit(profile_.maxBitRate) + " kbit/s");

    // Frames decoded within one second of frame i: those with
    // (j - i) * scale < rate.
    uint64_t window = std::max<uint64_t>(1, (rate_ + scale_ - 1) / scale_);
    // A sliding sum, so each frame is added once and taken off at most once. With a window of 25,
    // frame 25 comes in as frame 0 goes out, and the window then starts at frame 1.
    uint64_t sum = 0, peak = 0, peakStart = 0;
    for (size_t j = 0; j < n; ++j) {
        sum += frameBits_[j];
        if (j >= window) sum -= frameBits_[j - window];
        uint64_t start = j >= window ? j - window + 1 : 0;
        // Strictly greater, so of equal seconds the earliest is reported.
        if (sum > peak) {
            peak = sum;
            peakStart = start;
        }
    }
    if (peak > profile_.maxBitsInOneSecond)
        violation("peak", kbit(double(peak)) + " kbit of video in the second from " + at(peakStart) +
                              ": above the profile's " + kbit(profile_.maxBitsInOneSecond) + " kbit in any second");

    double buffer = profile_.vbvBufferBits, fullness = buffer, lowest = buffer;
    for (size_t i = 0; i < n; ++i) {
        // The first frame meets a full buffer, so filling starts with the second. At 4000000 bit/s
        // and 25 fps each interval adds 160000 bits, and what exceeds the buffer's size is lost.
        if (i > 0) fullness = std::min(buffer, fullness + double(profile_.maxBitRate) * double(scale_) / double(rate_));
        if (frameBits_[i] > fullness) {
            violation("vbv", "VBV buffer underflow at " + at(i) + ": the frame has " + num(frameBits_[i]) +
                                 " bits, the buffer holds " + fixed(fullness, 0) + " (" + num(profile_.vbvBufferBits) +
                                 " bits filled at " + kbit(profile_.maxBitRate) + " kbit/s)");
            lowest = 0;
            // After an underflow the fullness no longer describes a player that kept time, so the
            // simulation stops at the first one.
            break;
        }
        fullness -= frameBits_[i];
        lowest = std::min(lowest, fullness);
    }

    report_.summary = sizeText(width_, height_) + " at " + rateText(rate_, scale_) + " fps, " + num(n) +
                      " frames, video " + kbit(average) + " kbit/s average, " + kbit(double(peak)) +
                      " kbit in the fullest second, VBV buffer at least " + fixed(lowest, 0) + " of " +
                      num(profile_.vbvBufferBits) + " bits, B-frames at most " + num(longestBRun_) + " in a row";
}

// Appends the chunk to the bytes left from earlier ones, reads every whole frame and keeps the
// tail. With 417-byte frames, a chunk of 1000 bytes gives two frames and leaves 166 bytes, which
// the next chunk's first 251 complete.
void ProfileChecker::onAudio(size_t stream, const Chunk& chunk) {
    Audio& a = audio_[stream];
    if (a.freeFormat || chunk.size == 0 || chunk.size > maxAudioChunkBytes) return;
    size_t have = a.pending.size();
    a.pending.resize(have + chunk.size);
    if (!window_.read(chunk.dataPos, a.pending.data() + have, chunk.size)) {
        // Takes the unread space off again, so the earlier tail is not followed by bytes that
        // never came from the file.
        a.pending.resize(have);
        return;
    }
    // Frames may straddle chunks: the stream is read as one run of bytes.
    size_t pos = 0;
    std::span<const uint8_t> bytes(a.pending);
    // A frame header takes 4 bytes; up to 3 left over wait for the next chunk.
    while (pos + 4 <= bytes.size()) {
        std::optional<codecs::MpegAudioHeader> h = codecs::readMpegAudioHeader(bytes.subspan(pos));
        if (!h || h->layer != 3) {
            ++pos;  // not a frame here: look for the next sync word
            continue;
        }
        // A length of 0 is taken as free format. The next frame cannot be found from it, so the
        // stream is not read any further.
        if (h->frameBytes == 0) {
            a.freeFormat = true;
            break;
        }
        // The frame is not complete yet: pos stays at its header, and the next call reads it again
        // with more bytes behind it.
        if (pos + h->frameBytes > bytes.size()) break;
        // An encoder's info frame (Xing, Info) carries no sound: its rate is not the stream's.
        std::span<const uint8_t> frame = bytes.subspan(pos, std::min<size_t>(h->frameBytes, 64));
        bool info = false;
        for (size_t k = 0; k + 4 <= frame.size(); ++k)
            if (!std::memcmp(&frame[k], "Xing", 4) || !std::memcmp(&frame[k], "Info", 4)) info = true;
        if (!info) {
            if (a.frames == 0) {
                a.bitRate = h->bitRate;
                a.sampleRate = h->sampleRate;
                a.samplesPerFrame = h->samplesPerFrame;
            } else if (h->bitRate != a.bitRate && !a.varies) {
                a.varies = true;
                // Counted from the sound frames before this one, by the first frame's figures: 100
                // frames of 1152 samples at 44100 Hz give 2.612 s.
                double t = double(a.frames) * a.samplesPerFrame / (a.sampleRate ? a.sampleRate : 1);
                violation("vbr " + num(stream),
                          "audio stream " + num(stream) + ": the MP3 bit rate changes from " + num(a.bitRate / 1000) +
                              " to " + num(h->bitRate / 1000) + " kbit/s at " + fixed(t, 3) + " s (audio frame " +
                              num(a.frames) + "): the profile's players need a constant bit rate");
            }
            ++a.frames;
        }
        pos += h->frameBytes;
    }
    a.pending.erase(a.pending.begin(), a.pending.begin() + std::ptrdiff_t(std::min(pos, a.pending.size())));
    // A stream of no frames at all must not pile up in memory.
    if (a.pending.size() > maxAudioChunkBytes) a.pending.clear();
}

void ProfileChecker::finishAudio() {
    for (size_t s = 0; s < audio_.size(); ++s) {
        const Audio& a = audio_[s];
        if (!a.mp3) continue;
        // Uses the same kind as a changing bit rate, so a stream showing both is reported once, by
        // whichever came first.
        if (a.freeFormat)
            violation("vbr " + num(s), "audio stream " + num(s) +
                                           ": free-format MP3, whose bit rate the players cannot tell");
        else if (a.frames == 0)
            continue;
        else if (!a.varies)
            report_.summary += (report_.summary.empty() ? "" : ", ") + std::string("MP3 at ") +
                               num(a.bitRate / 1000) + " kbit/s";
    }
}

}  // namespace

// A file that cannot be opened gives a report with that one violation and an empty summary.
// Otherwise the window stays open for the whole run and closes on return.
ProfileReport checkProfile(const AviFile& file, const PlayerProfile& profile) {
    FileWindow window;
    if (!window.open(file.path)) {
        ProfileReport report;
        report.violations.push_back("cannot open " + file.path + ": " + window.error());
        return report;
    }
    return ProfileChecker(file, window, profile).run();
}

}  // namespace aviread

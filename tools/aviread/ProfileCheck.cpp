// The profile check walks the movi lists in file order, as a player reads
// them: the n-th video chunk is frame n, decoded at n / rate.
#include "ProfileCheck.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include "FileWindow.h"
#include "MediaChunks.h"
#include "codecs/ProfileEngine.h"
#include "common/Fourcc.h"
#include "records/Formats.h"

namespace aviread {
namespace {

using codecs::PlayerProfile;
using common::fourcc;
namespace mpeg4 = codecs::mpeg4;

// A frame's headers lie at its start; a packed B-frame follows its
// reference frame, and no frame a profile allows comes near this.
constexpr uint32_t maxScannedFrameBytes = 8 << 20;
// Serves two limits in onAudio(): a larger chunk is passed over unread, and leftover bytes carried
// between chunks are dropped once they exceed it.
constexpr uint32_t maxAudioChunkBytes = 8 << 20;

std::string num(uint64_t v) { return std::to_string(v); }
// A rate that divides evenly prints whole, others with three decimals: 25/1 gives "25", 30000/1001
// gives "29.970". A zero den is replaced by 1, so nothing divides by zero.
std::string rateText(uint64_t num, uint64_t den) {
    return den && num % den == 0 ? std::to_string(num / den) : fixedText(double(num) / double(den ? den : 1), 3);
}
std::string sizeText(uint32_t w, uint32_t h) { return num(w) + "x" + num(h); }

std::string profileSizes(const PlayerProfile& p) {
    std::string text;
    for (const codecs::SizeAtRate& s : p.sizesAtRate())
        text += (text.empty() ? "" : ", ") + sizeText(s.width, s.height) + " at " + rateText(s.rateNum, s.rateDen);
    return text;
}

// Serves one check of one file. run() looks at the stream headers, sends each chunk to onVideo()
// or onAudio(), then judges what only the whole stream shows. It keeps references, so the file,
// window and profile must outlive it.
class ProfileChecker {
public:
    ProfileChecker(const AviFile& file, FileWindow& window, const PlayerProfile& profile)
        : file_(file), window_(window), profile_(profile) {}

    ProfileReport run();

private:
    // Once a kind; frame: the video frame it happens at, seconds the time
    // (of the frame, or of the audio).
    void violation(const std::string& kind, const char* code, const std::string& sentence,
                   std::optional<uint64_t> frame = {}, std::optional<double> seconds = {}) {
        // insert() tells whether the kind is new. A repeat returns before either list is touched,
        // so violations and found stay in step, entry for entry.
        if (!reported_.insert(kind).second) return;
        report_.violations.push_back(sentence);
        // A caller that names only the frame gets its time from the video rate; audio violations
        // pass their own seconds and no frame.
        if (frame && !seconds) seconds = frameTime(*frame);
        report_.found.push_back(Violation{code, frame, seconds, sentence});
    }
    std::string at(uint64_t frame) const {
        return "frame " + num(frame) + " (" + fixedText(frameTime(frame), 3) + " s)";
    }
    // Divides by rate_, so it is for use only once run() has found a usable rate. Frame 100 at
    // 30000/1001 falls at 100 * 1001 / 30000 = 3.337 s.
    double frameTime(uint64_t frame) const { return double(frame) * double(scale_) / double(rate_); }

    void checkAudioFormat(size_t stream, const records::WaveFormat& format);
    void onVideo(const Chunk& chunk);
    void checkLayer(const mpeg4::VideoObjectLayer& vol, uint64_t frame);
    void checkPicture(uint32_t width, uint32_t height, uint64_t frame);
    void checkBFrames();
    void checkVideoRates();
    void onAudio(size_t stream, const Chunk& chunk);
    void finishAudio();

    const AviFile& file_;
    FileWindow& window_;
    const PlayerProfile& profile_;
    ProfileReport report_;
    std::set<std::string> reported_;

    int videoStream_ = -1;
    // A rate_ of 0 means there is no video to check, whether the stream is absent or its rate is
    // unusable; the video steps in run() all depend on it.
    uint64_t rate_ = 0, scale_ = 1;
    // Built from profile_, so it must stay declared after it: members are initialised in order of
    // declaration.
    codecs::VideoScan scan_{profile_};
    std::vector<uint8_t> bytes_;
    // The size checkPicture() saw last, which the figures and the summary report; it is not the
    // largest of the file.
    uint32_t width_ = 0, height_ = 0;

    struct Audio {
        bool mp3 = false;
        std::vector<uint8_t> pending;  // bytes not yet a whole frame
        codecs::Mp3Scan scan;
        // Spares onAudio() from building the sentence again for each later frame; violation()
        // would drop the repeat anyway.
        bool varyReported = false;
    };
    // One entry for each stream of the file, not just the audio ones, so that a chunk's stream
    // number is the index. Streams that are not MP3 keep mp3 false.
    std::vector<Audio> audio_;
};

// The formats come before the walk because onAudio() is called only for streams whose mp3 flag
// checkAudioFormat() has set.
ProfileReport ProfileChecker::run() {
    audio_.resize(file_.streams.size());
    bool anyAudio = false;
    for (size_t s = 0; s < file_.streams.size(); ++s) {
        const Stream& stream = file_.streams[s];
        // Only the first video stream is checked. Chunks of a second one match neither branch of
        // the walk below, as their mp3 flag stays false.
        if (stream.isVideo() && videoStream_ < 0) videoStream_ = int(s);
        if (!stream.isAudio() || !stream.audio) continue;
        anyAudio = true;
        checkAudioFormat(s, *stream.audio);
    }
    if (videoStream_ >= 0) {
        const Stream& video = file_.streams[size_t(videoStream_)];
        rate_ = video.strh.dwRate;
        scale_ = video.strh.dwScale;
        // Either value at zero would spoil a division later on, so both cases end with rate_ at 0,
        // which turns off every video step that follows.
        if (rate_ == 0 || scale_ == 0) {
            violation("rate", "video-rate-unset", "the video stream's rate is not set (dwRate " + num(rate_) + ", dwScale " + num(scale_) + ")");
            rate_ = 0;
        }
    }
    // forEachChunk() passes no negative stream number, so a videoStream_ of -1 matches nothing.
    // The bound on audio_ is still needed: the number comes from the chunk's id and may name a
    // stream the headers do not have.
    forEachChunk(file_, window_, [&](const Chunk& chunk) {
        if (chunk.stream == videoStream_ && rate_)
            onVideo(chunk);
        else if (size_t(chunk.stream) < audio_.size() && audio_[size_t(chunk.stream)].mp3)
            onAudio(size_t(chunk.stream), chunk);
    });
    // A file of sound alone is held to the profile on its sound.
    if (videoStream_ < 0 && !anyAudio) violation("video", "no-video", "the file has no video stream");
    if (rate_) {
        report_.videoStream = videoStream_;
        report_.rate = {int64_t(rate_), int64_t(scale_)};
        report_.frameBits = scan_.frameBits();
        // A run of B-frames that reaches the last frame has no later frame to end it, so the runs
        // are checked once more after the scan is told that the frames are over.
        scan_.finish();
        checkBFrames();
        if (!scan_.sawPicture() && !scan_.frameBits().empty())
            violation("bitstream", "not-mpeg4", "no MPEG-4 Part 2 picture header in any of the " + num(scan_.frameBits().size()) +
                                       " video frames ('" + fourccText(file_.streams[size_t(videoStream_)].strh.fccHandler) +
                                       "'): the profile's players decode MPEG-4 Part 2");
        if (!scan_.layer()) {
            // No layer header to read the size from: the format block's.
            const Stream& video = file_.streams[size_t(videoStream_)];
            if (video.video) {
                // A negative biHeight marks rows stored top down, so -480 is a height of 480.
                // Widening to 64 bits before the sign change keeps the lowest 32-bit value from
                // overflowing.
                int32_t h = video.video->biHeight;
                checkPicture(uint32_t(video.video->biWidth), uint32_t(h < 0 ? -int64_t(h) : h), 0);
            }
        }
        if (scan_.unpackedB())
            violation("packed", "unpacked-b-frames",
                      "B-frames from " + at(*scan_.firstB()) +
                          " in an unpacked bitstream: the profile's players take B-frames packed with the frame before",
                      *scan_.firstB());
        // Comes after any call of checkPicture(), since it copies width_ and height_ into the
        // figures and the summary.
        checkVideoRates();
    }
    // Must follow checkVideoRates(), which assigns the summary outright; the MP3 bit rates are
    // appended to it here.
    finishAudio();
    uint64_t fileSize = window_.size();
    report_.figures.fileBytes = fileSize;
    if (fileSize > codecs::fat32MaxFileBytes)
        violation("file size", "file-size", "file size " + num(fileSize) + " bytes: above 4 GiB - 1 (" +
                                   num(codecs::fat32MaxFileBytes) + " bytes), the most a FAT32 file holds");
    // Moves the report out, with its figure for every frame, instead of copying a member. The
    // checker is spent afterwards, so run() is called once.
    return std::move(report_);
}

// An audio stream's format block: MP3, and the players' channels and rates.
void ProfileChecker::checkAudioFormat(size_t s, const records::WaveFormat& format) {
    uint16_t tag = format.wFormatTag;
    audio_[s].mp3 = tag == records::WaveFormat::mpegLayer3;
    // Entered before the codec is judged, so that streams in other codecs appear in the figures
    // too. finishAudio() fills in the bit rate and the two flags for MP3.
    report_.figures.audio.push_back(ProfileAudio{s, audioCodecName(tag), format.nChannels, format.nSamplesPerSec, {}, false, false});
    if (!audio_[s].mp3) {
        violation("audio codec " + num(s), "audio-codec", "audio stream " + num(s) + " is " + audioCodecName(tag) +
                                               ": the profile's players play MP3");
        return;
    }
    if (!codecs::playerChannelsFit(format.nChannels))
        violation("channels " + num(s), "audio-channels", "audio stream " + num(s) + " has " + num(format.nChannels) +
                                            " channels: the profile's players play at most " +
                                            num(codecs::playerMaxChannels));
    if (!codecs::playerSampleRateFits(format.nSamplesPerSec)) {
        std::string rates;
        const auto& all = codecs::playerSampleRates;
        // Joins the rates as a sentence does: three of them read "a, b or c".
        for (size_t i = 0; i < std::size(all); ++i)
            rates += (i == 0 ? "" : i + 1 == std::size(all) ? " or " : ", ") + num(all[i]);
        violation("sample rate " + num(s), "audio-sample-rate", "audio stream " + num(s) + " is at " + num(format.nSamplesPerSec) +
                                               " Hz: the profile's players play MP3 at " + rates + " Hz");
    }
}

// The frame's number is the count of frames scanned before it, so it is taken before scan_.frame()
// runs. An empty or unreadable chunk is still handed over, with no bytes to parse, and keeps its
// place in the numbering.
void ProfileChecker::onVideo(const Chunk& chunk) {
    uint64_t frame = scan_.frameBits().size();
    // The full chunk size counts here even when fewer bytes are scanned below. Sizes above
    // 536870911 bytes are held at UINT32_MAX bits.
    uint64_t bits = chunk.size > UINT32_MAX / 8 ? UINT32_MAX : uint64_t(chunk.size) * 8;
    uint32_t n = std::min(chunk.size, maxScannedFrameBytes);
    bytes_.resize(n);
    bool read = n > 0 && window_.read(chunk.dataPos, bytes_.data(), n);
    if (const mpeg4::VideoObjectLayer* vol = scan_.frame(bits, read ? std::span<const uint8_t>(bytes_) : std::span<const uint8_t>()))
        checkLayer(*vol, frame);
    // Asked after every frame so that a long run enters the report in file order, ahead of
    // violations found later; violation() keeps it to one sentence.
    checkBFrames();
}

void ProfileChecker::checkLayer(const mpeg4::VideoObjectLayer& vol, uint64_t frame) {
    codecs::LayerTools tools = codecs::layerTools(vol);
    // The figures gather the tools of all layer headers, while each violation below names only the
    // first frame at which its tool was seen.
    report_.figures.tools |= tools;
    if (tools.quarterPel)
        violation("qpel", "quarter-pel", "quarter-pel motion compensation from " + at(frame) + ": the profile's players lack it",
                  frame);
    if (tools.gmc)
        violation("gmc", "gmc", "global motion compensation from " + at(frame) + ": the profile's players lack it", frame);
    if (tools.staticSprite)
        violation("sprite", "static-sprite", "static sprites from " + at(frame) + ": the profile's players lack them", frame);
    if (tools.mpegQuant)
        violation("quant", "mpeg-quantisation",
                  "MPEG quantisation matrices from " + at(frame) + ": the profile's players take H.263 quantisation",
                  frame);
    if (tools.interlaced)
        violation("interlaced", "interlaced", "interlaced coding from " + at(frame) + ": the profile's players take progressive",
                  frame);
    // Shape 0 is a rectangular layer in MPEG-4 Part 2, the only shape whose header carries a fixed
    // width and height.
    if (vol.shape == 0) checkPicture(vol.width, vol.height, frame);
}

void ProfileChecker::checkPicture(uint32_t width, uint32_t height, uint64_t frame) {
    width_ = width;
    height_ = height;
    codecs::PictureFit fit = codecs::pictureFit(profile_, width, height, {int64_t(rate_), int64_t(scale_)});
    std::string picture = "picture " + sizeText(width, height) + " from " + at(frame);
    std::string fps = rateText(rate_, scale_) + " fps";
    codecs::SizeAtRate fastest = profile_.fastest();
    if (!fit.size)
        violation("size", "picture-size",
                  picture + ": larger than the profile's " + sizeText(profile_.maxWidth(), profile_.maxHeight()), frame);
    // Shares its kind with the unset rate in run(). The two cannot meet, because checkPicture() is
    // reached only with a usable rate. No frame is given, as the rate holds for the whole stream.
    if (!fit.rate)
        violation("rate", "frame-rate", "frame rate " + fps + ": above the profile's " + rateText(fastest.rateNum, fastest.rateDen) +
                              " fps");
    // Only for a picture that passes both limits taken singly. With 720x480 at 30 and 720x576 at
    // 25 allowed, 720x576 at 30 fits the largest size and the fastest rate, yet no allowed pair
    // covers it.
    if (fit.size && fit.rate && !fit.sizeAtRate)
        violation("size at rate", "size-at-rate",
                  picture + " at " + fps + ": beyond the profile's sizes at rate (" + profileSizes(profile_) + ")", frame);
    uint64_t mb = fit.macroblocks;
    if (!fit.macroblocksFit)
        violation("macroblocks", "macroblocks",
                  num(mb) + " macroblocks a frame (" + picture + "): above the profile's " +
                      num(profile_.macroblocksPerFrame),
                  frame);
    // The figure shown is macroblocks times frames a second: 1620 macroblocks at 25/1 make 40500.
    if (!fit.macroblockRateFits)
        violation("macroblock rate", "macroblock-rate", fixedText(double(mb) * double(rate_) / double(scale_), 0) +
                                         " macroblocks a second (" + picture + " at " + fps +
                                         "): above the profile's " + num(profile_.macroblocksPerSecond),
                  frame);
}

// The first run longer than the profile allows, once it has ended.
void ProfileChecker::checkBFrames() {
    if (std::optional<codecs::VideoScan::Run> run = scan_.firstLongRun())
        violation("b-frames", "b-frame-run",
                  "a run of " + num(run->length) + " B-frames from " + at(run->start) + ": the profile allows " +
                      num(profile_.maxConsecutiveBFrames) + " in a row",
                  run->start);
}

void ProfileChecker::checkVideoRates() {
    const std::vector<uint64_t>& bits = scan_.frameBits();
    size_t n = bits.size();
    // Without frames the figures keep video false and the report has no rates, so a reader of the
    // report can tell that nothing was measured.
    if (n == 0) return;
    codecs::VideoRates r = codecs::videoRates(profile_, bits, {int64_t(rate_), int64_t(scale_)});
    ProfileFigures& f = report_.figures;
    f.video = true;
    f.width = width_;
    f.height = height_;
    f.rateNum = rate_;
    f.rateDen = scale_;
    f.frames = n;
    f.rates = r;
    f.vbvBufferBits = profile_.vbvBufferBits;
    f.longestBRun = scan_.longestRun();
    report_.rates = r;
    if (!r.averageFits)
        violation("bit rate", "average-bit-rate", "average video bit rate " + kbitText(r.average) + " kbit/s over " + fixedText(r.seconds, 3) +
                                  " s: above the profile's " + kbitText(profile_.maxBitRate) + " kbit/s");
    if (!r.peakFits)
        violation("peak", "peak-bit-rate",
                  kbitText(double(r.peak)) + " kbit of video in the second from " + at(r.peakStart) +
                      ": above the profile's " + kbitText(profile_.maxBitsInOneSecond) + " kbit in any second",
                  r.peakStart);
    // underflow holds the number of the frame at which the buffer ran short, and so indexes bits
    // directly; it is empty when the buffer lasted.
    if (r.underflow)
        violation("vbv", "vbv-underflow",
                  "VBV buffer underflow at " + at(*r.underflow) + ": the frame has " + num(bits[*r.underflow]) +
                      " bits, the buffer holds " + fixedText(r.fullnessAtUnderflow, 0) + " (" +
                      num(profile_.vbvBufferBits) + " bits filled at " + kbitText(profile_.maxBitRate) + " kbit/s)",
                  *r.underflow);

    report_.summary = sizeText(width_, height_) + " at " + rateText(rate_, scale_) + " fps, " + num(n) +
                      " frames, video " + kbitText(r.average) + " kbit/s average, " + kbitText(double(r.peak)) +
                      " kbit in the fullest second, VBV buffer at least " + fixedText(r.lowest, 0) + " of " +
                      num(profile_.vbvBufferBits) + " bits, B-frames at most " + num(scan_.longestRun()) + " in a row";
}

void ProfileChecker::onAudio(size_t stream, const Chunk& chunk) {
    Audio& a = audio_[stream];
    // Once free format has been seen, the stream's later chunks are not read: finishAudio()
    // reports it whatever follows.
    if (a.scan.freeFormat() || chunk.size == 0 || chunk.size > maxAudioChunkBytes) return;
    size_t have = a.pending.size();
    a.pending.resize(have + chunk.size);
    // The chunk is read straight in behind the leftover bytes. If that fails, the buffer shrinks
    // back, or the zeros resize() added would be parsed as audio.
    if (!window_.read(chunk.dataPos, a.pending.data() + have, chunk.size)) {
        a.pending.resize(have);
        return;
    }
    // Frames may straddle chunks: the stream is read as one run of bytes.
    size_t pos = 0;
    // Taken only after the last resize(), which may move the buffer; nothing in the loop changes
    // pending while the span is in use.
    std::span<const uint8_t> bytes(a.pending);
    while (pos + 4 <= bytes.size()) {
        std::optional<codecs::MpegAudioHeader> h = codecs::readMpegAudioHeader(bytes.subspan(pos));
        if (!h || h->layer != 3) {
            ++pos;  // not a frame here: look for the next sync word
            continue;
        }
        // Without a frame length there is no way to step to the next header, and adding 0 to pos
        // would loop for ever. The scan is given the header alone and the loop ends.
        if (h->frameBytes == 0) {
            a.scan.frame(*h, {});
            break;
        }
        // A frame cut off by the chunk's end waits for the next chunk. With 417-byte frames and
        // 1000 bytes at hand, two are scanned and the last 166 bytes stay in pending.
        if (pos + h->frameBytes > bytes.size()) break;
        a.scan.frame(*h, bytes.subspan(pos, h->frameBytes));
        if (std::optional<codecs::Mp3Scan::Change> c = a.scan.firstChange(); c && !a.varyReported) {
            a.varyReported = true;
            violation("vbr " + num(stream), "audio-bit-rate-varies",
                      "audio stream " + num(stream) + ": the MP3 bit rate changes from " +
                          num(a.scan.first().bitRate / 1000) + " to " + num(c->to / 1000) + " kbit/s at " +
                          fixedText(c->seconds, 3) + " s (audio frame " + num(c->frame) +
                          "): the profile's players need a constant bit rate",
                      {}, c->seconds);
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
        // Matched by stream number, since this list holds only audio streams and its positions
        // differ from those of audio_.
        for (ProfileAudio& figures : report_.figures.audio) {
            if (figures.stream != s) continue;
            figures.freeFormat = a.scan.freeFormat();
            if (!a.scan.freeFormat() && a.scan.frames() > 0) figures.mp3BitRate = a.scan.first().bitRate;
            figures.bitRateVaries = a.scan.varies();
        }
        // Uses the same kind as the changing bit rate in onAudio(), so a stream gets one of the
        // two sentences, not both. A stream whose rate varies adds nothing to the summary.
        if (a.scan.freeFormat())
            violation("vbr " + num(s), "audio-free-format", "audio stream " + num(s) +
                                           ": free-format MP3, whose bit rate the players cannot tell");
        else if (a.scan.frames() == 0)
            continue;
        else if (!a.scan.varies())
            report_.summary += (report_.summary.empty() ? "" : ", ") + std::string("MP3 at ") +
                               num(a.scan.first().bitRate / 1000) + " kbit/s";
    }
}

}  // namespace

std::string audioCodecName(uint16_t tag) {
    switch (tag) {
        case records::WaveFormat::pcm: return "PCM";
        case records::WaveFormat::imaAdpcm: return "IMA ADPCM";
        case 0x0050: return "MPEG audio layer 1/2";  // WAVE_FORMAT_MPEG, which the writer never declares
        case records::WaveFormat::mpegLayer3: return "MP3";
        case records::WaveFormat::ac3: return "AC-3";
        default: break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "format tag 0x%04X", unsigned(tag));
    return text;
}

// A file that does not open yields a report with a violation, so a caller that takes an empty list
// as a pass is not misled.
ProfileReport checkProfile(const AviFile& file, const PlayerProfile& profile) {
    FileWindow window;
    if (!window.open(file.path)) {
        ProfileReport report;
        report.violations.push_back("cannot open " + file.path + ": " + window.error());
        report.found.push_back(Violation{"cannot-open", {}, {}, report.violations.back()});
        return report;
    }
    return ProfileChecker(file, window, profile).run();
}

// snprintf() bounds the text by the buffer, so a very long number is cut short rather than written
// past the end.
std::string fixedText(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Below a million bits one decimal is kept, above it none: 950400 gives "950.4" and 4854000 gives
// "4854".
std::string kbitText(double bits) { return fixedText(bits / 1000, bits < 1e6 ? 1 : 0); }

}  // namespace aviread

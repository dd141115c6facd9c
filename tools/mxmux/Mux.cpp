#include "Mux.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "Av.h"
#include "Error.h"
#include "Log.h"
#include "Pipelines.h"
#include "ProgressLines.h"
#include "Sink.h"
#include "Source.h"
#include "Split.h"
#include "Stamps.h"
#include "Summary.h"
#include "Target.h"
#include "Transcode.h"
#include "codecs/H264Config.h"
#include "codecs/ProfileEngine.h"
#include "common/Fourcc.h"
#include "common/FourccText.h"
#include "common/Utf.h"
#include "hostkit/Records.h"
#include "tools/newfile/NewFile.h"
#include "tools/recovery/Recovery.h"

namespace mxmux {
namespace {

using common::fourcc;
using newfile::TempFile;

constexpr char isTheInput[] = " is the input file itself; choose another output";

// How far ahead of the video players' files carry the audio, and the
// size their parts stay under: the most the players' media (FAT32) holds
// in a file, and not a byte more.
constexpr double playersAudioLead = 0.5;
constexpr int64_t playersFileLimit = int64_t(codecs::fat32MaxFileBytes) + 1;
// Bytes held at most to find where a part ends.
constexpr uint64_t splitHold = uint64_t(256) << 20;

class Progress {
public:
    Progress(bool enabled, double duration, ProgressLines* lines)
        : enabled_(enabled), duration_(duration), lines_(lines), start_(Clock::now()) {}

    // done: seconds of the input written; fraction: of its bytes, when
    // its duration is unknown (-1: neither known); frames and bytes: of
    // the main stream and of all, written so far.
    void update(double done, double fraction, uint64_t frames, uint64_t bytes, bool last = false) {
        if (duration_ > 0) fraction = std::clamp(done / duration_, 0.0, 1.0);
        if (lines_) lines_->update(fraction, done, frames, bytes, last);
        if (!enabled_ || last) return;
        auto now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(250)) return;
        double elapsed = std::chrono::duration<double>(now - start_).count();
        if (fraction <= 0 || elapsed <= 0) return;
        last_ = now;
        double speed = done / elapsed;
        double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0;
        std::fprintf(stderr, "\r%5.1f%%  %6.2fx real time  %4.0f s left ", fraction * 100, speed, left);
        shown_ = true;
    }
    void end() {
        if (shown_) std::fprintf(stderr, "\r%*s\r", 44, "");
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    double duration_;
    ProgressLines* lines_;
    bool shown_ = false;
    Clock::time_point start_, last_{};
};

// One run: the reader's thread feeds the streams' pipelines, which emit
// timed units into the scheduler; this thread writes them through the
// plug-in sink in the scheduler's order.
class Job {
public:
    Job(const Plugin& plugin, const MuxOptions& options, MuxReport& report)
        : plugin_(plugin), options_(options), report_(report) {}
    Error run();

private:
    void planStart();
    Error makePipelines();
    Error openOutput();
    Error openPart();
    Error closePart(bool last, double upTo);
    Error nextPart(double at);
    std::string partsComplete() const;
    Error withParts(const std::string& sentence) const;
    void warnLeftOverParts();
    Error writeFailed();
    Error moveFailed(const newfile::MoveFailure& f);
    Error pump();
    void readInput();
    Pipeline* pipeline(StreamKind kind) { return kind == StreamKind::video ? video_.get() : audio_.get(); }
    StreamKind kindOf(int stream) const {
        return video_ && stream == video_->stream() ? StreamKind::video : StreamKind::audio;
    }
    Counters counters() const;

    void warn(Warning warning);

    const Plugin& plugin_;
    const MuxOptions& options_;
    MuxReport& report_;
    // What the run warned of, for the JSON summary.
    std::vector<Warning> warnings_;
    Source source_;
    Plan plan_;
    StartPlan start_;
    // The output's parts: the name being written, those in place, and the
    // time (on the job's clock) each part after the first starts at.
    int64_t split_ = 0;
    std::string part_;
    std::vector<std::string> parts_;
    std::vector<double> cuts_;
    TempFile temp_;
    std::unique_ptr<OutputFile> output_;
    std::unique_ptr<PluginSink> sink_;
    MuxScheduler scheduler_;
    // After the scheduler, which their queues stand on.
    std::unique_ptr<Pipeline> video_, audio_;
};

Error Job::run() {
    setLibavVerbose(options_.verbose);
    if (Error e = refuseTarget(options_.output, options_.input, options_.overwrite, isTheInput)) return e;
    // The plug-in takes UTF-16 names: a name that is not UTF-8 would be
    // written somewhere else. Checked as it is converted, strictly; the
    // plug-in is handed the temporary name beside it, converted once when
    // it is reserved (TempFile::systemPath).
    if (std::u16string name; !common::utf8ToUtf16(options_.output, name, true))
        return Error("cannot create " + options_.output + ": the name is not valid UTF-8");
    if (Error e = source_.open(options_.input)) return e;
    const FileFormatDesc* entry = hostkit::findEntry(plugin_.singleStreamTable(), options_.fileFourcc);
    if (!entry) return Error("the plug-in offers no format '" + common::fourccText(options_.fileFourcc) + "'");
    if (Error e = makePlan(source_.format(), source_.leadingFrameTimes(), source_.leadingPackets(), *entry, options_.choice,
                           options_.convert, plan_))
        return e;
    // A file for standalone players (under a profile): the audio interleaved
    // with every video frame, half a second ahead, and parts under 4 GiB
    // unless --split says otherwise.
    const bool forPlayers = plan_.profile != nullptr;
    split_ = options_.split >= 0 ? options_.split : forPlayers ? playersFileLimit : 0;
    if (split_ > 0) {
        std::string last = partName(options_.output, namedParts);
        if (newfile::Problem why = newfile::nameProblem(last))
            return Error("cannot create the parts of " + options_.output + ": for part " + std::to_string(namedParts) +
                         ", " + last + ", " + why.text() + "; give a shorter name, or --split none for one file");
    }
    if (Error e = source_.start(plan_)) return e;
    planStart();
    if (Error e = makePipelines()) return e;
    if (forPlayers && video_ && audio_) scheduler_.lead(audio_->stream(), playersAudioLead);
    if (Error e = openOutput()) return e;
    Error pumped = pump();
    output_->close();
    if (output_->failed()) return writeFailed();
    if (pumped) return pumped;
    if (Error e = closePart(true, 0)) return e;
    if (split_ > 0) warnLeftOverParts();
    report_.written = true;
    Counters counts = counters();
    // The warnings name the input as the sentences do ("the standard input").
    MuxOptions named = options_;
    named.input = source_.name();
    std::vector<Warning> said = warningsOf(named, plan_, counts);
    warnings_.insert(warnings_.end(), said.begin(), said.end());
#ifdef MXMUX_JSON
    if (options_.json) report_.summary = summaryJson(options_, plan_, counts, start_.offset, parts_, warnings_);
#endif
    if (!options_.quiet && !options_.json)
        printSummary(options_.progress == "-" ? stderr : stdout, options_, plan_, counts, start_.offset, parts_);
    if (!options_.quiet)
        for (const Warning& w : said) printWarning(w);
    if (source_.cutShort()) {
        if (report_.progress) report_.progress->endedShort();
        // How much of the input the file holds: to where the data ends.
        AVFormatContext* in = source_.format();
        double total = in->duration != AV_NOPTS_VALUE ? double(in->duration) / AV_TIME_BASE : 0;
        double held = std::max(0.0, source_.readUntil() - start_.origin);
        char part[96];
        std::snprintf(part, sizeof part, " is cut short at %.2f s", held);
        std::string sentence = source_.name() + part;
        if (total > held + 0.005) {
            std::snprintf(part, sizeof part, " of %.2f s", total);
            sentence += part;
        }
        if (int64_t n = counts.rejectedPackets)
            sentence += ", and " + std::to_string(n) + " packet" + (n == 1 ? " was" : "s were") + " damaged";
        return Error(sentence + "; " + options_.output + " holds what could be read");
    }
    if (int64_t n = counts.rejectedPackets) {
        // The file holds everything else, as a reader would have shown it.
        return Error(source_.name() + " is damaged: " + std::to_string(n) + " packet" + (n == 1 ? " was" : "s were") +
                     " damaged or rejected by the decoder; " + options_.output + " holds the rest");
    }
    if (source_.damageReported())
        return Error(source_.name() + " is damaged (" + source_.damageText() + "); " + options_.output +
                     " holds what could be read");
    return {};
}

// Padding a start offset shorter than one frame of the stream padded would
// move it further than it corrects: offsets under a frame stay.
int64_t framesFor(double seconds, double perSecond) {
    double n = seconds * perSecond;
    return n >= 1 ? std::llround(n) : 0;
}

void Job::planStart() {
    AVFormatContext* in = source_.format();
    const StreamPlan& v = plan_.video;
    const StreamPlan& a = plan_.audio;
    double videoStart = v.inputIndex >= 0 ? source_.startTime(StreamKind::video) : 0;
    double audioStart = a.inputIndex >= 0 ? source_.startTime(StreamKind::audio) : 0;
    // Streams that start further apart than a jump are joined at their
    // starts, as a jump is: the one that starts later starts with the other.
    // Where their first packets are tells, not the video's first key frame:
    // frames left out before it are no jump.
    if (v.inputIndex >= 0 && a.inputIndex >= 0) {
        double videoFirst = source_.firstTime(StreamKind::video), audioFirst = source_.firstTime(StreamKind::audio);
        if (std::fabs(audioFirst - videoFirst) > jumpThreshold) {
            bool audioLater = audioFirst > videoFirst;
            double shift = audioLater ? videoFirst - audioFirst : audioFirst - videoFirst;
            source_.joinStart(audioLater ? StreamKind::audio : StreamKind::video, shift);
            // The later one starts with the other's first packet, and a
            // run left out before its key frame stays.
            double& later = audioLater ? audioStart : videoStart;
            later = audioLater ? videoFirst + (audioStart - audioFirst) : audioFirst + (videoStart - videoFirst);
        }
    }
    start_.videoStart = v.inputIndex >= 0 ? source_.startTime(StreamKind::video) : 0;
    start_.origin = v.inputIndex < 0 ? audioStart : a.inputIndex < 0 ? videoStart : std::min(videoStart, audioStart);
    if (v.inputIndex < 0 || a.inputIndex < 0) return;
    double late = audioStart - videoStart;
    if (late < 0) {
        start_.leadingVideo = framesFor(-late, v.frameRate);
        start_.offset = -double(start_.leadingVideo) / v.frameRate;
    }
    if (a.route == Route::transcode) {
        // Transcoded audio starts to the sample where it belongs against the
        // first slot of the video: after silence, or with what comes before
        // that slot cut off.
        double slotZero = videoStart - double(start_.leadingVideo) / v.frameRate;
        start_.leadingAudioSamples = std::llround((audioStart - slotZero) * a.sampleRate);
        if (late >= 0) start_.offset = double(start_.leadingAudioSamples) / a.sampleRate;
    } else if (late >= 0) {
        int perFrame = copiedFrameSamples(a, in->streams[a.inputIndex]);
        start_.leadingAudioFrames = framesFor(late, double(a.sampleRate) / perFrame);
        start_.offset = double(start_.leadingAudioFrames) * perFrame / a.sampleRate;
    }
}

// A pipeline for each stream of the plan; the transcoders opened.
Error Job::makePipelines() {
    AVFormatContext* in = source_.format();
    StreamPlan& v = plan_.video;
    if (v.route == Route::transcode) {
        VideoTarget t;
        t.codec = v.target;
        t.width = v.width;
        t.height = v.height;
        t.turns = v.turns;
        t.rate = v.rate;
        t.crf = options_.convert.crf;
        t.preset = options_.convert.preset;
        t.bitRate = v.bitRate;
        if (plan_.profile) {
            codecs::RateControl rc = codecs::profileRateControl(*plan_.profile);
            t.maxRate = rc.maxRate;
            t.bufferBits = rc.bufferBits;
            t.initialBufferBits = rc.initialBits;
        }
        t.globalHeader = v.fourcc == fourcc("havc");
        t.threads = options_.convert.threads;
        t.leading = start_.leadingVideo;
        t.deinterlace = v.fieldHandling == FieldHandling::deinterlace;
        t.fields = v.fieldHandling == FieldHandling::encodeFields;
        t.topFirst = v.fields.topFirst;
        t.inputRate = v.inputRate;
        t.origin = start_.videoStart - double(start_.leadingVideo) / v.frameRate;
        const AVStream* st = in->streams[v.inputIndex];
        // The picture keeps its shape: what rounding to even sizes changed,
        // the pixels' aspect makes up for (as ffmpeg's scale filter does).
        AVRational aspect = av_guess_sample_aspect_ratio(in, const_cast<AVStream*>(st), nullptr);
        if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{1, 1};
        if (v.turns % 2) aspect = av_inv_q(aspect);
        int shownWidth = v.turns % 2 ? st->codecpar->height : st->codecpar->width;
        int shownHeight = v.turns % 2 ? st->codecpar->width : st->codecpar->height;
        aspect = av_mul_q(aspect, AVRational{v.height * shownWidth, v.width * shownHeight});
        auto pipeline = std::make_unique<TranscodedVideo>(scheduler_);
        TranscodedVideo& transcoder = *pipeline;
        video_ = std::move(pipeline);
        if (Error e = transcoder.open(st, t, aspect)) return e;
        if (t.globalHeader) {
            const AVCodecContext* e = transcoder.encoder();
            codecs::h264config::parseAnnexB({e->extradata, size_t(std::max(0, e->extradata_size))}, v.extraData,
                                            v.auxData);
            if (v.extraData.empty() || v.auxData.empty())
                return Error("the H.264 encoder gave no parameter sets for the 'havc' route");
        }
    }
    if (v.inputIndex >= 0 && v.route == Route::copy)
        video_ = std::make_unique<CopiedVideo>(scheduler_, in->streams[v.inputIndex], v.frameRate, start_.videoStart,
                                               start_.leadingVideo);
    StreamPlan& a = plan_.audio;
    if (a.inputIndex >= 0 && a.route == Route::copy)
        audio_ = std::make_unique<CopiedAudio>(scheduler_, in->streams[a.inputIndex], a, start_);
    if (a.route == Route::transcode) {
        AudioTarget t;
        t.codec = a.target;
        t.sampleRate = a.sampleRate;
        t.channels = a.channels;
        t.bitRate = a.bitRate;
        t.threads = options_.convert.threads;
        t.leadingSamples = start_.leadingAudioSamples;
        t.alongVideo = plan_.video.inputIndex >= 0;
        t.origin = source_.startTime(StreamKind::audio) - double(start_.leadingAudioSamples) / a.sampleRate;
        auto pipeline = std::make_unique<TranscodedAudio>(scheduler_);
        Error opened = pipeline->open(in->streams[a.inputIndex], t);
        audio_ = std::move(pipeline);
        if (opened) return opened;
    }
    return {};
}

// The writer reported a failed write: the file is kept, as far as it got,
// for mxmux repair (after a crash the same file would be there), unless
// it does not hold the whole header area, which repair needs first (a
// disk that was full from the start).
Error Job::writeFailed() {
    FileFailure f = output_->fileFailure();
    if (!recovery::headerAreaWhole(temp_.systemPath().c_str())) {
        temp_.remove();
        return withParts("cannot finish " + part_ + ": " + f.reason + "; the unfinished file was removed: it did not hold "
                         "its whole header, so no repair could complete it");
    }
    temp_.keep();
    return withParts("cannot finish " + part_ + ": " + f.reason + "; the unfinished file is kept as " + temp_.path() +
                     " (mxmux repair " + temp_.path() + " -o " + part_ + " completes it)");
}

// "OUT.avi, OUT-2.avi and OUT-3.avi".
std::string namesOf(const std::vector<std::string>& parts) {
    std::string names;
    for (size_t i = 0; i < parts.size(); ++i) names += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return names;
}

// "OUT.avi and OUT-2.avi are complete, with the output up to 1225.400 s":
// the parts in place, and where the next one starts.
std::string completeUpTo(const std::vector<std::string>& parts, double upTo) {
    char time[64];
    std::snprintf(time, sizeof time, "%.3f s", upTo);
    return namesOf(parts) + (parts.size() == 1 ? " is" : " are") + " complete, with the output up to " + time;
}

// The parts of the output in place so far and where the output they hold
// ends, or "" before the first is.
std::string Job::partsComplete() const {
    return parts_.empty() ? "" : completeUpTo(parts_, cuts_.back() - start_.origin);
}

// A failure's sentence, and then, in a later part, the parts that are complete.
Error Job::withParts(const std::string& sentence) const {
    std::string parts = partsComplete();
    return Error(parts.empty() ? sentence : sentence + "; " + parts);
}

// Files named as parts after the last one written, which an earlier, longer
// output may have left: said, never removed.
void Job::warnLeftOverParts() {
    auto there = [](const std::string& name) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(common::utf8ToUtf16(name), ec));
    };
    int first = int(parts_.size()) + 1, last = first - 1;
    while (last < namedParts && there(partName(options_.output, last + 1))) ++last;
    if (last < first) return;
    std::string names = partName(options_.output, first);
    if (last > first) names += (last == first + 1 ? " and " : " to ") + partName(options_.output, last);
    bool one = last == first;
    std::string ours = parts_.size() == 1 ? "which is " + parts_[0] + " alone" : "which ends with " + parts_.back();
    warn({"left-over-parts", names + (one ? " is" : " are") + " named as " + (one ? "a part" : "parts") + " of " +
                                 options_.output + " but " + (one ? "is" : "are") + " not of this output, " + ours + "; " +
                                 (one ? "it was" : "they were") + " left as " + (one ? "it is" : "they are")});
}

// Said at once, as before, and kept for the JSON summary.
void Job::warn(Warning warning) {
    printWarning(warning);
    warnings_.push_back(std::move(warning));
}

// The finished file did not reach its name, or the disk.
Error Job::moveFailed(const newfile::MoveFailure& f) {
    using Kind = newfile::MoveFailure::Kind;
    const std::string& out = part_;
    switch (f.kind) {
        case Kind::appeared:
            return withParts(out + " appeared while mxmux was writing; it was left as it was and the new file is kept as " +
                             temp_.path());
        case Kind::flush:
            return withParts("cannot finish " + out + ": flushing it to the disk failed: " + f.text +
                             "; the file is kept as " + temp_.path());
        case Kind::folder:
            return withParts(out + " is in place, but flushing its folder to the disk failed: " + f.text);
        case Kind::rename: break;
    }
    return withParts("cannot rename " + temp_.path() + " to " + out + ": " + f.text + "; the new file is kept under that name");
}

Error Job::openOutput() {
    const FileFormatDesc* entry = options_.multi ? hostkit::findEntry(plugin_.multiStreamTable(), options_.fileFourcc)
                                                 : hostkit::findEntry(plugin_.singleStreamTable(), options_.fileFourcc);
    if (entry) output_ = options_.multi ? makeMultiStreamFile(*entry) : makeSingleStreamFile(*entry);
    if (!output_)
        return Error(std::string("the plug-in's ") + (options_.multi ? "multi-stream" : "single-stream") +
                    " table has no usable entry for '" + common::fourccText(options_.fileFourcc) + "'");
    part_ = options_.output;
    return openPart();
}

// The output file, or the next part, at part_ through a new temporary file.
Error Job::openPart() {
    if (!parts_.empty()) {
        const FileFormatDesc* entry = options_.multi ? hostkit::findEntry(plugin_.multiStreamTable(), options_.fileFourcc)
                                                     : hostkit::findEntry(plugin_.singleStreamTable(), options_.fileFourcc);
        output_ = options_.multi ? makeMultiStreamFile(*entry) : makeSingleStreamFile(*entry);
    }
    if (newfile::Problem p = temp_.reserve(part_, newfile::OnSignal::keep, partsComplete()))
        return withParts("cannot create " + part_ + ": " + p.text());
    StreamOrigins origins{plan_.video.inputIndex, plan_.audio.inputIndex};
    if (!output_->open(temp_.systemPath(), *plan_.param, origins)) {
        output_->close();
        std::string reason = output_->createFailure();
        return withParts("cannot create " + temp_.path() + " (the temporary file for " + part_ +
                         "): " + (reason.empty() ? "the plug-in could not create it" : reason));
    }
    const StreamPlan& v = plan_.video;
    if (v.sendExtraData)
        output_->writeExtraData(v.auxData.empty() ? nullptr : v.auxData.data(), int32_t(v.auxData.size()),
                                v.extraData.empty() ? nullptr : v.extraData.data(), int32_t(v.extraData.size()));
    if (sink_) sink_->reopen(*output_);
    else sink_ = std::make_unique<PluginSink>(*output_, plan_.audio, options_.input);
    return {};
}

// A closed part to its name; upTo: where the next one starts, unless it is
// the last. A part over the size asked (its video had no key frame to cut
// at in time) is said so.
Error Job::closePart(bool last, double upTo) {
    // What a signal says once the part is in place: the parts so far.
    std::vector<std::string> done = parts_;
    done.push_back(part_);
    std::string placed;
    if (!last) {
        placed = completeUpTo(done, upTo - start_.origin);
    } else if (done.size() > 1) {
        placed = namesOf(done) + " were complete and in place already";
    }
    if (std::optional<newfile::MoveFailure> move = temp_.moveTo(part_, options_.overwrite, placed))
        return moveFailed(*move);
    parts_.push_back(part_);
    report_.files = parts_;
    if (split_ > 0) {
        std::error_code ec;
        uint64_t size = std::filesystem::file_size(std::filesystem::path(common::utf8ToUtf16(part_)), ec);
        if (!ec && int64_t(size) >= split_)
            warn({"part-over-size", part_ + " is " + std::to_string(size) + " bytes, not under the " +
                                        std::to_string(split_) + " asked: its video has no key frame to cut at in time"});
    }
    return {};
}

// OUT.avi's next part, OUT-2.avi, OUT-3.avi, ..., from the key frame at time
// at. A failed write is left to the writer's sentence, once the job ends.
Error Job::nextPart(double at) {
    if (Error e = sink_->flushAudio()) return e;
    output_->close();
    if (output_->failed()) return Error::silent();
    if (Error e = closePart(false, at)) return e;
    cuts_.push_back(at);
    part_ = partName(options_.output, int(parts_.size()) + 1);
    if (Error e = refuseTarget(part_, options_.input, options_.overwrite, isTheInput)) return withParts(e.reason());
    return openPart();
}

Counters Job::counters() const {
    Counters counts;
    if (video_) video_->report(counts);
    if (audio_) audio_->report(counts);
    if (sink_) sink_->report(counts);
    counts.joinedJumps = source_.joined();
    counts.rejectedPackets += source_.skipped() + source_.strayStamps();
    counts.leadingSkipped = source_.leadingSkipped();
    counts.unreferenced = source_.unreferenced();
    return counts;
}

void Job::readInput() {
    PacketPtr packet = newPacket();
    while (scheduler_.waitToRead()) {
        StreamKind kind = StreamKind::video;
        bool got = false;
        if (Error e = source_.next(packet.get(), kind, got)) {
            scheduler_.cancel(std::move(e));
            break;
        }
        if (!got) {
            // Damage that ended the video early (not a cut: there the
            // output ends where the data does) leaves its time filled to
            // where the input was read.
            if (video_ && !source_.cutShort() && (source_.damageReported() || source_.skipped() > 0))
                video_->lastUntil(source_.readUntil());
            break;
        }
        PacketPtr copy = newPacket();
        av_packet_move_ref(copy.get(), packet.get());
        if (!pipeline(kind)->feed(std::move(copy))) break;
    }
    for (Pipeline* p : {video_.get(), audio_.get()})
        if (p) p->finish();
}

// Each failure is told as it happens: a later one may follow it (the
// writer's, once the file is closed).
Error Job::pump() {
    std::vector<std::thread> threads;
    threads.emplace_back([this] { guarded(scheduler_, [this] { readInput(); }); });
    for (Pipeline* p : {video_.get(), audio_.get()})
        if (p) p->start(threads);

    AVFormatContext* in = source_.format();
    double duration = in->duration != AV_NOPTS_VALUE ? double(in->duration) / AV_TIME_BASE : 0;
    Progress progress(!options_.quiet && isatty(STDERR_FILENO), duration, report_.progress);
    // For the progress lines: the main stream's units (the video's, else
    // the audio's) and every unit's bytes, written.
    uint64_t frames = 0, bytes = 0;
    const StreamKind main = video_ ? StreamKind::video : StreamKind::audio;
    Error failed;
    double written = 0;  // the latest time written, for the progress line
    int stream = -1;
    Unit unit;
    // Split: units reach the sink through the cutter, which may end a part
    // before a key frame.
    struct Cut {
        StreamKind kind;
        Unit unit;
    };
    struct CutSink {
        Job& job;
        Error& failed;
        // After a failed write nothing more reaches the file.
        bool write(Cut& c) {
            failed = job.sink_->write(c.kind, c.unit);
            if (!failed && job.output_->failed()) failed = Error::silent();
            c.unit.packet.reset();
            return !failed;
        }
        bool cut(double at) { return !(failed = job.nextPart(at)); }
    } cutSink{*this, failed};
    std::unique_ptr<PartCutter<Cut>> cutter;
    if (split_ > 0) cutter = std::make_unique<PartCutter<Cut>>(uint64_t(split_), std::min(uint64_t(split_), splitHold));
    int block = chunkBlock(plan_.audio);
    try {
        while (scheduler_.take(stream, unit)) {
            StreamKind kind = kindOf(stream);
            double time = unit.time;
            if (kind == main) ++frames;
            if (const AVPacket* p = unit.packet.get()) bytes += uint64_t(p->size);
            if (cutter) {
                Piece piece;
                piece.video = kind == StreamKind::video;
                piece.time = time;
                const AVPacket* p = unit.packet.get();
                uint64_t size = p ? uint64_t(p->size) : 0;
                piece.cutPoint = piece.video ? p && isKeyFrame(p) : !video_;
                // IMA ADPCM packets become a chunk a block.
                piece.bytes = block && !piece.video ? (size / uint64_t(block)) * PartBytes::chunk(uint64_t(block))
                                                    : PartBytes::chunk(size);
                cutter->add(Cut{kind, std::move(unit)}, piece, cutSink);
            } else {
                // After a failed write nothing more reaches the file.
                failed = sink_->write(kind, unit);
                if (!failed && output_->failed()) failed = Error::silent();
            }
            unit.packet.reset();
            if (failed) break;
            written = std::max(written, time - start_.origin);
            progress.update(written, source_.fractionRead(), frames, bytes);
        }
        if (!failed && cutter && !scheduler_.cancelled()) cutter->finish(cutSink);
    } catch (const std::bad_alloc&) {
        failed = Error(outOfMemory);
    }
    // Told, it stops the threads silently; a thread's own reason follows.
    if (failed.tell()) scheduler_.cancel(failed);
    for (std::thread& t : threads) t.join();
    if (Error stopped = scheduler_.error()) failed = stopped.tell();
    if (!failed) {
        failed = sink_->flushAudio().tell();
        if (!failed && output_->failed()) failed = Error::silent();
    }
    progress.update(written, source_.fractionRead(), frames, bytes, true);
    progress.end();
    return failed;
}

}  // namespace

Error runMux(const Plugin& plugin, const MuxOptions& options, MuxReport& report) {
    try {
        return Job(plugin, options, report).run();
    } catch (const std::bad_alloc&) {
        return Error(outOfMemory);
    }
}

}  // namespace mxmux

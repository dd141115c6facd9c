// The page is written as it is read, top to bottom: a plot and beside it
// its figures as text, so that a reader without SVG, a printer and a
// search all find the numbers.
#include "ReportPage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <regex>

#include "codecs/ProfileEngine.h"
#include "common/Fourcc.h"
#include "records/Indexes.h"
#include "tools/aviread/FileWindow.h"
#include "tools/aviread/MediaChunks.h"

namespace report {

// Goes over the input once, byte by byte, so an ampersand that a replacement puts in is not
// escaped again. Both kinds of quote are replaced, which lets the result stand inside an attribute
// value as well as between tags. Bytes of multi-byte UTF-8 characters match no case and pass
// through unchanged.
std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

using aviread::AviFile;
using aviread::Stream;
using common::fourcc;
using common::fourccText;

using aviread::fixedText;
using aviread::kbitText;
std::string num(uint64_t v) { return std::to_string(v); }
std::string seconds(double t) { return fixedText(t, 3) + " s"; }
// The exact count stays in front and the rounded size is only an addition: 1610612736 gives
// "1610612736 bytes (1.50 GiB)". Below 1 MiB the count stands alone.
std::string bytesText(uint64_t n) {
    if (n >= (uint64_t(1) << 30)) return num(n) + " bytes (" + fixedText(double(n) / double(1 << 30), 2) + " GiB)";
    if (n >= (uint64_t(1) << 20)) return num(n) + " bytes (" + fixedText(double(n) / double(1 << 20), 2) + " MiB)";
    return num(n) + " bytes";
}
// Escapes before it quotes, so the result is HTML. Passing it through escapeHtml again would show
// the entities as text.
std::string q(const std::string& fourccOrName) { return "'" + escapeHtml(fourccOrName) + "'"; }

// --- what the walk of the media chunks gives --------------------------------

struct StreamSeries {
    double perUnit = 0;       // seconds a unit (a frame, a sample, a block)
    // Read before a chunk is added, units times perUnit is that chunk's start time; read after the
    // walk, it is the length of the stream.
    uint64_t units = 0;       // so far in the walk
    uint64_t chunks = 0, bytes = 0;
    // Sums, not rates: a bin may span several seconds, so rates() divides by binSeconds before it
    // draws.
    std::vector<double> bins;  // bits in each bin
};

// What one pass over the media chunks leaves for the plots. streams and streamTimes are indexed by
// stream number, the lead vectors by bin, except leadPerFrame, which has one entry for each chunk
// of the first video stream.
struct Walk {
    double duration = 0, binSeconds = 1;
    // After walkChunks binSeconds is a whole number of at least 1 and binCount is at least 1, so
    // both can be divided by or indexed with.
    size_t binCount = 0;
    // -1 where the file has no such stream; the sections test for that before they use it as an
    // index.
    int video = -1, audio = -1;  // the first of each
    std::vector<StreamSeries> streams;
    // Every media chunk's position (of its id) and time, in file order,
    // and each stream's chunk times, for index entries.
    std::vector<std::pair<uint64_t, double>> chunkTimes;
    std::vector<std::vector<double>> streamTimes;
    // How far the audio delivered so far reaches past each video frame's
    // time: per frame, or per bin its least and most.
    std::vector<double> leadPerFrame;
    // Low and high of a bin mean something only where leadSeen is true; elsewhere they hold the
    // zero they were filled with.
    std::vector<double> leadLow, leadHigh;
    std::vector<bool> leadSeen;
};

// The strh header states units a second as dwRate / dwScale, so the inverse is seconds a unit:
// 1001 / 30000 is about 0.0334 s. Without a header or with a zero rate the result is 0, which puts
// each chunk of the stream at time 0 and adds nothing to the duration.
double unitSeconds(const Stream& s) {
    return s.hasStrh && s.strh.dwRate ? double(s.strh.dwScale) / double(s.strh.dwRate) : 0;
}

// Works in two steps, because the bin width depends on the duration. First the tallies already in
// file give each stream's units, and with them the duration and the bins. Then the chunks
// themselves are visited once in file order to fill the bins, the time lists and the audio lead.
Walk walkChunks(const AviFile& file, aviread::FileWindow& window) {
    Walk w;
    w.streams.resize(file.streams.size());
    w.streamTimes.resize(file.streams.size());
    // The length of each stream from the tallies, for the bins.
    std::vector<uint64_t> totals(file.streams.size());
    for (const aviread::Segment& segment : file.segments)
        for (auto& [id, tally] : segment.chunks) {
            int s = aviread::streamNumber(id);
            // An id that yields no stream number, or one beyond the stream list, is left out
            // rather than indexed with.
            if (s >= 0 && size_t(s) < totals.size()) totals[size_t(s)] += tally.units;
        }
    for (size_t s = 0; s < file.streams.size(); ++s) {
        const Stream& stream = file.streams[s];
        w.streams[s].perUnit = unitSeconds(stream);
        // The longest stream sets the time axis.
        w.duration = std::max(w.duration, double(totals[s]) * w.streams[s].perUnit);
        if (stream.isVideo() && w.video < 0) w.video = int(s);
        if (stream.isAudio() && w.audio < 0) w.audio = int(s);
    }
    // Rounded up to whole seconds so that there are never more than maxBins bins. Were maxBins
    // 1000, a file of 2500 s would get bins of 3 s and 834 of them.
    w.binSeconds = std::max(1.0, std::ceil(w.duration / double(maxBins)));
    w.binCount = size_t(std::ceil(w.duration / w.binSeconds));
    // A file of no duration still needs one bin: binCount - 1 below would wrap around at zero, and
    // the bins would have no element to write to.
    if (w.binCount == 0) w.binCount = 1;
    for (StreamSeries& s : w.streams) s.bins.assign(w.binCount, 0);
    w.leadLow.assign(w.binCount, 0);
    w.leadHigh.assign(w.binCount, 0);
    w.leadSeen.assign(w.binCount, false);
    // The per-frame list is kept only for a video of at most perFrameLimit frames. The low and
    // high of each bin are gathered either way.
    uint64_t videoFrames = w.video >= 0 ? totals[size_t(w.video)] : 0;
    bool perFrame = videoFrames <= perFrameLimit;

    aviread::forEachChunk(file, window, [&](const aviread::Chunk& chunk) {
        // The cast turns a negative stream number into a huge one, so this single comparison drops
        // both kinds of unknown stream.
        if (size_t(chunk.stream) >= w.streams.size()) return;
        StreamSeries& s = w.streams[size_t(chunk.stream)];
        const Stream& stream = file.streams[size_t(chunk.stream)];
        // Taken before units grows, so it is the start of the chunk: with 0.04 s a frame the third
        // frame has two units before it and stands at 0.08 s.
        double t = double(s.units) * s.perUnit;
        s.units += aviread::chunkUnits(stream.isAudio() ? &stream : nullptr, chunk.size);
        s.chunks += 1;
        s.bytes += chunk.size;
        // A chunk that starts at or past the end goes into the last bin. With ten bins of 1 s, a
        // time of 10.0 would otherwise give index 10.
        size_t bin = std::min(w.binCount - 1, size_t(t / w.binSeconds));
        // All bits of a chunk count for the bin in which it starts, even if it plays on into the
        // next.
        s.bins[bin] += double(chunk.size) * 8;
        // dataPos is where the payload begins; the four-byte id and four-byte size stand before
        // it. Since the walk goes through the file in order, the list stays sorted by position,
        // which the binary search in timeOf needs.
        w.chunkTimes.emplace_back(chunk.dataPos - 8, t);
        w.streamTimes[size_t(chunk.stream)].push_back(t);
        // Measured at each chunk of the first video stream, against the first audio stream. Only
        // audio stored earlier in the file has been counted by now: 24000 units of 1/48000 s reach
        // to 0.5 s, so before a frame at 0.4 s the lead is 0.1 s. A negative lead means that the
        // audio for this frame is still to come.
        if (chunk.stream == w.video && w.audio >= 0) {
            const StreamSeries& a = w.streams[size_t(w.audio)];
            double lead = double(a.units) * a.perUnit - t;
            if (perFrame) w.leadPerFrame.push_back(lead);
            // The first value seeds both ends. Starting from the zero fill would pull the low of a
            // bin down to 0 although the audio led throughout it.
            if (!w.leadSeen[bin]) {
                w.leadSeen[bin] = true;
                w.leadLow[bin] = w.leadHigh[bin] = lead;
            }
            w.leadLow[bin] = std::min(w.leadLow[bin], lead);
            w.leadHigh[bin] = std::max(w.leadHigh[bin], lead);
        }
    });
    return w;
}

// The key-frame flag of each video frame, as the file's indexes give it:
// the standard indexes where the stream has them, else idx1.
std::vector<bool> keyFrames(const AviFile& file, aviread::FileWindow& window, int video) {
    // Flags are appended segment by segment and entry by entry, so the position in the list serves
    // as the frame number in keyFrameSection. An empty result means no video stream or no index
    // entries for it.
    std::vector<bool> keys;
    if (video < 0) return keys;
    // Sized for an idx1 entry of 16 bytes; the standard index entry of 8 bytes is read into the
    // same buffer.
    uint8_t bytes[records::LegacyIndexEntry::size];
    for (const aviread::Segment& segment : file.segments)
        for (const aviread::StandardIndexChunk& ix : segment.standardIndexes) {
            // In an id such as ix00 the stream digits come last, which is the upper half of the
            // little-endian number. The shift brings them to the place where a chunk id such as
            // 00dc has its own digits, as streamNumber expects.
            if (aviread::streamNumber(ix.fcc >> 16) != video) continue;
            // The entry count is a claim of the index header; it is held to what the size of the
            // chunk has room for.
            uint64_t n = std::min<uint64_t>(ix.header.nEntriesInUse, (ix.cb - records::StandardIndex::size) /
                                                                         records::StandardIndexEntry::size);
            for (uint64_t i = 0; i < n; ++i) {
                if (!window.read(ix.pos + 8 + records::StandardIndex::entryOffset(i), bytes,
                                 records::StandardIndexEntry::size))
                    break;
                auto e = records::StandardIndexEntry::read(std::span<const uint8_t>(bytes, records::StandardIndexEntry::size));
                // A standard index marks delta frames, idx1 below marks key frames, hence the
                // negation here alone.
                if (e) keys.push_back(!e->isDeltaFrame());
            }
        }
    // One flag from the standard indexes is enough to leave idx1 aside. Reading both would list
    // frames twice.
    if (!keys.empty() || !file.idx1.present) return keys;
    for (uint64_t i = 0; i < file.idx1.entries; ++i) {
        if (!window.read(file.idx1.pos + 8 + records::LegacyIndexEntry::size * i, bytes, sizeof bytes)) break;
        auto e = records::LegacyIndexEntry::read(bytes);
        // idx1 can also list index chunks of the stream, whose ids carry its number with ix as the
        // type. The mask drops the digits and compares the type alone, so that such an entry does
        // not count as a frame.
        if (e && aviread::streamNumber(e->ckid) == video && (e->ckid & 0xFFFF0000) != (fourcc("00ix") & 0xFFFF0000))
            keys.push_back((e->dwFlags & records::AVIIF_KEYFRAME) != 0);
    }
    return keys;
}

// --- drawing ------------------------------------------------------------------

constexpr double plotWidth = 760, plotHeight = 170, left = 64, right = 16, top = 18, bottom = 44;
// 64 + 760 + 16 = 840 wide and 18 + 170 + 44 = 232 high. The height fits plots of the default
// height; Plot::svg works out its own from h_.
constexpr double svgWidth = left + plotWidth + right, svgHeight = top + plotHeight + bottom;

// 1, 2 or 5 times a power of ten, about count steps over range.
double niceStep(double range, int count) {
    // Written as a negated comparison so that NaN takes this way out too, before log10 sees it.
    if (!(range > 0)) return 1;
    // Range 37 in 10 steps: raw is 3.7, power is 1, and the first multiple not below 3.7 is 5.
    double raw = range / count, power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    // By arithmetic 10 * power is at least raw; this covers a rounding in log10 or pow that leaves
    // even the last multiple a hair short.
    return 10 * power;
}

std::string coord(double v) { return fixedText(v, 1); }

// The multiples of step from from to to, each made by one multiplication so
// that every system rounds them alike.
std::vector<double> ticks(double from, double to, double step) {
    std::vector<double> out;
    // A step of zero would never reach the end of the loop. The negated forms also stop NaN and a
    // reversed range, which get no ticks.
    if (!(step > 0) || !(to >= from)) return out;
    // The small tolerance keeps a tick that rounding pushes just outside the range. With step 0.1
    // and an end of 0.3, 3 * 0.1 is slightly more than 0.3 in binary and would lose its label.
    for (int64_t i = int64_t(std::ceil(from / step - 1e-9)); double(i) * step <= to + step * 1e-9; ++i)
        out.push_back(double(i) * step);
    return out;
}

// Maps times and values to SVG coordinates and gathers the drawing in body_. Elements are painted
// in the order in which they are added, so backgrounds and axes go in before curves and marks.
// Labels, names and words are put into the markup unchanged; whoever passes them must have escaped
// them.
class Plot {
public:
    // An empty time range becomes 1 s and an empty value range becomes 1 wide, so x() and y()
    // never divide by zero, for instance for a file without duration.
    Plot(std::string id, std::string label, double t1, double y0, double y1, double height = plotHeight)
        : id_(std::move(id)), label_(std::move(label)), t1_(t1 > 0 ? t1 : 1), y0_(y0), y1_(y1 > y0 ? y1 : y0 + 1), h_(height) {}

    double height() const { return h_; }

    // Times outside the axis are drawn on its edge instead of beyond the frame. Half of the range
    // lands at 64 + 380 = 444.
    double x(double t) const { return left + std::clamp(t / t1_, 0.0, 1.0) * plotWidth; }
    // SVG counts y downwards, so the value is taken off the bottom edge. At the default height, a
    // quarter of the range is 18 + 170 - 42.5 = 145.5.
    double y(double v) const { return top + h_ - std::clamp((v - y0_) / (y1_ - y0_), 0.0, 1.0) * h_; }

    // Axes: time below in seconds, values at the left through format.
    template <class F>
    void axes(F&& format, const std::string& unit) {
        body_ += "<text class=\"tick\" x=\"" + coord(left - 4) + "\" y=\"" + coord(top - 8) + "\" text-anchor=\"end\">" + unit +
                 "</text>";
        body_ += "<rect class=\"frame\" x=\"" + coord(left) + "\" y=\"" + coord(top) + "\" width=\"" + coord(plotWidth) +
                 "\" height=\"" + coord(h_) + "\"/>";
        // About ten steps over the time axis. Labels get one decimal when the step is below 1 s,
        // since whole numbers would then repeat.
        double ts = niceStep(t1_, 10);
        for (double t : ticks(0, t1_, ts))
            body_ += "<line class=\"grid\" x1=\"" + coord(x(t)) + "\" x2=\"" + coord(x(t)) + "\" y1=\"" + coord(top) +
                     "\" y2=\"" + coord(top + h_) + "\"/><text class=\"tick\" x=\"" + coord(x(t)) + "\" y=\"" +
                     coord(top + h_ + 14) + "\" text-anchor=\"middle\">" + fixedText(t, ts < 1 ? 1 : 0) + "</text>";
        body_ += "<text class=\"tick\" x=\"" + coord(left + plotWidth) + "\" y=\"" + coord(top + h_ + 28) +
                 "\" text-anchor=\"end\">time (s)</text>";
        // About four steps over the values. format gives the label text, so the axis can show kbit
        // while the plot works in bits.
        double vs = niceStep(y1_ - y0_, 4);
        for (double v : ticks(y0_, y1_, vs))
            body_ += "<line class=\"grid\" x1=\"" + coord(left) + "\" x2=\"" + coord(left + plotWidth) + "\" y1=\"" +
                     coord(y(v)) + "\" y2=\"" + coord(y(v)) + "\"/><text class=\"tick\" x=\"" + coord(left - 4) +
                     "\" y=\"" + coord(y(v) + 4) + "\" text-anchor=\"end\">" + format(v) + "</text>";
    }
    void add(const std::string& svg) { body_ += svg; }
    // A horizontal line across the plot at v, named.
    void level(double v, const std::string& cls, const std::string& name) {
        // The line and its name share a class, so the style sheet has a separate note rule that
        // turns the stroke off for the text. A value beyond the axis is drawn at its edge, because
        // y() clamps.
        body_ += "<line class=\"" + cls + "\" x1=\"" + coord(left) + "\" x2=\"" + coord(left + plotWidth) + "\" y1=\"" +
                 coord(y(v)) + "\" y2=\"" + coord(y(v)) + "\"/><text class=\"note " + cls + "\" x=\"" +
                 coord(left + plotWidth - 4) + "\" y=\"" + coord(y(v) - 3) + "\" text-anchor=\"end\">" + name + "</text>";
    }
    // A vertical marker at t with its words.
    void mark(double t, const std::string& cls, const std::string& words) {
        double at = x(t);
        // Past 60 percent of the width, at 64 + 456 = 520, the words stand to the left of the line
        // and end at it, so that they do not run out of the picture.
        bool leftSide = at > left + plotWidth * 0.6;
        body_ += "<line class=\"" + cls + "\" x1=\"" + coord(at) + "\" x2=\"" + coord(at) + "\" y1=\"" + coord(top) +
                 "\" y2=\"" + coord(top + h_) + "\"/><text class=\"note " + cls + "\" x=\"" +
                 coord(at + (leftSide ? -4 : 4)) + "\" y=\"" + coord(top + 12) + "\" text-anchor=\"" +
                 (leftSide ? "end" : "start") + "\">" + words + "</text>";
    }
    std::string svg() const {
        // The height follows h_, so the key-frame plot with 50 gets 18 + 50 + 44 = 112. The label
        // becomes the title, which browsers show as a tooltip and screen readers speak.
        return "<svg id=\"" + id_ + "\" class=\"plot\" role=\"img\" viewBox=\"0 0 " + coord(svgWidth) + " " +
               coord((top + h_ + bottom)) + "\" width=\"" + coord(svgWidth) + "\" height=\"" + coord((top + h_ + bottom)) +
               "\" xmlns=\"http://www.w3.org/2000/svg\"><title>" + label_ + "</title>" + body_ + "</svg>";
    }

private:
    std::string id_, label_;
    double t1_, y0_, y1_, h_;
    std::string body_;
};

// Points as a polyline; steps: each value held over its bin.
std::string polyline(const Plot& p, const std::vector<double>& values, double step, const std::string& cls,
                     bool steps) {
    // With steps each value gives two points, one at either end of its bin, and the line between
    // neighbours becomes the riser. Values 3 and 5 with step 2 give (0,3) (2,3) (2,5) (4,5).
    // Without steps each value is one point at its own time.
    std::string points;
    for (size_t i = 0; i < values.size(); ++i) {
        double t = double(i) * step;
        if (steps) points += coord(p.x(t)) + "," + coord(p.y(values[i])) + " ";
        points += coord(p.x(steps ? t + step : t)) + "," + coord(p.y(values[i])) + " ";
    }
    return "<polyline class=\"" + cls + "\" points=\"" + points + "\"/>";
}

// The figures beside a plot, as a list of names and values (HTML both).
class Figures {
public:
    void add(const std::string& name, const std::string& value) { html_ += "<dt>" + name + "</dt><dd>" + value + "</dd>"; }
    // Appends a list built elsewhere. buffer() fills in the limits early, for the page without
    // frames, and adds them after the measured figures otherwise.
    void add(const Figures& more) { html_ += more.html_; }
    const std::string& html() const { return html_; }

private:
    std::string html_;
};

// A plot and its figures side by side.
std::string figure(const std::string& heading, const std::string& svg, const Figures& figures, const std::string& note = "") {
    // The parts are joined as HTML without escaping. The note paragraph is left out when there is
    // no note.
    std::string out = "<section><h2>" + heading + "</h2><div class=\"row\"><div class=\"chart\">" + svg +
                      "</div><dl class=\"figures\">" + figures.html() + "</dl></div>";
    if (!note.empty()) out += "<p class=\"note\">" + note + "</p>";
    return out + "</section>\n";
}

// The class names are the ones the drawing code writes into the SVG and the tables, such as s0 to
// s3, limit, under or movi; renaming one here means renaming it there. The sheet is placed inline,
// as the page's content policy admits no style from elsewhere.
const char* const style = R"(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif;color:#1b1b1b;background:#fff;margin:24px auto;max-width:1160px;padding:0 16px}
h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:22px 0 6px;border-bottom:1px solid #ccc}
.row{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}.chart{flex:0 0 auto;max-width:100%}
svg{max-width:100%;height:auto;font-size:11px}
dl.figures{flex:1 1 260px;margin:0;display:grid;grid-template-columns:auto 1fr;gap:2px 10px}
dt{color:#555}dd{margin:0;font-variant-numeric:tabular-nums}
table{border-collapse:collapse;margin:6px 0}td,th{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}
th{background:#f2f2f2}td.n{text-align:right;font-variant-numeric:tabular-nums}
p.note{color:#555;margin:4px 0}.verdict{font-weight:bold}.bad{color:#b00020}.good{color:#146c2e}
.frame{fill:none;stroke:#888}.grid{stroke:#e4e4e4}.tick{fill:#555}
.s0{fill:none;stroke:#1f5fbf;stroke-width:1.5}.s1{fill:none;stroke:#d9730d;stroke-width:1.5}
.s2{fill:none;stroke:#2e8b57;stroke-width:1.5}.s3{fill:none;stroke:#8e44ad;stroke-width:1.5}
.limit{stroke:#b00020;stroke-dasharray:6 4}.note.limit{fill:#b00020;stroke:none}
.size{stroke:#555;stroke-dasharray:2 3}.note.size{fill:#555;stroke:none}
.under{stroke:#b00020;stroke-width:2}.note.under{fill:#b00020;stroke:none;font-weight:bold}
.low{stroke:#1f5fbf;stroke-dasharray:3 3}.note.low{fill:#1f5fbf;stroke:none}
.peak{fill:#f6c26b;opacity:.45}.key{stroke:#2e8b57}.zero{stroke:#555}
.band{fill:#d9730d;opacity:.35;stroke:#d9730d}.finding{fill:#b00020}.finding-text{fill:#fff;font-size:10px}
.hdrl{fill:#9bb7e0}.movi{fill:#cfe3c6}.riff{fill:#f4f4f4;stroke:#888}.ix{fill:#2e8b57}.idx1{fill:#d9730d}.indx{fill:#8e44ad}
.legend rect{stroke:#888}
@media print{body{margin:0;max-width:none;font-size:11px}section{break-inside:avoid}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}a{color:inherit;text-decoration:none}}
)";

// Turns the facts into one HTML string. The constructor does all reading from the window, and the
// section methods then only read the members, so none depends on another having run. A section
// with nothing to show returns an empty string and vanishes from the page.
class PageWriter {
public:
    PageWriter(const PageFacts& f, aviread::FileWindow& window)
        : facts_(f), file_(*f.file), walk_(walkChunks(file_, window)), keys_(keyFrames(file_, window, walk_.video)) {}

    std::string run();

private:
    std::string head();
    std::string layout();
    std::string rates();
    std::string buffer();
    std::string keyFrameSection();
    std::string interleave();
    std::string findings();
    std::string streamName(size_t s) const;
    std::optional<double> timeOf(const std::string& sentence, bool fromProfile) const;
    // Frame length from the profile check's rate, used where frame numbers come from that report.
    // A rate of 25/1 gives 0.04 s; without a rate it is 0.
    double frameSeconds() const {
        const codecs::Rate& r = facts_.profileReport.rate;
        return r.num > 0 ? double(r.den) / double(r.num) : 0;
    }

    // Both references point to objects of the caller, which must outlive the writer.
    const PageFacts& facts_;
    const AviFile& file_;
    // Members are initialised in the order declared here: the walk needs file_, and keys_ needs
    // the video stream number the walk found. Moving keys_ above walk_ would read walk_ before it
    // exists.
    Walk walk_;
    std::vector<bool> keys_;
};

// Returns HTML with the codec already escaped, for example: stream 0: video 'XVID'. For video the
// format's biCompression is preferred, with the handler of the stream header when no format was
// read. A stream that is neither, or audio without a format, gets no codec.
std::string PageWriter::streamName(size_t s) const {
    const Stream& stream = file_.streams[s];
    std::string kind = stream.isVideo() ? "video" : stream.isAudio() ? "audio" : "stream";
    std::string codec;
    if (stream.isVideo())
        codec = q(fourccText(stream.video ? stream.video->biCompression : stream.strh.fccHandler));
    else if (stream.audio)
        codec = escapeHtml(aviread::audioCodecName(stream.audio->wFormatTag));
    return "stream " + num(s) + ": " + kind + (codec.empty() ? "" : " " + codec);
}

std::string PageWriter::head() {
    std::string name = file_.path;
    // Both separators count, so a path from either kind of system is cut to its last part. Without
    // one the whole path serves as the name.
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // The policy refuses scripts and everything loaded from outside. Inline styles have to stay
    // allowed for the style element and for the style attributes that rates() writes.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
                      escapeHtml(name) + " - mxmux report</title><style>" + style + "</style></head><body>\n<h1>" +
                      escapeHtml(name) + "</h1><p class=\"note\">" + escapeHtml(file_.path) + " &middot; " +
                      bytesText(file_.fileSize) + " &middot; " + num(file_.segments.size()) + " RIFF segment" +
                      (file_.segments.size() == 1 ? "" : "s") + " &middot; " + seconds(walk_.duration) + "</p>\n";
    std::string verdict = facts_.problems.empty() ? "<span class=\"good\">check: no problems found</span>"
                                                  : "<span class=\"bad\">check: " + num(facts_.problems.size()) +
                                                        " problem" + (facts_.problems.size() == 1 ? "" : "s") + "</span>";
    // The profile's verdict stands next to the structure check's and does not change it: a file
    // can have no structural problems and still violate the profile. When the profile was not
    // asked for, the page says that it is the default.
    if (facts_.profile) {
        size_t v = facts_.profileReport.violations.size();
        verdict += " &middot; " + std::string(v ? "<span class=\"bad\">" : "<span class=\"good\">") + "profile " +
                   escapeHtml(std::string(facts_.profile->name)) + ": " +
                   (v ? num(v) + (v == 1 ? " violation" : " violations") : std::string("passes")) + "</span>" +
                   (facts_.profileAsked ? "" : " (the default profile for MPEG-4 Part 2)");
    }
    out += "<p class=\"verdict\" id=\"verdict\">" + verdict + "</p>\n";
    out += "<table><tr><th>stream</th><th>chunks</th><th>bytes</th><th>rate</th><th>length</th></tr>";
    for (size_t s = 0; s < file_.streams.size(); ++s) {
        const StreamSeries& series = walk_.streams[s];
        const Stream& stream = file_.streams[s];
        // The inverse of unitSeconds: 30000 over 1001 is shown as 29.970 units/s, with the exact
        // fraction behind it. A zero scale shows none instead of dividing.
        std::string rate = stream.strh.dwScale ? fixedText(double(stream.strh.dwRate) / double(stream.strh.dwScale), 3) +
                                                     " units/s (" + num(stream.strh.dwRate) + "/" +
                                                     num(stream.strh.dwScale) + ")"
                                               : "none";
        // Chunks, bytes and length are those counted in the walk, not those the headers claim.
        out += "<tr><td>" + streamName(s) + "</td><td class=\"n\">" + num(series.chunks) + "</td><td class=\"n\">" +
               num(series.bytes) + "</td><td>" + rate + "</td><td class=\"n\">" +
               seconds(double(series.units) * series.perUnit) + "</td></tr>";
    }
    out += "</table>\n";
    return out;
}

std::string PageWriter::layout() {
    // At least 1, so that an empty file does not divide by zero in the scale below.
    double size = double(std::max<uint64_t>(file_.fileSize, 1));
    const double w = 1000, barTop = 8, barHeight = 34;
    // Linear from file offset to 1000 drawing units: offset 500 MiB in a file of 2000 MiB is at
    // 250.
    auto x = [&](uint64_t pos) { return double(pos) / size * w; };
    auto rect = [&](uint64_t pos, uint64_t length, const std::string& cls, double y, double h) {
        // An index of 64 KiB in a file of 1 GiB would be 0.06 units wide and invisible, so nothing
        // is drawn narrower than 1.5. Small parts are therefore wider than the scale says.
        double width = std::max(1.5, double(length) / size * w);
        return "<rect class=\"" + cls + "\" x=\"" + coord(x(pos)) + "\" y=\"" + coord(y) + "\" width=\"" + coord(width) +
               "\" height=\"" + coord(h) + "\"/>";
    };
    std::string svg;
    std::string rows;
    for (size_t k = 0; k < file_.segments.size(); ++k) {
        const aviread::Segment& seg = file_.segments[k];
        // The 8 bytes are the RIFF id and size, which riffSize does not count. A header can claim
        // more than the file holds, so the end is clipped to the file.
        uint64_t end = std::min<uint64_t>(seg.riffPos + 8 + seg.riffSize, file_.fileSize);
        svg += rect(seg.riffPos, end - seg.riffPos, "riff", barTop, barHeight);
        if (seg.moviPos) {
            // Headers run from behind the 12 bytes of RIFF, size and form type to the LIST head, 8
            // bytes before moviPos. With riffPos 0 and moviPos 2056 that is 2048 - 12 = 2036
            // bytes. Subtracting the smaller of the two positions gives 0 rather than a wrapped
            // number if the list begins earlier than that.
            svg += rect(seg.riffPos + 12, seg.moviPos - 8 - std::min(seg.moviPos - 8, seg.riffPos + 12), "hdrl", barTop + 1,
                        barHeight - 2);
            svg += rect(seg.moviPos - 8, seg.moviSize + 8, "movi", barTop + 1, barHeight - 2);
        }
        // Drawn after the movi list, which contains them, and only along the lowest 10 units of
        // the bar, so that the list stays visible above.
        for (const aviread::StandardIndexChunk& ix : seg.standardIndexes)
            svg += rect(ix.pos, uint64_t(ix.cb) + 8, "ix", barTop + barHeight - 10, 10);
        svg += "<text class=\"tick\" x=\"" + coord(x(seg.riffPos) + 2) + "\" y=\"" + coord(barTop + 14) + "\">" +
               q(fourccText(seg.formType)) + "</text>";
        rows += "<tr><td>" + num(k) + "</td><td>RIFF " + q(fourccText(seg.formType)) + "</td><td class=\"n\">" +
                num(seg.riffPos) + "</td><td class=\"n\">" + num(uint64_t(seg.riffSize) + 8) + "</td><td>";
        if (seg.moviPos)
            rows += "movi at " + num(seg.moviPos - 8) + ", " + num(uint64_t(seg.moviSize) + 8) + " bytes";
        rows += "</td><td>";
        for (const aviread::StandardIndexChunk& ix : seg.standardIndexes)
            rows += q(fourccText(ix.fcc)) + " at " + num(ix.pos) + " (" + num(ix.header.nEntriesInUse) + " entries) ";
        rows += "</td></tr>";
    }
    for (size_t s = 0; s < file_.streams.size(); ++s) {
        // A super index belongs to a stream and not to a segment, so these rows follow the
        // segments and leave the first column empty.
        const aviread::SuperIndexChunk& indx = file_.streams[s].indx;
        if (!indx.present) continue;
        svg += rect(indx.pos, uint64_t(indx.cb) + 8, "indx", barTop + barHeight - 10, 10);
        rows += "<tr><td></td><td>indx of stream " + num(s) + "</td><td class=\"n\">" + num(indx.pos) +
                "</td><td class=\"n\">" + num(uint64_t(indx.cb) + 8) + "</td><td></td><td>" +
                num(indx.header.nEntriesInUse) + " entries</td></tr>";
    }
    if (file_.idx1.present) {
        svg += rect(file_.idx1.pos, uint64_t(file_.idx1.cb) + 8, "idx1", barTop + barHeight - 10, 10);
        rows += "<tr><td></td><td>idx1</td><td class=\"n\">" + num(file_.idx1.pos) + "</td><td class=\"n\">" +
                num(uint64_t(file_.idx1.cb) + 8) + "</td><td></td><td>" + num(file_.idx1.entries) + " entries</td></tr>";
    }
    // The scale: offsets in MiB under the bar.
    double mib = size / double(1 << 20), step = niceStep(mib, 8);
    // A file of 100 MiB gives a raw step of 12.5, rounded up to 20, so the ticks stand at 0, 200,
    // 400 and so on up to 1000 units.
    for (double m : ticks(0, mib, step)) {
        double at = m / mib * w;
        // Labels close to either end are anchored inwards, since centred text would be cut off at
        // the edge of the picture.
        svg += "<line class=\"grid\" x1=\"" + coord(at) + "\" x2=\"" + coord(at) + "\" y1=\"" + coord(barTop + barHeight) +
               "\" y2=\"" + coord(barTop + barHeight + 4) + "\" stroke=\"#888\"/><text class=\"tick\" x=\"" + coord(at) +
               "\" y=\"" + coord(barTop + barHeight + 16) + "\" text-anchor=\"" + (at > w - 40 ? "end" : at < 20 ? "start" : "middle") +
               "\">" + fixedText(m, step < 1 ? 2 : 0) + "</text>";
    }
    svg += "<text class=\"tick\" x=\"" + coord(w) + "\" y=\"" + coord(barTop + barHeight + 30) +
           "\" text-anchor=\"end\">offset (MiB)</text>";
    std::string legend;
    double lx = 0;
    // The first of each pair is both the class in the style sheet and the one given to rect above,
    // so the legend takes its colours from the same rules as the bar.
    for (auto [cls, name] : {std::pair{"riff", "RIFF form"}, {"hdrl", "headers"}, {"movi", "movi list"},
                             {"ix", "standard index (ix##)"}, {"indx", "super index (indx)"}, {"idx1", "idx1"}}) {
        legend += "<rect class=\"" + std::string(cls) + "\" x=\"" + coord(lx) + "\" y=\"" + coord(barTop + barHeight + 36) +
                  "\" width=\"10\" height=\"10\"/><text class=\"tick\" x=\"" + coord(lx + 14) + "\" y=\"" +
                  coord(barTop + barHeight + 45) + "\">" + name + "</text>";
        lx += 150;
    }
    // The lowest text has its baseline at 8 + 34 + 45 = 87; the view box runs from -2 to 94 and so
    // has room for it.
    std::string out = "<section><h2>Layout</h2><svg id=\"layout\" class=\"layout\" role=\"img\" viewBox=\"0 -2 " +
                      coord(w) + " 96\" width=\"" + coord(w) + "\" height=\"98\" xmlns=\"http://www.w3.org/2000/svg\">"
                      "<title>The file's layout to scale</title>" + svg + "<g class=\"legend\">" + legend + "</g></svg>";
    out += "<table><tr><th>segment</th><th>form</th><th>offset</th><th>bytes</th><th>movi</th><th>indexes</th></tr>" + rows +
           "</table></section>\n";
    return out;
}

std::string PageWriter::rates() {
    double highest = 0;
    for (const StreamSeries& s : walk_.streams)
        for (double b : s.bins) highest = std::max(highest, b / walk_.binSeconds);
    const codecs::PlayerProfile* profile = facts_.profile;
    // The profile's limit takes part in the maximum so that its line stays inside the plot when
    // the streams are far below it.
    if (profile) highest = std::max(highest, double(profile->maxBitsInOneSecond));
    Plot p("rates", "Bit rate a second of each stream", double(walk_.binCount) * walk_.binSeconds, 0, highest * 1.08);
    p.axes([](double v) { return kbitText(v); }, "kbit/s");
    Figures figs;
    const std::optional<codecs::VideoRates>& r = facts_.profileReport.rates;
    // Rates can be absent even with a profile; then the plot shows the streams alone.
    if (profile && r) {
        double t = double(r->peakStart) * frameSeconds();
        // The band covers one second from the first frame of the fullest second. In an hour-long
        // file a second is about 0.2 units, hence the least width of 2. It is added before the
        // curves, which are painted over it.
        p.add("<rect class=\"peak\" x=\"" + coord(p.x(t)) + "\" y=\"" + coord(top) + "\" width=\"" +
              coord(std::max(2.0, p.x(t + 1) - p.x(t))) + "\" height=\"" + coord(plotHeight) + "\"/>");
        p.level(profile->maxBitsInOneSecond, "limit", "profile: " + kbitText(profile->maxBitsInOneSecond) + " kbit in any second");
        p.level(profile->maxBitRate, "limit", "profile: " + kbitText(profile->maxBitRate) + " kbit/s average");
    }
    for (size_t s = 0; s < walk_.streams.size(); ++s) {
        const StreamSeries& series = walk_.streams[s];
        std::vector<double> perSecond(series.bins.size());
        double top1 = 0;
        size_t at = 0;
        for (size_t i = 0; i < series.bins.size(); ++i) {
            perSecond[i] = series.bins[i] / walk_.binSeconds;
            // The strict comparison keeps the first of several equally full bins.
            if (perSecond[i] > top1) top1 = perSecond[i], at = i;
        }
        // Four colours are defined, so stream 4 takes that of stream 0 again.
        p.add(polyline(p, perSecond, walk_.binSeconds, "s" + num(s % 4), true));
        double length = double(series.units) * series.perUnit;
        // The average is over the stream's own length, not over the length of the file, and is 0
        // for a stream without length. The highest value is the average of a whole bin, so in a
        // long file it can be lower than the fullest single second.
        figs.add("<span class=\"s" + num(s % 4) + "\" style=\"border-bottom:2px solid currentColor\">" +
                              streamName(s) + "</span>",
                          kbitText(length > 0 ? double(series.bytes) * 8 / length : 0) + " kbit/s average; most " +
                              kbitText(top1) + " kbit/s (" + seconds(double(at) * walk_.binSeconds) + " to " +
                              seconds(double(at + 1) * walk_.binSeconds) + ")");
    }
    // The fullest second is measured frame by frame by the profile check and may begin at any
    // frame. It can therefore be higher than the fullest bin, which begins at a fixed multiple of
    // the bin width.
    if (profile && r) {
        std::string words = "fullest second: " + kbitText(double(r->peak)) + " kbit from frame " + num(r->peakStart) + " (" +
                            seconds(double(r->peakStart) * frameSeconds()) + ")";
        p.add("<text id=\"fullest-second\" class=\"note\" x=\"" + coord(left + 6) + "\" y=\"" + coord(svgHeight - 3) +
              "\">" + words + "</text>");
        figs.add("fullest second (video)", kbitText(double(r->peak)) + " kbit from frame " + num(r->peakStart) + " (" +
                                                        seconds(double(r->peakStart) * frameSeconds()) + ")" +
                                                        (r->peakFits ? "" : " <span class=\"bad\">above the profile</span>"));
        figs.add("video average", kbitText(r->average) + " kbit/s over " + seconds(r->seconds) +
                                               (r->averageFits ? "" : " <span class=\"bad\">above the profile</span>"));
    }
    std::string note = walk_.binSeconds > 1 ? "Each point is the average of " + fixedText(walk_.binSeconds, 0) + " s." : "";
    return figure("Bit rate a second", p.svg(), figs, note);
}

std::string PageWriter::buffer() {
    const codecs::PlayerProfile* profile = facts_.profile;
    // There is no buffer to model without a profile, so the section is left out.
    if (!profile) return "";
    const aviread::ProfileReport& report = facts_.profileReport;
    std::string heading = "Decoder buffer under the " + escapeHtml(std::string(profile->name)) + " profile";
    Figures limits;
    std::string sizes;
    // A rate gets three decimals only when the division leaves a remainder: 30000/1001 shows as
    // 29.970, 25/1 as 25. A zero denominator counts as 1 in both places.
    for (const codecs::SizeAtRate& s : profile->sizesAtRate())
        sizes += (sizes.empty() ? "" : ", ") + num(s.width) + "x" + num(s.height) + " at " +
                 fixedText(double(s.rateNum) / double(s.rateDen ? s.rateDen : 1), s.rateNum % std::max(1u, s.rateDen) ? 3 : 0);
    limits.add("limit: sizes at rate", sizes);
    limits.add("limit: macroblocks", num(profile->macroblocksPerFrame) + " a frame, " + num(profile->macroblocksPerSecond) + " a second");
    limits.add("limit: bit rate", kbitText(profile->maxBitRate) + " kbit/s");
    limits.add("limit: bits in any 1 s", kbitText(profile->maxBitsInOneSecond) + " kbit");
    limits.add("limit: VBV buffer", num(profile->vbvBufferBits) + " bits");
    limits.add("limit: B-frames in a row", num(profile->maxConsecutiveBFrames));
    std::string choice = facts_.profileAsked ? "" : " (the default for MPEG-4 Part 2; --profile picks another)";
    // The limits are shown even when there are no frames to measure against them.
    if (!report.rates || report.frameBits.empty())
        return figure(heading, "<p>No video frames to model.</p>", limits, "Profile limits" + choice + ".");
    const codecs::VideoRates& r = *report.rates;
    // Index i of the levels and of frameBits means the same frame, which the loops below count on.
    std::vector<double> levels = codecs::bufferLevels(*profile, report.frameBits, report.rate);
    double fs = frameSeconds();
    size_t n = levels.size();
    Plot p("buffer", "Decoder buffer level", double(n) * fs, 0, double(profile->vbvBufferBits) * 1.05);
    p.axes([](double v) { return kbitText(v); }, "kbit");
    p.level(profile->vbvBufferBits, "size", "buffer " + num(profile->vbvBufferBits) + " bits");
    // Per frame, or the lowest of each bin for a long stream.
    std::vector<double> shown;
    double step = fs;
    if (n <= perFrameLimit) {
        shown = levels;
    } else {
        step = walk_.binSeconds;
        size_t bins = size_t(std::ceil(double(n) * fs / step));
        // Each bin starts at the full buffer, the highest level there is, so that the minimum
        // below always takes the first frame's level. The number of bins comes from the frames in
        // the report and their rate, not from the walk's duration, and is at least one.
        shown.assign(std::max<size_t>(bins, 1), double(profile->vbvBufferBits));
        for (size_t i = 0; i < n; ++i) {
            // The lowest level is kept and not the average, because a short dip is what matters
            // for a buffer and averaging would hide it.
            size_t b = std::min(shown.size() - 1, size_t(double(i) * fs / step));
            shown[b] = std::min(shown[b], levels[i]);
        }
    }
    // A binned level is held over its bin as a step; single frames are joined point to point.
    p.add(polyline(p, shown, step, "s0", n > perFrameLimit));
    size_t underflows = 0;
    std::optional<size_t> lowestAt;
    for (size_t i = 0; i < n; ++i) {
        // Counts the frames that have bits and find the level at exactly 0. Empty frames take
        // nothing from the buffer and are not counted.
        if (i < report.frameBits.size() && levels[i] == 0 && report.frameBits[i] > 0) ++underflows;
        // Searched for only when nothing underflowed, since the first underflow is marked
        // otherwise. The first of several equal lows is kept.
        if (!r.underflow && (!lowestAt || levels[i] < levels[*lowestAt])) lowestAt = i;
    }
    Figures figs;
    std::string lowest = fixedText(r.lowest, 0) + " of " + num(profile->vbvBufferBits) + " bits";
    if (r.underflow) {
        uint64_t f = *r.underflow;
        std::string at = "frame " + num(f) + " (" + seconds(double(f) * fs) + ")";
        p.mark(double(f) * fs, "under", "first underflow: " + at);
        figs.add("first underflow", "<span class=\"bad\" id=\"first-underflow\">" + at + "</span>: the frame has " +
                                                 num(report.frameBits[f]) + " bits, the buffer holds " +
                                                 fixedText(r.fullnessAtUnderflow, 0));
        figs.add("underflows", num(underflows) + " frames (after each the player waits, the buffer empty)");
    } else if (lowestAt) {
        p.mark(double(*lowestAt) * fs, "low", "lowest: " + lowest);
    }
    // Sits 3 units above the lower edge of the picture, at 232 - 3 = 229, below the axis labels.
    p.add("<text id=\"lowest-level\" class=\"note\" x=\"" + coord(left + 6) + "\" y=\"" + coord(svgHeight - 3) +
          "\">VBV buffer at least " + lowest + "</text>");
    figs.add("lowest level", "<span id=\"lowest\">" + lowest + "</span>" +
                                          (lowestAt && !r.underflow ? " at frame " + num(*lowestAt) + " (" +
                                                                          seconds(double(*lowestAt) * fs) + ")"
                                                                    : ""));
    figs.add(limits);
    std::string note = "The buffer is full when the first frame is decoded and fills at the profile's bit rate while it has room" +
                       choice + ".";
    if (n > perFrameLimit) note += " Each point is the lowest level within " + fixedText(step, 0) + " s.";
    return figure(heading, p.svg(), figs, note);
}

std::string PageWriter::keyFrameSection() {
    if (walk_.video < 0) return "";
    // Taken from the stream header and not from frameSeconds(), as this section is also drawn
    // without a profile.
    double fs = walk_.streams[size_t(walk_.video)].perUnit;
    size_t frames = keys_.size();
    // Only 50 high and without axes(), since a mark has no value to read off. The frame and the
    // time labels are therefore drawn here.
    Plot p("keyframes", "Key frames", walk_.duration, 0, 1, 50);
    p.add("<rect class=\"frame\" x=\"" + coord(left) + "\" y=\"" + coord(top) + "\" width=\"" + coord(plotWidth) +
          "\" height=\"" + coord(p.height()) + "\"/>");
    std::string marks;
    size_t count = 0;
    // -1 stands for no key frame seen yet, so the first one opens a gap without closing any.
    double longest = 0, previous = -1;
    std::optional<size_t> lastBin;
    for (size_t i = 0; i < frames; ++i) {
        if (!keys_[i]) continue;
        ++count;
        double t = double(i) * fs;
        if (previous >= 0) longest = std::max(longest, t - previous);
        previous = t;
        // A long file gets one mark a bin, however many key frames it holds.
        size_t bin = size_t(t / walk_.binSeconds);
        // Count and gap are updated before this test, so the figures include the key frames that
        // get no mark. An empty lastBin equals no bin, which lets the first mark through.
        if (frames > perFrameLimit && lastBin == bin) continue;
        lastBin = bin;
        // Each mark is a move to the top and a vertical line down; all of them share one path
        // element.
        marks += "M" + coord(p.x(t)) + " " + coord(top) + "V" + coord(top + p.height()) + " ";
    }
    // The stretch behind the last key frame counts as a gap too. Key frames at 0, 4 and 9 s in 15
    // s of video give 4, 5 and 6, so the longest is 6 s.
    if (previous >= 0) longest = std::max(longest, double(frames) * fs - previous);
    p.add("<path class=\"key\" d=\"" + marks + "\"/>");
    double ts = niceStep(walk_.duration, 10);
    for (double t : ticks(0, walk_.duration, ts))
        p.add("<text class=\"tick\" x=\"" + coord(p.x(t)) + "\" y=\"" + coord(top + p.height() + 14) +
              "\" text-anchor=\"middle\">" + fixedText(t, ts < 1 ? 1 : 0) + "</text>");
    Figures figs;
    figs.add("key frames", num(count) + " of " + num(frames) + " frames (from the " +
                                        std::string(file_.segments.empty() || file_.segments[0].standardIndexes.empty()
                                                        ? "legacy index"
                                                        : "standard indexes") +
                                        ")");
    if (count) figs.add("longest gap", seconds(longest) + " between key frames (to the end)");
    if (frames == 0) figs.add("index", "no index entries for the video stream");
    return figure("Key frames", p.svg(), figs);
}

std::string PageWriter::interleave() {
    if (walk_.video < 0 || walk_.audio < 0) return "";
    // walkChunks fills this list only up to perFrameLimit frames, so an empty one calls for the
    // band drawing.
    bool perFrame = !walk_.leadPerFrame.empty();
    // Starts the wrong way round. If no bin saw a video chunk, low is still above high and the
    // section is left out.
    double low = 1e300, high = -1e300;
    for (size_t b = 0; b < walk_.binCount; ++b)
        if (walk_.leadSeen[b]) low = std::min(low, walk_.leadLow[b]), high = std::max(high, walk_.leadHigh[b]);
    if (low > high) return "";
    // Zero is always part of the axis, so that the line for being in step can be seen. A lead from
    // 0.1 to 0.6 s gives a pad of 0.05, as 8 percent would be only 0.04, and an axis from -0.05 to
    // 0.65.
    double pad = std::max(0.05, (high - low) * 0.08);
    Plot p("interleave", "Audio lead over the video", walk_.duration, std::min(low, 0.0) - pad, std::max(high, 0.0) + pad);
    p.axes([](double v) { return fixedText(v, 2); }, "s");
    p.level(0, "zero", "in step");
    double fs = walk_.streams[size_t(walk_.video)].perUnit;
    if (perFrame) {
        // One lead for each video frame in order, so the index times the frame length is its time.
        p.add(polyline(p, walk_.leadPerFrame, fs, "s1", false));
    } else {
        std::string upper, lower;
        for (size_t b = 0; b < walk_.binCount; ++b) {
            if (!walk_.leadSeen[b]) continue;
            double x0 = p.x(double(b) * walk_.binSeconds), x1 = p.x(double(b + 1) * walk_.binSeconds);
            upper += coord(x0) + "," + coord(p.y(walk_.leadHigh[b])) + " " + coord(x1) + "," + coord(p.y(walk_.leadHigh[b])) + " ";
            // The lower edge is built by putting each bin in front, so it runs from right to left.
            // Appended to the upper edge it closes the outline of the band. Bins without a video
            // frame add no points, and the band spans them.
            lower = coord(x1) + "," + coord(p.y(walk_.leadLow[b])) + " " + coord(x0) + "," + coord(p.y(walk_.leadLow[b])) + " " + lower;
        }
        p.add("<polygon class=\"band\" points=\"" + upper + lower + "\"/>");
    }
    Figures figs;
    figs.add("audio", streamName(size_t(walk_.audio)) + " against " + streamName(size_t(walk_.video)));
    figs.add("lead", "from " + seconds(low) + " to " + seconds(high) + (low < 0 ? " (behind at times)" : ""));
    return figure("Interleave", p.svg(), figs,
                  "How far the audio stored before each video frame reaches past that frame's time: above 0 the audio "
                  "leads, below it lags." +
                      std::string(perFrame ? "" : " Each band spans the least and most within " + fixedText(walk_.binSeconds, 0) + " s."));
}

// Where a sentence places itself: a time it names ("frame N (T s)", "at T
// s"), or an offset inside a movi list, at the time of the chunk there.
std::optional<double> PageWriter::timeOf(const std::string& sentence, bool fromProfile) const {
    // The patterns are static because building a regex is costly and this runs for each finding.
    // They match the wording of the check's sentences, so a change of wording there has to be
    // followed here, or the finding loses its place on the axis.
    static const std::regex timed(R"(\(([0-9]+\.[0-9]+) s\)|at ([0-9]+\.[0-9]+) s)");
    static const std::regex offset(R"(offset ([0-9]+))");
    std::smatch m;
    // The first group is the time in brackets, the second the form after "at"; just one of them
    // has matched. "(12.480 s)" gives 12.48.
    if (fromProfile && std::regex_search(sentence, m, timed)) return std::stod(m[1].matched ? m[1].str() : m[2].str());
    // Offsets are looked for in structure findings only; a profile finding that names no time
    // belongs to the whole file.
    if (fromProfile) return std::nullopt;
    // An index entry stands at the time of the chunk it is for: the n-th
    // entry of idx1 is the n-th chunk in file order, the n-th entry of a
    // stream's standard index the stream's chunk after those of the segments before.
    static const std::regex standardEntry(R"(ix[0-9A-Fa-f]{2} at offset ([0-9]+) entry ([0-9]+))");
    static const std::regex legacyEntry(R"(idx1 entry ([0-9]+))");
    // Tried before the plain offset, because such a sentence also contains the offset of the index
    // itself, and that is not where the indexed chunk lies.
    if (std::regex_search(sentence, m, standardEntry)) {
        uint64_t at = std::stoull(m[1].str()), entry = std::stoull(m[2].str());
        for (size_t k = 0; k < file_.segments.size(); ++k)
            for (const aviread::StandardIndexChunk& ix : file_.segments[k].standardIndexes) {
                int stream = aviread::streamNumber(ix.fcc >> 16);
                // The position says which index chunk is meant. Its stream number must also be one
                // the walk has a time list for.
                if (ix.pos != at || stream < 0 || size_t(stream) >= walk_.streamTimes.size()) continue;
                // Entries count from 0 within each index, while the time list goes through the
                // whole file. If the two segments before hold 100 entries each for this stream,
                // entry 5 of the third is chunk 205.
                uint64_t before = 0;
                for (size_t j = 0; j < k; ++j)
                    for (const aviread::StandardIndexChunk& other : file_.segments[j].standardIndexes)
                        if (aviread::streamNumber(other.fcc >> 16) == stream) before += other.header.nEntriesInUse;
                const std::vector<double>& times = walk_.streamTimes[size_t(stream)];
                // An entry beyond the chunks found has no time of its own; the search then goes on
                // with the offsets named in the sentence.
                if (before + entry < times.size()) return times[before + entry];
            }
    } else if (std::regex_search(sentence, m, legacyEntry)) {
        uint64_t entry = std::stoull(m[1].str());
        if (entry < walk_.chunkTimes.size()) return walk_.chunkTimes[entry].second;
    }
    // The last offset named is where an entry points, past the index's own.
    std::optional<uint64_t> named;
    for (auto it = std::sregex_iterator(sentence.begin(), sentence.end(), offset); it != std::sregex_iterator(); ++it)
        named = std::stoull((*it)[1].str());
    if (!named) return std::nullopt;
    uint64_t pos = *named;
    bool inMovi = false;
    // A moviPos of 0 means that the segment has no movi list. Headers and idx1 lie outside the
    // lists and have no place in time, so findings there belong to the whole file.
    for (const aviread::Segment& seg : file_.segments)
        inMovi |= seg.moviPos && pos >= seg.moviPos && pos < seg.moviEnd();
    if (!inMovi || walk_.chunkTimes.empty()) return std::nullopt;
    // Finds the last chunk that starts at or before the position. The huge second value makes a
    // chunk exactly at pos sort before the key: with chunks at 100 and 300, position 300 gives the
    // second and 250 the first.
    auto it = std::upper_bound(walk_.chunkTimes.begin(), walk_.chunkTimes.end(), std::make_pair(pos, 1e300));
    // A position inside the list but ahead of its first chunk counts as the start.
    return it == walk_.chunkTimes.begin() ? 0.0 : std::prev(it)->second;
}

std::string PageWriter::findings() {
    struct Finding {
        // Without a time the finding is about the whole file: it gets a row in the table but no
        // marker.
        std::string source, sentence;
        std::optional<double> time;
    };
    std::vector<Finding> all;
    // Structure problems come first, then the profile's violations. The numbers run through both,
    // and marker and table row take the same number from the position in this list.
    for (const std::string& s : facts_.problems) all.push_back({"structure", s, timeOf(s, false)});
    if (facts_.profile)
        for (const std::string& s : facts_.profileReport.violations)
            all.push_back({"profile " + std::string(facts_.profile->name), s, timeOf(s, true)});
    Plot p("findings", "Check findings on the time axis", walk_.duration, 0, 1);
    p.add("<rect class=\"frame\" x=\"" + coord(left) + "\" y=\"" + coord(top) + "\" width=\"" + coord(plotWidth) +
          "\" height=\"" + coord(plotHeight) + "\"/>");
    double ts = niceStep(walk_.duration, 10);
    for (double t : ticks(0, walk_.duration, ts))
        p.add("<line class=\"grid\" x1=\"" + coord(p.x(t)) + "\" x2=\"" + coord(p.x(t)) + "\" y1=\"" + coord(top) +
              "\" y2=\"" + coord(top + plotHeight) + "\"/><text class=\"tick\" x=\"" + coord(p.x(t)) + "\" y=\"" +
              coord(top + plotHeight + 14) + "\" text-anchor=\"middle\">" + fixedText(t, ts < 1 ? 1 : 0) + "</text>");
    std::string rows;
    size_t placed = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Finding& f = all[i];
        if (f.time) {
            // Markers of one place stack upwards rather than hide each other.
            double y = top + plotHeight - 14 - double(placed % 8) * 19;
            // Eight levels 19 apart, for circles of radius 8, go from y 174 up to 41 and still fit
            // below the top edge at 18; the ninth marker starts at the bottom again. The level
            // follows the count of markers so far, not their times.
            ++placed;
            p.add("<g class=\"marker\"><line class=\"under\" x1=\"" + coord(p.x(*f.time)) + "\" x2=\"" + coord(p.x(*f.time)) +
                  "\" y1=\"" + coord(y) + "\" y2=\"" + coord(top + plotHeight) + "\"/><circle class=\"finding\" cx=\"" +
                  coord(p.x(*f.time)) + "\" cy=\"" + coord(y) + "\" r=\"8\"/><text class=\"finding-text\" x=\"" +
                  coord(p.x(*f.time)) + "\" y=\"" + coord(y + 3.5) + "\" text-anchor=\"middle\">" + num(i + 1) +
                  "</text><title>" + escapeHtml(f.sentence) + "</title></g>");
        }
        rows += "<tr><td class=\"n\">" + num(i + 1) + "</td><td>" + (f.time ? seconds(*f.time) : "the file") + "</td><td>" +
                escapeHtml(f.source) + "</td><td>" + escapeHtml(f.sentence) + "</td></tr>";
    }
    Figures figs;
    figs.add("findings", num(all.size()));
    figs.add("at a time", num(placed));
    figs.add("of the whole file", num(all.size() - placed));
    std::string out = figure("Check findings", p.svg(), figs,
                             all.empty() ? "The check found nothing." : "Numbers refer to the table below.");
    // No findings means no table, only the plot and the sentence above.
    if (!all.empty())
        out += "<section><table id=\"finding-list\"><tr><th>#</th><th>time</th><th>check</th><th>finding</th></tr>" + rows +
               "</table></section>\n";
    return out;
}

std::string PageWriter::run() {
    // The language does not fix the order in which these calls are evaluated, only that their
    // results are joined from left to right. That does no harm as long as the sections change no
    // member.
    std::string out = head() + layout() + rates() + buffer() + keyFrameSection() + interleave() + findings();
    if (facts_.profile && !facts_.profileReport.summary.empty())
        out += "<p class=\"note\">profile " + escapeHtml(std::string(facts_.profile->name)) + ": " +
               escapeHtml(facts_.profileReport.summary) + "</p>\n";
    return out + "<p class=\"note\">Made by mxmux inspect --report.</p>\n</body></html>\n";
}

}  // namespace

// facts.file must not be null. The window is opened before the writer is made, because the
// writer's constructor already reads chunks and indexes through it.
std::string reportPage(const PageFacts& facts) {
    aviread::FileWindow window;
    if (!window.open(facts.file->path)) {
        // The reader had it a moment ago: a page of what it read, without the chunks.
        return "<!DOCTYPE html>\n<html><body><p>cannot open " + escapeHtml(facts.file->path) + ": " +
               escapeHtml(window.error()) + "</p></body></html>\n";
    }
    // The writer lives only for this expression; the window and the facts it works with outlast
    // it, and what is returned is a string of its own.
    return PageWriter(facts, window).run();
}

}  // namespace report

/*
 * Turns a parsed AVI file into one JSON document, and such a document into text. inspectJson calls
 * a builder for each part (main header, streams, segments, chunk tree, indexes) and sets the
 * results under fixed keys; a check result and a player profile are added when the caller passes
 * them. The builders only read their arguments and share no state, so they may run in any order.
 * Absent headers and unset optional figures become null, which lets a reader tell them from a real
 * zero.
 */
#include <cmath>

#include "Json.h"
#include "common/Fourcc.h"

namespace report {
namespace {

using nlohmann::json;
using aviread::fourccText;

// Keeps "not known" apart from zero: an empty optional gives null, one that holds 0 gives 0.
json optional(const std::optional<uint64_t>& v) { return v ? json(*v) : json(nullptr); }

// A fourcc keeps its first character in the lowest byte, so the mask compares the first two
// characters. Ids such as 'ix00' and 'ix01' are index chunks and give false, while '00dc' and
// '01wb' give true.
bool isMedia(uint32_t id) { return (id & 0xFFFF) != (common::fourcc("ix00") & 0xFFFF); }

// Gives the flags both raw and as three decoded bits, so bits without a key of their own can still
// be read from the number.
json mainHeader(const aviread::AviFile& file) {
    if (!file.hasAvih) return nullptr;
    const records::MainHeader& h = file.avih;
    // The json library makes an object of a braced list whose items are all pairs that begin with
    // a string. An item of another shape would turn the whole list into an array.
    return {{"microSecPerFrame", h.dwMicroSecPerFrame},
            {"maxBytesPerSec", h.dwMaxBytesPerSec},
            {"flags", h.dwFlags},
            {"hasIndex", (h.dwFlags & records::AVIF_HASINDEX) != 0},
            {"mustUseIndex", (h.dwFlags & records::AVIF_MUSTUSEINDEX) != 0},
            {"isInterleaved", (h.dwFlags & records::AVIF_ISINTERLEAVED) != 0},
            {"totalFrames", h.dwTotalFrames},
            {"initialFrames", h.dwInitialFrames},
            {"streams", h.dwStreams},
            {"suggestedBufferSize", h.dwSuggestedBufferSize},
            {"width", h.dwWidth},
            {"height", h.dwHeight}};
}

// The kind key tells a reader which fields to expect. A stream's type and its parsed format must
// both be there for the first two shapes; a format block that was not parsed falls through to
// "other" with its size alone, and a stream without one gives null.
json formatBlock(const aviread::Stream& stream) {
    if (stream.isVideo() && stream.video) {
        const records::BitmapInfoHeader& v = *stream.video;
        return {{"kind", "BITMAPINFOHEADER"}, {"bytes", stream.strfSize}, {"biSize", v.biSize},
                {"width", v.biWidth},         {"height", v.biHeight},    {"planes", v.biPlanes},
                {"bitCount", v.biBitCount},   {"compression", fourccText(v.biCompression)},
                {"sizeImage", v.biSizeImage}};
    }
    if (stream.isAudio() && stream.audio) {
        const records::WaveFormat& a = *stream.audio;
        json f = {{"kind", "WAVEFORMATEX"},       {"bytes", stream.strfSize},
                  {"formatTag", a.wFormatTag},    {"channels", a.nChannels},
                  {"samplesPerSec", a.nSamplesPerSec}, {"avgBytesPerSec", a.nAvgBytesPerSec},
                  {"blockAlign", a.nBlockAlign},  {"bitsPerSample", a.wBitsPerSample},
                  {"cbSize", a.cbSize}};
        // What follows cbSize depends on the format tag, so these fields are given only for the
        // tags that define them and the keys are missing for the rest.
        if (a.wFormatTag == records::WaveFormat::imaAdpcm) f["samplesPerBlock"] = a.wSamplesPerBlock;
        if (a.wFormatTag == records::WaveFormat::mpegLayer3)
            f["mp3"] = {{"id", a.wID}, {"flags", a.fdwFlags}, {"blockSize", a.nBlockSize},
                        {"framesPerBlock", a.nFramesPerBlock}, {"codecDelay", a.nCodecDelay}};
        return f;
    }
    if (stream.hasStrf) return {{"kind", "other"}, {"bytes", stream.strfSize}};
    return nullptr;
}

// s serves both as the position in file.streams and as the stream number in chunk ids: for s = 1,
// the chunks '01wb' are counted.
json streamJson(const aviread::AviFile& file, size_t s) {
    const aviread::Stream& stream = file.streams[s];
    json j = {{"index", s}};
    if (stream.hasStrh) {
        const records::StreamHeader& h = stream.strh;
        j["type"] = fourccText(h.fccType);
        j["handler"] = fourccText(h.fccHandler);
        // perSecond is rate over scale, 30000 / 1001 giving about 29.97; a zero scale gives 0.0
        // instead of a division by zero. The frame rectangle is a list of plain numbers and so
        // becomes an array in the order left, top, right, bottom.
        j["header"] = {{"scale", h.dwScale},
                       {"rate", h.dwRate},
                       {"perSecond", h.dwScale ? double(h.dwRate) / h.dwScale : 0.0},
                       {"start", h.dwStart},
                       {"length", h.dwLength},
                       {"suggestedBufferSize", h.dwSuggestedBufferSize},
                       {"sampleSize", h.dwSampleSize},
                       {"flags", h.dwFlags},
                       {"frame", {h.rcFrame.left, h.rcFrame.top, h.rcFrame.right, h.rcFrame.bottom}}};
    } else {
        j["type"] = nullptr;
        j["handler"] = nullptr;
        j["header"] = nullptr;
    }
    j["format"] = formatBlock(stream);
    // The media chunks of the stream in every movi list, and its key frames
    // as each index flags them.
    uint64_t chunks = 0, bytes = 0, units = 0;
    // Empty until an index that covers this stream is met, so a missing index shows as null and
    // not as zero key frames.
    std::optional<uint64_t> keyByIx, keyByIdx1;
    for (const aviread::Segment& segment : file.segments) {
        for (auto& [id, tally] : segment.chunks) {
            // Leaves out other streams and the index chunks that lie among the media in a movi
            // list, which would otherwise swell the counts and bytes.
            if (aviread::streamNumber(id) != int(s) || !isMedia(id)) continue;
            chunks += tally.chunks;
            bytes += tally.bytes;
            units += tally.units;
        }
        for (const aviread::StandardIndexChunk& ix : segment.standardIndexes) {
            // In 'ix01' the stream digits are the last two characters, in the upper half of the
            // value. The shift moves them to the lower half, where an id such as '01wb' has them
            // and streamNumber looks.
            if (aviread::streamNumber(ix.fcc >> 16) != int(s)) continue;
            // Entries that are not delta frames are key frames, summed over the segments: 100
            // entries with 90 deltas add 10. The minimum keeps the unsigned subtraction from
            // wrapping when deltas exceed entries, so 5 entries with 9 deltas add 0.
            keyByIx = keyByIx.value_or(0) + (ix.header.nEntriesInUse - std::min<uint64_t>(ix.deltaFrames, ix.header.nEntriesInUse));
        }
    }
    if (file.idx1.present) {
        for (auto& [id, n] : file.idx1.keyFramesPerId)
            if (aviread::streamNumber(id) == int(s) && isMedia(id)) keyByIdx1 = keyByIdx1.value_or(0) + n;
        // The legacy index exists but lists no key frames for this stream, which is a known zero;
        // null is kept for a file without that index.
        if (!keyByIdx1) keyByIdx1 = 0;
    }
    j["chunks"] = chunks;
    j["bytes"] = bytes;
    j["units"] = units;
    j["keyFrames"] = {{"standardIndexes", optional(keyByIx)}, {"legacyIndex", optional(keyByIdx1)}};
    return j;
}

// The tallies are not filtered by isMedia as they are in streamJson, so index chunks among them
// are listed too and the sums of the two views can differ.
json segmentJson(const aviread::Segment& segment, size_t k) {
    json chunks = json::array();
    for (auto& [id, tally] : segment.chunks)
        chunks.push_back({{"id", fourccText(id)}, {"stream", aviread::streamNumber(id)}, {"chunks", tally.chunks},
                          {"bytes", tally.bytes}});
    // A moviPos of 0 means that no movi list was found; it cannot be a real position, because the
    // RIFF header comes before it.
    return {{"index", k},
            {"form", fourccText(segment.formType)},
            {"riffOffset", segment.riffPos},
            {"riffSize", segment.riffSize},
            {"moviOffset", segment.moviPos ? json(segment.moviPos) : json(nullptr)},
            {"moviSize", segment.moviSize},
            {"chunks", chunks}};
}

// Calls itself for each child, so the JSON nests as deeply as the file's lists do. Only lists get
// the keys listType and children, and an empty list still has an empty children array.
json treeJson(const aviread::Node& node) {
    json j = {{"id", fourccText(node.id)}, {"offset", node.pos}, {"size", node.size}};
    if (node.isList()) {
        j["listType"] = fourccText(node.listType);
        if (node.listType == common::fourcc("movi")) {
            json counts = json::object();
            // Adds instead of assigning, because ids whose texts come out alike share a key and
            // the last would replace the others. The default is a uint64_t since value returns the
            // type of its default, and an int would narrow large counts.
            for (auto& [id, n] : node.chunkCounts) counts[fourccText(id)] = counts.value(fourccText(id), uint64_t(0)) + n;
            j["chunkCounts"] = counts;
        }
        json children = json::array();
        for (const aviread::Node& child : node.children) children.push_back(treeJson(child));
        j["children"] = children;
    }
    return j;
}

// Gathers the three kinds of index by where they belong: super indexes by stream, standard indexes
// by segment, and the legacy index once for the file, null when there is none.
json indexesJson(const aviread::AviFile& file) {
    json super = json::array();
    for (size_t s = 0; s < file.streams.size(); ++s) {
        const aviread::SuperIndexChunk& x = file.streams[s].indx;
        // Streams without a super index are skipped, so a place in this array is not a stream
        // number; the stream key carries it.
        if (!x.present) continue;
        json entries = json::array();
        for (const records::SuperIndexEntry& e : x.entries)
            entries.push_back({{"offset", e.qwOffset}, {"size", e.dwSize}, {"duration", e.dwDuration}});
        super.push_back({{"stream", s},
                         {"offset", x.pos},
                         {"bytes", x.cb},
                         {"chunkId", fourccText(x.header.dwChunkId)},
                         {"entriesInUse", x.header.nEntriesInUse},
                         {"capacity", x.capacity()},
                         {"entries", entries}});
    }
    json standard = json::array();
    // k is the same number segmentJson gives as index, which lets a reader join the two lists.
    for (size_t k = 0; k < file.segments.size(); ++k)
        for (const aviread::StandardIndexChunk& ix : file.segments[k].standardIndexes)
            standard.push_back({{"segment", k},
                                {"id", fourccText(ix.fcc)},
                                {"offset", ix.pos},
                                {"bytes", ix.cb},
                                {"chunkId", fourccText(ix.header.dwChunkId)},
                                {"entries", ix.header.nEntriesInUse},
                                {"deltaFrames", ix.deltaFrames},
                                {"baseOffset", ix.header.qwBaseOffset}});
    json legacy = nullptr;
    if (file.idx1.present) {
        json perId = json::array();
        for (auto& [id, n] : file.idx1.perId) {
            // An id without key frames may have no entry in this second map, which then counts as
            // 0. find is used because operator[] would insert and is not available on a const map.
            auto key = file.idx1.keyFramesPerId.find(id);
            perId.push_back({{"id", fourccText(id)},
                             {"entries", n},
                             {"keyFrames", key == file.idx1.keyFramesPerId.end() ? 0 : key->second}});
        }
        legacy = {{"offset", file.idx1.pos}, {"bytes", file.idx1.cb}, {"entries", file.idx1.entries}, {"perId", perId}};
    }
    return {{"super", super}, {"standard", standard}, {"legacy", legacy}};
}

// JSON has no form for NaN or infinity, so they become null already in the document and not only
// when it is printed.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The limits come from the profile and the measured figures from the report, so the report must
// have been made against the same profile.
json profileJson(const codecs::PlayerProfile& profile, const aviread::ProfileReport& r) {
    const aviread::ProfileFigures& f = r.figures;
    // The time at which a frame starts, from the rate as a fraction: frame 300 at 30000/1001 is
    // 300 * 1001 / 30000 = 10.01 seconds. The product is formed in double, so large frame numbers
    // do not overflow an integer. A zero rate gives null.
    auto timeOf = [&](uint64_t frame) {
        return f.rateNum ? json(double(frame) * double(f.rateDen) / double(f.rateNum)) : json(nullptr);
    };
    json video = nullptr;
    if (f.video) {
        const codecs::VideoRates& v = f.rates;
        // The two underflow keys depend on the same optional: without an underflow both are null,
        // and with one at a zero rate only the seconds are.
        video = {{"width", f.width},
                 {"height", f.height},
                 {"rate", {{"num", f.rateNum}, {"den", f.rateDen}}},
                 {"frames", f.frames},
                 {"seconds", number(v.seconds)},
                 {"averageBitRate", number(v.average)},
                 {"fullestSecond", {{"bits", v.peak}, {"frame", v.peakStart}, {"seconds", timeOf(v.peakStart)}}},
                 {"buffer",
                  {{"bits", f.vbvBufferBits},
                   {"lowest", number(v.lowest)},
                   {"lowestFrame", v.lowestAt},
                   {"lowestSeconds", timeOf(v.lowestAt)},
                   {"underflowFrame", optional(v.underflow)},
                   {"underflowSeconds", v.underflow ? timeOf(*v.underflow) : json(nullptr)}}},
                 {"longestBFrameRun", f.longestBRun},
                 {"codingTools",
                  {{"quarterPel", f.tools.quarterPel},
                   {"gmc", f.tools.gmc},
                   {"staticSprite", f.tools.staticSprite},
                   {"mpegQuantisation", f.tools.mpegQuant},
                   {"interlaced", f.tools.interlaced}}}};
    }
    // Stays an empty array for a file without audio, unlike video, which is null when there are no
    // video figures.
    json audio = json::array();
    for (const aviread::ProfileAudio& a : f.audio)
        audio.push_back({{"stream", a.stream},
                         {"codec", a.codec},
                         {"channels", a.channels},
                         {"sampleRate", a.sampleRate},
                         {"mp3BitRate", a.mp3BitRate ? json(*a.mp3BitRate) : json(nullptr)},
                         {"bitRateVaries", a.bitRateVaries},
                         {"freeFormat", a.freeFormat}});
    // frame and seconds are null for a violation that is not tied to a place in the file.
    json violations = json::array();
    for (const aviread::Violation& v : r.found)
        violations.push_back({{"code", v.code},
                              {"frame", optional(v.frame)},
                              {"seconds", v.seconds ? number(*v.seconds) : json(nullptr)},
                              {"sentence", v.sentence}});
    return {{"name", std::string(profile.name)},
            {"verdict", r.violations.empty() ? "passes" : "fails"},
            {"summary", r.summary},
            {"limits",
             {{"maxBitRate", profile.maxBitRate},
              {"maxBitsInOneSecond", profile.maxBitsInOneSecond},
              {"bufferBits", profile.vbvBufferBits},
              {"maxConsecutiveBFrames", profile.maxConsecutiveBFrames}}},
            {"video", video},
            {"audio", audio},
            {"fileBytes", f.fileBytes},
            {"violations", violations}};
}

}  // namespace

// check, profile and profileReport may each be null; file is required.
json inspectJson(const aviread::AviFile& file, const aviread::CheckResult* check, const codecs::PlayerProfile* profile,
                 const aviread::ProfileReport* profileReport) {
    json streams = json::array();
    for (size_t s = 0; s < file.streams.size(); ++s) streams.push_back(streamJson(file, s));
    json segments = json::array();
    for (size_t k = 0; k < file.segments.size(); ++k) segments.push_back(segmentJson(file.segments[k], k));
    json tree = json::array();
    for (const aviread::Node& node : file.tree) tree.push_back(treeJson(node));
    // The frame count of the main header and that of dmlh are kept apart, since in an OpenDML file
    // the first may cover only the first RIFF segment. The library sorts the keys of an object, so
    // their order here does not show in the text.
    json doc = {{"file", {{"path", file.path}, {"bytes", file.fileSize}}},
                {"mainHeader", mainHeader(file)},
                {"odmlTotalFrames", file.hasDmlh ? json(file.dmlh.dwTotalFrames) : json(nullptr)},
                {"tree", tree},
                {"segments", segments},
                {"streams", streams},
                {"indexes", indexesJson(file)}};
    // A check that found nothing still gets its key, with passes true and an empty list; without a
    // check the key is missing, so "not checked" cannot be mistaken for "passed".
    if (check) {
        json problems = json::array();
        for (const aviread::Problem& p : check->problems)
            problems.push_back({{"code", p.code}, {"offset", optional(p.offset)}, {"sentence", p.sentence}});
        doc["check"] = {{"passes", problems.empty()}, {"problems", problems}};
    }
    // Needs both pointers; with only one of them the profile key is left out.
    if (profile && profileReport) doc["profile"] = profileJson(*profile, *profileReport);
    return doc;
}

// Indents by two spaces and leaves non-ASCII characters as UTF-8 instead of escaping them. The
// replace handler puts U+FFFD for invalid bytes, where the library's default would throw. The text
// ends with a newline.
std::string documentText(const json& document) {
    // A name need not be UTF-8; the document must be.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace report

// The RIFF walk: headers and index chunks are read, media data is skipped.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "AviRead.h"
#include "FileWindow.h"
#include "Problems.h"
#include "common/Fourcc.h"
#include "common/LittleEndian.h"

namespace aviread {

using avi::fourcc;
using avi::loadLE16;
using avi::loadLE32;
using avi::loadLE64;

bool Stream::isVideo() const { return hasStrh && strh.fccType == fourcc("vids"); }
bool Stream::isAudio() const { return hasStrh && strh.fccType == fourcc("auds"); }
bool Node::isList() const { return id == fourcc("RIFF") || id == fourcc("LIST"); }

std::string fourccText(uint32_t value) {
    std::string text(4, '.');
    for (int i = 0; i < 4; ++i) {
        char c = char((value >> (8 * i)) & 0xFF);
        if (c >= 0x20 && c < 0x7F) text[size_t(i)] = c;
    }
    return text;
}

int streamNumber(uint32_t chunkId) {
    auto hex = [](uint32_t c) -> int {
        if (c >= '0' && c <= '9') return int(c - '0');
        if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
        return -1;
    };
    int high = hex(chunkId & 0xFF), low = hex((chunkId >> 8) & 0xFF);
    if (high < 0 || low < 0) return -1;
    return high * 16 + low;
}

void IndexHeader::decode(uint64_t chunkPos, uint32_t size, const uint8_t* data) {
    pos = chunkPos;
    cb = size;
    wLongsPerEntry = uint16_t(loadLE16(data));
    bIndexSubType = data[2];
    bIndexType = data[3];
    nEntriesInUse = loadLE32(data + 4);
    dwChunkId = loadLE32(data + 8);
}

namespace {

// Format blocks and index headers are small; a larger claim is read only
// this far, so a damaged size cannot make the reader allocate the file.
constexpr uint32_t maxFormatBytes = 1 << 20;
constexpr int maxListDepth = 16;
constexpr uint16_t imaAdpcmTag = 0x0011;

enum class Context { riff, hdrl, strl, odml, other };

bool isStandardIndexId(uint32_t id) {
    return (id & 0xFFFF) == (fourcc("ix00") & 0xFFFF) && streamNumber(id >> 16) >= 0;
}

class Parser {
public:
    Parser(FileWindow& window, AviFile& file, Problems& problems)
        : window_(window), file_(file), problems_(problems) {}

    void run();

private:
    void parseChildren(uint64_t start, uint64_t end, Node& parent, Context context, int depth);
    void parseMovi(uint64_t start, uint64_t end, Node& movi, Segment& segment, int depth);
    void onChunk(Context context, Node& chunk, uint64_t dataPos, uint32_t dataSize);
    void readMainHeader(uint64_t pos, uint32_t size);
    void readStreamHeader(Stream& stream, uint64_t pos, uint32_t size);
    void readStreamFormat(Stream& stream, uint64_t pos, uint32_t size);
    void readSuperIndex(Stream& stream, uint64_t chunkPos, uint32_t size);
    void readStandardIndex(Segment& segment, uint32_t id, uint64_t chunkPos, uint32_t size);
    void readLegacyIndex(uint64_t chunkPos, uint32_t size);
    bool header(uint64_t pos, uint32_t& id, uint32_t& size) {
        return window_.readU32(pos, id) && window_.readU32(pos + 4, size);
    }

    FileWindow& window_;
    AviFile& file_;
    Problems& problems_;
    Stream* stream_ = nullptr;  // the strl being read
};

void Parser::run() {
    uint64_t size = file_.fileSize, pos = 0;
    if (size < 12) {
        problems_.add("the RIFF layout", "the file has %" PRIu64 " bytes, too few for a RIFF header", size);
        return;
    }
    while (pos < size) {
        uint32_t id = 0, riffSize = 0, formType = 0;
        if (size - pos < 12 || !header(pos, id, riffSize) || !window_.readU32(pos + 8, formType)) {
            problems_.add("the RIFF layout", "%" PRIu64 " stray bytes at offset %" PRIu64 " after the last RIFF form",
                          size - pos, pos);
            return;
        }
        if (id != fourcc("RIFF")) {
            problems_.add("the RIFF layout", "expected a RIFF form at offset %" PRIu64 ", found '%s'", pos,
                          fourccText(id).c_str());
            return;
        }
        bool first = file_.segments.empty();
        if (formType != (first ? fourcc("AVI ") : fourcc("AVIX")))
            problems_.add("the RIFF layout", "RIFF form %zu at offset %" PRIu64 " is '%s', expected '%s'",
                          file_.segments.size(), pos, fourccText(formType).c_str(), first ? "AVI " : "AVIX");
        uint64_t end = pos + 8 + uint64_t(riffSize);
        bool cut = false;
        if (riffSize < 4 || end > size) {
            problems_.add("the RIFF layout",
                          "RIFF '%s' at offset %" PRIu64 " claims %u bytes, but the file ends %" PRIu64
                          " bytes after its size field",
                          fourccText(formType).c_str(), pos, riffSize, size - pos - 8);
            end = size;
            cut = true;
        }
        Segment segment;
        segment.riffPos = pos;
        segment.riffSize = riffSize;
        segment.formType = formType;
        file_.segments.push_back(segment);
        Node node{fourcc("RIFF"), formType, pos, riffSize, {}, {}};
        parseChildren(pos + 12, end, node, Context::riff, 1);
        file_.tree.push_back(std::move(node));
        if (cut) return;
        pos = end + (riffSize & 1);
    }
}

void Parser::parseChildren(uint64_t start, uint64_t end, Node& parent, Context context, int depth) {
    char where[64];
    std::snprintf(where, sizeof where, "'%s' at offset %" PRIu64, fourccText(parent.listType).c_str(), parent.pos);
    uint64_t pos = start;
    while (pos < end) {
        uint32_t id = 0, size = 0;
        if (end - pos < 8 || !header(pos, id, size)) {
            problems_.add("the RIFF layout", "%" PRIu64 " stray bytes at offset %" PRIu64 " at the end of %s",
                          end - pos, pos, where);
            return;
        }
        uint64_t dataEnd = pos + 8 + uint64_t(size);
        bool cut = dataEnd > end;
        if (cut) {
            std::string name = fourccText(id);
            uint32_t type = 0;
            if ((id == fourcc("LIST") || id == fourcc("RIFF")) && end - pos >= 12 && window_.readU32(pos + 8, type))
                name += " '" + fourccText(type) + "'";
            problems_.add("the RIFF layout",
                          "%s at offset %" PRIu64 " claims %u bytes, past the end of %s (offset %" PRIu64 ")",
                          name.c_str(), pos, size, where, end);
            dataEnd = end;
        }
        Node child{id, 0, pos, size, {}, {}};
        if (id == fourcc("LIST") || id == fourcc("RIFF")) {
            if (id == fourcc("RIFF") || dataEnd - pos < 12 || !window_.readU32(pos + 8, child.listType)) {
                problems_.add("the RIFF layout", "malformed '%s' at offset %" PRIu64 " in %s", fourccText(id).c_str(),
                              pos, where);
                parent.children.push_back(std::move(child));
                return;
            }
            uint32_t type = child.listType;
            if (type == fourcc("movi") && context == Context::riff) {
                Segment& segment = file_.segments.back();
                if (segment.moviPos != 0)
                    problems_.add("the RIFF layout", "a second movi list at offset %" PRIu64 " in %s", pos,
                                  where);
                segment.moviPos = pos + 8;
                segment.moviSize = uint32_t(dataEnd - pos - 8);
                parseMovi(pos + 12, dataEnd, child, segment, depth + 1);
            } else if (depth >= maxListDepth) {
                problems_.add("the RIFF layout", "lists nested too deep at offset %" PRIu64, pos);
            } else {
                Context inner = Context::other;
                if (type == fourcc("hdrl") && context == Context::riff) inner = Context::hdrl;
                if (type == fourcc("strl") && context == Context::hdrl) {
                    inner = Context::strl;
                    file_.streams.emplace_back();
                    stream_ = &file_.streams.back();
                }
                if (type == fourcc("odml") && context == Context::hdrl) inner = Context::odml;
                parseChildren(pos + 12, dataEnd, child, inner, depth + 1);
                if (inner == Context::strl) stream_ = nullptr;
            }
        } else {
            onChunk(context, child, pos + 8, uint32_t(dataEnd - pos - 8));
        }
        parent.children.push_back(std::move(child));
        if (cut) return;
        if ((size & 1) && dataEnd + 1 > end) {
            problems_.add("the RIFF layout", "the pad byte of '%s' at offset %" PRIu64 " lies past the end of %s",
                          fourccText(id).c_str(), pos, where);
            return;
        }
        pos = dataEnd + (size & 1);
    }
}

void Parser::onChunk(Context context, Node& chunk, uint64_t dataPos, uint32_t dataSize) {
    uint32_t id = chunk.id;
    if (id == fourcc("JUNK")) return;
    switch (context) {
        case Context::riff:
            if (id == fourcc("idx1")) {
                readLegacyIndex(chunk.pos, dataSize);
                return;
            }
            break;
        case Context::hdrl:
            if (id == fourcc("avih")) {
                readMainHeader(dataPos, dataSize);
                return;
            }
            break;
        case Context::strl:
            if (id == fourcc("strh")) return readStreamHeader(*stream_, dataPos, dataSize);
            if (id == fourcc("strf")) return readStreamFormat(*stream_, dataPos, dataSize);
            if (id == fourcc("indx")) return readSuperIndex(*stream_, chunk.pos, dataSize);
            if (id == fourcc("strn") || id == fourcc("strd")) return;
            break;
        case Context::odml:
            if (id == fourcc("dmlh")) {
                uint32_t total = 0;
                if (dataSize >= 4 && window_.readU32(dataPos, total)) {
                    file_.hasDmlh = true;
                    file_.dmlhTotalFrames = total;
                } else {
                    problems_.add("the headers", "dmlh at offset %" PRIu64 " has %u bytes, too few for dwTotalFrames",
                                  chunk.pos, dataSize);
                }
                return;
            }
            break;
        case Context::other: return;
    }
    problems_.add("the RIFF layout", "unexpected chunk '%s' at offset %" PRIu64, fourccText(id).c_str(), chunk.pos);
}

void Parser::readMainHeader(uint64_t pos, uint32_t size) {
    uint8_t b[56];
    if (size != 56) problems_.add("the headers", "avih has %u bytes, not 56", size);
    if (size < 56 || !window_.read(pos, b, 56)) return;
    MainHeader& h = file_.avih;
    h.dwMicroSecPerFrame = loadLE32(b);
    h.dwMaxBytesPerSec = loadLE32(b + 4);
    h.dwPaddingGranularity = loadLE32(b + 8);
    h.dwFlags = loadLE32(b + 12);
    h.dwTotalFrames = loadLE32(b + 16);
    h.dwInitialFrames = loadLE32(b + 20);
    h.dwStreams = loadLE32(b + 24);
    h.dwSuggestedBufferSize = loadLE32(b + 28);
    h.dwWidth = loadLE32(b + 32);
    h.dwHeight = loadLE32(b + 36);
    file_.hasAvih = true;
}

void Parser::readStreamHeader(Stream& stream, uint64_t pos, uint32_t size) {
    uint8_t b[56];
    if (size != 56) problems_.add("the headers", "strh of stream %zu has %u bytes, not 56", file_.streams.size() - 1, size);
    if (size < 56 || !window_.read(pos, b, 56)) return;
    StreamHeader& h = stream.strh;
    h.fccType = loadLE32(b);
    h.fccHandler = loadLE32(b + 4);
    h.dwFlags = loadLE32(b + 8);
    h.wPriority = uint16_t(loadLE16(b + 12));
    h.wLanguage = uint16_t(loadLE16(b + 14));
    h.dwInitialFrames = loadLE32(b + 16);
    h.dwScale = loadLE32(b + 20);
    h.dwRate = loadLE32(b + 24);
    h.dwStart = loadLE32(b + 28);
    h.dwLength = loadLE32(b + 32);
    h.dwSuggestedBufferSize = loadLE32(b + 36);
    h.dwQuality = loadLE32(b + 40);
    h.dwSampleSize = loadLE32(b + 44);
    for (int i = 0; i < 4; ++i) h.rcFrame[i] = int16_t(loadLE16(b + 48 + 2 * i));
    stream.hasStrh = true;
}

void Parser::readStreamFormat(Stream& stream, uint64_t pos, uint32_t size) {
    stream.hasStrf = true;
    stream.strfSize = size;
    stream.strf.resize(size < maxFormatBytes ? size : maxFormatBytes);
    if (!window_.read(pos, stream.strf.data(), stream.strf.size())) {
        stream.strf.clear();
        return;
    }
    const uint8_t* b = stream.strf.data();
    size_t n = stream.strf.size();
    if (stream.isVideo() && n >= 40) {
        avi::BITMAPINFOHEADER& v = stream.video;
        v.biSize = loadLE32(b);
        v.biWidth = int32_t(loadLE32(b + 4));
        v.biHeight = int32_t(loadLE32(b + 8));
        v.biPlanes = uint16_t(loadLE16(b + 12));
        v.biBitCount = uint16_t(loadLE16(b + 14));
        v.biCompression = loadLE32(b + 16);
        v.biSizeImage = loadLE32(b + 20);
        v.biXPelsPerMeter = int32_t(loadLE32(b + 24));
        v.biYPelsPerMeter = int32_t(loadLE32(b + 28));
        v.biClrUsed = loadLE32(b + 32);
        v.biClrImportant = loadLE32(b + 36);
    } else if (stream.isAudio() && n >= 16) {
        avi::AudioFormat& a = stream.audio;
        a.wFormatTag = uint16_t(loadLE16(b));
        a.nChannels = uint16_t(loadLE16(b + 2));
        a.nSamplesPerSec = loadLE32(b + 4);
        a.nAvgBytesPerSec = loadLE32(b + 8);
        a.nBlockAlign = uint16_t(loadLE16(b + 12));
        a.wBitsPerSample = uint16_t(loadLE16(b + 14));
        if (n >= 18) a.cbSize = uint16_t(loadLE16(b + 16));
        if (a.wFormatTag == 0x0011 && n >= 20) a.wSamplesPerBlock = uint16_t(loadLE16(b + 18));
        if (a.wFormatTag == 0x0055 && n >= 30) {
            a.wID = uint16_t(loadLE16(b + 18));
            a.fdwFlags = loadLE32(b + 20);
            a.nBlockSize = uint16_t(loadLE16(b + 24));
            a.nFramesPerBlock = uint16_t(loadLE16(b + 26));
            a.nCodecDelay = uint16_t(loadLE16(b + 28));
        }
    }
}

void Parser::readSuperIndex(Stream& stream, uint64_t chunkPos, uint32_t size) {
    SuperIndex& x = stream.indx;
    uint8_t b[24];
    if (size < 24 || !window_.read(chunkPos + 8, b, 24)) {
        problems_.add("the headers", "indx at offset %" PRIu64 " has %u bytes, too few for its header", chunkPos, size);
        return;
    }
    x.present = true;
    x.decode(chunkPos, size, b);
    uint32_t n = x.nEntriesInUse < x.capacity() ? x.nEntriesInUse : x.capacity();
    std::vector<uint8_t> raw(size_t(n) * 16);
    if (!window_.read(chunkPos + 32, raw.data(), raw.size())) return;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = raw.data() + 16 * size_t(i);
        x.entries.push_back({loadLE64(e), loadLE32(e + 8), loadLE32(e + 12)});
    }
}

void Parser::parseMovi(uint64_t start, uint64_t end, Node& movi, Segment& segment, int depth) {
    uint64_t pos = start;
    while (pos < end) {
        uint32_t id = 0, size = 0;
        if (end - pos < 8 || !header(pos, id, size)) {
            problems_.add("the movi lists", "%" PRIu64 " stray bytes at offset %" PRIu64 " at the end of a movi list",
                          end - pos, pos);
            return;
        }
        uint64_t dataEnd = pos + 8 + uint64_t(size);
        if (dataEnd > end) {
            problems_.add("the movi lists",
                          "chunk '%s' at offset %" PRIu64 " claims %u bytes, past the end of its movi list (offset %" PRIu64
                          ")",
                          fourccText(id).c_str(), pos, size, end);
            return;
        }
        movi.chunkCounts[id] += 1;
        if (id == fourcc("LIST")) {
            // "rec " lists group chunks; their chunks count as the movi list's.
            if (size >= 4 && depth < maxListDepth) parseMovi(pos + 12, dataEnd, movi, segment, depth + 1);
        } else if (isStandardIndexId(id)) {
            readStandardIndex(segment, id, pos, size);
        } else if (streamNumber(id) >= 0) {
            ChunkTally& tally = segment.chunks[id];
            tally.chunks += 1;
            tally.bytes += size;
            size_t number = size_t(streamNumber(id));
            const Stream* stream = number < file_.streams.size() && file_.streams[number].isAudio()
                                       ? &file_.streams[number]
                                       : nullptr;
            if (stream && stream->audio.wFormatTag == imaAdpcmTag) {
                // Readers count IMA ADPCM in blocks; a chunk holds whole ones.
                uint32_t block = stream->audio.nBlockAlign;
                if (size == 0 || block == 0 || size % block != 0)
                    problems_.add("the IMA ADPCM chunks of stream " + std::to_string(number),
                                  "chunk '%s' at offset %" PRIu64 " has %u bytes, not a whole number of the stream's "
                                  "%u-byte blocks",
                                  fourccText(id).c_str(), pos, size, block);
                tally.units += block ? size / block : 0;
            } else {
                uint32_t sampleSize = stream ? stream->strh.dwSampleSize : 0;
                tally.units += sampleSize ? size / sampleSize : 1;
            }
        } else if (id != fourcc("JUNK")) {
            problems_.add("the movi lists", "unexpected chunk '%s' at offset %" PRIu64 " in a movi list",
                          fourccText(id).c_str(), pos);
        }
        if ((size & 1) && dataEnd + 1 > end) {
            problems_.add("the movi lists", "the pad byte of '%s' at offset %" PRIu64 " lies past the end of its movi list",
                          fourccText(id).c_str(), pos);
            return;
        }
        pos = dataEnd + (size & 1);
    }
}

void Parser::readStandardIndex(Segment& segment, uint32_t id, uint64_t chunkPos, uint32_t size) {
    uint8_t b[24];
    if (size < 24 || !window_.read(chunkPos + 8, b, 24)) {
        problems_.add("the standard indexes", "'%s' at offset %" PRIu64 " has %u bytes, too few for its header",
                      fourccText(id).c_str(), chunkPos, size);
        return;
    }
    StandardIndex x;
    x.decode(chunkPos, size, b);
    x.fcc = id;
    x.qwBaseOffset = loadLE64(b + 12);
    uint64_t n = x.nEntriesInUse;
    if (n > (size - 24) / 8) n = (size - 24) / 8;
    uint8_t entry[8];
    for (uint64_t i = 0; i < n; ++i) {
        if (!window_.read(chunkPos + 32 + 8 * i, entry, 8)) break;
        if (loadLE32(entry + 4) & 0x80000000u) x.deltaFrames += 1;
    }
    segment.standardIndexes.push_back(x);
}

void Parser::readLegacyIndex(uint64_t chunkPos, uint32_t size) {
    LegacyIndex& x = file_.idx1;
    if (x.present) problems_.add("the legacy index", "a second idx1 chunk at offset %" PRIu64, chunkPos);
    x = LegacyIndex{};
    x.present = true;
    x.pos = chunkPos;
    x.cb = size;
    if (size % 16) problems_.add("the legacy index", "idx1 has %u bytes, not a multiple of 16", size);
    x.entries = size / 16;
    avi::AVIINDEXENTRY e;
    for (uint64_t i = 0; i < x.entries; ++i) {
        if (!window_.read(chunkPos + 8 + 16 * i, &e, sizeof e)) break;
        x.perId[e.ckid()] += 1;
        if (e.dwFlags() & avi::AVIIF_KEYFRAME) x.keyFramesPerId[e.ckid()] += 1;
    }
}

}  // namespace

AviFile readAviFile(const std::string& path) {
    AviFile file;
    file.path = path;
    FileWindow window;
    if (!window.open(path)) {
        file.problems.push_back("cannot open " + path + ": " + window.error());
        return file;
    }
    file.fileSize = window.size();
    Problems problems(file.problems);
    Parser(window, file, problems).run();
    return file;
}

}  // namespace aviread

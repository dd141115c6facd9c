// The RIFF walk: headers and index chunks are read, media data is skipped.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "AviRead.h"
#include "FileWindow.h"
#include "Problems.h"
#include "common/Fourcc.h"
#include "records/WriterRules.h"

namespace aviread {

using common::fourcc;

// Turns an AVI file into an AviFile by walking its RIFF chunks through a FileWindow, reading
// headers and index records and stepping over media data. readAviFile opens the window and runs a
// Parser, whose run method takes the top-level RIFF forms one by one. parseChildren descends
// through the lists and passes plain chunks to onChunk, which picks a reader by the enclosing
// list, while parseMovi tallies media chunks. All of them fill the same AviFile, so order matters:
// a segment must exist before its movi list or idx1 is read, and stream headers must come before
// the media chunks that are counted by them. Damage is reported to Problems, and the walk goes on
// where the next position is still known.
bool Stream::isVideo() const { return hasStrh && strh.fccType == fourcc("vids"); }
bool Stream::isAudio() const { return hasStrh && strh.fccType == fourcc("auds"); }
bool Node::isList() const { return id == fourcc("RIFF") || id == fourcc("LIST"); }

// Checks only the first two characters, so the type code in the last two can be anything. The
// result lies between 0 and 255, and upper and lower case digits are both accepted.
int streamNumber(uint32_t chunkId) {
    auto hex = [](uint32_t c) -> int {
        if (c >= '0' && c <= '9') return int(c - '0');
        if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
        return -1;
    };
    // The first character of the id sits in its lowest byte, so that byte is the high digit: "1a"
    // at the start of an id gives 1 * 16 + 10 = 26.
    int high = hex(chunkId & 0xFF), low = hex((chunkId >> 8) & 0xFF);
    if (high < 0 || low < 0) return -1;
    return high * 16 + low;
}

uint64_t chunkUnits(const Stream* audio, uint32_t size) {
    // Readers count IMA ADPCM in blocks; a chunk holds whole ones.
    if (audio && audio->audio && audio->audio->wFormatTag == records::WaveFormat::imaAdpcm) {
        // A partial block at the end is dropped: 5000 bytes in blocks of 2048 count as 2. A block
        // size of 0 counts as no units, which also avoids dividing by zero.
        uint32_t block = audio->audio->nBlockAlign;
        return block ? size / block : 0;
    }
    // A null stream or a sample size of 0 makes the whole chunk one unit, whatever its length.
    // Otherwise only whole samples count: 4410 bytes at 4 bytes each are 1102.
    uint32_t sampleSize = audio ? audio->strh.dwSampleSize : 0;
    return sampleSize ? size / sampleSize : 1;
}

namespace {

// Format blocks and index headers are small; a larger claim is read only
// this far, so a damaged size cannot make the reader allocate the file.
constexpr uint32_t maxFormatBytes = 1 << 20;
// Bounds the recursion of both parseChildren and parseMovi, so a file of lists nested inside each
// other cannot exhaust the stack. The children of a RIFF form are at depth 1.
constexpr int maxListDepth = 16;

// The list whose children are being read; it decides which chunk ids onChunk expects. Movi lists
// have no value here because parseMovi handles them, and in other every chunk is accepted unread.
enum class Context { riff, hdrl, strl, odml, other };

// The low two bytes must be "ix"; the shift then brings the last two characters to the front,
// where streamNumber looks for digits. "ix01" passes with stream 1, "ixab" with stream 171, and
// "ixzz" fails.
bool isStandardIndexId(uint32_t id) {
    return (id & 0xFFFF) == (fourcc("ix00") & 0xFFFF) && streamNumber(id >> 16) >= 0;
}

// Holds references only, so the window, the AviFile and the Problems must outlive it. It serves a
// single run over one file.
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
    // Reads the id and the size that follows it. The size counts the data alone, which is why the
    // callers add 8 to reach the end of a chunk.
    bool header(uint64_t pos, uint32_t& id, uint32_t& size) {
        return window_.readU32(pos, id) && window_.readU32(pos + 4, size);
    }
    // A fixed-size record from the first bytes of a chunk's data of this
    // size; nothing when the chunk or the file holds too few.
    template <class R, size_t n = R::size>
    std::optional<R> record(uint64_t pos, uint32_t size) {
        // The buffer is as large as the record, never as large as the chunk, so a huge claimed
        // size costs nothing here.
        uint8_t bytes[n];
        // A short chunk passes on only the bytes it has, and R::read sees that length and decides
        // whether they are enough. Bytes of the next chunk are thus not taken for part of this
        // record.
        size_t have = std::min<size_t>(size, n);
        if (!window_.read(pos, bytes, have)) return std::nullopt;
        records::Result<R> r = R::read(std::span<const uint8_t>(bytes, have));
        if (!r) return std::nullopt;
        return *r;
    }

    FileWindow& window_;
    AviFile& file_;
    Problems& problems_;
    Stream* stream_ = nullptr;  // the strl being read
};

void Parser::run() {
    uint64_t size = file_.fileSize, pos = 0;
    // Twelve bytes are the least a RIFF form needs: its id, its size and the form type, four bytes
    // each.
    if (size < 12) {
        problems_.add("the RIFF layout", At{"file-too-short"}, "the file has %" PRIu64 " bytes, too few for a RIFF header", size);
        return;
    }
    while (pos < size) {
        uint32_t id = 0, riffSize = 0, formType = 0;
        // The length is tested first so that no field is read past the end of the file. Since the
        // loop holds pos below size, the subtraction cannot wrap.
        if (size - pos < 12 || !header(pos, id, riffSize) || !window_.readU32(pos + 8, formType)) {
            problems_.add("the RIFF layout", At{"stray-bytes-after-riff", pos}, "%" PRIu64 " stray bytes at offset %" PRIu64 " after the last RIFF form",
                          size - pos, pos);
            return;
        }
        if (id != fourcc("RIFF")) {
            problems_.add("the RIFF layout", At{"not-riff", pos}, "expected a RIFF form at offset %" PRIu64 ", found '%s'", pos,
                          fourccText(id).c_str());
            return;
        }
        bool first = file_.segments.empty();
        // A wrong form type is reported but the form is still walked, because its size and chunks
        // can be read all the same.
        if (formType != (first ? fourcc("AVI ") : fourcc("AVIX")))
            problems_.add("the RIFF layout", At{"riff-form-type", pos}, "RIFF form %zu at offset %" PRIu64 " is '%s', expected '%s'",
                          file_.segments.size(), pos, fourccText(formType).c_str(), first ? "AVI " : "AVIX");
        // Widened to 64 bits before adding, since a riffSize close to 4 GiB would wrap in 32 bits
        // and put the end before the start.
        uint64_t end = pos + 8 + uint64_t(riffSize);
        bool cut = false;
        // The claimed size includes the form type, so anything below 4 is impossible. In either
        // case the walk takes the rest of the file as this form's contents and stops after it.
        if (riffSize < 4 || end > size) {
            problems_.add("the RIFF layout", At{"riff-cut-short", pos},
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
        // Must happen before the children are read: parseChildren takes segments.back() for the
        // movi list, and the idx1 reader derives its segment number from the length of this
        // vector.
        file_.segments.push_back(segment);
        Node node{fourcc("RIFF"), formType, pos, riffSize, {}, {}};
        parseChildren(pos + 12, end, node, Context::riff, 1);
        file_.tree.push_back(std::move(node));
        if (cut) return;
        // Chunks start at even offsets, so an odd size is followed by one pad byte. If the file
        // ends without it, pos is one past size and the loop simply ends.
        pos = end + (riffSize & 1);
    }
}

// Reads the chunks in [start, end) into parent.children. Each round either moves pos past a chunk
// and its pad byte or leaves the method, so a damaged size cannot make it loop in place.
void Parser::parseChildren(uint64_t start, uint64_t end, Node& parent, Context context, int depth) {
    char where[64];
    std::snprintf(where, sizeof where, "'%s' at offset %" PRIu64, fourccText(parent.listType).c_str(), parent.pos);
    uint64_t pos = start;
    while (pos < end) {
        uint32_t id = 0, size = 0;
        if (end - pos < 8 || !header(pos, id, size)) {
            problems_.add("the RIFF layout", At{"stray-bytes-in-list", pos}, "%" PRIu64 " stray bytes at offset %" PRIu64 " at the end of %s",
                          end - pos, pos, where);
            return;
        }
        uint64_t dataEnd = pos + 8 + uint64_t(size);
        bool cut = dataEnd > end;
        // A chunk that runs past its list is reported and cut to the list's end. What is there is
        // still read, but the loop returns afterwards, as the start of a next chunk is unknown.
        if (cut) {
            std::string name = fourccText(id);
            uint32_t type = 0;
            if ((id == fourcc("LIST") || id == fourcc("RIFF")) && end - pos >= 12 && window_.readU32(pos + 8, type))
                name += " '" + fourccText(type) + "'";
            problems_.add("the RIFF layout", At{"chunk-past-list", pos},
                          "%s at offset %" PRIu64 " claims %u bytes, past the end of %s (offset %" PRIu64 ")",
                          name.c_str(), pos, size, where, end);
            dataEnd = end;
        }
        // The node keeps the size claimed in the file even when the chunk was cut, so the printed
        // tree shows what the file says.
        Node child{id, 0, pos, size, {}, {}};
        if (id == fourcc("LIST") || id == fourcc("RIFF")) {
            // A RIFF form may stand only at the top level, and a LIST needs 12 bytes to hold its
            // type. Either fault ends this list, but the node is kept in the tree and the lists
            // around it go on.
            if (id == fourcc("RIFF") || dataEnd - pos < 12 || !window_.readU32(pos + 8, child.listType)) {
                problems_.add("the RIFF layout", At{"malformed-chunk", pos}, "malformed '%s' at offset %" PRIu64 " in %s", fourccText(id).c_str(),
                              pos, where);
                parent.children.push_back(std::move(child));
                return;
            }
            uint32_t type = child.listType;
            // Only a movi list directly under a RIFF form holds the segment's media; with that
            // name anywhere else it is walked as an ordinary list.
            if (type == fourcc("movi") && context == Context::riff) {
                Segment& segment = file_.segments.back();
                // Zero can stand for "none yet" because a movi list comes after the 12 bytes of
                // its RIFF header and so never has position 0.
                if (segment.moviPos != 0)
                    problems_.add("the RIFF layout", At{"second-movi", pos}, "a second movi list at offset %" PRIu64 " in %s", pos,
                                  where);
                segment.moviPos = pos + 8;
                // Position and size both start at the "movi" fourcc, so their sum is the end of
                // the list. A LIST at offset 2048 with size 1004 gives moviPos 2056, moviSize 1004
                // and an end of 3060. The size is taken from the cut end, not from the claim.
                segment.moviSize = uint32_t(dataEnd - pos - 8);
                parseMovi(pos + 12, dataEnd, child, segment, depth + 1);
            } else if (depth >= maxListDepth) {
                // The list stays in the tree without children, and reading continues with the
                // chunk after it.
                problems_.add("the RIFF layout", At{"lists-too-deep", pos}, "lists nested too deep at offset %" PRIu64, pos);
            } else {
                Context inner = Context::other;
                if (type == fourcc("hdrl") && context == Context::riff) inner = Context::hdrl;
                if (type == fourcc("strl") && context == Context::hdrl) {
                    inner = Context::strl;
                    // Every strl adds a stream, even one that turns out to lack a strh. A stream's
                    // index is therefore its place in the header list, which is the number that
                    // media chunk ids refer to.
                    file_.streams.emplace_back();
                    // The pointer would dangle if the vector grew, but streams are added only for
                    // a strl directly inside hdrl, and none can be met while this one is being
                    // read.
                    stream_ = &file_.streams.back();
                }
                if (type == fourcc("odml") && context == Context::hdrl) inner = Context::odml;
                parseChildren(pos + 12, dataEnd, child, inner, depth + 1);
                if (inner == Context::strl) stream_ = nullptr;
            }
        } else {
            // Passes the length that lies within the list, not the claimed one, so the readers
            // below do not run into the chunks that follow.
            onChunk(context, child, pos + 8, uint32_t(dataEnd - pos - 8));
        }
        parent.children.push_back(std::move(child));
        if (cut) return;
        // An odd-sized chunk that ends exactly at the list's end leaves no room for its pad byte.
        // The chunk itself has been kept; only the padding is reported.
        if ((size & 1) && dataEnd + 1 > end) {
            problems_.add("the RIFF layout", At{"pad-byte-past-list", pos}, "the pad byte of '%s' at offset %" PRIu64 " lies past the end of %s",
                          fourccText(id).c_str(), pos, where);
            return;
        }
        pos = dataEnd + (size & 1);
    }
}

// In this switch a return means that the chunk was handled or may be ignored, while a break falls
// through to the report of an unexpected chunk. JUNK is padding and is accepted in every list.
void Parser::onChunk(Context context, Node& chunk, uint64_t dataPos, uint32_t dataSize) {
    uint32_t id = chunk.id;
    if (id == fourcc("JUNK")) return;
    switch (context) {
        case Context::riff:
            if (id == fourcc("idx1")) {
                // The index readers get the position of the chunk id, which they store, and add
                // the 8 header bytes themselves. The header readers get the position of the data.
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
            // stream_ is never null here, because parseChildren sets it before it descends with
            // this context.
            if (id == fourcc("strh")) return readStreamHeader(*stream_, dataPos, dataSize);
            if (id == fourcc("strf")) return readStreamFormat(*stream_, dataPos, dataSize);
            if (id == fourcc("indx")) return readSuperIndex(*stream_, chunk.pos, dataSize);
            // vprp: the video properties header that OpenDML writers add.
            if (id == fourcc("strn") || id == fourcc("strd") || id == fourcc("vprp")) return;
            break;
        case Context::odml:
            if (id == fourcc("dmlh")) {
                // Asks for readSize bytes instead of the record's full size, so the length test
                // covers only the part that is decoded.
                if (auto dmlh = record<records::OdmlHeader, records::OdmlHeader::readSize>(dataPos, dataSize)) {
                    file_.hasDmlh = true;
                    file_.dmlh = *dmlh;
                } else {
                    problems_.add("the headers", At{"dmlh-too-short", chunk.pos}, "dmlh at offset %" PRIu64 " has %u bytes, too few for dwTotalFrames",
                                  chunk.pos, dataSize);
                }
                return;
            }
            break;
        case Context::other: return;
    }
    problems_.add("the RIFF layout", At{"unexpected-chunk", chunk.pos}, "unexpected chunk '%s' at offset %" PRIu64, fourccText(id).c_str(), chunk.pos);
}

void Parser::readMainHeader(uint64_t pos, uint32_t size) {
    // A wrong size is reported, yet decoding is still tried: a longer avih is read from its first
    // bytes, and hasAvih stays false when the record cannot be read.
    if (size != records::MainHeader::size) problems_.add("the headers", At{"avih-size"}, "avih has %u bytes, not 56", size);
    auto h = record<records::MainHeader>(pos, size);
    if (!h) return;
    file_.avih = *h;
    file_.hasAvih = true;
}

void Parser::readStreamHeader(Stream& stream, uint64_t pos, uint32_t size) {
    // The strl being read is the last one added, so its number is the vector's length less one.
    if (size != records::StreamHeader::size)
        problems_.add("the headers", At{"strh-size"}, "strh of stream %zu has %u bytes, not 56", file_.streams.size() - 1, size);
    auto h = record<records::StreamHeader>(pos, size);
    if (!h) return;
    stream.strh = *h;
    stream.hasStrh = true;
}

void Parser::readStreamFormat(Stream& stream, uint64_t pos, uint32_t size) {
    // Set before the bytes are read, so a format block that cannot be read or decoded still counts
    // as present and keeps its size.
    stream.hasStrf = true;
    stream.strfSize = size;
    stream.strf.resize(size < maxFormatBytes ? size : maxFormatBytes);
    if (!window_.read(pos, stream.strf.data(), stream.strf.size())) {
        stream.strf.clear();
        return;
    }
    // The type comes from strh, so strh has to precede strf within the strl. If it does not, both
    // tests are false and the block stays undecoded, with only its bytes kept.
    if (stream.isVideo()) {
        if (auto v = records::BitmapInfoHeader::read(stream.strf)) stream.video = *v;
    } else if (stream.isAudio()) {
        if (auto a = records::WaveFormat::read(stream.strf)) stream.audio = *a;
    }
}

void Parser::readSuperIndex(Stream& stream, uint64_t chunkPos, uint32_t size) {
    SuperIndexChunk& x = stream.indx;
    auto header = record<records::SuperIndex>(chunkPos + 8, size);
    if (!header) {
        problems_.add("the headers", At{"indx-too-short", chunkPos}, "indx at offset %" PRIu64 " has %u bytes, too few for its header", chunkPos, size);
        return;
    }
    x.present = true;
    x.pos = chunkPos;
    // cb must be set before capacity() is called below, since the capacity is worked out from it.
    x.cb = size;
    x.header = *header;
    // The smaller of the header's claim and the room in the chunk: a claim of 300 with room for
    // 256 reads 256. This also bounds the buffer that is allocated next.
    uint32_t n = std::min(x.header.nEntriesInUse, x.capacity());
    std::vector<uint8_t> raw(size_t(n) * records::SuperIndexEntry::size);
    // On a failed read the index stays present with its header but has no entries.
    if (!window_.read(chunkPos + 8 + records::SuperIndex::entryOffset(0), raw.data(), raw.size())) return;
    // raw holds exactly n entries, so each subspan, up to the last, still has a whole entry at its
    // front.
    for (uint32_t i = 0; i < n; ++i)
        x.entries.push_back(*records::SuperIndexEntry::read(std::span(raw).subspan(records::SuperIndexEntry::size * i)));
}

// Counts the chunks of a movi list into the movi node and the segment without keeping a node for
// each, so memory grows with the number of different ids and not with the length of the film.
// Nested lists add to the same node and segment.
void Parser::parseMovi(uint64_t start, uint64_t end, Node& movi, Segment& segment, int depth) {
    uint64_t pos = start;
    while (pos < end) {
        uint32_t id = 0, size = 0;
        if (end - pos < 8 || !header(pos, id, size)) {
            problems_.add("the movi lists", At{"stray-bytes-in-movi", pos}, "%" PRIu64 " stray bytes at offset %" PRIu64 " at the end of a movi list",
                          end - pos, pos);
            return;
        }
        uint64_t dataEnd = pos + 8 + uint64_t(size);
        // Stricter than parseChildren: a chunk that does not fit is neither counted nor read in
        // part, and the list ends here.
        if (dataEnd > end) {
            problems_.add("the movi lists", At{"chunk-past-movi", pos},
                          "chunk '%s' at offset %" PRIu64 " claims %u bytes, past the end of its movi list (offset %" PRIu64
                          ")",
                          fourccText(id).c_str(), pos, size, end);
            return;
        }
        // Counted before the kind is known, so the tree also shows LIST, JUNK and index chunks.
        // The segment's tallies hold media chunks only.
        movi.chunkCounts[id] += 1;
        // The walk of a nested list starts 12 bytes in, after its id, size and type, which is why
        // a size of at least 4 is required. A list that is too small or too deep is stepped over.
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
            // Stays null for video and for a number beyond the streams in the header, so
            // chunkUnits then counts the chunk as one unit.
            const Stream* stream = number < file_.streams.size() && file_.streams[number].isAudio()
                                       ? &file_.streams[number]
                                       : nullptr;
            tally.units += chunkUnits(stream, size);
            if (stream && stream->audio && stream->audio->wFormatTag == records::WaveFormat::imaAdpcm) {
                uint32_t block = stream->audio->nBlockAlign;
                // The zero tests come first so that the remainder is never taken by 0. With
                // 2048-byte blocks a chunk of 5000 bytes leaves 904 over and is reported, although
                // its 2 whole blocks were counted above.
                if (size == 0 || block == 0 || size % block != 0)
                    problems_.add("the IMA ADPCM chunks of stream " + std::to_string(number), At{"adpcm-partial-block", pos},
                                  "chunk '%s' at offset %" PRIu64 " has %u bytes, not a whole number of the stream's "
                                  "%u-byte blocks",
                                  fourccText(id).c_str(), pos, size, block);
            } else {
                uint32_t sampleSize = stream ? stream->strh.dwSampleSize : 0;
                // Only for audio with a decoded format and no sample size, where the plain unit
                // count is one per chunk. These two tallies record how the same chunks come out
                // when their frames are derived from nBlockAlign.
                if (stream && stream->audio && sampleSize == 0 &&
                    records::countsChunksByBlockAlign(stream->audio->wFormatTag)) {
                    tally.largest = std::max(tally.largest, size);
                    tally.framesAsRead += records::framesByBlockAlign(size, stream->audio->nBlockAlign);
                }
            }
        } else if (id != fourcc("JUNK")) {
            problems_.add("the movi lists", At{"unexpected-chunk-in-movi", pos}, "unexpected chunk '%s' at offset %" PRIu64 " in a movi list",
                          fourccText(id).c_str(), pos);
        }
        if ((size & 1) && dataEnd + 1 > end) {
            problems_.add("the movi lists", At{"pad-byte-past-movi", pos}, "the pad byte of '%s' at offset %" PRIu64 " lies past the end of its movi list",
                          fourccText(id).c_str(), pos);
            return;
        }
        pos = dataEnd + (size & 1);
    }
}

void Parser::readStandardIndex(Segment& segment, uint32_t id, uint64_t chunkPos, uint32_t size) {
    auto header = record<records::StandardIndex>(chunkPos + 8, size);
    if (!header) {
        problems_.add("the standard indexes", At{"ix-too-short", chunkPos}, "'%s' at offset %" PRIu64 " has %u bytes, too few for its header",
                      fourccText(id).c_str(), chunkPos, size);
        return;
    }
    StandardIndexChunk x;
    x.pos = chunkPos;
    x.cb = size;
    x.fcc = id;
    x.header = *header;
    // Limits the claimed number of entries to those the chunk has room for after its header, so
    // the loop never reads entries out of the next chunk.
    uint64_t n = std::min<uint64_t>(x.header.nEntriesInUse,
                                    (size - records::StandardIndex::size) / records::StandardIndexEntry::size);
    // Entries are decoded one at a time and dropped again; just the number of delta frames is
    // kept. If a read fails, the count so far stands and the index is still added.
    for (uint64_t i = 0; i < n; ++i) {
        auto entry = record<records::StandardIndexEntry>(chunkPos + 8 + records::StandardIndex::entryOffset(i),
                                                         records::StandardIndexEntry::size);
        if (!entry) break;
        if (entry->isDeltaFrame()) x.deltaFrames += 1;
    }
    segment.standardIndexes.push_back(x);
}

void Parser::readLegacyIndex(uint64_t chunkPos, uint32_t size) {
    LegacyIndex& x = file_.idx1;
    if (x.present) problems_.add("the legacy index", At{"second-idx1", chunkPos}, "a second idx1 chunk at offset %" PRIu64, chunkPos);
    // Starts from an empty record, so with a second idx1 the counts of the two are not mixed and
    // the later one is kept.
    x = LegacyIndex{};
    x.present = true;
    x.pos = chunkPos;
    x.segment = file_.segments.empty() ? 0 : file_.segments.size() - 1;
    x.segment = file_.segments.empty() ? 0 : file_.segments.size() - 1;
    x.cb = size;
    if (size % records::LegacyIndexEntry::size)
        problems_.add("the legacy index", At{"idx1-size"}, "idx1 has %u bytes, not a multiple of 16", size);
    // Rounds down, so trailing bytes that do not fill an entry are left out: 40 bytes give 2
    // entries of 16. This number follows from the size alone, while perId counts the entries that
    // were really read.
    x.entries = size / records::LegacyIndexEntry::size;
    for (uint64_t i = 0; i < x.entries; ++i) {
        auto e = record<records::LegacyIndexEntry>(chunkPos + 8 + records::LegacyIndexEntry::size * i,
                                                   records::LegacyIndexEntry::size);
        if (!e) break;
        x.perId[e->ckid] += 1;
        // An id gets an element here only with its first key frame, so code that reads this map
        // must expect ids that perId has and this one does not.
        if (e->dwFlags & records::AVIIF_KEYFRAME) x.keyFramesPerId[e->ckid] += 1;
    }
}

}  // namespace

// Being in segment 0 is not enough: in a file with one RIFF the index also sits there, but then it
// is the index of the whole file and the result is false.
bool legacyIndexOfFirstRiff(const AviFile& file) {
    return file.idx1.present && file.idx1.segment == 0 && file.segments.size() > 1;
}

AviFile readAviFile(const std::string& path) {
    AviFile file;
    file.path = path;
    FileWindow window;
    if (!window.open(path)) {
        // A failed open is written straight to the sentences, since Problems does not exist yet;
        // findings stays empty and opened stays false.
        file.problems.push_back("cannot open " + path + ": " + window.error());
        return file;
    }
    file.opened = true;
    file.fileSize = window.size();
    // Problems is given both lists, the sentences and the findings, so one add call in the parser
    // can serve either form of the result.
    Problems problems(file.problems, file.findings);
    Parser(window, file, problems).run();
    return file;
}

}  // namespace aviread

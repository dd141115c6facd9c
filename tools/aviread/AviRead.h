// A reader for AVI files with the OpenDML extensions: walks the RIFF tree
// of a file of any size (it reads headers and indexes, never media data),
// decodes the headers, and checks that sizes, indexes and totals agree.
//
// Every record is decoded by records/: one description of the format for
// reader and writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/FourccText.h"
#include "records/Formats.h"
#include "records/Headers.h"
#include "records/Indexes.h"

namespace aviread {

// An "indx" chunk (AVISUPERINDEX).
struct SuperIndexChunk {
    bool present = false;
    uint64_t pos = 0;  // of the chunk id
    uint32_t cb = 0;
    records::SuperIndex header;
    // The entries in use, as far as the chunk holds them.
    std::vector<records::SuperIndexEntry> entries;
    uint32_t capacity() const { return records::SuperIndex::capacity(cb); }
};

struct Stream {
    bool hasStrh = false;
    records::StreamHeader strh;
    bool hasStrf = false;
    uint32_t strfSize = 0;
    std::vector<uint8_t> strf;  // the format block's bytes
    // Decoded from strf by fccType: "vids" and "auds".
    std::optional<records::BitmapInfoHeader> video;
    std::optional<records::WaveFormat> audio;
    SuperIndexChunk indx;

    bool isVideo() const;
    bool isAudio() const;
};

// Media chunks of one id in one movi list.
struct ChunkTally {
    uint64_t chunks = 0;
    uint64_t bytes = 0;
    // Samples as the stream header counts them: chunks, or for a stream
    // with a sample size, the whole samples the chunks hold; IMA ADPCM
    // counts nBlockAlign-byte blocks.
    uint64_t units = 0;
    // MP3 and AC-3 without a sample size: readers count a chunk as
    // ceil(size / nBlockAlign) frames.
    uint32_t largest = 0;
    uint64_t framesAsRead = 0;
};

// An "ixNN" chunk (AVISTDINDEX) inside a movi list.
struct StandardIndexChunk {
    uint64_t pos = 0;  // of the chunk id
    uint32_t cb = 0;
    uint32_t fcc = 0;
    records::StandardIndex header;
    uint64_t deltaFrames = 0;  // entries with AVISTDINDEX_DELTAFRAME
};

// One RIFF form ("AVI " or "AVIX") and its movi list.
struct Segment {
    uint64_t riffPos = 0;
    uint32_t riffSize = 0;
    uint32_t formType = 0;
    uint64_t moviPos = 0;  // of the "movi" fourcc; 0: no movi list
    uint32_t moviSize = 0;
    std::map<uint32_t, ChunkTally> chunks;  // media chunks by id
    std::vector<StandardIndexChunk> standardIndexes;
    uint64_t moviEnd() const { return moviPos + moviSize; }
};

struct LegacyIndex {
    bool present = false;
    uint64_t pos = 0;  // of the chunk id
    uint32_t cb = 0;
    uint64_t entries = 0;
    std::map<uint32_t, uint64_t> perId;
    std::map<uint32_t, uint64_t> keyFramesPerId;
    size_t segment = 0;  // the RIFF that holds it
};

// A node of the RIFF tree. A movi list keeps no children, only the number
// of chunks of each id.
struct Node {
    uint32_t id = 0;
    uint32_t listType = 0;  // RIFF and LIST only
    uint64_t pos = 0;
    uint32_t size = 0;
    std::vector<Node> children;
    std::map<uint32_t, uint64_t> chunkCounts;
    bool isList() const;
};

// One problem the reader or the check found: a stable code for its kind
// (kebab-case, listed in docs/mxmux.md), the sentence people read, and the
// file offset it concerns where it concerns one.
struct Problem {
    std::string code;
    std::string sentence;
    std::optional<uint64_t> offset;
};
struct AviFile;
// What idx1 lists: in the first RIFF of several, that RIFF's chunks (AVI 1.0
// readers read no further); in the last or only one, every chunk of the file.
bool legacyIndexOfFirstRiff(const AviFile& file);

struct AviFile {
    std::string path;
    bool opened = false;  // false: problems[0] says why it could not be
    uint64_t fileSize = 0;
    std::vector<Node> tree;
    bool hasAvih = false;
    records::MainHeader avih;
    bool hasDmlh = false;
    records::OdmlHeader dmlh;
    std::vector<Stream> streams;
    std::vector<Segment> segments;
    LegacyIndex idx1;
    // Structural problems met while reading: sizes that do not fit.
    std::vector<std::string> problems;
    // The same, every one (the sentences above stop after a few of a kind).
    std::vector<Problem> findings;
};

// Reads the structure of the file. A file that cannot be opened gives an
// AviFile whose problems say so.
AviFile readAviFile(const std::string& path);

// Every size consistent, every index entry pointing at a chunk of its id
// and length, header totals equal to the chunks. One sentence per problem;
// empty when the file is sound.
std::vector<std::string> checkAviFile(const std::string& path);
// The same for a file read already: its problems, then the check's.
std::vector<std::string> checkAviFile(const AviFile& file);
// Both forms at once: the sentences as above, and every problem with its
// code and offset.
struct CheckResult {
    std::vector<std::string> sentences;
    std::vector<Problem> problems;
};
CheckResult checkAviFileFully(const AviFile& file);

// The RIFF tree, avih, each strh/strf and the indexes, for people.
void describeAviFile(const AviFile& file, std::FILE* out);

// "00dc" for the chunk id, with unprintable bytes as '.'.
using common::fourccText;

// The stream number of "NNxx" (two hexadecimal digits), else -1.
int streamNumber(uint32_t chunkId);

// The units (ChunkTally::units) a media chunk of size bytes holds: audio is
// the chunk's audio stream, null for any other stream's chunk.
uint64_t chunkUnits(const Stream* audio, uint32_t size);

}  // namespace aviread

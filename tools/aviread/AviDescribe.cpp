// The inspector's text: the tree with counts rather than every chunk, then
// the decoded headers and a summary of each index.
#include <cinttypes>

#include "AviRead.h"
#include "common/Fourcc.h"

namespace aviread {
namespace {

using common::fourcc;

// Prints a parsed AVI file as text for people, working only from the AviFile it is handed and
// never reading the file again. describeAviFile drives the output in a fixed order: the RIFF tree
// through the recursive printTree, the avih and dmlh headers, one printStream block per stream,
// then each RIFF segment with its chunk tallies and standard indexes, and finally idx1. Parts the
// reader could not decode are recognised by their has and present flags or by empty optionals, and
// are left out or shown in a shorter form. The small text helpers turn flag bits and format tags
// into names.
std::string flagsText(uint32_t flags) {
    std::string text;
    auto add = [&](uint32_t bit, const char* name) {
        // The separator goes in only once there is text, so two set flags give "HASINDEX
        // ISINTERLEAVED" without a leading space.
        if (flags & bit) text += std::string(text.empty() ? "" : " ") + name;
    };
    add(records::AVIF_HASINDEX, "HASINDEX");
    add(records::AVIF_MUSTUSEINDEX, "MUSTUSEINDEX");
    add(records::AVIF_ISINTERLEAVED, "ISINTERLEAVED");
    add(records::AVIF_TRUSTCKTYPE, "TRUSTCKTYPE");
    add(records::AVIF_WASCAPTUREFILE, "WASCAPTUREFILE");
    add(records::AVIF_COPYRIGHTED, "COPYRIGHTED");
    // Bits without a name above also end up as "none"; the caller prints the raw hexadecimal value
    // beside this text, so they can still be seen.
    return text.empty() ? "none" : text;
}

// Returns string literals, so the pointer can go straight into fprintf with nothing to free. An
// "unknown" tag can still be identified, because the caller prints its number in front of the
// name.
const char* formatTagName(uint16_t tag) {
    switch (tag) {
        case records::WaveFormat::pcm: return "PCM";
        case records::WaveFormat::imaAdpcm: return "IMA ADPCM";
        case records::WaveFormat::mpegLayer3: return "MPEG layer 3";
        case records::WaveFormat::ac3: return "AC-3";
        default: return "unknown";
    }
}

// Prints one line per node, then calls itself for the children one level deeper, so the output
// keeps the order of the chunks in the file.
void printTree(const Node& node, int depth, std::FILE* out) {
    // Pads an empty string to a width of 2 * depth: depth 0 prints nothing, depth 2 prints four
    // spaces.
    std::fprintf(out, "%*s", 2 * depth, "");
    if (node.isList()) {
        std::fprintf(out, "%s '%s' at %" PRIu64 ", %u bytes", fourccText(node.id).c_str(),
                     fourccText(node.listType).c_str(), node.pos, node.size);
        if (node.listType == fourcc("movi")) {
            // Regrouped by text because the ids are numbers with the first character in the lowest
            // byte: sorted as numbers "01wb" would come before "00dc", sorted as text it follows.
            // The += matters where two ids differ only in unprintable bytes, since both then read
            // the same and share one count.
            std::map<std::string, uint64_t> byName;
            for (auto& [id, count] : node.chunkCounts) byName[fourccText(id)] += count;
            std::fprintf(out, ":");
            for (auto& [name, count] : byName) std::fprintf(out, " %s x%" PRIu64, name.c_str(), count);
        }
        std::fprintf(out, "\n");
        for (auto& child : node.children) printTree(child, depth + 1, out);
    } else {
        std::fprintf(out, "%s at %" PRIu64 ", %u bytes\n", fourccText(node.id).c_str(), node.pos, node.size);
    }
}

void printStream(const AviFile& file, size_t s, std::FILE* out) {
    const Stream& stream = file.streams[s];
    std::fprintf(out, "stream %zu:", s);
    // The type in strh decides how strf is shown, so without it the block ends here, and neither
    // strf nor indx is printed.
    if (!stream.hasStrh) {
        std::fprintf(out, " no strh\n");
        return;
    }
    const records::StreamHeader& h = stream.strh;
    // A zero dwScale gives a rate of 0 rather than a division by zero. With dwRate 30000 and
    // dwScale 1001 the line shows 29.970030.
    double rate = h.dwScale ? double(h.dwRate) / h.dwScale : 0.0;
    std::fprintf(out, " %s, handler '%s'\n", fourccText(h.fccType).c_str(), fourccText(h.fccHandler).c_str());
    std::fprintf(out,
                 "  strh: dwScale %u, dwRate %u (%.6f per second), dwStart %u, dwLength %u, "
                 "dwSuggestedBufferSize %u, dwSampleSize %u, dwFlags 0x%X, rcFrame %d,%d,%d,%d\n",
                 h.dwScale, h.dwRate, rate, h.dwStart, h.dwLength, h.dwSuggestedBufferSize, h.dwSampleSize, h.dwFlags,
                 h.rcFrame.left, h.rcFrame.top, h.rcFrame.right, h.rcFrame.bottom);
    // Both tests are needed: isVideo looks only at the type in strh, while video is filled only
    // when the format block could be decoded.
    if (stream.isVideo() && stream.video) {
        const records::BitmapInfoHeader& v = *stream.video;
        std::fprintf(out,
                     "  strf: BITMAPINFOHEADER, %u bytes: biSize %u, %dx%d, biPlanes %u, biBitCount %u, "
                     "biCompression '%s', biSizeImage %u\n",
                     stream.strfSize, v.biSize, v.biWidth, v.biHeight, v.biPlanes, v.biBitCount,
                     fourccText(v.biCompression).c_str(), v.biSizeImage);
    } else if (stream.isAudio() && stream.audio) {
        const records::WaveFormat& a = *stream.audio;
        std::fprintf(out,
                     "  strf: WAVEFORMATEX, %u bytes: wFormatTag 0x%04X (%s), nChannels %u, nSamplesPerSec %u, "
                     "nAvgBytesPerSec %u, nBlockAlign %u, wBitsPerSample %u, cbSize %u\n",
                     stream.strfSize, a.wFormatTag, formatTagName(a.wFormatTag), a.nChannels, a.nSamplesPerSec,
                     a.nAvgBytesPerSec, a.nBlockAlign, a.wBitsPerSample, a.cbSize);
        // The extra fields are printed only for the two tags that use them, since for other
        // formats they carry no meaning.
        if (a.wFormatTag == records::WaveFormat::imaAdpcm)
            std::fprintf(out, "        wSamplesPerBlock %u\n", a.wSamplesPerBlock);
        if (a.wFormatTag == records::WaveFormat::mpegLayer3)
            std::fprintf(out, "        wID %u, fdwFlags %u, nBlockSize %u, nFramesPerBlock %u, nCodecDelay %u\n", a.wID,
                         a.fdwFlags, a.nBlockSize, a.nFramesPerBlock, a.nCodecDelay);
    } else if (stream.hasStrf) {
        // Reached by streams that are neither video nor audio, and by those whose format block did
        // not decode; only the size is known to be meaningful.
        std::fprintf(out, "  strf: %u bytes\n", stream.strfSize);
    }
    const SuperIndexChunk& x = stream.indx;
    if (!x.present) return;
    // The first number is the header's own claim and the second follows from the chunk's size, so
    // a damaged index can show more entries in use than it has room for. The segment lines below
    // come from the entries actually read and may be fewer.
    std::fprintf(out, "  indx: %u of %u entries in use, chunk id '%s'\n", x.header.nEntriesInUse, x.capacity(),
                 fourccText(x.header.dwChunkId).c_str());
    for (size_t k = 0; k < x.entries.size(); ++k) {
        const records::SuperIndexEntry& e = x.entries[k];
        std::fprintf(out, "    segment %zu: qwOffset %" PRIu64 ", dwSize %u, dwDuration %u\n", k, e.qwOffset, e.dwSize,
                     e.dwDuration);
    }
}

}  // namespace

// Does not look at opened, problems or findings: a file that could not be opened prints as 0
// bytes, 0 segments and no idx1, so the caller has to report the reasons itself.
void describeAviFile(const AviFile& file, std::FILE* out) {
    std::fprintf(out, "%s: %" PRIu64 " bytes, %zu RIFF segment%s\n", file.path.c_str(), file.fileSize,
                 file.segments.size(), file.segments.size() == 1 ? "" : "s");
    for (auto& node : file.tree) printTree(node, 0, out);
    if (file.hasAvih) {
        const records::MainHeader& h = file.avih;
        std::fprintf(out,
                     "avih: dwMicroSecPerFrame %u, dwMaxBytesPerSec %u, dwFlags 0x%X (%s), dwTotalFrames %u, "
                     "dwInitialFrames %u, dwStreams %u, dwSuggestedBufferSize %u, %ux%u\n",
                     h.dwMicroSecPerFrame, h.dwMaxBytesPerSec, h.dwFlags, flagsText(h.dwFlags).c_str(), h.dwTotalFrames,
                     h.dwInitialFrames, h.dwStreams, h.dwSuggestedBufferSize, h.dwWidth, h.dwHeight);
    }
    if (file.hasDmlh) std::fprintf(out, "dmlh: dwTotalFrames %u\n", file.dmlh.dwTotalFrames);
    for (size_t s = 0; s < file.streams.size(); ++s) printStream(file, s, out);
    // The index k counts RIFF forms in file order, starting with 0 for the first. A movi position
    // of 0 means that the segment has no movi list.
    for (size_t k = 0; k < file.segments.size(); ++k) {
        const Segment& segment = file.segments[k];
        std::fprintf(out, "segment %zu: RIFF '%s' at %" PRIu64 ", movi at %" PRIu64 ", %u bytes\n", k,
                     fourccText(segment.formType).c_str(), segment.riffPos, segment.moviPos, segment.moviSize);
        for (auto& [id, tally] : segment.chunks)
            std::fprintf(out, "  %s: %" PRIu64 " chunks, %" PRIu64 " bytes\n", fourccText(id).c_str(), tally.chunks,
                         tally.bytes);
        // The entry count is the one claimed by the index header, while the delta frames were
        // counted from the entries that could be read.
        for (auto& x : segment.standardIndexes)
            std::fprintf(out, "  %s at %" PRIu64 ": %u entries for '%s' (%" PRIu64 " delta frames), qwBaseOffset %" PRIu64 "\n",
                         fourccText(x.fcc).c_str(), x.pos, x.header.nEntriesInUse,
                         fourccText(x.header.dwChunkId).c_str(), x.deltaFrames, x.header.qwBaseOffset);
    }
    if (file.idx1.present) {
        std::fprintf(out, "idx1 at %" PRIu64 ": %" PRIu64 " entries", file.idx1.pos, file.idx1.entries);
        for (auto& [id, n] : file.idx1.perId) {
            // An id without a single key frame has no element in keyFramesPerId, so it is looked
            // up with find and printed as 0.
            auto key = file.idx1.keyFramesPerId.find(id);
            std::fprintf(out, ", %s %" PRIu64 " (%" PRIu64 " key)", fourccText(id).c_str(), n,
                         key == file.idx1.keyFramesPerId.end() ? 0 : key->second);
        }
        // The wording depends only on which RIFF holds idx1; the entries are not compared with the
        // chunks here. With a single segment there is nothing to tell apart and nothing is added.
        if (file.segments.size() > 1)
            std::fprintf(out, legacyIndexOfFirstRiff(file) ? "; it closes the first RIFF and lists its chunks"
                                                           : "; it closes a later RIFF and lists every segment's chunks");
        std::fprintf(out, "\n");
    } else {
        std::fprintf(out, "idx1: none\n");
    }
}

}  // namespace aviread

// The writer's own choices that the tools need too: mxmux plans a copy by
// them, repair rebuilds the writer's state from a file by them. The writer
// decides with these and nothing else, so the three cannot drift apart.
#pragma once

#include <cstdint>

#include "common/Fourcc.h"
#include "records/Formats.h"

namespace records {

// The RIFF data of one segment: past it the writer opens the next ("AVIX").
constexpr int64_t segmentLimit = 1073741824;  // 1 GiB

// Stream numbers as the writer gives them: video 0, audio 0 or 1.
constexpr uint32_t videoChunkId = common::fourcc("00dc");
constexpr uint32_t videoIndexId = common::fourcc("ix00");
constexpr uint32_t audioChunkId(bool audioOnly) { return audioOnly ? common::fourcc("00wb") : common::fourcc("01wb"); }
constexpr uint32_t audioIndexId(bool audioOnly) { return audioOnly ? common::fourcc("ix00") : common::fourcc("ix01"); }

// IMA ADPCM: 256 bytes a channel up to 11025 Hz, 512 at 22050 Hz, 1024 at
// 44100 Hz. Other rates take the bracket of the nearest of those rates; a
// block that would not fit nBlockAlign takes a smaller bracket, and with no
// bracket left every value is 0.
struct ImaAdpcmBlock {
    uint32_t nAvgBytesPerSec = 0;
    uint32_t nBlockAlign = 0;
    uint32_t wSamplesPerBlock = 0;
};

// The samples of one block: a header of 4 bytes a channel holds the first,
// each further byte two (1 for a block too short to hold more).
constexpr uint32_t imaAdpcmSamplesPerBlock(uint32_t blockAlign, uint32_t channels) {
    return channels && blockAlign > 4 * channels ? (blockAlign - 4 * channels) * 8 / (4 * channels) + 1 : 1;
}

constexpr ImaAdpcmBlock imaAdpcmBlock(uint32_t channels, int32_t samplerate) {
    ImaAdpcmBlock v;
    if (channels == 0) return v;
    int64_t rate = samplerate;
    uint32_t perChannel;
    if (rate <= 11025 + (22050 - 11025) / 2)
        perChannel = 256;
    else if (rate <= 22050 + (44100 - 22050) / 2)
        perChannel = 512;
    else
        perChannel = 1024;
    while (perChannel >= 256 && uint64_t(perChannel) * channels > 0xFFFF) perChannel /= 2;
    if (perChannel < 256) return v;
    v.nBlockAlign = perChannel * channels;
    v.wSamplesPerBlock = imaAdpcmSamplesPerBlock(v.nBlockAlign, channels);
    v.nAvgBytesPerSec = static_cast<uint32_t>(rate * int64_t(v.nBlockAlign) / int64_t(v.wSamplesPerBlock));
    return v;
}

// FFV1 keeps its private data in the video format block, in zeroed room
// reserved above 720 x 576 pixels and filled in when the data arrives.
constexpr int64_t ffv1LargePixels = 414720;
constexpr int32_t ffv1ExtraDataRoom(int64_t pixels) { return pixels > ffv1LargePixels ? 128 : 0; }

// MP3: the format declares a frame's samples as nBlockAlign; the first
// buffer's average frame, when larger than 1152 bytes, replaces it at close
// (and the largest chunk raises it further, below).
constexpr uint32_t mp3SamplesPerFrame(int32_t samplerate) { return samplerate < 30000 ? 576 : 1152; }
constexpr uint64_t mp3LargestKeptFrame = 1152;
constexpr uint32_t mp3BlockAlign(uint32_t declared, uint64_t averageFrameBytes) {
    return averageFrameBytes > mp3LargestKeptFrame ? uint32_t(averageFrameBytes) : declared;
}

// AC-3 and MP3 streams carry no sample size: readers take nBlockAlign for
// the largest frame and count a chunk as ceil(size / nBlockAlign) frames,
// so a chunk larger than nBlockAlign plays slower. AC-3 declares the
// largest frame of its rate: ceil(bitrate x 1536 / (8 x samplerate)) bytes,
// even (a frame is 16-bit words), at most 3840, at least 1536 (32 kHz at
// 320 kb/s gives 1920). Close raises either to the largest chunk stored,
// for streams whose frames outgrow the declared rate.
constexpr uint32_t ac3SamplesPerFrame = 1536;
constexpr uint64_t ac3LargestFrame = 3840;
constexpr uint16_t ac3BlockAlign(int32_t samplerate, int32_t bitrate) {
    if (samplerate <= 0 || bitrate <= 0) return uint16_t(ac3SamplesPerFrame);
    const uint64_t perSecond = 8 * uint64_t(samplerate);
    uint64_t frame = (uint64_t(bitrate) * ac3SamplesPerFrame + perSecond - 1) / perSecond;
    frame += frame & 1;
    if (frame > ac3LargestFrame) frame = ac3LargestFrame;
    return uint16_t(frame > ac3SamplesPerFrame ? frame : ac3SamplesPerFrame);
}
constexpr bool countsChunksByBlockAlign(uint16_t formatTag) {
    return formatTag == WaveFormat::mpegLayer3 || formatTag == WaveFormat::ac3;
}
// nBlockAlign is 16 bits: a larger chunk raises it as far as it goes. A 0
// (no file of this writer has one) tells no frame size: it stays.
constexpr uint32_t blockAlignForChunks(uint32_t blockAlign, uint32_t largestChunk) {
    if (blockAlign == 0) return 0;
    uint32_t chunk = largestChunk < 0xFFFF ? largestChunk : 0xFFFF;
    return chunk > blockAlign ? chunk : blockAlign;
}
// The frames a reader counts for one chunk by nBlockAlign.
constexpr uint64_t framesByBlockAlign(uint32_t chunkBytes, uint32_t blockAlign) {
    return blockAlign == 0 || chunkBytes == 0 ? 1 : (uint64_t(chunkBytes) + blockAlign - 1) / blockAlign;
}

// The format tag the writer declares for a host's audio fourcc; 0: none
// (its buffers are not stored).
constexpr uint16_t audioFormatTag(uint32_t streamfourcc) {
    switch (streamfourcc) {
        case common::fourcc("PCM "):
        case common::fourcc("raw "): return WaveFormat::pcm;
        case common::fourcc("MP3 "): return WaveFormat::mpegLayer3;
        case common::fourcc("APCM"): return WaveFormat::imaAdpcm;
        case common::fourcc("AC3 "): return WaveFormat::ac3;
        default: return 0;
    }
}

// How the writer cuts an audio stream's buffers into chunks, by the format
// tag it declares.
enum class AudioChunking {
    none,    // no chunk form: buffers are not stored
    frames,  // MP3 and IMA ADPCM: a chunk a listed frame
    ac3,     // a chunk a listed AC-3 frame, the bytes taken answered
    pcm,     // a chunk a buffer, counted in sample frames
};

constexpr AudioChunking audioChunking(uint16_t formatTag) {
    switch (formatTag) {
        case WaveFormat::mpegLayer3:
        case WaveFormat::imaAdpcm: return AudioChunking::frames;
        case WaveFormat::ac3: return AudioChunking::ac3;
        case WaveFormat::pcm: return AudioChunking::pcm;
        default: return AudioChunking::none;
    }
}

// IMA ADPCM's chunks hold whole blocks of nBlockAlign bytes, each counted.
constexpr bool chunksInBlocks(uint16_t formatTag) { return formatTag == WaveFormat::imaAdpcm; }
// The audio call answers with the bytes it took for AC-3, with 0 for the
// other codecs.
constexpr bool answersBytesTaken(uint16_t formatTag) { return audioChunking(formatTag) == AudioChunking::ac3; }

// Whether a file's audio stream can hold chunks: PCM without a whole
// sample frame (its declared sample size) stores nothing either.
constexpr bool audioStoresChunks(uint16_t formatTag, int32_t sampleSize) {
    AudioChunking c = audioChunking(formatTag);
    return c != AudioChunking::none && (c != AudioChunking::pcm || sampleSize > 0);
}

}  // namespace records

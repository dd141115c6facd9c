// The audio "strl": stream header, WAVEFORMATEX by codec, super index placeholder.
#include "avi/Arithmetic.h"
#include "avi/AviWriter.h"
#include "common/Fourcc.h"
#include "records/WriterRules.h"

namespace avi {

using common::fourcc;
namespace {

// Euclid's algorithm: for 1536 and 48000 the pairs run (48000, 1536), (1536, 384), (384, 0),
// giving 384. A b of 0 returns a, so a sample rate of 0 still leaves the AC-3 case a nonzero
// divisor.
int32_t greatestCommonDivisor(int32_t a, int32_t b) {
    while (b != 0) {
        int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

// Adjusts the PCM-like values the caller has already put into f, so a case sets only what differs
// and may read the earlier ones. An unlisted fourcc changes only wFormatTag.
void AviWriter::fillAudioFormat(records::WaveFormat& f, const AudioStream& audio, records::StreamHeader& h) {
    using records::WaveFormat;
    f.wFormatTag = records::audioFormatTag(audio.streamfourcc);
    switch (audio.streamfourcc) {
        case fourcc("PCM "): {
            int32_t sampleSize = div32(wrapMul32(audio.channel, audio.bitsPerSample), 8);
            f.nBlockAlign = uint16_t(sampleSize);
            h.dwScale = 1;
            h.dwRate = uint32_t(audio.samplerate);
            h.dwSuggestedBufferSize = f.nAvgBytesPerSec / 2;
            h.dwSampleSize = uint32_t(sampleSize);
            break;
        }
        case fourcc("raw "):
            // Must come before nAvgBytesPerSec is recomputed for 8-bit samples below; with a
            // bitsPerSample of 16 the buffer would otherwise halve.
            h.dwSuggestedBufferSize = f.nAvgBytesPerSec / 2;  // of the generic fill
            f.wBitsPerSample = 8;
            f.nChannels = uint16_t(audio.channel);
            f.nBlockAlign = uint16_t(audio.channel);
            f.nAvgBytesPerSec = f.nSamplesPerSec * f.nChannels;
            h.dwScale = 1;
            h.dwRate = uint32_t(audio.samplerate);
            h.dwSampleSize = uint32_t(audio.channel);
            break;
        case fourcc("MP3 "): {
            uint32_t samplesPerFrame = records::mp3SamplesPerFrame(audio.samplerate);
            f.nAvgBytesPerSec = uint32_t(audio.bitrate / 8);
            f.nBlockAlign = uint16_t(samplesPerFrame);
            f.wBitsPerSample = 0;
            f.cbSize = uint16_t(WaveFormat::extensionBytes(WaveFormat::mpegLayer3));
            f.wID = 1;
            f.fdwFlags = 2;
            f.nBlockSize = uint16_t(samplesPerFrame);
            f.nFramesPerBlock = 1;
            f.nCodecDelay = 0;
            h.fccHandler = WaveFormat::mpegLayer3;
            // dwRate / dwScale is the chunk rate, with one MP3 frame a chunk: 1152 samples a frame
            // at 48000 Hz make about 41.67 chunks a second.
            h.dwScale = samplesPerFrame;
            h.dwRate = uint32_t(audio.samplerate);
            // A starting value: writeFramedAudio revises it once, from the first buffer's average
            // frame size, and close() patches the outcome into the header.
            counts_.mp3BlockAlign = samplesPerFrame;
            break;
        }
        case fourcc("APCM"): {
            records::ImaAdpcmBlock ima = records::imaAdpcmBlock(f.nChannels, audio.samplerate);
            f.wBitsPerSample = 4;
            f.cbSize = uint16_t(WaveFormat::extensionBytes(WaveFormat::imaAdpcm));
            f.nAvgBytesPerSec = ima.nAvgBytesPerSec;
            f.nBlockAlign = uint16_t(ima.nBlockAlign);
            f.wSamplesPerBlock = uint16_t(ima.wSamplesPerBlock);
            // Scale over rate is the duration of one block, and dwSampleSize is one block too, so
            // dwLength has to count blocks; writeFramedAudio counts its chunks that way.
            h.dwScale = ima.nBlockAlign;
            h.dwRate = ima.nAvgBytesPerSec;
            h.dwSuggestedBufferSize = 2048;
            h.dwSampleSize = ima.nBlockAlign;
            break;
        }
        case fourcc("AC3 "): {
            int32_t g = greatestCommonDivisor(1536, audio.samplerate);
            f.wBitsPerSample = 16;
            f.nAvgBytesPerSec = uint32_t(audio.bitrate / 8);
            f.nBlockAlign = records::ac3BlockAlign(audio.samplerate, audio.bitrate);
            // An AC-3 frame holds 1536 samples, so the frame rate is samplerate / 1536 in lowest
            // terms: 48000 Hz becomes 125 / 4, or 31.25 frames a second.
            h.dwScale = uint32_t(div32(1536, g));
            h.dwRate = uint32_t(div32(audio.samplerate, g));
            break;
        }
        default: break;
    }
}

// Both structures are filled before anything is written, because strh precedes strf in the file
// yet takes values derived from the format.
void AviWriter::writeAudioStreamList(const AudioStream& audio) {
    records::WaveFormat& f = audioFormat_;
    f.nChannels = uint16_t(audio.channel);
    f.nSamplesPerSec = uint32_t(audio.samplerate);
    f.nBlockAlign = uint16_t(div32(wrapMul32(int32_t(f.nChannels), audio.bitsPerSample), 8));
    f.nAvgBytesPerSec = uint32_t(f.nBlockAlign) * f.nSamplesPerSec;
    f.wBitsPerSample = uint16_t(audio.bitsPerSample);
    f.cbSize = 0;

    records::StreamHeader h;
    h.fccType = fourcc("auds");
    fillAudioFormat(f, audio, h);

    int64_t listStart = beginChunk("LIST");
    writeChars("strl");
    layout_.audio.lengthPos = writeStreamHeader(h);

    int64_t strfStart = beginChunk("strf");
    layout_.audioBlockAlignPos = audioBlockAlignPos(strfStart);
    layout_.audioFormatTag = f.wFormatTag;
    layout_.audioBlockAlign = f.nBlockAlign;
    f.write(file_);
    patchSize(strfStart);

    // A nonzero position also marks the stream as present: storeAudioBuffer refuses buffers while
    // it is 0.
    layout_.audio.superIndexPos = beginChunk("indx");
    writeSuperIndexPlaceholder(audioChunkId());
    patchSize(layout_.audio.superIndexPos);

    patchSize(listStart);
}

}  // namespace avi

/*
 * mx_qorn: AVI (OpenDML) writer plug-in, host interface.
 *
 * A host loads the plug-in at run time, calls GetFileFormats or
 * GetFileMultiStreamFormats and from then on calls only the slots of the
 * returned tables. Every record here is laid out byte for byte as the host
 * lays it out; the sizes and offsets are checked at compile time below.
 *
 * This header is self-contained and valid C (C11) and C++.
 */
#ifndef MX_QORN_H
#define MX_QORN_H

/* The release, for compile-time tests. The build reads these three lines:
 * this is the one place the version number is set. */
#define MXQ_VERSION_MAJOR 0
#define MXQ_VERSION_MINOR 1
#define MXQ_VERSION_PATCH 0
/* One number that orders releases: 10203 is 1.2.3. */
#define MXQ_VERSION (MXQ_VERSION_MAJOR * 10000 + MXQ_VERSION_MINOR * 100 + MXQ_VERSION_PATCH)
#define MXQ_VERSION_STRINGIFY_(x) #x
#define MXQ_VERSION_STRINGIFY(x) MXQ_VERSION_STRINGIFY_(x)
#define MXQ_VERSION_STRING                                                                  \
    MXQ_VERSION_STRINGIFY(MXQ_VERSION_MAJOR) "." MXQ_VERSION_STRINGIFY(MXQ_VERSION_MINOR) "." \
    MXQ_VERSION_STRINGIFY(MXQ_VERSION_PATCH)

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
typedef wchar_t MxqChar; /* UTF-16 on Windows */
#elif defined(__cplusplus)
typedef char16_t MxqChar;
#else
#include <uchar.h>
typedef char16_t MxqChar;
#endif

#if defined(_WIN32)
#define MXQ_EXPORT __declspec(dllexport)
#else
#define MXQ_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A fourcc: four ASCII characters, the first in the lowest byte. */
#define MXQ_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))

/* ------------------------------------------------------------------ */
/* Stream and file description                                          */

typedef struct VideoParams {
    uint32_t streamfourcc;   /* video codec, e.g. "havc", "Xvid", "FFV1" */
    int32_t width;
    int32_t height;
    uint8_t reserved0[4];
    double framerate;        /* frames per second */
    int32_t bitrate;         /* only logged */
    uint8_t reserved1[4];
    int32_t maxBitrate;      /* bits per second */
    uint8_t reserved2[6212];
} VideoParams;

typedef struct AudioParams {
    uint32_t streamfourcc;   /* "MP3 ", "PCM ", "APCM", "AC3 ", "raw " */
    int32_t samplerate;
    int32_t channel;
    int32_t bitrate;         /* bits per second */
    uint8_t reserved0[8];
    int32_t bitsPerSample;
    MxqChar language[3098];  /* NUL-terminated; only logged */
} AudioParams;

typedef struct SubpictureParams {
    uint32_t streamfourcc;   /* only logged */
    uint8_t reserved0[12];
    MxqChar language[1034];  /* NUL-terminated; only logged */
} SubpictureParams;

typedef struct EncParam {
    VideoParams video;
    AudioParams audio;
    SubpictureParams subpicture;
    uint8_t reserved0[1460];
    int32_t noVideo;
    int32_t noAudio;
    int32_t noSubpicture;
    uint8_t reserved1[4];
    uint32_t fileFourcc;     /* "AVI ", "GAVI" or "DIVX" */
    uint8_t reserved2[17900];
} EncParam;

/* ------------------------------------------------------------------ */
/* Samples                                                              */

typedef struct VideoSampleDesc {
    uint8_t reserved0[8];
    int32_t selector;        /* nonzero: dataA/lengthA, zero: dataB/lengthB */
    uint8_t reserved1[4];
    uint8_t* dataA;
    int32_t lengthA;
    uint8_t reserved2[8];
    int32_t lengthB;
    uint8_t reserved3[16];
    uint8_t* dataB;
    uint8_t reserved4[16];
    int32_t keyFrame;        /* nonzero: key frame */
    uint8_t reserved5[4];
} VideoSampleDesc;

typedef struct AudioSampleDesc {
    uint8_t reserved0[24];
    const uint8_t* data;
    int32_t length;
    uint8_t reserved1[4];
} AudioSampleDesc;

/*
 * Audio buffers come with a frame-size list: frameSizes[0] is the number of
 * frames, frameSizes[1..count] their byte sizes, consecutive in the buffer.
 *
 * ExtraDataBlob (multi-stream extradata): int32 length1, length1 bytes,
 * int32 length2, length2 bytes.
 */

/* Multi-stream stream types. */
enum {
    MXQ_STREAM_VIDEO = 2,
    MXQ_STREAM_AUDIO = 3,
    MXQ_STREAM_SUBPIC_INTERNAL = 4,
    MXQ_STREAM_SUBPIC_EXTERNAL = 5
};

/* ------------------------------------------------------------------ */
/* Entry points                                                         */

typedef void* (*CreateMediaFileFunc)(const MxqChar* pFileName, const EncParam* pEncParam);
typedef int32_t (*WriteAudioDataFunc)(void* handle, const AudioSampleDesc* desc, const int32_t* frameSizes);
typedef int32_t (*WriteVideoDataFunc)(void* handle, const VideoSampleDesc* desc);
typedef void (*CloseMediaFileFunc)(void* handle);
typedef void (*WriteExtraDataFunc)(void* handle, const uint8_t* auxData, int32_t auxLength,
                                   const uint8_t* extraData, int32_t extraLength);

typedef void* (*CreateMediaFileMultiStreamFunc)(void);
typedef int32_t (*AddStreamInfoMultiStreamFunc)(void* muxer, int32_t streamtype, int32_t programid,
                                                int32_t InStreamindex, int32_t OutStreamIndex,
                                                const EncParam* info);
typedef int32_t (*InitMediaFileMultiStreamFunc)(void* muxer, uint32_t fileFourcc, const MxqChar* filename);
typedef int32_t (*WriteDataMultiStreamFunc)(void* muxer, int32_t OutStreamIndex, void* sample,
                                            const int32_t* frameSizes);
typedef void (*CloseMediaFileMultiStreamFunc)(void* muxer);
typedef void (*WriteExtraDataMultiStreamFunc)(void* muxer, int32_t streamidx, const uint8_t* blob,
                                              int32_t length);

/* One 8-byte slot of a format descriptor; which member is set depends on
 * the table and the slot number (see the slot constants below). */
typedef union FileFormatSlot {
    const void* raw;
    uint64_t value;
    CreateMediaFileFunc CreateMediaFile;
    WriteAudioDataFunc WriteAudioData;
    WriteVideoDataFunc WriteVideoData;
    CloseMediaFileFunc CloseMediaFile;
    WriteExtraDataFunc WriteExtraData;
    CreateMediaFileMultiStreamFunc CreateMediaFileMultiStream;
    AddStreamInfoMultiStreamFunc AddStreamInfoMultiStream;
    InitMediaFileMultiStreamFunc InitMediaFileMultiStream;
    WriteDataMultiStreamFunc WriteDataMultiStream;
    CloseMediaFileMultiStreamFunc CloseMediaFileMultiStream;
    WriteExtraDataMultiStreamFunc WriteExtraDataMultiStream;
} FileFormatSlot;

/* Slots of the single-stream table. */
enum {
    MXQ_SLOT_CREATE_MEDIA_FILE = 0,
    MXQ_SLOT_WRITE_AUDIO_DATA = 1,
    MXQ_SLOT_WRITE_VIDEO_DATA = 2,
    MXQ_SLOT_CLOSE_MEDIA_FILE = 3,
    MXQ_SLOT_WRITE_EXTRA_DATA = 5
};

/* Slots of the multi-stream table; slot 7 holds the integer 1. */
enum {
    MXQ_SLOT_CREATE_MEDIA_FILE_MULTI_STREAM = 1,
    MXQ_SLOT_ADD_STREAM_INFO_MULTI_STREAM = 2,
    MXQ_SLOT_INIT_MEDIA_FILE_MULTI_STREAM = 3,
    MXQ_SLOT_WRITE_DATA_MULTI_STREAM = 4,
    MXQ_SLOT_CLOSE_MEDIA_FILE_MULTI_STREAM = 5,
    MXQ_SLOT_WRITE_EXTRA_DATA_MULTI_STREAM = 6,
    MXQ_SLOT_MULTI_STREAM_MARKER = 7
};

/* ------------------------------------------------------------------ */
/* Format tables                                                        */

typedef struct CodecListEntry {
    uint32_t fourcc;         /* 0 ends the list */
    uint32_t flag;           /* 1 for "PCM ", 0 otherwise */
} CodecListEntry;

typedef struct FileFormatDesc {
    uint32_t fourcc;         /* 0 ends the table */
    MxqChar extension[10];
    MxqChar shortName[64];
    MxqChar description[128];
    const CodecListEntry* audioCodecs;
    const CodecListEntry* videoCodecs;
    FileFormatSlot slots[8];
} FileFormatDesc;

typedef const FileFormatDesc* (*GetFileFormatsFunc)(void);
typedef const FileFormatDesc* (*GetFileMultiStreamFormatsFunc)(void);

MXQ_EXPORT const FileFormatDesc* GetFileFormats(void);
MXQ_EXPORT const FileFormatDesc* GetFileMultiStreamFormats(void);

/* ------------------------------------------------------------------ */
/* Layout checks                                                        */

#ifdef __cplusplus
#define MXQ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define MXQ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

MXQ_STATIC_ASSERT(sizeof(MxqChar) == 2, "wide strings are UTF-16");
MXQ_STATIC_ASSERT(sizeof(void*) == 8, "the host interface is 64-bit");

MXQ_STATIC_ASSERT(sizeof(VideoParams) == 6248, "VideoParams size");
MXQ_STATIC_ASSERT(offsetof(VideoParams, streamfourcc) == 0, "VideoParams.streamfourcc");
MXQ_STATIC_ASSERT(offsetof(VideoParams, width) == 4, "VideoParams.width");
MXQ_STATIC_ASSERT(offsetof(VideoParams, height) == 8, "VideoParams.height");
MXQ_STATIC_ASSERT(offsetof(VideoParams, framerate) == 16, "VideoParams.framerate");
MXQ_STATIC_ASSERT(offsetof(VideoParams, bitrate) == 24, "VideoParams.bitrate");
MXQ_STATIC_ASSERT(offsetof(VideoParams, maxBitrate) == 32, "VideoParams.maxBitrate");

MXQ_STATIC_ASSERT(sizeof(AudioParams) == 6224, "AudioParams size");
MXQ_STATIC_ASSERT(offsetof(AudioParams, streamfourcc) == 0, "AudioParams.streamfourcc");
MXQ_STATIC_ASSERT(offsetof(AudioParams, samplerate) == 4, "AudioParams.samplerate");
MXQ_STATIC_ASSERT(offsetof(AudioParams, channel) == 8, "AudioParams.channel");
MXQ_STATIC_ASSERT(offsetof(AudioParams, bitrate) == 12, "AudioParams.bitrate");
MXQ_STATIC_ASSERT(offsetof(AudioParams, bitsPerSample) == 24, "AudioParams.bitsPerSample");
MXQ_STATIC_ASSERT(offsetof(AudioParams, language) == 28, "AudioParams.language");

MXQ_STATIC_ASSERT(sizeof(SubpictureParams) == 2084, "SubpictureParams size");
MXQ_STATIC_ASSERT(offsetof(SubpictureParams, streamfourcc) == 0, "SubpictureParams.streamfourcc");
MXQ_STATIC_ASSERT(offsetof(SubpictureParams, language) == 16, "SubpictureParams.language");

MXQ_STATIC_ASSERT(sizeof(EncParam) == 33936, "EncParam size");
MXQ_STATIC_ASSERT(offsetof(EncParam, video) == 0, "EncParam.video");
MXQ_STATIC_ASSERT(offsetof(EncParam, audio) == 6248, "EncParam.audio");
MXQ_STATIC_ASSERT(offsetof(EncParam, subpicture) == 12472, "EncParam.subpicture");
MXQ_STATIC_ASSERT(offsetof(EncParam, noVideo) == 16016, "EncParam.noVideo");
MXQ_STATIC_ASSERT(offsetof(EncParam, noAudio) == 16020, "EncParam.noAudio");
MXQ_STATIC_ASSERT(offsetof(EncParam, noSubpicture) == 16024, "EncParam.noSubpicture");
MXQ_STATIC_ASSERT(offsetof(EncParam, fileFourcc) == 16032, "EncParam.fileFourcc");

MXQ_STATIC_ASSERT(offsetof(VideoSampleDesc, selector) == 8, "VideoSampleDesc.selector");
MXQ_STATIC_ASSERT(offsetof(VideoSampleDesc, dataA) == 16, "VideoSampleDesc.dataA");
MXQ_STATIC_ASSERT(offsetof(VideoSampleDesc, lengthA) == 24, "VideoSampleDesc.lengthA");
MXQ_STATIC_ASSERT(offsetof(VideoSampleDesc, lengthB) == 36, "VideoSampleDesc.lengthB");
MXQ_STATIC_ASSERT(offsetof(VideoSampleDesc, dataB) == 56, "VideoSampleDesc.dataB");
MXQ_STATIC_ASSERT(offsetof(VideoSampleDesc, keyFrame) == 80, "VideoSampleDesc.keyFrame");
MXQ_STATIC_ASSERT(sizeof(VideoSampleDesc) == 88, "VideoSampleDesc size");

MXQ_STATIC_ASSERT(offsetof(AudioSampleDesc, data) == 24, "AudioSampleDesc.data");
MXQ_STATIC_ASSERT(offsetof(AudioSampleDesc, length) == 32, "AudioSampleDesc.length");
MXQ_STATIC_ASSERT(sizeof(AudioSampleDesc) == 40, "AudioSampleDesc size");

MXQ_STATIC_ASSERT(sizeof(FileFormatSlot) == 8, "FileFormatSlot size");
MXQ_STATIC_ASSERT(sizeof(CodecListEntry) == 8, "CodecListEntry size");
MXQ_STATIC_ASSERT(offsetof(CodecListEntry, flag) == 4, "CodecListEntry.flag");
MXQ_STATIC_ASSERT(sizeof(FileFormatDesc) == 488, "FileFormatDesc size");
MXQ_STATIC_ASSERT(offsetof(FileFormatDesc, extension) == 4, "FileFormatDesc.extension");
MXQ_STATIC_ASSERT(offsetof(FileFormatDesc, shortName) == 24, "FileFormatDesc.shortName");
MXQ_STATIC_ASSERT(offsetof(FileFormatDesc, description) == 152, "FileFormatDesc.description");
MXQ_STATIC_ASSERT(offsetof(FileFormatDesc, audioCodecs) == 408, "FileFormatDesc.audioCodecs");
MXQ_STATIC_ASSERT(offsetof(FileFormatDesc, videoCodecs) == 416, "FileFormatDesc.videoCodecs");
MXQ_STATIC_ASSERT(offsetof(FileFormatDesc, slots) == 424, "FileFormatDesc.slots");

#ifdef __cplusplus
}
#endif

#endif /* MX_QORN_H */

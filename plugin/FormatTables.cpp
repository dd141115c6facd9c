// The two format tables and the lookup by file fourcc. Constant data,
// initialised at compile time: loading the library runs no code.
#include "common/Fourcc.h"
#include "plugin/EntryPoints.h"

#if defined(_WIN32)
// The prefix is pasted onto the argument, which must therefore be a string literal itself: ".avi"
// becomes L".avi" here and u".avi" elsewhere, UTF-16 both times.
#define MXQ_WIDE(text) L##text
#else
#define MXQ_WIDE(text) u##text
#endif

namespace plugin {
namespace {

using common::fourcc;

// Each codec list ends with {0, 0}; it carries no length of its own, so a new codec goes before
// that entry.
constexpr CodecListEntry singleAviAudio[] = {{fourcc("MP3 "), 0}, {fourcc("PCM "), 1}, {fourcc("APCM"), 0}, {0, 0}};
constexpr CodecListEntry singleAviVideo[] = {
    {fourcc("Xvid"), 0}, {fourcc("mp43"), 0}, {fourcc("N264"), 0}, {fourcc("E264"), 0},
    {fourcc("A264"), 0}, {fourcc("AAVC"), 0}, {fourcc("I264"), 0}, {fourcc("IMP2"), 0},
    {fourcc("DIVX"), 0}, {fourcc("CFHD"), 0}, {0, 0}};
constexpr CodecListEntry singleGaviAudio[] = {{fourcc("AC3 "), 0}, {0, 0}};
constexpr CodecListEntry singleGaviVideo[] = {
    {fourcc("havc"), 0}, {fourcc("N264"), 0}, {fourcc("E264"), 0}, {fourcc("A264"), 0},
    {fourcc("AAVC"), 0}, {fourcc("I264"), 0}, {fourcc("CFHD"), 0}, {0, 0}};
constexpr CodecListEntry divxVideo[] = {{fourcc("DIVX"), 0}, {0, 0}};

// Shared by all three multi-stream entries, so AC3 stands beside the AVI audio codecs, which the
// single-stream lists keep apart.
constexpr CodecListEntry multiAudio[] = {
    {fourcc("MP3 "), 0}, {fourcc("PCM "), 1}, {fourcc("APCM"), 0}, {fourcc("AC3 "), 0}, {0, 0}};
// H264 and W264 are offered only here, not in the single-stream lists.
constexpr CodecListEntry multiVideo[] = {
    {fourcc("Xvid"), 0}, {fourcc("mp43"), 0}, {fourcc("H264"), 0}, {fourcc("N264"), 0},
    {fourcc("E264"), 0}, {fourcc("A264"), 0}, {fourcc("AAVC"), 0}, {fourcc("I264"), 0},
    {fourcc("W264"), 0}, {fourcc("IMP2"), 0}, {fourcc("DIVX"), 0}, {fourcc("CFHD"), 0}, {0, 0}};
constexpr CodecListEntry multiDivxVideo[] = {{fourcc("DIVX"), 0}, {0, 0}};

}  // namespace

// A slot is known by its position, so unused ones are filled with null rather than left out. The
// designator picks the union member whose type matches the function.
#define SINGLE_SLOTS                                                                                  \
    {                                                                                                 \
        {.CreateMediaFile = &CreateMediaFile}, {.WriteAudioData = &WriteAudioData},                   \
            {.WriteVideoData = &WriteVideoData}, {.CloseMediaFile = &CloseMediaFile}, {.raw = nullptr}, \
            {.WriteExtraData = &WriteExtraData}, {.raw = nullptr}, {.raw = nullptr}                     \
    }

// The first slot, CreateMediaFile in the single-stream layout, is null here; six functions follow
// in slots 1 to 6, and slot 7 holds a number, not a pointer.
#define MULTI_SLOTS                                                                                   \
    {                                                                                                 \
        {.raw = nullptr}, {.CreateMediaFileMultiStream = &CreateMediaFileMultiStream},                \
            {.AddStreamInfoMultiStream = &AddStreamInfoMultiStream},                                  \
            {.InitMediaFileMultiStream = &InitMediaFileMultiStream},                                  \
            {.WriteDataMultiStream = &WriteDataMultiStream},                                          \
            {.CloseMediaFileMultiStream = &CloseMediaFileMultiStream},                                \
            {.WriteExtraDataMultiStream = &WriteExtraDataMultiStream}, {.value = 1}                   \
    }

// constinit makes the build fail if an initialiser is not constant. The extern declaration in
// EntryPoints.h gives this const table external linkage. The empty last entry has fourcc 0, where
// findFileFormat stops.
constinit const FileFormatDesc singleStreamTable[4] = {
    {fourcc("AVI "), MXQ_WIDE(".avi"), MXQ_WIDE("AVI"), MXQ_WIDE("Audio Video Interleaved"), singleAviAudio,
     singleAviVideo, SINGLE_SLOTS},
    {fourcc("GAVI"), MXQ_WIDE(".avi"), MXQ_WIDE("AVI"), MXQ_WIDE("High Definition Audio Video Interleaved"),
     singleGaviAudio, singleGaviVideo, SINGLE_SLOTS},
    {fourcc("DIVX"), MXQ_WIDE(".divx"), MXQ_WIDE("Divx"), MXQ_WIDE("Audio Video Interleaved"), singleAviAudio,
     divxVideo, SINGLE_SLOTS},
    {},
};

// Same fourccs in the same order as singleStreamTable; AVI and GAVI differ here in fourcc and
// description only.
constinit const FileFormatDesc multiStreamTable[4] = {
    {fourcc("AVI "), MXQ_WIDE(".avi"), MXQ_WIDE("AVI"), MXQ_WIDE("Audio Video Interleaved"), multiAudio, multiVideo,
     MULTI_SLOTS},
    {fourcc("GAVI"), MXQ_WIDE(".avi"), MXQ_WIDE("AVI"), MXQ_WIDE("High Definition Audio Video Interleaved"),
     multiAudio, multiVideo, MULTI_SLOTS},
    {fourcc("DIVX"), MXQ_WIDE(".divx"), MXQ_WIDE("Divx"), MXQ_WIDE("Audio Video Interleaved"), multiAudio,
     multiDivxVideo, MULTI_SLOTS},
    {},
};

// Compares whole fourccs, case included, and returns a pointer into the static table. A fourcc of
// 0 gives null, since the loop stops at the closing entry before comparing it.
const FileFormatDesc* findFileFormat(uint32_t fileFourcc) {
    for (const FileFormatDesc* entry = singleStreamTable; entry->fourcc != 0; ++entry)
        if (entry->fourcc == fileFourcc) return entry;
    return nullptr;
}

}  // namespace plugin

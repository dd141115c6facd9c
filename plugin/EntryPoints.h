// The entry points behind the table slots. Hosts reach them only through
// the tables; the tests call them directly.
#pragma once

#include <cstdint>

#include <mx_qorn/mx_qorn.h>

namespace plugin {

void* CreateMediaFile(const MxqChar* pFileName, const EncParam* pEncParam) noexcept;
int32_t WriteAudioData(void* handle, const AudioSampleDesc* desc, const int32_t* frameSizes) noexcept;
int32_t WriteVideoData(void* handle, const VideoSampleDesc* desc) noexcept;
void CloseMediaFile(void* handle) noexcept;
void WriteExtraData(void* handle, const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData,
                    int32_t extraLength) noexcept;

void* CreateMediaFileMultiStream() noexcept;
int32_t AddStreamInfoMultiStream(void* muxer, int32_t streamtype, int32_t programid, int32_t InStreamindex,
                                 int32_t OutStreamIndex, const EncParam* info) noexcept;
int32_t InitMediaFileMultiStream(void* muxer, uint32_t fileFourcc, const MxqChar* filename) noexcept;
int32_t WriteDataMultiStream(void* muxer, int32_t OutStreamIndex, void* sample, const int32_t* frameSizes) noexcept;
void CloseMediaFileMultiStream(void* muxer) noexcept;
void WriteExtraDataMultiStream(void* muxer, int32_t streamidx, const uint8_t* blob, int32_t length) noexcept;

extern const FileFormatDesc singleStreamTable[4];
extern const FileFormatDesc multiStreamTable[4];

// True when the handle is an open writer; otherwise logs that the entry
// point ignored it.
bool isLiveWriter(void* handle, const char16_t* entryPoint) noexcept;

// The entry of singleStreamTable with this file fourcc, or null.
const FileFormatDesc* findFileFormat(uint32_t fileFourcc);

// A fourcc as text: its bytes, lowest first, up to the first zero byte,
// widened through the ANSI code page.
void fourccToText(uint32_t fourcc, char16_t (&text)[5]);

}  // namespace plugin

/*
 * Forwards each operation to a function in the entry's slot array, passing along the handle or
 * muxer that the create step stored. In the single-stream style one create call supplies path and
 * parameters; in the multi-stream style create yields only a muxer, and streams and path follow
 * through addStream and init. Results from the slots go back to the caller unchanged.
 */
#include "hostkit/Files.h"

#include "hostkit/Text.h"

namespace hostkit {

bool SingleStreamFile::create(const std::u16string& path, const EncParam& param) {
    return create(mxq(path), &param);
}

// Closing first lets one object write several files in turn without losing an earlier handle.
// After a failure the handle is null, so the destructor calls no slot.
bool SingleStreamFile::create(const MxqChar* path, const EncParam* param) {
    close();
    handle_ = slots_[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(path, param);
    return handle_ != nullptr;
}

// The handle goes to the slot without a null test, so create must have returned true first.
int32_t SingleStreamFile::writeVideo(const VideoSampleDesc& sample) {
    return slots_[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData(handle_, &sample);
}

int32_t SingleStreamFile::writeAudio(const AudioSampleDesc& sample, const int32_t* frameSizes) {
    return slots_[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData(handle_, &sample, frameSizes);
}

void SingleStreamFile::writeExtraData(const uint8_t* aux, int32_t auxLength, const uint8_t* extra,
                                      int32_t extraLength) {
    slots_[MXQ_SLOT_WRITE_EXTRA_DATA].WriteExtraData(handle_, aux, auxLength, extra, extraLength);
}

void SingleStreamFile::close() {
    // The null test and the reset below let create, the caller and the destructor all call close,
    // while each handle reaches the slot once.
    if (handle_) slots_[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(handle_);
    handle_ = nullptr;
}

bool MultiStreamFile::create() {
    close();
    muxer_ = slots_[MXQ_SLOT_CREATE_MEDIA_FILE_MULTI_STREAM].CreateMediaFileMultiStream();
    return muxer_ != nullptr;
}

int32_t MultiStreamFile::addStream(int32_t type, int32_t program, int32_t inIndex, int32_t outIndex,
                                   const EncParam& info) {
    return slots_[MXQ_SLOT_ADD_STREAM_INFO_MULTI_STREAM].AddStreamInfoMultiStream(muxer_, type, program, inIndex,
                                                                                  outIndex, &info);
}

int32_t MultiStreamFile::init(uint32_t fileFourcc, const std::u16string& path) {
    return slots_[MXQ_SLOT_INIT_MEDIA_FILE_MULTI_STREAM].InitMediaFileMultiStream(muxer_, fileFourcc, mxq(path));
}

// Video and audio share one slot; outIndex picks the stream, and video passes null for the frame
// sizes.
int32_t MultiStreamFile::writeVideo(int32_t outIndex, VideoSampleDesc& sample) {
    return slots_[MXQ_SLOT_WRITE_DATA_MULTI_STREAM].WriteDataMultiStream(muxer_, outIndex, &sample, nullptr);
}

int32_t MultiStreamFile::writeAudio(int32_t outIndex, AudioSampleDesc& sample, const int32_t* frameSizes) {
    return slots_[MXQ_SLOT_WRITE_DATA_MULTI_STREAM].WriteDataMultiStream(muxer_, outIndex, &sample, frameSizes);
}

// The length is narrowed to int32_t, so a blob must stay below 2 GiB.
void MultiStreamFile::writeExtraData(int32_t stream, const std::vector<uint8_t>& blob) {
    slots_[MXQ_SLOT_WRITE_EXTRA_DATA_MULTI_STREAM].WriteExtraDataMultiStream(muxer_, stream, blob.data(),
                                                                             int32_t(blob.size()));
}

void MultiStreamFile::close() {
    if (muxer_) slots_[MXQ_SLOT_CLOSE_MEDIA_FILE_MULTI_STREAM].CloseMediaFileMultiStream(muxer_);
    muxer_ = nullptr;
}

}  // namespace hostkit

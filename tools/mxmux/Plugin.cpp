/*
 * Loads a shared library at run time and wraps its format tables in two kinds of OutputFile, one
 * for each calling style. Plugin::load fetches both tables, Plugin::find picks the entry for a
 * fourcc, and the make functions turn an entry into a writer once the slots it calls are known to
 * be filled. Each writer keeps a pointer to the slots and an opaque handle, so open must succeed
 * before a write, and the Plugin must outlive the writers made from it.
 */
#include "Plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace mxmux {

// dlclose can unmap the code and tables that entries from find() point to, so writers must be
// destroyed first.
Plugin::~Plugin() {
    if (library_) dlclose(library_);
}

bool Plugin::load(const std::string& path, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here rather than at its first call in the middle
    // of a job; RTLD_LOCAL keeps the plug-in's symbols from resolving references in libraries
    // loaded later.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        // dlerror may return null, and a std::string must not be assigned a null pointer.
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
        return false;
    }
    auto getSingle = reinterpret_cast<GetFileFormatsFunc>(dlsym(library_, "GetFileFormats"));
    auto getMulti = reinterpret_cast<GetFileMultiStreamFormatsFunc>(dlsym(library_, "GetFileMultiStreamFormats"));
    // The failures from here on leave library_ set; the destructor closes it.
    if (!getSingle || !getMulti) {
        error = path + " does not export GetFileFormats and GetFileMultiStreamFormats";
        return false;
    }
    single_ = getSingle();
    multi_ = getMulti();
    if (!single_ || !multi_) {
        error = path + " returned no format table";
        return false;
    }
    return true;
}

// The table ends at an entry whose fourcc is 0, so a search for 0 finds nothing. A null table
// gives null as well.
const FileFormatDesc* Plugin::find(const FileFormatDesc* table, uint32_t fileFourcc) {
    for (const FileFormatDesc* entry = table; entry && entry->fourcc != 0; ++entry)
        if (entry->fourcc == fileFourcc) return entry;
    return nullptr;
}

std::vector<std::string> pluginCandidates() {
    char exe[PATH_MAX];
    // readlink writes no terminating zero; the byte held back here leaves room for the one added
    // below. If it fails, the candidates are relative to the working directory.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = ".";
    if (n > 0) {
        exe[n] = 0;
        dir = exe;
        dir = dir.substr(0, dir.rfind('/'));
    }
    std::vector<std::string> candidates = {dir + "/libmx_qorn.so", dir + "/../libmx_qorn.so",
                                           dir + "/../lib/libmx_qorn.so"};
#ifdef MXMUX_INSTALLED_PLUGIN
    // An installed mxmux takes the plug-in installed with it first.
    candidates.insert(candidates.begin(), dir + "/" MXMUX_INSTALLED_PLUGIN);
#endif
    return candidates;
}

namespace {

class SingleStreamFile final : public OutputFile {
public:
    explicit SingleStreamFile(const FileFormatDesc& entry) : slots_(entry.slots) {}
    ~SingleStreamFile() override { close(); }

    bool open(const std::u16string& path, const EncParam& param, const StreamOrigins&) override {
        handle_ = slots_[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(reinterpret_cast<const MxqChar*>(path.c_str()),
                                                                      &param);
        return handle_ != nullptr;
    }
    // The write methods pass the plug-in's own result code through unchanged.
    int32_t writeVideo(VideoSampleDesc& sample) override {
        return slots_[MXQ_SLOT_WRITE_VIDEO_DATA].WriteVideoData(handle_, &sample);
    }
    int32_t writeAudio(AudioSampleDesc& sample, const int32_t* frameSizes) override {
        return slots_[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData(handle_, &sample, frameSizes);
    }
    void writeExtraData(const uint8_t* first, int32_t firstLength, const uint8_t* second,
                        int32_t secondLength) override {
        // auxData (the second unit) comes before extraData in the call.
        slots_[MXQ_SLOT_WRITE_EXTRA_DATA].WriteExtraData(handle_, second, secondLength, first, firstLength);
    }
    // Clearing the handle makes a second call harmless, which matters because the destructor calls
    // this again after an explicit close.
    void close() override {
        if (handle_) slots_[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(handle_);
        handle_ = nullptr;
    }

private:
    const FileFormatSlot* slots_;
    void* handle_ = nullptr;
};

class MultiStreamFile final : public OutputFile {
public:
    static constexpr int32_t videoOut = 0, audioOut = 1;

    explicit MultiStreamFile(const FileFormatDesc& entry) : slots_(entry.slots), fileFourcc_(entry.fourcc) {}
    ~MultiStreamFile() override { close(); }

    bool open(const std::u16string& path, const EncParam& param, const StreamOrigins& origins) override {
        muxer_ = slots_[MXQ_SLOT_CREATE_MEDIA_FILE_MULTI_STREAM].CreateMediaFileMultiStream();
        // From here on a failure leaves muxer_ set, so close() or the destructor still releases
        // it.
        if (!muxer_) return false;
        // Each registration carries the whole record; the muxer takes the
        // block and presence flag of the stream's type from it.
        auto add = slots_[MXQ_SLOT_ADD_STREAM_INFO_MULTI_STREAM].AddStreamInfoMultiStream;
        // Streams are registered before the init call. The output numbers given here, 0 for video
        // and 1 for audio, are the ones the write calls use later.
        if (!param.noVideo) add(muxer_, MXQ_STREAM_VIDEO, 0, origins.videoInput, videoOut, &param);
        if (!param.noAudio) add(muxer_, MXQ_STREAM_AUDIO, 0, origins.audioInput, audioOut, &param);
        return slots_[MXQ_SLOT_INIT_MEDIA_FILE_MULTI_STREAM].InitMediaFileMultiStream(
                   muxer_, fileFourcc_, reinterpret_cast<const MxqChar*>(path.c_str())) == 1;
    }
    int32_t writeVideo(VideoSampleDesc& sample) override {
        return slots_[MXQ_SLOT_WRITE_DATA_MULTI_STREAM].WriteDataMultiStream(muxer_, videoOut, &sample, nullptr);
    }
    int32_t writeAudio(AudioSampleDesc& sample, const int32_t* frameSizes) override {
        return slots_[MXQ_SLOT_WRITE_DATA_MULTI_STREAM].WriteDataMultiStream(muxer_, audioOut, &sample, frameSizes);
    }
    void writeExtraData(const uint8_t* first, int32_t firstLength, const uint8_t* second,
                        int32_t secondLength) override {
        // ExtraDataBlob: int32 length1, unit 1, int32 length2, unit 2.
        std::vector<uint8_t> blob;
        // The length goes in as four bytes in the machine's own order. Units of 20 and 5 bytes
        // make a blob of 4 + 20 + 4 + 5 = 33 bytes.
        auto put = [&](const uint8_t* data, int32_t length) {
            uint8_t size[4];
            std::memcpy(size, &length, 4);
            blob.insert(blob.end(), size, size + 4);
            if (length > 0) blob.insert(blob.end(), data, data + length);
        };
        put(first, firstLength);
        // An absent second unit leaves out its length field too, whereas an empty first unit still
        // writes a zero length.
        if (second && secondLength > 0) put(second, secondLength);
        slots_[MXQ_SLOT_WRITE_EXTRA_DATA_MULTI_STREAM].WriteExtraDataMultiStream(muxer_, videoOut, blob.data(),
                                                                                 int32_t(blob.size()));
    }
    void close() override {
        if (muxer_) slots_[MXQ_SLOT_CLOSE_MEDIA_FILE_MULTI_STREAM].CloseMediaFileMultiStream(muxer_);
        muxer_ = nullptr;
    }

private:
    const FileFormatSlot* slots_;
    uint32_t fileFourcc_;
    void* muxer_ = nullptr;
};

}  // namespace

// Null when a slot the class calls is empty, so SingleStreamFile can call through its slots
// without testing them.
std::unique_ptr<OutputFile> makeSingleStreamFile(const FileFormatDesc& entry) {
    const FileFormatSlot* s = entry.slots;
    if (!s[MXQ_SLOT_CREATE_MEDIA_FILE].raw || !s[MXQ_SLOT_WRITE_AUDIO_DATA].raw || !s[MXQ_SLOT_WRITE_VIDEO_DATA].raw ||
        !s[MXQ_SLOT_CLOSE_MEDIA_FILE].raw || !s[MXQ_SLOT_WRITE_EXTRA_DATA].raw)
        return nullptr;
    return std::make_unique<SingleStreamFile>(entry);
}

std::unique_ptr<OutputFile> makeMultiStreamFile(const FileFormatDesc& entry) {
    const FileFormatSlot* s = entry.slots;
    if (s[MXQ_SLOT_MULTI_STREAM_MARKER].value != 1) return nullptr;
    // The loop covers the whole range of slot numbers between these two, so a slot added inside it
    // becomes required as well.
    for (int slot = MXQ_SLOT_CREATE_MEDIA_FILE_MULTI_STREAM; slot <= MXQ_SLOT_WRITE_EXTRA_DATA_MULTI_STREAM; ++slot)
        if (!s[slot].raw) return nullptr;
    return std::make_unique<MultiStreamFile>(entry);
}

}  // namespace mxmux

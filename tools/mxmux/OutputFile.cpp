/*
 * Finds where the plug-in library may lie and writes one output file through either of its calling
 * styles. The two factories check that a format entry has the slots a style needs, then return an
 * adapter behind the OutputFile interface, so the caller writes samples without knowing which
 * style is in use. Each adapter forwards to a hostkit object of the same name. open comes before
 * any write, since it creates the file and, in the multi-stream style, registers the streams that
 * later writes address by number.
 */
#include "OutputFile.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <climits>

#include "common/Utf.h"

#include "hostkit/Files.h"
#include "hostkit/Records.h"

namespace mxmux {

#ifdef _WIN32
std::vector<std::string> pluginCandidates() {
    // The plug-in and ZQ_Log.dll beside mxmux.exe, as the zip has them.
    wchar_t exe[32768];
    DWORD n = GetModuleFileNameW(nullptr, exe, DWORD(sizeof exe / sizeof exe[0]));
    std::string dir = ".";
    // 0 means the call failed and a result equal to the buffer size means the path was cut short;
    // both keep "." so the search falls to the current directory.
    if (n > 0 && n < sizeof exe / sizeof exe[0]) {
        dir = common::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(exe), n));
        dir = dir.substr(0, dir.find_last_of("/\\"));
    }
    return {dir + "\\mx_qorn.dll"};
}
#else
std::vector<std::string> pluginCandidates() {
    char exe[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for the zero written at exe[n]. On
    // failure n is -1 and dir stays ".".
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = ".";
    if (n > 0) {
        exe[n] = 0;
        dir = exe;
        // /opt/mx/bin/mxmux becomes /opt/mx/bin, and the second candidate then resolves to
        // /opt/mx/libmx_qorn.so.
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
#endif

namespace {

class SingleStreamFile final : public OutputFile {
public:
    explicit SingleStreamFile(const FileFormatDesc& entry) : file_(entry) {}

    // The origins go unused: this style takes the whole record in one create call and registers no
    // streams.
    bool open(const std::u16string& path, const EncParam& param, const StreamOrigins&) override {
        return file_.create(path, param);
    }
    int32_t writeVideo(VideoSampleDesc& sample) override { return file_.writeVideo(sample); }
    int32_t writeAudio(AudioSampleDesc& sample, const int32_t* frameSizes) override {
        return file_.writeAudio(sample, frameSizes);
    }
    void writeExtraData(const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData,
                        int32_t extraLength) override {
        file_.writeExtraData(auxData, auxLength, extraData, extraLength);
    }
    void close() override { file_.close(); }

private:
    // The qualifier is required; the bare name would mean the enclosing class.
    hostkit::SingleStreamFile file_;
};

class MultiStreamFile final : public OutputFile {
public:
    // Fixed output numbers, used both to register and to write: audio stays 1 even in a file
    // without video.
    static constexpr int32_t videoOut = 0, audioOut = 1;

    explicit MultiStreamFile(const FileFormatDesc& entry) : file_(entry), fileFourcc_(entry.fourcc) {}

    bool open(const std::u16string& path, const EncParam& param, const StreamOrigins& origins) override {
        if (!file_.create()) return false;
        // Each registration carries the whole record; the muxer takes the
        // block and presence flag of the stream's type from it.
        if (!param.noVideo) file_.addStream(MXQ_STREAM_VIDEO, 0, origins.videoInput, videoOut, param);
        if (!param.noAudio) file_.addStream(MXQ_STREAM_AUDIO, 0, origins.audioInput, audioOut, param);
        // Runs after the streams are registered; any result other than 1 counts as failure.
        return file_.init(fileFourcc_, path) == 1;
    }
    int32_t writeVideo(VideoSampleDesc& sample) override { return file_.writeVideo(videoOut, sample); }
    int32_t writeAudio(AudioSampleDesc& sample, const int32_t* frameSizes) override {
        return file_.writeAudio(audioOut, sample, frameSizes);
    }
    void writeExtraData(const uint8_t* auxData, int32_t auxLength, const uint8_t* extraData,
                        int32_t extraLength) override {
        // The blob carries extraData as its first unit, auxData as its second.
        if (auxData && auxLength > 0)
            file_.writeExtraData(videoOut, hostkit::extraDataBlob({{extraData, extraLength}, {auxData, auxLength}}));
        else
            file_.writeExtraData(videoOut, hostkit::extraDataBlob({{extraData, extraLength}}));
    }
    void close() override { file_.close(); }

private:
    hostkit::MultiStreamFile file_;
    uint32_t fileFourcc_;
};

}  // namespace

std::unique_ptr<OutputFile> makeSingleStreamFile(const FileFormatDesc& entry) {
    if (!hostkit::hasSingleStreamSlots(entry)) return nullptr;
    return std::make_unique<SingleStreamFile>(entry);
}

std::unique_ptr<OutputFile> makeMultiStreamFile(const FileFormatDesc& entry) {
    if (!hostkit::hasMultiStreamSlots(entry)) return nullptr;
    return std::make_unique<MultiStreamFile>(entry);
}

}  // namespace mxmux

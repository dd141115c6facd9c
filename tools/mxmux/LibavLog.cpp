#include "LibavLog.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Transcode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace mxmux {
namespace {

bool verboseLog = false;
thread_local InputLog* working = nullptr;  // the thread's Scope

// The first context up avcl's parent chain that match takes, or null. A
// helper that logs for its caller (the picture size check, refusing a
// picture above the decoder's max_pixels) has a context of its own whose
// parent is its caller's.
template <typename Match>
void* upTo(void* avcl, Match&& match) {
    for (int depth = 0; avcl && depth < 4; ++depth) {
        const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
        if (!cls) return nullptr;
        if (match(cls, avcl)) return avcl;
        if (cls->parent_log_context_offset <= 0) return nullptr;
        avcl = *reinterpret_cast<void**>(static_cast<uint8_t*>(avcl) + cls->parent_log_context_offset);
    }
    return nullptr;
}

// What the codecs, the scaler and the resampler say is no damage to the
// input's framing: decoders that probe streams complain of a reference
// missing at a cut-in start, and a transcoded stream's decoder counts the
// packets it rejects itself. A helper of a codec counts as the codec, so a
// picture too large is refused by the plan, with its size.
bool fromDecoder(void* avcl) {
    return upTo(avcl, [](const AVClass* cls, void* ctx) {
               AVClassCategory category = cls->get_category ? cls->get_category(ctx) : cls->category;
               return category == AV_CLASS_CATEGORY_DECODER || category == AV_CLASS_CATEGORY_ENCODER ||
                      category == AV_CLASS_CATEGORY_SWSCALER || category == AV_CLASS_CATEGORY_SWRESAMPLER;
           }) != nullptr;
}

// What a video decoder says of pictures that refer to ones before its
// start (a recording cut in cleanly at an open group of pictures, or at a
// key frame that is no IDR picture): H.264's and HEVC's words.
bool missingReference(const char* format) {
    for (const char* words : {"mmco", "reference picture missing", "Missing reference picture",
                              "Could not find ref with POC", "co located POCs unavailable"})
        if (std::strstr(format, words)) return true;
    return false;
}

// An error one of mxmux's own decoders logged (its context, or a copy of
// it on one of its threads, carries its counter): damage it concealed, but
// for references missing at the start.
void countDecoderError(void* avcl, int level, const char* format) {
    if (level > AV_LOG_ERROR || !avcl || *static_cast<const AVClass* const*>(avcl) != avcodec_get_class()) return;
    const AVCodecContext* ctx = static_cast<const AVCodecContext*>(avcl);
    if (!ctx->opaque || !ctx->codec || !av_codec_is_decoder(ctx->codec)) return;
    DecoderErrors* errors = static_cast<DecoderErrors*>(ctx->opaque);
    if (errors->starting.load(std::memory_order_relaxed) && format && missingReference(format)) return;
    errors->logged.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The inputs open, and the lock their lines are written under.
class LogRoutes {
public:
    static std::mutex mutex;
    static std::vector<InputLog*> open;

    // Called with mutex held.
    static InputLog* inputOf(void* avcl) {
        const void* format = upTo(avcl, [](const AVClass* cls, void*) { return cls == avformat_get_class(); });
        if (format) {
            for (InputLog* log : open)
                if (log->format_ == format) return log;
            return nullptr;
        }
        if (working && working->open_) return working;
        return open.size() == 1 ? open.front() : nullptr;
    }

    static void note(InputLog& log, const char* line) {
        log.line_ = line;
        log.errors_.fetch_add(1, std::memory_order_relaxed);
        while (!log.line_.empty() && (log.line_.back() == '\n' || log.line_.back() == ' ')) log.line_.pop_back();
    }
};

std::mutex LogRoutes::mutex;
std::vector<InputLog*> LogRoutes::open;

namespace {

void logCallback(void* avcl, int level, const char* format, va_list args) {
    countDecoderError(avcl, level, format);
    if (level > (verboseLog ? AV_LOG_WARNING : AV_LOG_ERROR)) return;
    char line[1024];
    int prefix = 0;  // without the context's address
    av_log_format_line(avcl, level, format, args, line, sizeof line, &prefix);
    std::lock_guard<std::mutex> lock(LogRoutes::mutex);
    if (level <= AV_LOG_ERROR && !fromDecoder(avcl))
        if (InputLog* input = LogRoutes::inputOf(avcl)) LogRoutes::note(*input, line);
    if (verboseLog) std::fputs(line, stderr);
}

}  // namespace

void setLibavVerbose(bool verbose) {
    verboseLog = verbose;
    av_log_set_callback(logCallback);
}

void InputLog::open(const void* format) {
    std::lock_guard<std::mutex> lock(LogRoutes::mutex);
    format_ = format;
    line_.clear();
    if (!open_) LogRoutes::open.push_back(this);
    open_ = true;
}

void InputLog::close() {
    std::lock_guard<std::mutex> lock(LogRoutes::mutex);
    if (open_) std::erase(LogRoutes::open, this);
    open_ = false;
}

std::string InputLog::lastError() const {
    std::lock_guard<std::mutex> lock(LogRoutes::mutex);
    return line_;
}

InputLog::Scope::Scope(InputLog& log) : previous_(working) { working = &log; }
InputLog::Scope::~Scope() { working = previous_; }

}  // namespace mxmux

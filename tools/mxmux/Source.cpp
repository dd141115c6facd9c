#include "Source.h"

#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace mxmux {
namespace {

std::mutex logMutex;
std::string lastError;
bool verboseLog = false;

void logCallback(void* avcl, int level, const char* format, va_list args) {
    if (level > (verboseLog ? AV_LOG_WARNING : AV_LOG_ERROR)) return;
    char line[1024];
    int prefix = 0;  // without the context's address
    av_log_format_line(avcl, level, format, args, line, sizeof line, &prefix);
    std::lock_guard<std::mutex> lock(logMutex);
    if (level <= AV_LOG_ERROR) {
        lastError = line;
        while (!lastError.empty() && (lastError.back() == '\n' || lastError.back() == ' ')) lastError.pop_back();
    }
    if (verboseLog) std::fputs(line, stderr);
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

void setLibavVerbose(bool verbose) {
    verboseLog = verbose;
    av_log_set_callback(logCallback);
}

std::string lastLibavError() {
    std::lock_guard<std::mutex> lock(logMutex);
    return lastError;
}

void clearLibavError() {
    std::lock_guard<std::mutex> lock(logMutex);
    lastError.clear();
}

Source::~Source() {
    for (auto*& f : filter_) av_bsf_free(&f);
    av_packet_free(&packet_);
    if (format_) avformat_close_input(&format_);
}

bool Source::open(const std::string& path, std::string& error) {
    int rc = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        error = "cannot read " + path + ": " + errorText(rc);
        return false;
    }
    rc = avformat_find_stream_info(format_, nullptr);
    if (rc < 0) {
        error = "cannot read the streams of " + path + ": " + errorText(rc);
        return false;
    }
    packet_ = av_packet_alloc();
    return packet_ != nullptr;
}

bool Source::start(const Plan& plan, std::string& error) {
    const StreamPlan* streams[2] = {&plan.video, &plan.audio};
    for (int slot = 0; slot < 2; ++slot) {
        inputIndex_[slot] = streams[slot]->inputIndex;
        const char* name = nullptr;
        if (streams[slot]->preparation == Preparation::annexB) name = "h264_mp4toannexb";
        if (streams[slot]->preparation == Preparation::dumpExtra) name = "dump_extra";
        if (!name) continue;
        const AVBitStreamFilter* bsf = av_bsf_get_by_name(name);
        AVStream* st = format_->streams[inputIndex_[slot]];
        if (!bsf || av_bsf_alloc(bsf, &filter_[slot]) < 0 ||
            avcodec_parameters_copy(filter_[slot]->par_in, st->codecpar) < 0) {
            error = std::string("libavcodec lacks the bitstream filter ") + name;
            return false;
        }
        filter_[slot]->time_base_in = st->time_base;
        if (streams[slot]->preparation == Preparation::dumpExtra)
            av_opt_set(filter_[slot]->priv_data, "freq", "keyframe", 0);
        int rc = av_bsf_init(filter_[slot]);
        if (rc < 0) {
            error = std::string("cannot start the bitstream filter ") + name + ": " + errorText(rc);
            return false;
        }
    }
    clearLibavError();
    return true;
}

int Source::drainFilter(int slot, AVPacket* out) {
    int rc = av_bsf_receive_packet(filter_[slot], out);
    return rc == 0 ? 1 : 0;
}

int Source::next(AVPacket* out, int& slot, std::string& error) {
    for (int s = 0; s < 2; ++s)
        if (filter_[s] && drainFilter(s, out)) {
            slot = s;
            return 1;
        }
    while (!ended_) {
        int rc = av_read_frame(format_, packet_);
        if (rc == AVERROR_EOF) {
            ended_ = true;
            // Damage seen while reading that the demuxer got past still
            // means packets are missing.
            std::string logged = lastLibavError();
            if (!logged.empty() || (format_->pb && format_->pb->error < 0)) {
                error = "the input is damaged or truncated: " + (logged.empty() ? "read error" : logged);
                return -1;
            }
            for (auto* f : filter_)
                if (f) av_bsf_send_packet(f, nullptr);
            break;
        }
        if (rc < 0) {
            std::string logged = lastLibavError();
            error = "the input is damaged or truncated: " + errorText(rc) + (logged.empty() ? "" : " (" + logged + ")");
            return -1;
        }
        int s = packet_->stream_index == inputIndex_[0] ? 0 : packet_->stream_index == inputIndex_[1] ? 1 : -1;
        if (s < 0) {
            av_packet_unref(packet_);
            continue;
        }
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
            error = "the input is damaged or truncated: packet of stream " + std::to_string(packet_->stream_index) +
                    " at byte " + std::to_string(packet_->pos) + " is incomplete";
            av_packet_unref(packet_);
            return -1;
        }
        if (!filter_[s]) {
            av_packet_move_ref(out, packet_);
            slot = s;
            return 1;
        }
        rc = av_bsf_send_packet(filter_[s], packet_);
        av_packet_unref(packet_);
        if (rc < 0) {
            error = "the input's stream " + std::to_string(inputIndex_[s]) + " cannot be prepared: " + errorText(rc);
            return -1;
        }
        if (drainFilter(s, out)) {
            slot = s;
            return 1;
        }
    }
    for (int s = 0; s < 2; ++s)
        if (filter_[s] && drainFilter(s, out)) {
            slot = s;
            return 1;
        }
    return 0;
}

double Source::fractionRead() const {
    if (!format_->pb) return -1;
    int64_t size = avio_size(format_->pb);
    if (size <= 0) return -1;
    double f = double(avio_tell(format_->pb)) / double(size);
    return f < 0 ? 0 : f > 1 ? 1 : f;
}

int64_t Source::bytesRead() const { return format_->pb ? avio_tell(format_->pb) : 0; }

}  // namespace mxmux

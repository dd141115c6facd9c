// "DIVX" under a standalone player's profile, for a stream libav reads:
// what a stream that would be copied breaks, from its headers and its first
// seconds of packets. The rules are the profile engine's
// (codecs/ProfileEngine.h); here its facts are read and its findings worded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "codecs/ProfileEngine.h"

namespace mxmux {

// The engine's rates from libav's and back.
inline codecs::Rate rateOf(AVRational r) { return {r.num, r.den}; }
AVRational avRational(codecs::Rate r);

// What an MPEG-4 Part 2 stream copied at rate breaks of the profile, each
// item a phrase ("1280x720 pictures, larger than the profile's 720x576");
// empty when it keeps to it. leading: the input's first packets in file
// order (any stream), as the source read them ahead.
std::vector<std::string> videoBreaks(const codecs::PlayerProfile& profile, const AVStream* st, AVRational rate,
                                     const std::vector<const AVPacket*>& leading);

// The same for an audio stream: the players play MP3 at a constant bit
// rate, with as many channels and at the sample rates the engine says.
std::vector<std::string> audioBreaks(const AVStream* st, const std::vector<const AVPacket*>& leading);

// "a; b; c".
std::string joinedBreaks(const std::vector<std::string>& items);

}  // namespace mxmux

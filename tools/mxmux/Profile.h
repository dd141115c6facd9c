// "DIVX" under a standalone player's profile: what the encoder must keep to
// (rate, picture box, rate control), and what a stream that would be copied
// breaks, read from its headers and its first seconds of packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "codecs/PlayerProfiles.h"

namespace mxmux {

// The rate a transcode runs at: the input's, halved until the profile's
// fastest rate takes it (59.94 -> 29.97, 50 -> 25, 120 -> 30). halvings
// counts the halvings.
AVRational profileRate(const codecs::PlayerProfile& profile, AVRational rate, int& halvings);

// The box a picture of width x height is scaled into at rate: of the
// profile's sizes that play at rate, the one that leaves it largest.
void profileBox(const codecs::PlayerProfile& profile, AVRational rate, int width, int height, int& boxWidth,
                int& boxHeight);

// True when a picture of width x height plays at rate: one of the
// profile's sizes takes both, and the macroblocks fit.
bool profileTakes(const codecs::PlayerProfile& profile, int width, int height, AVRational rate);

// The encoder's average bit rate when none is asked for: what leaves room
// under the profile's maximum for the rate control's swings.
int64_t profileDefaultBitRate(const codecs::PlayerProfile& profile);

// The most a bit rate may be at rate so that one frame's share, with the
// same room for swings, fits the profile's decoder buffer: at a low rate
// (1 fps) a second's bits are more than the buffer holds.
int64_t profileFrameShareCap(const codecs::PlayerProfile& profile, AVRational rate);

// What an MPEG-4 Part 2 stream copied at rate breaks of the profile, each
// item a phrase ("1280x720 pictures, larger than the profile's 720x576");
// empty when it keeps to it. leading: the input's first packets in file
// order (any stream), as the source read them ahead.
std::vector<std::string> videoBreaks(const codecs::PlayerProfile& profile, const AVStream* st, AVRational rate,
                                     const std::vector<const AVPacket*>& leading);

// The same for an audio stream: the players play MP3 at a constant bit
// rate, with at most 2 channels, at 32, 44.1 or 48 kHz.
std::vector<std::string> audioBreaks(const AVStream* st, const std::vector<const AVPacket*>& leading);

// "a; b; c".
std::string joinedBreaks(const std::vector<std::string>& items);

}  // namespace mxmux

// Hand-made MPEG-4 Part 2 headers and MP3 frames, bit by bit as the
// standard lays them out, for the header readers and the profile check.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

class BitWriter {
public:
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (fill_ == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> fill_);
            fill_ = (fill_ + 1) % 8;
        }
    }
    // Stuffing to the byte: a zero, then ones.
    std::vector<uint8_t> finish() {
        put(0, 1);
        while (fill_) put(1, 1);
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    unsigned fill_ = 0;
};

struct VolOptions {
    uint32_t width = 720, height = 576;
    uint32_t resolution = 25;  // vop_time_increment_resolution
    unsigned verid = 1;        // 2 or more where a tool below needs it
    bool qpel = false;
    unsigned sprite = 0;       // 1 static, 2 GMC
    bool mpegQuant = false;
    bool vbvParameters = false;
    bool extendedPar = false;
};

inline unsigned timeIncrementBits(uint32_t resolution) {
    unsigned n = 0;
    for (uint32_t v = resolution - 1; v; v >>= 1) ++n;
    return n ? n : 1;
}

inline void appendStartCode(std::vector<uint8_t>& out, uint8_t code) { out.insert(out.end(), {0, 0, 1, code}); }

// Start code 00 00 01 20 and the layer header.
inline std::vector<uint8_t> makeVol(const VolOptions& o) {
    BitWriter w;
    w.put(0, 1);                         // random_accessible_vol
    w.put(o.verid == 1 ? 1 : 17, 8);     // simple or advanced simple
    w.put(o.verid != 1, 1);              // is_object_layer_identifier
    if (o.verid != 1) w.put(o.verid, 4), w.put(1, 3);
    w.put(o.extendedPar ? 15 : 1, 4);
    if (o.extendedPar) w.put(12, 8), w.put(11, 8);
    w.put(o.vbvParameters, 1);           // vol_control_parameters
    if (o.vbvParameters) {
        w.put(1, 2), w.put(1, 1), w.put(1, 1);  // chroma_format, low_delay, vbv_parameters
        for (unsigned bits : {15u, 1u, 15u, 1u, 15u, 1u, 3u, 11u, 1u, 15u, 1u}) w.put(bits == 1 ? 1 : 0x5A5A, bits);
    }
    w.put(0, 2);  // rectangular
    w.put(1, 1);
    w.put(o.resolution, 16);
    w.put(1, 1);
    w.put(0, 1);  // fixed_vop_rate
    w.put(1, 1), w.put(o.width, 13), w.put(1, 1), w.put(o.height, 13), w.put(1, 1);
    w.put(0, 1);  // interlaced
    w.put(1, 1);  // obmc_disable
    if (o.verid == 1)
        w.put(o.sprite, 1);
    else
        w.put(o.sprite, 2);
    if (o.sprite) {
        if (o.sprite != 2)
            for (int i = 0; i < 4; ++i) w.put(100, 13), w.put(1, 1);
        w.put(3, 6), w.put(1, 2), w.put(0, 1);
        if (o.sprite != 2) w.put(0, 1);
    }
    w.put(0, 1);  // not_8_bit
    w.put(o.mpegQuant, 1);
    if (o.mpegQuant) {
        w.put(1, 1);
        for (int i = 0; i < 64; ++i) w.put(16 + i, 8);  // a whole intra matrix
        w.put(1, 1);
        w.put(17, 8), w.put(18, 8), w.put(0, 8);  // a non-intra matrix cut short by a zero
    }
    if (o.verid != 1) w.put(o.qpel, 1);
    w.put(1, 1), w.put(1, 1), w.put(0, 1);  // complexity estimation, resync markers, data partitioning
    std::vector<uint8_t> out;
    appendStartCode(out, 0x20);
    std::vector<uint8_t> body = w.finish();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Start code 00 00 01 B6, type ('I', 'P', 'B', 'S'), the time and the coded flag.
inline std::vector<uint8_t> makeVop(char type, bool coded, uint32_t resolution, uint32_t increment = 0) {
    BitWriter w;
    w.put(type == 'I' ? 0 : type == 'P' ? 1 : type == 'B' ? 2 : 3, 2);
    w.put(0, 1);  // modulo_time_base
    w.put(1, 1);
    w.put(increment % resolution, timeIncrementBits(resolution));
    w.put(1, 1);
    w.put(coded, 1);
    w.put(0x2A, 7);  // what follows: nothing the readers look at
    std::vector<uint8_t> out;
    appendStartCode(out, 0xB6);
    std::vector<uint8_t> body = w.finish();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// An MPEG-1 layer III frame of this bit rate at 44.1 kHz, unpadded, its
// side information and data left as zeros.
inline std::vector<uint8_t> makeMp3Frame(uint32_t kbits) {
    static const uint32_t rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    uint8_t index = 0;
    for (uint8_t i = 1; i < 15; ++i)
        if (rates[i] == kbits) index = i;
    std::vector<uint8_t> frame(144 * kbits * 1000 / 44100, 0);
    frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = uint8_t(index << 4), frame[3] = 0x44;
    return frame;
}

}  // namespace testing_support

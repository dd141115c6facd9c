#include "codecs/Mpeg4Headers.h"

#include <cstring>

namespace codecs::mpeg4 {
namespace {

// Most significant bit first; a read past the end gives zeros and marks the
// reader, so one check after a header tells whether it was all there.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint32_t bits(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
    uint32_t bit() {
        if (pos_ >= bytes_.size() * 8) {
            overrun_ = true;
            return 0;
        }
        uint32_t b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    // Markers are ones; encoders in the wild get a few wrong, so a zero is
    // not held against the header.
    void marker() { bit(); }
    bool overrun() const { return overrun_; }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

constexpr uint8_t shapeRectangular = 0, shapeBinaryOnly = 2, shapeGrayscale = 3;
constexpr uint32_t extendedPar = 15;

// A quantiser matrix: up to 64 values, a zero ends it early.
void skipQuantMatrix(BitReader& r) {
    for (int i = 0; i < 64 && !r.overrun(); ++i)
        if (r.bits(8) == 0) break;
}

bool isStartCode(std::span<const uint8_t> b, size_t i) { return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1; }

}  // namespace

unsigned VideoObjectLayer::timeIncrementBits() const {
    // Enough bits for resolution - 1, at least one.
    unsigned n = 1;
    while (n < 32 && (uint64_t(1) << n) < timeIncrementResolution) ++n;
    return n;
}

std::optional<VideoObjectLayer> readVideoObjectLayer(std::span<const uint8_t> bytes) {
    BitReader r(bytes);
    VideoObjectLayer vol;
    r.bit();      // random_accessible_vol
    r.bits(8);    // video_object_type_indication
    if (r.bit()) {  // is_object_layer_identifier
        vol.verid = uint8_t(r.bits(4));
        r.bits(3);  // video_object_layer_priority
    }
    if (r.bits(4) == extendedPar) r.bits(16);  // par_width, par_height
    if (r.bit()) {                              // vol_control_parameters
        r.bits(2);                              // chroma_format
        r.bit();                                // low_delay
        if (r.bit()) r.bits(79);                // vbv_parameters: rates, buffer, occupancy and markers
    }
    vol.shape = uint8_t(r.bits(2));
    if (vol.shape == shapeGrayscale && vol.verid != 1) r.bits(4);
    r.marker();
    vol.timeIncrementResolution = r.bits(16);
    r.marker();
    if (vol.timeIncrementResolution == 0) return std::nullopt;
    vol.fixedVopRate = r.bit();
    if (vol.fixedVopRate) vol.fixedVopTimeIncrement = r.bits(vol.timeIncrementBits());
    if (vol.shape == shapeBinaryOnly) return r.overrun() ? std::nullopt : std::optional(vol);
    if (vol.shape == shapeRectangular) {
        r.marker();
        vol.width = r.bits(13);
        r.marker();
        vol.height = r.bits(13);
        r.marker();
    }
    vol.interlaced = r.bit();
    r.bit();  // obmc_disable
    vol.sprite = Sprite(vol.verid == 1 ? r.bit() : r.bits(2));
    if (uint8_t(vol.sprite) > 2) return std::nullopt;  // reserved
    if (vol.sprite != Sprite::none) {
        if (vol.sprite != Sprite::gmc) r.bits(56);  // sprite width, height, left, top and markers
        r.bits(6);                                   // no_of_sprite_warping_points
        r.bits(2);                                   // sprite_warping_accuracy
        r.bit();                                     // sprite_brightness_change
        if (vol.sprite != Sprite::gmc) r.bit();      // low_latency_sprite_enable
    }
    if (vol.verid != 1 && vol.shape != shapeRectangular) r.bit();  // sadct_disable
    if (r.bit()) r.bits(8);  // not_8_bit: quant_precision, bits_per_pixel
    if (vol.shape == shapeGrayscale) r.bits(3);
    vol.mpegQuant = r.bit();
    if (vol.mpegQuant) {
        if (r.bit()) skipQuantMatrix(r);  // load_intra_quant_mat
        if (r.bit()) skipQuantMatrix(r);  // load_nonintra_quant_mat
        // Grayscale shapes carry more matrices; the tools read below are
        // not needed for them.
        if (vol.shape == shapeGrayscale) return r.overrun() ? std::nullopt : std::optional(vol);
    }
    if (vol.verid != 1) vol.quarterSample = r.bit();
    if (r.overrun()) return std::nullopt;
    return vol;
}

std::optional<Vop> readVop(std::span<const uint8_t> bytes, const VideoObjectLayer* vol) {
    BitReader r(bytes);
    Vop vop;
    vop.type = VopType(r.bits(2));
    if (r.overrun()) return std::nullopt;
    if (!vol) return vop;
    // modulo_time_base: ones, then a zero; a second's worth each.
    for (int seconds = 0; r.bit(); ++seconds)
        if (r.overrun() || seconds > 3600) return std::nullopt;
    r.marker();
    r.bits(vol->timeIncrementBits());
    r.marker();
    vop.coded = r.bit();
    if (r.overrun()) return std::nullopt;
    return vop;
}

FrameHeaders readFrameHeaders(std::span<const uint8_t> bytes, const VideoObjectLayer* vol) {
    FrameHeaders out;
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (!isStartCode(bytes, i)) continue;
        uint8_t code = bytes[i + 3];
        std::span<const uint8_t> rest = bytes.subspan(i + 4);
        if (code >= 0x20 && code <= 0x2F) {
            if (auto v = readVideoObjectLayer(rest)) out.vol = *v;
        } else if (code == 0xB6) {
            if (auto v = readVop(rest, out.vol ? &*out.vol : vol)) out.vops.push_back(*v);
        } else if (code == 0xB2) {
            // "DivX" then digits, 'b', digits and an optional 'p'.
            size_t end = 0;
            while (end < rest.size() && !isStartCode(rest, end) && rest[end] != 0) ++end;
            if (end >= 5 && std::memcmp(rest.data(), "DivX", 4) == 0 && rest[end - 1] == 'p') out.packedUserData = true;
        }
        i += 3;
    }
    return out;
}

}  // namespace codecs::mpeg4

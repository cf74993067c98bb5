// pixel_format_converter.cpp — unpack, demosaic, colour model, bit depth, gamma, vertical flip, pack.
// Sources are routed by one table built from the shared codec: the same lookup answers IsSupported and
// dispatches Convert. Every stage works a whole row; the choices (model, method, tone) are made once per
// image, never per pixel.
#include "ip/conversion/pixel_format_converter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "common/operation.h"
#include "image/image.h"
#include "ip/conversion/converter.h"
#include "ip/conversion/demosaic.h"
#include "pixel/codec.h"

namespace pelkora_sdk::ip {

using pixel::Codec;
using pixel::Format;
using pixel::ImageView;
using pixel::Layout;
using pixel::Mosaic;
using pixel::Packing;
using Tarvo::EZtBayerInterpolationMethod_t;
using Tarvo::EZtPixelFormatNamingConvention_t;

void LumaRow(const uint16_t* rgb, uint16_t* y, size_t n) {
    for (size_t i = 0; i < n; ++i)
        y[i] =
            static_cast<uint16_t>((299u * rgb[3 * i] + 587u * rgb[3 * i + 1] + 114u * rgb[3 * i + 2] + 500u) / 1000u);
}

void YccToRgbRow(const uint16_t* ycc, uint16_t* rgb, size_t n, unsigned depth) {
    const double half = static_cast<double>(1u << (depth - 1)), max = static_cast<double>((1u << depth) - 1);
    auto out = [max](double v) {
        v = std::round(v);  // half away from zero
        return static_cast<uint16_t>(v < 0 ? 0 : v > max ? max : v);
    };
    for (size_t i = 0; i < n; ++i) {
        const double y = ycc[3 * i], cb = ycc[3 * i + 1] - half, cr = ycc[3 * i + 2] - half;
        rgb[3 * i] = out(y + 1.402 * cr);
        rgb[3 * i + 1] = out(y - 0.344136 * cb - 0.714136 * cr);
        rgb[3 * i + 2] = out(y + 1.772 * cb);
    }
}

namespace {

enum class Model { Mono, Bayer, Colour, Ycc };

struct Route {
    const Codec* codec;
    Model model;
    BayerTile tile;
};

BayerTile tile_of(Mosaic m) {
    switch (m) {
        case Mosaic::GR: return {1, 0, 2, 1};
        case Mosaic::GB: return {1, 2, 0, 1};
        case Mosaic::BG: return {2, 1, 1, 0};
        default: return {0, 1, 1, 2};
    }
}

// The dispatch table: every format the codec reads, with the colour model it is converted from. Made while
// the library loads, so that no static's guard is taken at a first conversion (a fork() landing meanwhile
// would leave it taken in the child); never destroyed: a conversion may run while the process exits.
const std::unordered_map<uint32_t, Route>& kRoutes = *[] {
    auto* t = new std::unordered_map<uint32_t, Route>;
    for (const Format& f : pixel::all_formats()) {
        const Codec* codec = f.codec ? Codec::find(f.value) : nullptr;
        // Polarizer mosaics are not colour mosaics, and the 601- and 709-named YCbCr formats use other
        // matrices and ranges than the full-range BT.601 this converter implements: refused, not guessed.
        if (!codec || f.polarization) continue;
        const bool ycc = f.layout == Layout::Yuv444 || f.layout == Layout::Yuv422 || f.layout == Layout::Yuv411 ||
                         f.layout == Layout::Yuv420Planar;
        if (ycc && (f.name.find("601") != std::string_view::npos || f.name.find("709") != std::string_view::npos))
            continue;
        Model model;
        switch (f.layout) {
            case Layout::Mono: model = Model::Mono; break;
            case Layout::Bayer: model = Model::Bayer; break;
            case Layout::Rgb:
            case Layout::Bgr:
            case Layout::Rgba:
            case Layout::Bgra:
            case Layout::RgbPlanar: model = Model::Colour; break;
            case Layout::Yuv444:
            case Layout::Yuv422:
            case Layout::Yuv411:
            case Layout::Yuv420Planar: model = Model::Ycc; break;
            default: continue;
        }
        t->emplace(f.value, Route{codec, model, tile_of(f.mosaic)});
    }
    return t;
}();

bool supported(uint32_t format) { return kRoutes.count(format) != 0; }

const ConverterInfo kInfo(Tarvo::EZtConverterType_t::PixelFormat, "PixelFormatConverter", supported);

uint32_t format_value(const char* name) { return pixel::find_format(name)->value; }

// Depth change then gamma, as one operation on a row of samples: nothing, a shift, or a table indexed by
// the source sample.
class Tone {
public:
    Tone(unsigned from, unsigned to, double gamma) : from_(from), to_(to) {
        if (gamma == 1.0) {
            kind_ = from == to ? Kind::Identity : from < to ? Kind::Left : Kind::Right;
            return;
        }
        kind_ = Kind::Table;
        const double max = static_cast<double>((1u << to) - 1);
        lut_.resize(size_t{1} << from);
        for (size_t v = 0; v < lut_.size(); ++v) {
            const double d = static_cast<double>(shift(static_cast<uint32_t>(v)));
            lut_[v] = static_cast<uint16_t>(std::min(max, std::round(max * std::pow(d / max, 1.0 / gamma))));
        }
    }
    // The toned row: `in` itself when nothing changes, else `out`.
    const uint16_t* Apply(const uint16_t* in, uint16_t* out, size_t n) const {
        switch (kind_) {
            case Kind::Identity: return in;
            case Kind::Left:
                for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(in[i] << (to_ - from_));
                return out;
            case Kind::Right:
                for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(in[i] >> (from_ - to_));
                return out;
            case Kind::Table:
                for (size_t i = 0; i < n; ++i) out[i] = lut_[in[i]];
                return out;
        }
        return in;
    }
    uint32_t shift(uint32_t v) const { return from_ <= to_ ? v << (to_ - from_) : v >> (from_ - to_); }

private:
    enum class Kind { Identity, Left, Right, Table };
    Kind kind_;
    unsigned from_, to_;
    std::vector<uint16_t> lut_;
};

// ---- row input and output ----
// Direct loops for the layouts camera traffic is made of (8- and 16-bit words, the 10p and 12p bit streams
// of mono and Bayer; 8- and 16-bit mono and RGB results), the shared codec for everything else. The tests
// compare every route with the codec's own reading.

using ReadFn = void (*)(const Codec&, const ImageView&, size_t y, uint16_t* out);
using WriteFn = void (*)(const Codec&, const uint16_t* in, const ImageView&, size_t y);

const uint8_t* line_of(const ImageView& v, size_t y) { return v.data + y * v.line_pitch; }
uint8_t* line_of_mut(const ImageView& v, size_t y) { return v.data + y * v.line_pitch; }

void read_codec(const Codec& c, const ImageView& v, size_t y, uint16_t* out) { c.unpack_line(v, y, out); }
PELKORA_ROW_KERNEL void read_words8(const Codec&, const ImageView& v, size_t y, uint16_t* out) {
    const uint8_t* s = line_of(v, y);
    for (size_t x = 0; x < v.width; ++x) out[x] = s[x];
}
PELKORA_ROW_KERNEL void read_words16(const Codec& c, const ImageView& v, size_t y, uint16_t* out) {
    const uint8_t* s = line_of(v, y);
    const uint16_t top = c.max();  // stray bits above the depth read as the maximum, as the codec reads them
    for (size_t x = 0; x < v.width; ++x) out[x] = std::min(static_cast<uint16_t>(s[2 * x] | s[2 * x + 1] << 8), top);
}
// Two 12-bit samples in three bytes, least significant bits first.
PELKORA_ROW_KERNEL void read_stream12(const Codec&, const ImageView& v, size_t y, uint16_t* out) {
    const uint8_t* s = line_of(v, y);
    size_t x = 0;
    for (; x + 1 < v.width; x += 2, s += 3) {
        out[x] = static_cast<uint16_t>(s[0] | (s[1] & 0x0F) << 8);
        out[x + 1] = static_cast<uint16_t>(s[1] >> 4 | s[2] << 4);
    }
    if (x < v.width) out[x] = static_cast<uint16_t>(s[0] | (s[1] & 0x0F) << 8);
}
// Four 10-bit samples in five bytes, least significant bits first.
void read_stream10(const Codec& c, const ImageView& v, size_t y, uint16_t* out) {
    const uint8_t* s = line_of(v, y);
    size_t x = 0;
    for (; x + 3 < v.width; x += 4, s += 5) {
        out[x] = static_cast<uint16_t>(s[0] | (s[1] & 0x03) << 8);
        out[x + 1] = static_cast<uint16_t>(s[1] >> 2 | (s[2] & 0x0F) << 6);
        out[x + 2] = static_cast<uint16_t>(s[2] >> 4 | (s[3] & 0x3F) << 4);
        out[x + 3] = static_cast<uint16_t>(s[3] >> 6 | s[4] << 2);
    }
    if (x < v.width) {
        // The last partial group: the codec reads it, into a scratch line of the whole width.
        thread_local std::vector<uint16_t> tail;
        tail.resize(v.width);
        c.unpack_line(v, y, tail.data());
        std::copy(tail.begin() + static_cast<ptrdiff_t>(x), tail.end(), out + x);
    }
}

// RGB8 and BGR8 to canonical R, G, B samples.
template <bool Swap>
PELKORA_ROW_KERNEL void read_rgb8(const Codec&, const ImageView& v, size_t y, uint16_t* out) {
    const uint8_t* s = line_of(v, y);
    for (size_t x = 0; x < v.width; ++x, s += 3, out += 3) {
        out[0] = s[Swap ? 2 : 0];
        out[1] = s[1];
        out[2] = s[Swap ? 0 : 2];
    }
}

ReadFn reader_for(const Format& f) {
    if (f.name == "RGB8") return read_rgb8<false>;
    if (f.name == "BGR8") return read_rgb8<true>;
    if ((f.layout != Layout::Mono && f.layout != Layout::Bayer) || f.planes != 1) return read_codec;
    if (f.packing == Packing::Container) return f.component_bits == 8 ? read_words8 : read_words16;
    if (f.packing == Packing::LsbStream && f.depth == 12) return read_stream12;
    if (f.packing == Packing::LsbStream && f.depth == 10) return read_stream10;
    return read_codec;
}

void write_codec(const Codec& c, const uint16_t* in, const ImageView& v, size_t y) { c.pack_line(in, v, y); }
// Mono8 and RGB8: every sample a byte, in canonical order.
template <unsigned C>
void write_bytes(const Codec&, const uint16_t* in, const ImageView& v, size_t y) {
    uint8_t* d = line_of_mut(v, y);
    for (size_t i = 0; i < v.width * C; ++i) d[i] = static_cast<uint8_t>(in[i]);
}
PELKORA_ROW_KERNEL void write_bgr8(const Codec&, const uint16_t* in, const ImageView& v, size_t y) {
    uint8_t* d = line_of_mut(v, y);
    for (size_t x = 0; x < v.width; ++x, d += 3, in += 3) {
        d[0] = static_cast<uint8_t>(in[2]);
        d[1] = static_cast<uint8_t>(in[1]);
        d[2] = static_cast<uint8_t>(in[0]);
    }
}
// Mono16 and RGB16: little-endian words in canonical order, byte for byte the samples on this host.
template <unsigned C>
void write_words16(const Codec& c, const uint16_t* in, const ImageView& v, size_t y) {
    if constexpr (std::endian::native != std::endian::little) return c.pack_line(in, v, y);
    std::memcpy(line_of_mut(v, y), in, v.width * C * 2);
}

WriteFn writer_for(const Format& f) {
    const std::string_view n = f.name;
    if (n == "Mono8") return write_bytes<1>;
    if (n == "RGB8") return write_bytes<3>;
    if (n == "BGR8") return write_bgr8;
    if (n == "Mono16") return write_words16<1>;
    if (n == "RGB16") return write_words16<3>;
    return write_codec;
}

struct PfSettings {
    uint32_t destination = 0;
    EZtBayerInterpolationMethod_t method = EZtBayerInterpolationMethod_t::BiLinear;
    double gamma = 1.0;
    bool reverse_y = false;
    bool node_lock = false;
    size_t alignment = 1;
};

// One conversion: the scratch rows, made before the result block so that a failed allocation leaves the
// destination untouched.
class Pass {
public:
    Pass(const Route& route, const ImageView& in, const Codec& out_codec, const PfSettings& s)
        : route_(route),
          in_(in),
          out_codec_(out_codec),
          s_(s),
          w_(in.width),
          h_(in.height),
          tone_(route.codec->depth(), out_codec.depth(), s.gamma),
          alpha_tone_(route.codec->depth(), out_codec.depth(), 1.0),
          read_(reader_for(route.codec->format())),
          write_(writer_for(out_codec.format())) {
        const size_t src_ch = route.codec->channels();
        line_.resize(w_ * std::max<size_t>(src_ch, 3));
        rgb_.resize(3 * w_);
        mono_.resize(w_);
        alpha_.resize(w_);
        toned_.resize(3 * w_);
        out_.resize(w_ * out_codec.channels());
        if (route.model == Model::Bayer) {
            mosaic_ = std::make_unique<PaddedMosaic>(w_, h_);
            for (size_t y = 0; y < h_; ++y) read_(*route.codec, in, y, mosaic_->fill_row(y));
            mosaic_->Finish(route.tile);
            demosaic_ = MakeDemosaicer(s.method, *mosaic_, route.tile, route.codec->max());
        }
    }

    void Run(const ImageView& out) {
        // Mono to Mono16 (the unpacking of packed camera formats): samples go straight into the result's
        // lines and are shifted there, one pass through a line the cache already holds.
        const bool in_place = route_.model == Model::Mono && write_ == write_words16<1> && out.line_pitch % 2 == 0 &&
                              std::endian::native == std::endian::little;
        if (in_place) {
            for (size_t y = 0; y < h_; ++y) {
                auto* d = reinterpret_cast<uint16_t*>(out.data + (s_.reverse_y ? h_ - 1 - y : y) * out.line_pitch);
                read_(*route_.codec, in_, y, d);
                tone_.Apply(d, d, w_);
            }
            return;
        }
        for (size_t y = 0; y < h_; ++y) {
            const uint16_t* row = Row(y);
            write_(out_codec_, row, out, s_.reverse_y ? h_ - 1 - y : y);
        }
    }

private:
    // Row y in the destination's channels and depth.
    const uint16_t* Row(size_t y) {
        const uint16_t* mono = nullptr;
        const uint16_t* rgb = nullptr;
        bool alpha = false;
        const Codec& c = *route_.codec;
        const bool to_mono = out_codec_.channels() == 1;
        switch (route_.model) {
            case Model::Mono:
                read_(c, in_, y, line_.data());
                mono = line_.data();
                break;
            case Model::Bayer:
                if (demosaic_) {
                    demosaic_->Row(y, rgb_.data());
                    rgb = rgb_.data();
                } else {
                    mono = mosaic_->row(static_cast<ptrdiff_t>(y));
                }
                break;
            case Model::Colour:
                read_(c, in_, y, line_.data());
                if (c.channels() == 4) {
                    for (size_t x = 0; x < w_; ++x) {
                        rgb_[3 * x] = line_[4 * x];
                        rgb_[3 * x + 1] = line_[4 * x + 1];
                        rgb_[3 * x + 2] = line_[4 * x + 2];
                        alpha_[x] = line_[4 * x + 3];
                    }
                    rgb = rgb_.data();
                    alpha = true;
                } else {
                    rgb = line_.data();
                }
                break;
            case Model::Ycc:
                read_(c, in_, y, line_.data());
                if (to_mono) {
                    for (size_t x = 0; x < w_; ++x) mono_[x] = line_[3 * x];
                    mono = mono_.data();
                } else {
                    YccToRgbRow(line_.data(), rgb_.data(), w_, c.depth());
                    rgb = rgb_.data();
                }
                break;
        }
        if (to_mono) {
            if (!mono) {
                LumaRow(rgb, mono_.data(), w_);
                mono = mono_.data();
            }
            return tone_.Apply(mono, out_.data(), w_);
        }
        if (!rgb) {
            for (size_t x = 0; x < w_; ++x) rgb_[3 * x] = rgb_[3 * x + 1] = rgb_[3 * x + 2] = mono[x];
            rgb = rgb_.data();
        }
        if (out_codec_.channels() == 3) return tone_.Apply(rgb, out_.data(), 3 * w_);
        const uint16_t* toned = tone_.Apply(rgb, toned_.data(), 3 * w_);
        const uint16_t* a = alpha ? alpha_tone_.Apply(alpha_.data(), mono_.data(), w_) : nullptr;
        const uint16_t opaque = out_codec_.max();
        for (size_t x = 0; x < w_; ++x) {
            out_[4 * x] = toned[3 * x];
            out_[4 * x + 1] = toned[3 * x + 1];
            out_[4 * x + 2] = toned[3 * x + 2];
            out_[4 * x + 3] = a ? a[x] : opaque;
        }
        return out_.data();
    }

    const Route& route_;
    const ImageView& in_;
    const Codec& out_codec_;
    const PfSettings& s_;
    size_t w_, h_;
    Tone tone_, alpha_tone_;
    ReadFn read_;
    WriteFn write_;
    std::vector<uint16_t> line_, rgb_, mono_, alpha_, toned_, out_;
    std::unique_ptr<PaddedMosaic> mosaic_;
    std::unique_ptr<Demosaicer> demosaic_;
};

// Bilinear 8-bit Bayer to RGB8 or BGR8 with nothing else to do: byte rows in, byte rows out, no sample
// planes between. Three source rows, each with one reflected pixel at either end, feed each output row;
// output rows go in pairs, which share three of their four source rows.
void direct_bilinear8(const Route& route, const ImageView& in, const PfSettings& s, const Format& out_format,
                      const ImageView& out) {
    const auto w = static_cast<ptrdiff_t>(in.width), h = static_cast<ptrdiff_t>(in.height);
    const bool bgr = out_format.name == "BGR8";
    // Interior columns 2 .. w − 2 read the source rows in place (the rows above and below reflected at the
    // top and bottom); the two columns at each edge read a few reflected samples copied into small windows.
    // Starting the interior and the windows on even columns keeps the pattern's phase.
    const ptrdiff_t right = (w - 1) & ~ptrdiff_t{1};  // first column of the right-hand window
    // Reflect101 for indices at most one step outside [0, n), without its division (it runs per row).
    auto near = [](ptrdiff_t i, ptrdiff_t n) { return n <= 1 ? 0 : i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; };
    for (ptrdiff_t y = 0; y < h; y += 2) {
        const int count = y + 1 < h ? 2 : 1;
        const uint8_t* src[4];
        for (int k = 0; k < count + 2; ++k) src[k] = in.data + static_cast<size_t>(near(y + k - 1, h)) * in.line_pitch;
        uint8_t* dst[2];
        for (int k = 0; k < count; ++k)
            dst[k] = out.data + static_cast<size_t>(s.reverse_y ? h - 1 - y - k : y + k) * out.line_pitch;
        auto window = [&](ptrdiff_t x0, ptrdiff_t width) {
            uint8_t cells[4][8];  // columns x0 − 1 .. x0 + width
            const uint8_t* rows[4];
            uint8_t* to[2];
            for (int k = 0; k < count + 2; ++k) {
                for (ptrdiff_t i = 0; i < width + 2; ++i) cells[k][i] = src[k][near(x0 - 1 + i, w)];
                rows[k] = cells[k] + 1;
            }
            for (int k = 0; k < count; ++k) to[k] = dst[k] + 3 * x0;
            Bilinear8Rows(rows, count, static_cast<size_t>(width), route.tile, static_cast<size_t>(y), bgr, to);
        };
        if (w < 6) {
            window(0, w);
            continue;
        }
        window(0, 2);
        const uint8_t* inner[4];
        uint8_t* inner_to[2];
        for (int k = 0; k < count + 2; ++k) inner[k] = src[k] + 2;
        for (int k = 0; k < count; ++k) inner_to[k] = dst[k] + 6;
        Bilinear8Rows(inner, count, static_cast<size_t>(right - 2), route.tile, static_cast<size_t>(y), bgr, inner_to);
        window(right, w - right);
    }
}

ImageView view_of(const ResultBlock& r, const ImageView& in) {
    return ImageView{r.data(), in.width, in.height, r.line_pitch(), r.line_pitch() * in.height, &r.format()};
}

bool direct_bilinear8_applies(const Route& route, const PfSettings& s, const Format& out_format) {
    const Format& f = route.codec->format();
    return route.model == Model::Bayer && f.packing == Packing::Container && f.component_bits == 8 && f.depth == 8 &&
           s.method == EZtBayerInterpolationMethod_t::BiLinear && s.gamma == 1.0 &&
           (out_format.name == "RGB8" || out_format.name == "BGR8");
}

class PixelFormatConverter final : public Converter<Tarvo::IZtPixelFormatConverter, PfSettings> {
public:
    PixelFormatConverter() : Converter(kInfo) {
        settings_.Update([](PfSettings& s) { s.destination = format_value("BGR8"); });
        map_ = std::make_unique<FeatureMap>(PELKORA_IFACE(IZtPixelFormatConverter), "PixelFormatConverter", features(),
                                            this);
    }

    void Convert(const Tarvo::IZtImage* source, Tarvo::IZtImageBuffer* destination) override {
        Call call(*this, PELKORA_OP(IZtConverter, Convert));
        const auto& image = SourceImage(source, destination, PELKORA_OP(IZtConverter, Convert));
        const PfSettings s = settings_.Copy();
        const uint32_t format = static_cast<uint32_t>(image.GetImagePixelFormat());
        const auto it = kRoutes.find(format);
        if (it == kRoutes.end()) FailUnsupported(PELKORA_OP(IZtConverter, Convert), format);
        const ImageView in = image.view(PELKORA_OP(IZtConverter, Convert));
        const Codec& out_codec = *Codec::find(s.destination);
        ResultBlock result(destination, s.destination, in.width, in.height, s.alignment,
                           PELKORA_OP(IZtConverter, Convert));
        // The byte path mirrors about the edge pixel, which a mosaic one pixel wide or high cannot do.
        if (in.width > 1 && in.height > 1 && direct_bilinear8_applies(it->second, s, out_codec.format())) {
            result.Allocate();
            direct_bilinear8(it->second, in, s, out_codec.format(), view_of(result, in));
            return result.Install();
        }
        Pass pass(it->second, in, out_codec, s);  // scratch first: a failed allocation changes nothing
        result.Allocate();
        pass.Run(view_of(result, in));
        result.Install();
    }

    EZtPixelFormatNamingConvention_t GetDestinationPixelFormat() const override {
        return static_cast<EZtPixelFormatNamingConvention_t>(
            settings_.Read([](const PfSettings& s) { return s.destination; }));
    }
    void SetDestinationPixelFormat(EZtPixelFormatNamingConvention_t format) override {
        const auto v = static_cast<uint32_t>(format);
        const auto& d = PixelFormatDestinations();
        if (std::find(d.begin(), d.end(), v) == d.end())
            Fail<GenICam::InvalidArgumentException>(PELKORA_OP(IZtPixelFormatConverter, SetDestinationPixelFormat),
                                                    "destination pixel format " + FormatName(v) + " not supported");
        settings_.Update([&](PfSettings& s) { s.destination = v; });
    }
    bool GetReverseY() const override {
        return settings_.Read([](const PfSettings& s) { return s.reverse_y; });
    }
    void SetReverseY(bool reverse) override {
        settings_.Update([&](PfSettings& s) { s.reverse_y = reverse; });
    }
    EZtBayerInterpolationMethod_t GetBayerInterpolationMethod() const override {
        return settings_.Read([](const PfSettings& s) { return s.method; });
    }
    void SetBayerInterpolationMethod(EZtBayerInterpolationMethod_t method) override {
        CheckMember(PELKORA_OP(IZtPixelFormatConverter, SetBayerInterpolationMethod), method);
        settings_.Update([&](PfSettings& s) { s.method = method; });
    }
    double GetGammaValue() const override {
        return settings_.Read([](const PfSettings& s) { return s.gamma; });
    }
    void SetGammaValue(double gamma) override {
        CheckFloat(PELKORA_OP(IZtPixelFormatConverter, SetGammaValue), gamma, 0.0, 10.0, /*lo_open=*/true);
        settings_.Update([&](PfSettings& s) { s.gamma = gamma; });
    }
    bool GetDestinationPixelFormatNodeLock() const override {
        return settings_.Read([](const PfSettings& s) { return s.node_lock; });
    }
    void SetDestinationPixelFormatNodeLock(bool lock) override {
        settings_.Update([&](PfSettings& s) { s.node_lock = lock; });
    }

private:
    std::vector<Feature> features() {
        std::vector<Feature::Entry> destinations;
        for (uint32_t v : PixelFormatDestinations()) destinations.push_back({FormatName(v), v});
        std::vector<Feature> f;
        f.push_back(EnumFeature(
            "DestinationPixelFormat", std::move(destinations),
            [this] { return static_cast<int64_t>(GetDestinationPixelFormat()); },
            [this](int64_t v) {
                SetDestinationPixelFormat(static_cast<EZtPixelFormatNamingConvention_t>(static_cast<uint32_t>(v)));
            }));
        f.back().tooltip = "Pixel format of converted images.";
        f.back().locked = [this] { return GetDestinationPixelFormatNodeLock(); };
        f.push_back(EnumFeature(
            "BayerInterpolationMethod",
            {{"Off", 0},
             {"NearestNeighbor", 1},
             {"NearestNeighbor2", 2},
             {"BiLinear", 3},
             {"BiLinear2", 4},
             {"BiCubic", 5},
             {"Mono", 6},
             {"BiLinear3", 7}},
            [this] { return static_cast<int64_t>(GetBayerInterpolationMethod()); },
            [this](int64_t v) {
                SetBayerInterpolationMethod(static_cast<EZtBayerInterpolationMethod_t>(static_cast<int32_t>(v)));
            }));
        f.back().tooltip = "How the colours a Bayer site lacks are filled.";
        f.push_back(FloatFeature(
            "GammaValue", 0.0, 10.0, [this] { return GetGammaValue(); }, [this](double v) { SetGammaValue(v); }));
        f.back().tooltip = "Gamma of converted images; 1 leaves values unchanged.";
        f.push_back(BoolFeature(
            "ReverseY", [this] { return GetReverseY(); }, [this](bool v) { SetReverseY(v); }));
        f.back().tooltip = "Flip converted images vertically.";
        f.push_back(AlignmentFeature());
        return f;
    }
};

// Made while the library loads and never destroyed, as the dispatch table.
const std::vector<uint32_t>& kDestinations = *new std::vector<uint32_t>{
    format_value("Mono8"), format_value("Mono10"), format_value("Mono12"),     format_value("Mono16"),
    format_value("RGB8"),  format_value("BGR8"),   format_value("RGBa8"),      format_value("BGRa8"),
    format_value("RGB16"), format_value("BGR16"),  format_value("RGB8_Planar")};

}  // namespace

const std::vector<uint32_t>& PixelFormatDestinations() { return kDestinations; }

Tarvo::IZtConverterReleasable* NewPixelFormatConverter() { return new PixelFormatConverter(); }

}  // namespace pelkora_sdk::ip

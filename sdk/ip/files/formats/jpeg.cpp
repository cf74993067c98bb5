// jpeg.cpp — JPEG through the TurboJPEG API, whose failures are return codes (never a longjmp through our
// frames). Warnings stop the decoder too, so a truncated file is refused rather than half-filled.
#include "ip/files/formats/image_files.h"

#include <turbojpeg.h>

#include <cstddef>
#include <memory>

namespace pelkora_sdk::ip::files {

namespace {

struct HandleCloser {
    void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string error_of(tjhandle h) { return tjGetErrorStr2(h); }

}  // namespace

int encode_jpeg(void* encoder, const uint8_t* lines, int width, int height, int line_pitch, int tj_format,
                int subsampling, int quality, bool bottom_up, unsigned char* out, unsigned long& size) {
    // The accurate DCT: the fast one loses up to several dB at high quality against any standard encoder.
    constexpr int kFlags = TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT;
    if (tj_format == TJPF_GRAY) {
        // Grey lines are the luminance plane as they are: handed over as that plane, they skip the encoder's
        // colour stage, which copies every sample one byte at a time and costs about a sixth of the save.
        // The file is the same byte for byte. The encoder steps from row to row by the stride, so bottom-up
        // is the last row first and a negative stride.
        const unsigned char* planes[] = {bottom_up ? lines + static_cast<ptrdiff_t>(height - 1) * line_pitch : lines};
        const int strides[] = {bottom_up ? -line_pitch : line_pitch};
        return tjCompressFromYUVPlanes(encoder, planes, width, strides, height, TJSAMP_GRAY, &out, &size, quality,
                                       kFlags);
    }
    return tjCompress2(encoder, lines, width, line_pitch, height, tj_format, &out, &size, subsampling, quality,
                       kFlags | (bottom_up ? TJFLAG_BOTTOMUP : 0));
}

void write_jpeg(const RasterView& image, uint32_t quality, Output& out) {
    int format = 0, subsampling = 0;
    switch (image.pixel_format) {
        case pf::Mono8:
            format = TJPF_GRAY;
            subsampling = TJSAMP_GRAY;
            break;
        case pf::RGB8: format = TJPF_RGB; break;
        case pf::BGR8: format = TJPF_BGR; break;
        default: throw FormatError("JPEG cannot hold this pixel format");
    }
    if (format != TJPF_GRAY) subsampling = quality < 90 ? TJSAMP_420 : TJSAMP_444;
    if (quality < 1 || quality > 100)
        throw FormatError("JPEG quality " + std::to_string(quality) + " out of range [1, 100]");
    Handle h(tjInitCompress());
    if (!h) throw FormatError("JPEG encoder unavailable: " + error_of(nullptr));
    // The worst-case size at once: the encoder then never grows its buffer by copying, and only the pages it
    // fills are ever touched.
    const int w = static_cast<int>(image.width), ht = static_cast<int>(image.height);
    unsigned long jpeg_size = tjBufSize(w, ht, subsampling);
    if (jpeg_size == static_cast<unsigned long>(-1) || jpeg_size > 0x7FFFFFFFul)
        throw FormatError("image too large for JPEG");
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> jpeg(tjAlloc(static_cast<int>(jpeg_size)),
                                                                  [](unsigned char* p) { tjFree(p); });
    if (!jpeg) throw FormatError("out of memory for JPEG");
    const int rc = encode_jpeg(h.get(), image.data, w, ht, static_cast<int>(image.line_pitch), format, subsampling,
                               static_cast<int>(quality), false, jpeg.get(), jpeg_size);
    if (rc != 0) throw FormatError("JPEG encoding failed: " + error_of(h.get()));
    out.write(jpeg.get(), jpeg_size);
}

Raster read_jpeg(const uint8_t* bytes, size_t size) {
    Handle h(tjInitDecompress());
    if (!h) throw FormatError("JPEG decoder unavailable: " + error_of(nullptr));
    if (size > 0xFFFFFFFFu) throw FormatError("JPEG file too large");
    int w = 0, ht = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(h.get(), bytes, static_cast<unsigned long>(size), &w, &ht, &subsampling, &colorspace) != 0)
        throw FormatError("JPEG header invalid: " + error_of(h.get()));
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) throw FormatError("JPEG in CMYK not supported");
    const bool grey = colorspace == TJCS_GRAY;
    if (w <= 0 || ht <= 0) throw FormatError("JPEG header invalid: no image size");
    Raster r = detail::make_raster(grey ? pf::Mono8 : pf::RGB8, static_cast<uint64_t>(w), static_cast<uint64_t>(ht),
                                   grey ? 8 : 24);
    if (tjDecompress2(h.get(), bytes, static_cast<unsigned long>(size), r.data.data(), w,
                      static_cast<int>(r.line_pitch), ht, grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
        throw FormatError("JPEG decoding failed: " + error_of(h.get()));
    return r;
}

}  // namespace pelkora_sdk::ip::files

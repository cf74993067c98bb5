// frames.cpp — the camera's images: a writer that turns the frame rule into line copies from precomputed
// ramps, and the stream side of delivering a frame into an announced buffer.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>

#include "tl/modules.h"

namespace pelkora_sdk::tl {

namespace {

constexpr uint32_t kRGB8 = 0x02180014, kBGR8 = 0x02180015, kYCbCr422_8 = 0x0210003B;

// Depth of the mono rule and whether samples are packed, per camera format.
struct Depth {
    uint32_t bits;
    bool packed;
};
// Any format not listed takes 8 unpacked bits, so `prepare` then sets the ramp period `mod_` to
// 256.
Depth depth_of(uint32_t pf) {
    switch (pf) {
        case 0x01100003: return {10, false};  // Mono10
        case 0x01100005: return {12, false};  // Mono12
        case 0x01100007: return {16, false};  // Mono16
        case 0x010A0046: return {10, true};   // Mono10p
        case 0x010C0047:                      // Mono12p
        case 0x010C0059: return {12, true};   // BayerRG12p
        default: return {8, false};
    }
}

// LSB-first bit stream of values of `bits` each.
std::vector<uint8_t> pack(const std::vector<uint32_t>& values, uint32_t bits) {
    // The buffer holds ceil(count * bits / 8) bytes plus 8 zero bytes past the last value; for
    // example, 3 values at 10 bits need 30 bits, which is 4 bytes, so 12 bytes are allocated.
    std::vector<uint8_t> out((values.size() * bits + 7) / 8 + 8, 0);
    uint64_t bit = 0;
    for (uint32_t v : values) {
        // Bit b of each value lands at the running stream position, low bits first; for example,
        // at 10 bits the second value starts at stream bit 10, which is byte 1, bit 2. The output
        // starts zeroed, so OR-ing in the set bits is enough.
        for (uint32_t b = 0; b < bits; ++b, ++bit)
            if (v >> b & 1) out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
    return out;
}

void put_sample(std::vector<uint32_t>& line, uint32_t v) { line.push_back(v); }

// A process-wide counter that `next_output_sequence` pre-increments, so the first sequence handed
// out is 1.
std::atomic<uint64_t> g_sequence{0};

struct Rgb {
    uint32_t r, g, b;
};
// Eight vertical bars from white to black as 8-bit RGB; `prepare` scales them to the format's
// depth.
constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

}  // namespace

uint64_t next_output_sequence() { return ++g_sequence; }

// Caches everything `write` needs for one configuration: either two finished bar lines, or one
// ramp per bit phase. With that cache, each output line is a single `memcpy` from a computed start
// index. `write` calls this again whenever the config differs from the cached one.
void FrameWriter::prepare(const FrameConfig& c) {
    config_ = c;
    ready_ = true;
    bits_ = format_bits(c.pixel_format);
    pitch_ = line_pitch(c.width, c.pixel_format);
    const Depth d = depth_of(c.pixel_format);
    // The ramp period is 2^bits; for example, Mono12 gives 4096, so the values wrap every 4096
    // pixels.
    mod_ = 1u << d.bits;
    const size_t w = static_cast<size_t>(c.width);
    ramps_.clear();
    // These are the defaults for unpacked formats: one ramp and no phase stride.
    phases_ = 1;
    phase_bytes_ = 0;
    // Test pattern 2 selects colour bars; every other value takes the ramp path below.
    if (c.test_pattern == 2) {
        kind_ = Kind::Bars;
        // Each bar is w/8 columns wide, and at least 1. Columns past the eighth bar, which occur
        // when w is not a multiple of 8, clamp to the last bar, which is black.
        const size_t bar = std::max<size_t>(w / 8, 1);
        const uint32_t max = mod_ - 1;
        for (int row = 0; row < 2; ++row) {
            std::vector<uint32_t> samples;
            std::vector<uint8_t> bytes;
            for (size_t col = 0; col < w; ++col) {
                // Under ReverseX, buffer column `col` shows image column w-1-col, so the bars
                // appear in reverse order.
                const size_t image_col = c.reverse_x ? w - 1 - col : col;
                const Rgb k = kBars[std::min<size_t>(image_col / bar, 7)];
                // Rounds an 8-bit value to the target range; for example, at 12 bits 255 becomes
                // (255*4095+127)/255 = 4095, and 0 stays 0.
                auto scale = [&](uint32_t v) { return (v * max + 127) / 255; };
                if (c.pixel_format == kRGB8 || c.pixel_format == kBGR8) {
                    const bool bgr = c.pixel_format == kBGR8;
                    bytes.push_back(static_cast<uint8_t>(bgr ? k.b : k.r));
                    bytes.push_back(static_cast<uint8_t>(k.g));
                    bytes.push_back(static_cast<uint8_t>(bgr ? k.r : k.b));
                } else if (c.pixel_format == kYCbCr422_8) {
                    // In 4:2:2, two pixels share one chroma pair, so both take Cb/Cr from the even
                    // pixel's bar, while luma uses each pixel's own bar.
                    const size_t even = col & ~size_t{1};
                    const size_t even_image = c.reverse_x ? w - 1 - even : even;
                    const Rgb e = kBars[std::min<size_t>(even_image / bar, 7)];
                    const double y = 0.299 * k.r + 0.587 * k.g + 0.114 * k.b;
                    const double cb = 128 - 0.168736 * e.r - 0.331264 * e.g + 0.5 * e.b;
                    const double cr = 128 + 0.5 * e.r - 0.418688 * e.g - 0.081312 * e.b;
                    bytes.push_back(static_cast<uint8_t>(std::clamp(std::lround(y), 0L, 255L)));
                    // Each pixel is a Y byte followed by Cb on even columns or Cr on odd columns.
                    bytes.push_back(static_cast<uint8_t>(std::clamp(std::lround((col & 1) ? cr : cb), 0L, 255L)));
                } else if ((c.pixel_format & 0xFFFF) == 0x0009 || c.pixel_format == 0x010C0059) {
                    // BayerRG: R G on even rows, G B on odd rows. The mosaic stays where it is on the sensor
                    // under ReverseX (the readout shifts by one pixel, as sensors do), so the site's colour
                    // follows the column in the buffer and only the scene is mirrored.
                    const bool odd_col = col & 1;
                    // Row 0 holds the R/G line of the mosaic and row 1 the G/B line; `write`
                    // alternates between them by line parity.
                    const uint32_t v = row == 0 ? (odd_col ? k.g : k.r) : (odd_col ? k.b : k.g);
                    samples.push_back(scale(v));
                } else {
                    // Other formats get the luma of the bar colour, using the BT.601 weights,
                    // scaled to the depth.
                    samples.push_back(
                        scale(static_cast<uint32_t>(std::lround(0.299 * k.r + 0.587 * k.g + 0.114 * k.b))));
                }
            }
            // RGB and YCbCr already wrote bytes directly; only the sample-based formats still need
            // packing or byte splitting.
            if (!samples.empty()) {
                if (d.packed) {
                    bytes = pack(samples, d.bits);
                } else {
                    for (uint32_t v : samples) {
                        bytes.push_back(static_cast<uint8_t>(v));
                        // Only when `bits_` is 16 is a second, high byte written, giving
                        // little-endian samples; otherwise only the low byte is kept.
                        if (bits_ == 16) bytes.push_back(static_cast<uint8_t>(v >> 8));
                    }
                }
            }
            // Padding every bar line to pitch plus 8 bytes means the `pitch_`-byte copy in `write`
            // always has its source in range.
            bytes.resize(pitch_ + 8, 0);
            bars_[row] = std::move(bytes);
        }
        return;
    }
    // Ramps: ascending values j mod 2^N, or descending (2^N - 1 - j) mod 2^N under ReverseX; a line is the
    // slice that starts at its first value.
    const size_t count = mod_ + w + 8;
    // For example, with `mod_` 256 and ReverseX, j = 0 yields 255 and j = 257 yields 254; without
    // ReverseX, j = 257 yields 1.
    auto value = [&](size_t j) {
        return c.reverse_x ? static_cast<uint32_t>((mod_ - 1 - j % mod_) % mod_) : static_cast<uint32_t>(j % mod_);
    };
    // RGB and BGR fill only the red slot of the ramp (byte 0 or 2) and always use period 256.
    // `write` overwrites green and blue on every line.
    if (c.pixel_format == kRGB8 || c.pixel_format == kBGR8) {
        kind_ = c.pixel_format == kRGB8 ? Kind::Rgb : Kind::Bgr;
        mod_ = 256;
        // The ramp spans 256 + w + 8 pixels, so a line starting at any index 0..255 stays inside
        // it.
        std::vector<uint8_t> ramp(3 * (256 + w + 8), 0);
        for (size_t j = 0; j < 256 + w + 8; ++j)
            ramp[3 * j + (kind_ == Kind::Rgb ? 0 : 2)] = static_cast<uint8_t>(value(j) & 255);
        ramps_.push_back(std::move(ramp));
        return;
    }
    if (c.pixel_format == kYCbCr422_8) {
        kind_ = Kind::YCbCr;
        std::vector<uint8_t> ramp(2 * count);
        for (size_t j = 0; j < count; ++j) {
            ramp[2 * j] = static_cast<uint8_t>(value(j));
            // Chroma is fixed at 128, so the YCbCr pattern varies in Y only.
            ramp[2 * j + 1] = 128;
        }
        ramps_.push_back(std::move(ramp));
        return;
    }
    kind_ = Kind::Mono;
    if (d.packed) {
        // Packed lines can start at several bit offsets inside a byte; `phases_` counts the start
        // values before the alignment repeats. For example, 10 bits: gcd(10,8) = 2, giving 4
        // phases and 5 bytes per phase; 12 bits: gcd 4, giving 2 phases and 3 bytes.
        phases_ = 8 / std::gcd(d.bits, 8u);
        phase_bytes_ = phases_ * d.bits / 8;
        for (uint32_t r = 0; r < phases_; ++r) {
            std::vector<uint32_t> values;
            values.reserve(count);
            // Ramp r begins at value r, so a line starting at index j is found in ramp j % phases
            // at byte (j / phases) * phase_bytes, which is byte-aligned.
            for (size_t j = r; j < r + count; ++j) put_sample(values, value(j));
            ramps_.push_back(pack(values, d.bits));
        }
    } else {
        // Bytes per sample come from the format's bit count; only a width of 2 gets a high byte
        // below.
        const size_t bpp = bits_ / 8;
        std::vector<uint8_t> ramp(bpp * count);
        for (size_t j = 0; j < count; ++j) {
            ramp[bpp * j] = static_cast<uint8_t>(value(j));
            if (bpp == 2) ramp[bpp * j + 1] = static_cast<uint8_t>(value(j) >> 8);
        }
        ramps_.push_back(std::move(ramp));
    }
}

// Writes frame n into `dst` as whole lines that fit `capacity`, zeroes the rest of the image area,
// fills `info`, and may append a chunk trailer. It returns `info.size_filled`.
size_t FrameWriter::write(const FrameConfig& c, uint64_t n, uint8_t* dst, size_t capacity, FrameInfo& info) {
    // Comparing the config lets a changed ROI, format or pattern rebuild the cache on the next
    // frame, with no separate `prepare` call.
    if (!ready_ || !(c == config_)) prepare(c);
    const size_t h = static_cast<size_t>(c.height), w = static_cast<size_t>(c.width);
    // Test pattern 1 ignores the frame number, so every frame is identical; otherwise the ramp
    // shifts by one value per frame.
    const uint64_t rule_n = c.test_pattern == 1 ? 0 : n;
    // With `incomplete_every` k, every frame whose number is a multiple of k is marked incomplete
    // and cut to at most half its lines.
    const bool incomplete = c.incomplete_every > 0 && n % static_cast<uint64_t>(c.incomplete_every) == 0;
    const size_t image_bytes = pitch_ * h;
    // Only whole lines are written, and a zero pitch writes none; for example, a capacity of 1000
    // with a pitch of 300 gives 3 rows.
    size_t rows = std::min(h, pitch_ ? capacity / pitch_ : 0);
    if (incomplete) rows = std::min(rows, h / 2);
    // This is the number of bits used in the last byte of a line; for example, width 5 at 12 bits
    // is 60 bits, so the tail is 4.
    const uint32_t tail_bits = static_cast<uint32_t>((w * bits_) % 8);
    for (size_t row = 0; row < rows; ++row) {
        uint8_t* line = dst + row * pitch_;
        // Lines are addressed in sensor coordinates, so the pattern stays put when the ROI moves.
        const uint64_t y = static_cast<uint64_t>(c.offset_y) + row;
        switch (kind_) {
            // Even and odd lines alternate between the two prepared bar lines.
            case Kind::Bars: std::memcpy(line, bars_[row & 1].data(), pitch_); break;
            case Kind::Rgb:
            case Kind::Bgr: {
                // Red starts at `offset_x` mod 256. Under ReverseX, the start index makes the
                // first pixel hold the rightmost column's value; for example, offset 10 and width
                // 4 give s = 242, and the line reads 13, 12, 11, 10.
                const uint64_t s = c.reverse_x ? 255 - (static_cast<uint64_t>(c.offset_x) + w - 1) % 256
                                               : static_cast<uint64_t>(c.offset_x) % 256;
                std::memcpy(line, ramps_[0].data() + 3 * s, pitch_);
                // Green encodes the sensor line and blue the frame number, both mod 256, filling
                // the zero bytes the ramp left.
                const uint8_t g = static_cast<uint8_t>(y & 255), b = static_cast<uint8_t>(n & 255);
                const size_t gi = 1, bi = kind_ == Kind::Rgb ? 2 : 0;
                for (size_t x = 0; x < w; ++x) {
                    line[3 * x + gi] = g;
                    line[3 * x + bi] = b;
                }
                break;
            }
            default: {
                // Value of the line's first pixel, as a ramp index.
                uint64_t j;
                if (c.reverse_x) {
                    // A reversed line begins with the rightmost column's value; the descending
                    // ramp holds value v at index `mod_`-1-v.
                    const uint64_t first = (static_cast<uint64_t>(c.offset_x) + w - 1 + y + rule_n) % mod_;
                    j = mod_ - 1 - first;
                } else {
                    j = (static_cast<uint64_t>(c.offset_x) + y + rule_n) % mod_;
                }
                if (kind_ == Kind::YCbCr) {
                    std::memcpy(line, ramps_[0].data() + 2 * j, pitch_);
                } else if (phases_ > 1) {
                    std::memcpy(line, ramps_[j % phases_].data() + (j / phases_) * phase_bytes_, pitch_);
                    // Clears the bits past the last pixel, which would otherwise hold the next
                    // ramp value.
                    if (tail_bits) line[pitch_ - 1] &= static_cast<uint8_t>((1u << tail_bits) - 1);
                } else {
                    std::memcpy(line, ramps_[0].data() + (bits_ / 8) * j, pitch_);
                }
            }
        }
    }
    const size_t filled = rows * pitch_;
    // Lines not written, up to the smaller of the image size and the capacity, are zeroed so that
    // no earlier buffer contents show.
    if (filled < std::min(image_bytes, capacity))
        std::memset(dst + filled, 0, std::min(image_bytes, capacity) - filled);
    info = FrameInfo{};
    info.frame_id = n;
    info.width = w;
    info.height = h;
    info.x_offset = static_cast<size_t>(c.offset_x);
    info.y_offset = static_cast<size_t>(c.offset_y);
    info.pixel_format = c.pixel_format;
    info.image_bytes = image_bytes;
    info.delivered_height = rows;
    // The frame also counts as incomplete when the buffer was too small for every line.
    info.incomplete = incomplete || rows < h;
    info.larger_than_buffer = image_bytes > capacity;
    info.timestamp_ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    info.size_filled = filled;
    // The trailer is written only when the full image plus the trailer fits; it always starts at
    // `image_bytes`, even when fewer rows were written.
    if (c.chunk_mode && capacity >= image_bytes + kChunkTrailer) {
        uint8_t* t = dst + image_bytes;
        std::memset(t, 0, kChunkTrailer);
        // Stores the low `bytes` bytes of v little-endian at trailer offset `at`.
        auto put = [&](size_t at, uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) t[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, info.timestamp_ns, 8);
        put(8, n, 8);
        put(16, w, 4);
        put(20, h, 4);
        put(24, c.pixel_format, 4);
        put(28, c.chunk_enable, 4);
        // The exposure time is copied as its 8 raw bytes in host byte order.
        std::memcpy(t + 32, &c.exposure_time, 8);
        info.chunks = true;
        info.size_filled = image_bytes + kChunkTrailer;
        if (incomplete) info.size_filled = filled + kChunkTrailer;
    }
    return info.size_filled;
}

// ---- stream side ----

bool StreamEngine::wants_frame() {
    // True when a frame has a destination: a free input buffer, or, in newest-only mode, a spare
    // block beside a waiting frame. These are the same conditions `claim` uses to pick a target.
    std::lock_guard<std::mutex> g(m);
    return grabbing && !closed && produced < limit &&
           (!input.empty() || (newest_only && !output.empty() && spare_block));
}

// Under the lock, reserves the next frame number and a target block. It returns false only when
// acquisition cannot produce more; a true return with no block counts an underrun, which `produce`
// then reports.
bool StreamEngine::claim(Claim& c) {
    std::lock_guard<std::mutex> g(m);
    if (!grabbing || closed || produced >= limit) return false;
    // Frame numbers start at 1, and every successful claim, including an underrun, counts against
    // `limit`.
    c.n = ++produced;
    // Records the run, so that `produce` can drop a frame whose acquisition stopped or restarted
    // while it was being written.
    c.run = acquisition;
    if (!input.empty()) {
        c.buffer = input.front();
        input.pop_front();
        // `Filling` marks the buffer as taken by the writer; `produce` delivers only if the buffer
        // is still `Filling`.
        c.buffer->state = StreamBufferImpl::State::Filling;
        c.block = c.buffer->block;
        c.capacity = c.buffer->size;
    } else if (newest_only && !output.empty() && spare_block) {
        // Moving the spare out means a second claim cannot use it; `produce` later stores a
        // displaced block as the new spare.
        c.block = std::move(spare_block);
        c.capacity = c.block.size();
    } else {
        ++underrun;
    }
    return true;
}

// Writes the frame outside the lock, then under the lock delivers it, returns its buffer to input,
// or drops it. Waiters, arrays and callbacks are notified only after the lock is released.
void StreamEngine::produce(const FrameConfig& config, FrameWriter& writer, Claim& c) {
    if (!c.block) {
        owner->post(Tarvo::EZtCallbackType::GenTLDataStreamError, -1020, "buffer underrun");
        return;
    }
    FrameInfo info;
    writer.write(config, c.n, c.block.data(), c.capacity, info);
    std::vector<std::shared_ptr<ArrayState>> notify;
    StreamBufferImpl* b = c.buffer;
    {
        std::lock_guard<std::mutex> g(m);
        // A buffer whose state changed while unlocked no longer belongs to this frame, so nothing
        // is touched.
        if (b && b->state != StreamBufferImpl::State::Filling) return;  // retired while being filled
        if (c.run != acquisition || !grabbing || closed) {
            // The run the frame was made for has ended (stopped, or started again with other settings):
            // the frame is dropped and its buffer is free again. A spare block goes; a start makes a new one.
            if (b) {
                b->state = StreamBufferImpl::State::Input;
                input.push_back(b);
            }
            return;
        }
        if (!b) {
            // Written beside the frame waiting for output: the new frame takes that buffer's place, or a free
            // buffer's when the program took the waiting one meanwhile; the displaced block is the next spare.
            if (!output.empty()) {
                // Takes the newest waiting buffer, so the older frame's buffer gives up its block
                // to the new frame.
                b = output.back();
                output.pop_back();
            } else if (!input.empty()) {
                b = input.front();
                input.pop_front();
            }
            // The swap moves the new pixels into b and leaves b's old block in `c.block`; with no
            // b, the new block itself becomes the spare.
            if (b) b->block.swap(c.block);
            spare_block = std::move(c.block);
            if (!b) ++underrun;  // the program holds every buffer: the frame is lost
        }
        if (b) {
            b->frame = info;
            // The global counter orders outputs across every stream in the process.
            b->sequence = next_output_sequence();
            if (newest_only) {
                // A live view shows no lag: the newest frame replaces the older ones waiting for output,
                // whose buffers go back to be filled again, so the camera never runs out of buffers while
                // the program holds none.
                for (StreamBufferImpl* old : output) {
                    old->state = StreamBufferImpl::State::Input;
                    input.push_back(old);
                }
                output.clear();
            }
            b->state = StreamBufferImpl::State::Output;
            output.push_back(b);
            ++delivered;
            const auto now = std::chrono::steady_clock::now();
            // `recent` holds (time, bytes) pairs for deliveries within the last second.
            recent.emplace_back(now, info.size_filled);
            while (!recent.empty() && now - recent.front().first > std::chrono::seconds(1)) recent.pop_front();
            // Expired weak array references are pruned here; live ones are collected so they can
            // be notified after the lock is released.
            for (auto it = arrays.begin(); it != arrays.end();) {
                if (auto a = it->lock()) {
                    notify.push_back(std::move(a));
                    ++it;
                } else {
                    it = arrays.erase(it);
                }
            }
        }
    }
    if (!b) {
        owner->post(Tarvo::EZtCallbackType::GenTLDataStreamError, -1020, "buffer underrun");
        return;
    }
    // Wakes any thread waiting on `cv` for an output buffer.
    cv.notify_all();
    for (const auto& a : notify) notify_array(a);
    owner->post(Tarvo::EZtCallbackType::GenTLDataStreamNewBuffer);
}

}  // namespace pelkora_sdk::tl

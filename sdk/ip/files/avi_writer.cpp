// avi_writer.cpp — the AVI layout. Headers are written once at the start with fixed sizes and patched by
// Finish; frames are appended as '00db' (uncompressed) or '00dc' (Motion JPEG) chunks; indexes go at the end
// of each RIFF. Index offsets: idx1 relative to the 'movi' fourcc (so the first chunk is at 4), ix00
// relative to its RIFF's start, pointing at the chunk data.
#include "ip/files/avi_writer.h"

#include <cmath>
#include <cstring>

namespace pelkora_sdk::ip::avi {

namespace {

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint32_t kStrhSize = 56, kAvihSize = 56, kDmlhSize = 248;
constexpr uint32_t kIndxHeader = 24, kIxHeader = 24;

uint32_t fourcc(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Little-endian byte building with LIST/chunk sizes patched when their end is known.
class Bytes {
public:
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void cc(const char* s) { u32(fourcc(s)); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    size_t size() const { return b.size(); }
    // Starts 'LIST' <size> <type> (or a chunk without type); returns where the size lives.
    size_t open(const char* tag, const char* type = nullptr) {
        cc(tag);
        const size_t at = size();
        u32(0);
        if (type) cc(type);
        return at;
    }
    void close(size_t at) { patch32(at, uint32_t(size() - at - 4)); }
    void patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    }
};

void le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

uint64_t dib_frame_size(uint32_t width, uint32_t height, uint16_t bits) {
    return (uint64_t{width} * bits + 31) / 32 * 4 * height;
}

void rate_of(double fps, uint32_t& rate, uint32_t& scale) {
    // The closest fraction whose terms readers take as they are: the fields are 32 bits, but FFmpeg (and so
    // OpenCV) holds them as signed ints and rounds larger ones to another rate. The continued fraction of the
    // double, taken exactly, gives the candidates in order of size: its semiconvergents, the convergents among
    // them. The first that divides back to the very same double is the simplest fraction that does, the rate
    // the caller meant (29.97 is 2997/100, 30000.0 / 1001 is 30000/1001); when none that fits does, the last
    // convergent that fits, or the largest semiconvergent after it when that is closer, is the closest there is.
    constexpr uint64_t kMax = 0x7FFFFFFFu;
    if (!(fps > 1.0 / kMax)) {  // below every fraction the fields can hold, and not a number
        rate = 1;
        scale = static_cast<uint32_t>(kMax);
        return;
    }
    if (fps >= static_cast<double>(kMax)) {
        rate = static_cast<uint32_t>(kMax);
        scale = 1;
        return;
    }
    __extension__ typedef unsigned __int128 u128;  // GCC and Clang have it on every 64-bit target
    // fps = num / den exactly: a 53-bit mantissa over a power of two (at most 2^85 here).
    int exp = 0;
    const double mantissa = std::frexp(fps, &exp);
    u128 num = static_cast<u128>(std::ldexp(mantissa, 53)), den = 1;
    if (exp >= 53)
        num <<= exp - 53;
    else
        den <<= 53 - exp;
    const u128 x_num = num, x_den = den;
    uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;  // convergents n-2 and n-1
    // The semiconvergents between them and convergent n: (k * p1 + p0) / (k * q1 + q0) for k = 1 .. a.
    const auto semi_p = [&](u128 k) { return k * p1 + p0; };
    const auto semi_q = [&](u128 k) { return k * q1 + q0; };
    const auto gives_back = [&](u128 k) {
        return static_cast<double>(semi_p(k)) / static_cast<double>(semi_q(k)) == fps;
    };
    while (den != 0) {
        const u128 a = num / den;
        u128 k = a;  // the last semiconvergent whose terms fit
        if (p1 != 0 && (kMax - p0) / p1 < k) k = (kMax - p0) / p1;
        if (q1 != 0 && (kMax - q0) / q1 < k) k = (kMax - q0) / q1;
        if (k > 0 && gives_back(k)) {
            // They approach the double from one side, and the fractions that divide back to it lie in one
            // interval around it: once one gives it back, every later one does. The first is found by halves.
            u128 lo = 1;
            while (lo < k) {
                const u128 mid = lo + (k - lo) / 2;
                if (gives_back(mid))
                    k = mid;
                else
                    lo = mid + 1;
            }
            p1 = static_cast<uint64_t>(semi_p(k));
            q1 = static_cast<uint64_t>(semi_q(k));
            break;
        }
        if (k < a) {
            // The largest semiconvergent that fits; it is the better one when it is closer than p1 / q1.
            if (k > 0) {
                const u128 ps = semi_p(k), qs = semi_q(k);
                // |x - ps/qs| < |x - p1/q1|, compared as |x_num*qs - ps*x_den| * q1 < |x_num*q1 - p1*x_den| * qs,
                // in long double: the two are never so close that its 64 bits could not tell them apart
                // unless they tie, and then either is the closest.
                const auto gap = [&](u128 pp, u128 qq) {
                    const u128 l = x_num * qq, r = pp * x_den;
                    return static_cast<long double>(l > r ? l - r : r - l) / static_cast<long double>(qq);
                };
                if (gap(ps, qs) < gap(p1, q1)) {
                    p1 = static_cast<uint64_t>(ps);
                    q1 = static_cast<uint64_t>(qs);
                }
            }
            break;
        }
        const uint64_t p = static_cast<uint64_t>(semi_p(a)), q = static_cast<uint64_t>(semi_q(a));
        p0 = p1;
        q0 = q1;
        p1 = p;
        q1 = q;
        const u128 rest = num - a * den;
        num = den;
        den = rest;
    }
    rate = static_cast<uint32_t>(p1);
    scale = static_cast<uint32_t>(q1);
}

uint32_t microseconds_per_frame(uint32_t rate, uint32_t scale) {
    // Saturates: a frame of more than 71 minutes is as long as the field can say.
    const double us = std::round(1e6 * static_cast<double>(scale) / static_cast<double>(rate));
    return us >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}

Writer::Writer(Sink& sink, const StreamFormat& format) : sink_(sink), f_(format) {
    rate_of(f_.fps, rate_, scale_);
    write_headers();
    reserve_closing();
}

void Writer::write_headers() {
    const bool palette = !f_.mjpeg && f_.bits == 8;
    const uint32_t frame_bytes =
        f_.mjpeg ? f_.width * f_.height * 3 : static_cast<uint32_t>(dib_frame_size(f_.width, f_.height, f_.bits));
    Bytes h;
    riff_start_ = 0;
    const size_t riff = h.open("RIFF", "AVI ");
    const size_t hdrl = h.open("LIST", "hdrl");
    h.cc("avih");
    h.u32(kAvihSize);
    avih_at_ = h.size();
    h.u32(microseconds_per_frame(rate_, scale_));
    h.u32(0);  // max bytes per second
    h.u32(0);  // padding granularity
    h.u32(kAvifHasIndex);
    h.u32(0);  // total frames (of the first RIFF), patched
    h.u32(0);  // initial frames
    h.u32(1);  // streams
    h.u32(0);  // suggested buffer size, patched
    h.u32(f_.width);
    h.u32(f_.height);
    h.zeros(16);
    const size_t strl = h.open("LIST", "strl");
    h.cc("strh");
    h.u32(kStrhSize);
    strh_at_ = h.size();
    h.cc("vids");
    h.u32(f_.mjpeg ? fourcc("MJPG") : 0);
    h.u32(0);  // flags
    h.u16(0);  // priority
    h.u16(0);  // language
    h.u32(0);  // initial frames
    h.u32(scale_);
    h.u32(rate_);
    h.u32(0);            // start
    h.u32(0);            // length in frames, patched
    h.u32(0);            // suggested buffer size, patched
    h.u32(0xFFFFFFFFu);  // quality: default
    h.u32(0);            // sample size: varies
    h.u16(0);
    h.u16(0);
    h.u16(static_cast<uint16_t>(f_.width));
    h.u16(static_cast<uint16_t>(f_.height));
    const size_t strf = h.open("strf");
    h.u32(40);
    h.u32(f_.width);
    // Uncompressed rows go top-down under a negative height, as FFmpeg writes raw video: OpenCV's FFmpeg
    // reader corrupts memory on bottom-up raw frames. JPEG frames carry their own orientation.
    h.u32(f_.mjpeg ? f_.height : static_cast<uint32_t>(-static_cast<int32_t>(f_.height)));
    h.u16(1);
    h.u16(f_.mjpeg ? 24 : f_.bits);
    h.u32(f_.mjpeg ? fourcc("MJPG") : 0);
    h.u32(frame_bytes);
    h.u32(0);
    h.u32(0);
    h.u32(palette ? 256 : 0);
    h.u32(0);
    if (palette)
        for (int i = 0; i < 256; ++i) {
            h.u8(uint8_t(i));
            h.u8(uint8_t(i));
            h.u8(uint8_t(i));
            h.u8(0);
        }
    h.close(strf);
    if (f_.opendml) {
        h.cc("indx");
        h.u32(kIndxHeader + 16 * kSuperIndexEntries);
        indx_at_ = h.size();
        h.u16(4);  // longs per entry
        h.u8(0);   // sub type
        h.u8(0);   // AVI_INDEX_OF_INDEXES
        h.u32(0);  // entries in use, patched
        h.cc(f_.mjpeg ? "00dc" : "00db");
        h.zeros(12);
        h.zeros(16 * kSuperIndexEntries);
    }
    h.close(strl);
    if (f_.opendml) {
        const size_t odml = h.open("LIST", "odml");
        h.cc("dmlh");
        h.u32(kDmlhSize);
        dmlh_at_ = h.size();
        h.zeros(kDmlhSize);
        h.close(odml);
    }
    h.close(hdrl);
    const size_t movi = h.open("LIST", "movi");
    movi_start_ = movi + 4;
    // The RIFF and movi sizes are patched when the RIFF is closed; until then they cover the headers.
    h.close(movi);
    h.close(riff);
    put(h.b);
}

uint64_t Writer::closing_bytes(uint64_t frames, bool first_riff) const {
    const uint64_t idx1 = 8 + 16 * frames;
    if (!f_.opendml) return idx1;
    const uint64_t ix = 8 + kIxHeader + 8 * frames;
    return ix + (first_riff ? idx1 : 0);
}

bool Writer::riff_full(size_t size) const {
    const uint64_t pos = sink_.Size();
    return pos + chunk_bytes(size) + closing_bytes(riff_entries_.size() + 1, first_riff_) - riff_start_ - 8 >
           f_.riff_limit;
}

bool Writer::RiffLimitReached(size_t size) const { return !finished_ && !f_.opendml && riff_full(size); }

bool Writer::Fits(size_t size) const {
    if (finished_) return false;
    const uint64_t pos = sink_.Size();
    const uint64_t chunk = chunk_bytes(size);
    const uint64_t n = riff_entries_.size();
    uint64_t file_after = pos + chunk + closing_bytes(n + 1, first_riff_);
    if (riff_full(size)) {
        if (!f_.opendml) return false;
        // A new 'AVIX' RIFF: this one is closed, the frame opens the next.
        if (super_.size() + 2 > kSuperIndexEntries) return false;
        const uint64_t avix_header = 24;
        if (avix_header - 8 + chunk + closing_bytes(1, false) > f_.riff_limit) return false;
        file_after = pos + closing_bytes(n, first_riff_) + avix_header + chunk + closing_bytes(1, false);
    }
    return f_.max_file_size == 0 || file_after <= f_.max_file_size;
}

void Writer::AddFrame(const uint8_t* data, size_t size) {
    if (finished_) throw AviError("file already finished");
    if (!Fits(size))
        throw AviError("frame of " + std::to_string(size) + " bytes does not fit the file or RIFF size limit");
    // What the frame changes, to be put back when a write fails. The entries of a RIFF this frame closes are
    // moved aside rather than copied, so a frame costs no more for a long recording.
    const uint64_t pos = sink_.Size();
    const uint64_t riff_start = riff_start_, movi_start = movi_start_;
    const bool first_riff = first_riff_;
    const size_t riff_entries = riff_entries_.size(), first_entries = first_entries_.size(), super = super_.size();
    const uint32_t total_frames = total_frames_, max_chunk = max_chunk_;
    std::vector<Entry> closed;
    bool rolled = false;
    try {
        if (riff_full(size)) {
            close_riff();
            closed = std::move(riff_entries_);
            rolled = true;
            open_riff_avix();
        }
        append_frame(data, size);
        reserve_closing();
    } catch (...) {
        riff_start_ = riff_start;
        movi_start_ = movi_start;
        first_riff_ = first_riff;
        if (rolled) riff_entries_ = std::move(closed);
        riff_entries_.resize(riff_entries);
        first_entries_.resize(first_entries);
        super_.resize(super);
        total_frames_ = total_frames;
        max_chunk_ = max_chunk;
        sink_.Rewind(pos);
        throw;
    }
}

void Writer::append_frame(const uint8_t* data, size_t size) {
    const uint64_t at = sink_.Size();
    uint8_t head[8];
    le32(head, fourcc(f_.mjpeg ? "00dc" : "00db"));
    le32(head + 4, static_cast<uint32_t>(size));
    sink_.Write(head, 8);
    sink_.Write(data, size);
    if (size & 1) {
        const uint8_t pad = 0;
        sink_.Write(&pad, 1);
    }
    riff_entries_.push_back({at, static_cast<uint32_t>(size)});
    if (first_riff_) first_entries_.push_back(riff_entries_.back());
    ++total_frames_;
    if (size > max_chunk_) max_chunk_ = static_cast<uint32_t>(size);
}

void Writer::open_riff_avix() {
    Bytes h;
    const uint64_t base = sink_.Size();
    h.open("RIFF", "AVIX");
    h.open("LIST", "movi");
    put(h.b);
    riff_start_ = base;
    movi_start_ = base + 20;
    first_riff_ = false;
    riff_entries_.clear();
}

void Writer::close_riff() {
    const uint32_t chunk_id = fourcc(f_.mjpeg ? "00dc" : "00db");
    if (f_.opendml) {
        Bytes ix;
        const uint64_t at = sink_.Size();
        ix.cc("ix00");
        ix.u32(kIxHeader + 8 * static_cast<uint32_t>(riff_entries_.size()));
        ix.u16(2);  // longs per entry
        ix.u8(0);   // sub type
        ix.u8(1);   // AVI_INDEX_OF_CHUNKS
        ix.u32(static_cast<uint32_t>(riff_entries_.size()));
        ix.u32(chunk_id);
        ix.u64(riff_start_);  // base offset
        ix.u32(0);
        for (const Entry& e : riff_entries_) {
            ix.u32(static_cast<uint32_t>(e.offset + 8 - riff_start_));
            ix.u32(e.size);  // bit 31 clear: a key frame
        }
        put(ix.b);
        super_.push_back({at, static_cast<uint32_t>(ix.size()), static_cast<uint32_t>(riff_entries_.size())});
    }
    uint8_t size[4];
    le32(size, static_cast<uint32_t>(sink_.Size() - movi_start_));
    sink_.WriteAt(movi_start_ - 4, size, 4);
    if (first_riff_) {
        Bytes idx;
        idx.cc("idx1");
        idx.u32(16 * static_cast<uint32_t>(first_entries_.size()));
        for (const Entry& e : first_entries_) {
            idx.u32(chunk_id);
            idx.u32(kAviifKeyframe);
            idx.u32(static_cast<uint32_t>(e.offset - movi_start_));
            idx.u32(e.size);
        }
        put(idx.b);
    }
    le32(size, static_cast<uint32_t>(sink_.Size() - riff_start_ - 8));
    sink_.WriteAt(riff_start_ + 4, size, 4);
}

void Writer::Finish() {
    if (finished_) return;
    close_riff();
    finished_ = true;
    uint8_t v[4];
    le32(v, static_cast<uint32_t>(first_entries_.size()));
    sink_.WriteAt(avih_at_ + 16, v, 4);
    le32(v, max_chunk_);
    sink_.WriteAt(avih_at_ + 28, v, 4);
    sink_.WriteAt(strh_at_ + 36, v, 4);
    le32(v, total_frames_);
    sink_.WriteAt(strh_at_ + 32, v, 4);
    if (f_.opendml) {
        sink_.WriteAt(dmlh_at_, v, 4);
        le32(v, static_cast<uint32_t>(super_.size()));
        sink_.WriteAt(indx_at_ + 4, v, 4);
        Bytes entries;
        for (const SuperEntry& s : super_) {
            entries.u64(s.offset);
            entries.u32(s.size);
            entries.u32(s.frames);
        }
        sink_.WriteAt(indx_at_ + kIndxHeader, entries.b.data(), entries.size());
    }
}

}  // namespace pelkora_sdk::ip::avi

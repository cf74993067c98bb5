// stream_buffer.cpp — one announced buffer: the frame it holds, its information, image and chunk map.
#include <cstring>

#include "common/operation.h"
#include "tl/modules.h"

namespace pelkora_sdk::tl {

// Builds the buffer's read-only port. Its BufferSize and BufferFrameID features read size and
// frame.frame_id under the stream engine's mutex at each read, since the stream side changes both.
// The module id is the stream's id plus "/Buffer" and the number, so stream "S" with number 3
// gives "S/Buffer3". The image starts empty, and the module is registered only after the port and
// the image are set up.
StreamBufferImpl::StreamBufferImpl(DataStreamImpl* stream, size_t number)
    : Module("stream buffer", stream->id() + "/Buffer" + std::to_string(number)), stream_(stream) {
    FeatureTable t{"TLBuffer", {}};
    Feature buffer_size("BufferSize", Feature::Kind::Int);
    buffer_size.get_int = [this] {
        std::lock_guard<std::mutex> g(stream_->engine()->m);
        return static_cast<int64_t>(size);
    };
    t.features.push_back(buffer_size);
    Feature id("BufferFrameID", Feature::Kind::Int);
    id.get_int = [this] {
        std::lock_guard<std::mutex> g(stream_->engine()->m);
        return static_cast<int64_t>(frame.frame_id);
    };
    t.features.push_back(id);
    // The port's identity uses this buffer's id as both its id and its name, plus the transport
    // type of the interface that the stream's device sits on.
    Port::Identity ident{this->id(), stream->device()->iface()->spec().tl_type, "TLBuffer", this->id()};
    ident.writable = false;
    ident.error_event = 4;
    port_ = std::make_unique<Port>(this, ident, std::move(t));
    image_.clear();
    register_module(this);
}

// Points the image at the buffer's memory for the current frame, or detaches it with a reason once
// the memory is gone.
void StreamBufferImpl::show_frame() {
    if (!block) {
        image_.detach("buffer memory was released");
        return;
    }
    // A frame larger than the buffer (its geometry changed after the buffers were made) shows only the
    // lines the buffer holds: the image never reaches past the memory.
    const size_t pitch = line_pitch(static_cast<int64_t>(frame.width), frame.pixel_format);
    // A pitch of 0 (a width of 0) keeps frame.height and never divides. Worked example: width 100
    // in a format whose bits field is 12 gives a pitch of (1200 + 7) / 8 = 150. With size 30000
    // and a frame height of 250, only 30000 / 150 = 200 lines are shown.
    const size_t height = pitch && frame.height > size / pitch ? size / pitch : frame.height;
    // The image always starts at offset 0 of the block, matching what GetImageOffset reports.
    image_.attach(block, 0, frame.width, height, frame.pixel_format, pitch);
}

// Marks the buffer retired, frees its memory and detaches the image, so the image no longer refers
// to the freed block.
void StreamBufferImpl::retire() {
    state = State::Retired;
    block.reset();
    image_.detach("buffer memory was released");
}

// Returns the owning stream directly after the session check, without the borrowed step that the
// port, info and image getters go through.
Tarvo::IZtDataStream* StreamBufferImpl::GetIZtDataStream() {
    enter_session(PELKORA_OP(IZtStreamBuffer, GetIZtDataStream));
    return stream_;
}

Tarvo::IZtPort* StreamBufferImpl::GetIZtPort() {
    return borrowed(this, PELKORA_OP(IZtStreamBuffer, GetIZtPort), port_.get());
}

Tarvo::IZtStreamBufferInfo* StreamBufferImpl::GetIZtStreamBufferInfo() {
    // The buffer itself implements the info interface, so it is handed out as its own info object.
    return borrowed(this, PELKORA_OP(IZtStreamBuffer, GetIZtStreamBufferInfo), this);
}

Tarvo::IZtImage* StreamBufferImpl::GetIZtImage() {
    return borrowed(this, PELKORA_OP(IZtStreamBuffer, GetIZtImage), &image_);
}

// Hands out the chunk node map, and fails with AccessDenied when the current frame has no chunk
// data. The chunk port is built once, under chunk_m_, and then reused. Its features hold no values
// of their own: they read the trailer at each read, so they follow whichever frame the buffer
// holds later and read 0 once it has no chunks or no memory.
GenApi::INodeMap* StreamBufferImpl::GetChunkINodeMap() {
    constexpr const char* op = PELKORA_OP(IZtStreamBuffer, GetChunkINodeMap);
    enter_session(op);
    if (take_null(op)) return nullptr;
    {
        std::lock_guard<std::mutex> g(stream_->engine()->m);
        // The engine lock ends before chunk_m_ is taken, so this method never holds both at once.
        // The features built below take only the engine lock, and only when they are read.
        if (!frame.chunks) fail(op, "buffer contains no chunk data", GenTLCode::AccessDenied);
    }
    std::lock_guard<std::mutex> g(chunk_m_);
    if (!chunk_port_) {
        FeatureTable t{"Chunk", {}};
        // Reads `bytes` of the trailer at `at`, or 0 when the buffer holds no chunk data now.
        auto field = [this](size_t at, size_t bytes) -> uint64_t {
            std::lock_guard<std::mutex> engine_guard(stream_->engine()->m);
            if (!frame.chunks || !block) return 0;
            // The trailer sits right after the frame's image bytes in the same block.
            const uint8_t* trailer = block.data() + frame.image_bytes;
            uint64_t v = 0;
            // Bytes are assembled little-endian, with byte i moved up by 8 * i bits, so the four
            // bytes 0x02 0x01 0x00 0x00 read as 0x0102.
            for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(trailer[at + i]) << (8 * i);
            return v;
        };
        struct Chunk {
            const char* name;
            size_t at, bytes;
            int bit;
        };
        // Trailer layout: timestamp at 0 (8 bytes), frame id at 8 (8), width at 16 (4), height at
        // 20 (4), pixel format at 24 (4), the availability word at 28 (4) and the exposure time at
        // 32 (8).
        const Chunk chunks[] = {{"ChunkTimestamp", 0, 8, 0},
                                {"ChunkFrameID", 8, 8, 1},
                                {"ChunkWidth", 16, 4, 2},
                                {"ChunkHeight", 20, 4, 3},
                                {"ChunkPixelFormat", 24, 4, 4}};
        for (const Chunk& c : chunks) {
            Feature f(c.name, Feature::Kind::Int);
            // The lambda copies field and the table entry, so it stays valid after this block's
            // locals are gone.
            f.get_int = [field, c] { return static_cast<int64_t>(field(c.at, c.bytes)); };
            // Each value names its hidden companion "...Available" feature, which is built below.
            f.available_by = std::string(c.name) + "Available";
            t.features.push_back(f);
        }
        Feature exposure("ChunkExposureTime", Feature::Kind::Float);
        // The eight trailer bytes are copied bit for bit into a double; memcpy avoids reading a
        // uint64_t through a double pointer.
        exposure.get_float = [field] {
            const uint64_t bits = field(32, 8);
            double v;
            std::memcpy(&v, &bits, 8);
            return v;
        };
        exposure.available_by = "ChunkExposureTimeAvailable";
        t.features.push_back(exposure);
        const char* names[] = {"ChunkTimestamp", "ChunkFrameID",     "ChunkWidth",
                               "ChunkHeight",    "ChunkPixelFormat", "ChunkExposureTime"};
        // Bit n of the word at offset 28 tells whether names[n] is present, so the order of names
        // must match the trailer's bits. For example, a word of 0b100001 marks ChunkTimestamp and
        // ChunkExposureTime as available.
        for (int bit = 0; bit < 6; ++bit) {
            Feature a(std::string(names[bit]) + "Available", Feature::Kind::Bool);
            a.hidden = true;
            a.get_int = [field, bit] { return static_cast<int64_t>(field(28, 4) >> bit & 1); };
            t.features.push_back(a);
        }
        Port::Identity ident{id(), "", "Chunk", "ChunkPort"};
        ident.writable = false;
        ident.sim_controls = false;
        chunk_port_ = std::make_unique<Port>(this, ident, std::move(t));
    }
    // Every call returns the map of the same chunk port.
    return chunk_port_->GetINodeMap();
}

// fault_point runs before give_back, so a fault armed for Release takes effect before the stream
// takes the buffer back; the counter is bumped even then.
void StreamBufferImpl::Release() {
    bump(Counter::Release);
    fault_point(PELKORA_OP(IZtStreamBuffer, Release));
    stream_->give_back(this);
}

// ---- information ----

template <class T>
T StreamBufferImpl::frame_value(const char* op, T FrameInfo::*field) {
    // Copies one FrameInfo member under the engine lock and hands the copy to info_value only
    // after the lock is released, so info_value never runs with the engine mutex held. Every
    // per-frame getter below goes through this.
    enter_session(op);
    T v;
    {
        std::lock_guard<std::mutex> g(stream_->engine()->m);
        v = frame.*field;
    }
    return info_value(this, op, v);
}

void* StreamBufferImpl::GetBase() {
    enter_session(PELKORA_OP(IZtStreamBufferInfo, GetBase));
    std::lock_guard<std::mutex> g(stream_->engine()->m);
    // The pointer is read under the lock but stays in use after the lock ends; retire frees the
    // block it points into.
    return block.data();
}
size_t StreamBufferImpl::GetSize() {
    enter_session(PELKORA_OP(IZtStreamBufferInfo, GetSize));
    std::lock_guard<std::mutex> g(stream_->engine()->m);
    return size;
}
// The comma operator runs the session check and then returns nullptr, so no user pointer is
// stored.
void* StreamBufferImpl::GetUserPtr() { return enter_session(PELKORA_OP(IZtStreamBufferInfo, GetUserPtr)), nullptr; }
uint64_t StreamBufferImpl::GetTimestamp() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetTimestamp), &FrameInfo::timestamp_ns);
}
bool StreamBufferImpl::IsNewData() {
    enter_session(PELKORA_OP(IZtStreamBufferInfo, IsNewData));
    std::lock_guard<std::mutex> g(stream_->engine()->m);
    // Only a Held buffer counts as new data.
    return state == State::Held;
}
bool StreamBufferImpl::IsQueued() {
    enter_session(PELKORA_OP(IZtStreamBufferInfo, IsQueued));
    std::lock_guard<std::mutex> g(stream_->engine()->m);
    // Both Input and Output count as queued; Held and Filling do not.
    return state == State::Input || state == State::Output;
}
bool StreamBufferImpl::IsAcquiring() {
    enter_session(PELKORA_OP(IZtStreamBufferInfo, IsAcquiring));
    std::lock_guard<std::mutex> g(stream_->engine()->m);
    // Only Filling counts as acquiring.
    return state == State::Filling;
}
bool StreamBufferImpl::IsIncomplete() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, IsIncomplete), &FrameInfo::incomplete);
}
Tarvo::gcstring StreamBufferImpl::GetTLType() {
    return info_value(this, PELKORA_OP(IZtStreamBufferInfo, GetTLType),
                      Tarvo::gcstring(stream_->device()->iface()->spec().tl_type));
}
size_t StreamBufferImpl::GetSizeFilled() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetSizeFilled), &FrameInfo::size_filled);
}
size_t StreamBufferImpl::GetWidth() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetWidth), &FrameInfo::width);
}
size_t StreamBufferImpl::GetHeight() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetHeight), &FrameInfo::height);
}
size_t StreamBufferImpl::GetXOffset() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetXOffset), &FrameInfo::x_offset);
}
size_t StreamBufferImpl::GetYOffset() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetYOffset), &FrameInfo::y_offset);
}
size_t StreamBufferImpl::GetXPadding() {
    // No padding is reported in either direction.
    return info_value<size_t>(this, PELKORA_OP(IZtStreamBufferInfo, GetXPadding), 0);
}
size_t StreamBufferImpl::GetYPadding() {
    return info_value<size_t>(this, PELKORA_OP(IZtStreamBufferInfo, GetYPadding), 0);
}
uint64_t StreamBufferImpl::GetFrameID() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetFrameID), &FrameInfo::frame_id);
}
// Reports an image as present for every frame, whatever the frame holds.
bool StreamBufferImpl::IsImagePresent() {
    return info_value(this, PELKORA_OP(IZtStreamBufferInfo, IsImagePresent), true);
}
size_t StreamBufferImpl::GetImageOffset() {
    return info_value<size_t>(this, PELKORA_OP(IZtStreamBufferInfo, GetImageOffset), 0);
}
size_t StreamBufferImpl::GetPayloadType() {
    // The chunk flag chooses the returned code: 4 with chunk data, 1 without.
    const bool chunks = frame_value(PELKORA_OP(IZtStreamBufferInfo, GetPayloadType), &FrameInfo::chunks);
    return chunks ? 4 : 1;
}
uint64_t StreamBufferImpl::GetPixelFormat() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetPixelFormat), &FrameInfo::pixel_format);
}
uint64_t StreamBufferImpl::GetPixelFormatNamespace() {
    return info_value<uint64_t>(this, PELKORA_OP(IZtStreamBufferInfo, GetPixelFormatNamespace), 4);
}
size_t StreamBufferImpl::GetDeliveredImageHeight() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetDeliveredImageHeight), &FrameInfo::delivered_height);
}
size_t StreamBufferImpl::GetDeliveredChunkPayloadSize() {
    const bool chunks = frame_value(PELKORA_OP(IZtStreamBufferInfo, GetDeliveredChunkPayloadSize), &FrameInfo::chunks);
    // kChunkTrailer is the same trailer size that Camera::payload_size adds when chunk mode is on.
    return chunks ? kChunkTrailer : 0;
}
uint64_t StreamBufferImpl::GetChunkLayoutID() {
    const bool chunks = frame_value(PELKORA_OP(IZtStreamBufferInfo, GetChunkLayoutID), &FrameInfo::chunks);
    return chunks ? 1 : 0;
}
Tarvo::gcstring StreamBufferImpl::GetFileName() {
    return info_value<Tarvo::gcstring>(this, PELKORA_OP(IZtStreamBufferInfo, GetFileName), "");
}
int32_t StreamBufferImpl::GetPixelEndianness() {
    return info_value<int32_t>(this, PELKORA_OP(IZtStreamBufferInfo, GetPixelEndianness), 1);
}
size_t StreamBufferImpl::GetDataSize() {
    // Reads the same size_filled field as GetSizeFilled, just as GetTimestampNS reads the same
    // field as GetTimestamp.
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetDataSize), &FrameInfo::size_filled);
}
uint64_t StreamBufferImpl::GetTimestampNS() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, GetTimestampNS), &FrameInfo::timestamp_ns);
}
bool StreamBufferImpl::IsDataLargerThanBuffer() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, IsDataLargerThanBuffer), &FrameInfo::larger_than_buffer);
}
bool StreamBufferImpl::ContainsChunkData() {
    return frame_value(PELKORA_OP(IZtStreamBufferInfo, ContainsChunkData), &FrameInfo::chunks);
}

}  // namespace pelkora_sdk::tl

/*
 * Creates the sound core's output stream through a replaceable factory, and supplies two streams
 * that need no sound hardware. The capturing one lends out pieces of a ring, then copies them to a
 * growing buffer and advances when they are unlocked; the other lends the same scratch block again
 * and again.
 */
#include "src/sound_stream.h"

#include <cstring>

sound_stream_factory sound_stream_maker = nullptr;

sound_stream* sound_stream_create(u32 bits, u32 channels, u32 rate, u32 buffer_bytes,
                                  u32 lead_bytes) {
    return sound_stream_maker ? sound_stream_maker(bits, channels, rate, buffer_bytes, lead_bytes)
                              : nullptr;
}

// An empty ring would make unlock_region() divide by zero, so it becomes 4 bytes. The chunk is
// rounded down to whole 4-byte stereo samples.
capture_sound_stream::capture_sound_stream(u32 ring_bytes, u32 chunk_bytes)
    : ring(ring_bytes ? ring_bytes : 4), chunk(chunk_bytes & ~3u) {}

void capture_sound_stream::start(float v, float p) {
    playing = true;
    volume = v;
    pan = p;
}

float capture_sound_stream::get_volume(float* p) {
    if (p)
        *p = pan;
    return volume;
}

void capture_sound_stream::lock_region(u8** piece1, u32* size1, u8** piece2, u32* size2,
                                       u32 lead) {
    ++locks;
    u32 want = lead ? (lead & ~3u) : chunk;
    if (want > ring.size())
        want = static_cast<u32>(ring.size());
    u32 room = static_cast<u32>(ring.size()) - write_pos;
    // With the default sizes, 89 full locks bring write_pos to 261660, leaving 484 bytes; the next
    // 2940 split into 484 and 2456.
    u32 first = want < room ? want : room;
    *piece1 = ring.data() + write_pos;
    *size1 = first;
    *piece2 = ring.data();
    *size2 = want - first;
    if (*size2 == 0)
        *piece2 = nullptr;
}

void capture_sound_stream::next_region(u8** piece1, u32* size1, u8** piece2, u32* size2) {
    *piece1 = *piece2 = nullptr;
    *size1 = *size2 = 0;
}

void capture_sound_stream::unlock_region(u8* piece1, u32 size1, u8* piece2, u32 size2) {
    if (piece1 && size1)
        captured.insert(captured.end(), piece1, piece1 + size1);
    if (piece2 && size2)
        captured.insert(captured.end(), piece2, piece2 + size2);
    // Only unlocking moves the position, so a second lock before it hands out the same place.
    write_pos = static_cast<u32>((write_pos + size1 + size2) % ring.size());
}

std::vector<s16> capture_sound_stream::samples() const {
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<s16> out(captured.size() / 2);
    if (!out.empty())
        std::memcpy(out.data(), captured.data(), out.size() * 2);
    return out;
}

float null_sound_stream::get_volume(float* p) {
    if (p)
        *p = 0;
    return volume;
}

void null_sound_stream::lock_region(u8** piece1, u32* size1, u8** piece2, u32* size2, u32 lead) {
    u32 want = lead ? (lead & ~3u) : 735 * 4;
    // Growing may move the buffer, so pointers from an earlier lock must not be used after this
    // one.
    if (scratch.size() < want)
        scratch.resize(want);
    *piece1 = scratch.data();
    *size1 = want;
    *piece2 = nullptr;
    *size2 = 0;
}

void null_sound_stream::next_region(u8** piece1, u32* size1, u8** piece2, u32* size2) {
    *piece1 = *piece2 = nullptr;
    *size1 = *size2 = 0;
}

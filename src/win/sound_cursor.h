// The arithmetic of the streaming sound output, kept apart from the audio
// library so that it can be checked with made-up cursors: where the next
// frame's samples go in the ring, and the software gain that stands in for
// a volume and pan given in hundredths of a decibel.
#pragma once

#include "platform/types.h"

// One region of the ring to be filled: up to two parts, the second one
// starting at offset 0 when the region wraps.
struct ring_region {
    u32 offset1 = 0, size1 = 0;
    u32 size2 = 0;
};

// Our own write position in a ring of `size` bytes, kept `lead` bytes ahead
// of the device's write cursor.
class stream_cursor {
public:
    stream_cursor(u32 size, u32 lead) : ring_size(size ? size : 4), lead_bytes(lead % ring_size) {}

    void reset() { write_pos = 0; }
    // The region for one frame given the device's write cursor; `minimum`
    // (0 without sync) stretches a short region. Moves the write position.
    ring_region lock(u32 write_cursor, u32 minimum);

    u32 write_position() const { return write_pos; }
    u32 size() const { return ring_size; }
    u32 lead() const { return lead_bytes; }

private:
    u32 ring_size;
    u32 lead_bytes;
    u32 write_pos = 0;
};

// 20 log10(x), -100 for x <= 0.
float volume_to_db(float x);
// -10000..10000; negative turns the right channel down, positive the left.
s32 pan_to_hundredths_db(float p);

// Hundredths of a decibel to a linear factor; -10000 and below is silence.
float gain_from_hundredths_db(s32 hdb);

// Volume, pan and mute of a stream as the levels the device would be set
// to, and the per-channel factors that apply them to the samples.
class stream_gain {
public:
    void set_volume(float volume, float pan);
    float get_volume(float* pan) const;
    void set_mute(bool mute);
    bool is_muted() const { return muted; }

    s32 volume_hdb() const { return level_hdb; }  // last level applied
    s32 pan_hdb() const { return balance_hdb; }    // last pan applied
    float left() const { return left_factor; }
    float right() const { return right_factor; }

private:
    void apply();

    float volume = 1.0f, pan = 0.0f;
    bool muted = false;
    s32 level_hdb = 0, balance_hdb = 0;
    float left_factor = 1.0f, right_factor = 1.0f;
};

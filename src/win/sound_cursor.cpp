/*
 * Works out which ring bytes to fill next and how loud each channel is. stream_cursor::lock turns
 * the device's write cursor into a region and advances its own position; stream_gain turns volume
 * and pan into hundredths of a decibel, then into linear factors.
 */
#include "src/win/sound_cursor.h"

#include <cmath>

// With size 1000, lead 200, write_pos 950, cursor 900 and minimum 0, the target is 100 and the
// distance 150: 50 bytes at 950, then 100 at the start.
ring_region stream_cursor::lock(u32 write_cursor, u32 minimum) {
    const s64 size = ring_size;
    u32 target = static_cast<u32>((u64(lead_bytes) + write_cursor % ring_size) % ring_size);
    s64 distance = s64(target) - s64(write_pos);
    if (distance < 0)
        distance += size;
    // More than half a turn forward counts as being ahead of the target, so the distance turns
    // negative.
    if (distance > size / 2)
        distance -= size;
    // With minimum 400, a distance of 100 becomes 400 and one of -500 becomes 300, while -900
    // stays negative and yields an empty region.
    if (minimum != 0 && distance < s64(minimum)) {
        if (distance > -s64(minimum))
            distance = minimum;
        else
            distance += 2 * s64(minimum);
        distance &= ~s64(3);
        if (distance > 0) {
            if (distance > size)  // a minimum beyond the ring: one turn at most
                distance = size & ~s64(3);
            target = static_cast<u32>((write_pos + distance) % size);
        }
    }
    if (distance < 0)
        distance = 0;

    ring_region r;
    r.offset1 = write_pos;
    u32 room = ring_size - write_pos;
    u32 d = static_cast<u32>(distance);
    r.size1 = d < room ? d : room;
    r.size2 = d - r.size1;
    write_pos = target;
    return r;
}

float volume_to_db(float x) {
    if (x <= 0)
        return -100.0f;
    return static_cast<float>(20.0 * std::log10(double(x)));
}

// A pan of 0.5 gives 602 and -0.5 gives -602, about 6 dB off the opposite channel.
s32 pan_to_hundredths_db(float p) {
    if (p == 0)
        return 0;
    if (p <= -1)
        return -10000;
    if (p >= 1)
        return 10000;
    if (p < 0)
        return static_cast<s32>(100.0f * volume_to_db(1 + p));
    return static_cast<s32>(-100.0f * volume_to_db(1 - p));
}

float gain_from_hundredths_db(s32 hdb) {
    if (hdb <= -10000)
        return 0.0f;
    if (hdb >= 0)
        return 1.0f;
    return static_cast<float>(std::pow(10.0, hdb / 2000.0));
}

// While muted the values are only stored; set_mute(false) applies them.
void stream_gain::set_volume(float v, float p) {
    volume = v;
    pan = p;
    if (!muted)
        apply();
}

float stream_gain::get_volume(float* p) const {
    if (p)
        *p = pan;
    return volume;
}

void stream_gain::set_mute(bool m) {
    muted = m;
    if (muted) {
        level_hdb = -10000;
        left_factor = right_factor = 0.0f;
    } else {
        set_volume(volume, pan);
    }
}

// Levels above 0 dB are cut to 0, so a volume over 1 doesn't amplify.
void stream_gain::apply() {
    level_hdb = static_cast<s32>(100.0f * volume_to_db(volume));
    if (level_hdb < -10000)
        level_hdb = -10000;
    if (level_hdb > 0)
        level_hdb = 0;
    balance_hdb = pan_to_hundredths_db(pan);
    float level = gain_from_hundredths_db(level_hdb);
    // A negative pan takes the right channel down, a positive one the left.
    left_factor = level * gain_from_hundredths_db(balance_hdb > 0 ? -balance_hdb : 0);
    right_factor = level * gain_from_hundredths_db(balance_hdb < 0 ? balance_hdb : 0);
}

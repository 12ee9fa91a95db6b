// Sound output over SDL2: the list of output devices, the chosen one, and
// the sound_stream the sound cores write each frame's samples into.
//
// A device is known by 16 bytes: all zero is the system's default device,
// all 0xff (sound_device_none) means sound is off. SDL names its devices
// only by text, so the other identifiers are made from the device's name.
//
// The stream is a ring of our own that SDL's audio thread reads from; the
// device's write cursor is where that thread will read next, its play
// cursor one device buffer behind. A locked region is filled in a staging
// buffer and copied into the ring, under the device's lock, on unlock. The placement arithmetic and the gain
// live in src/win/sound_cursor.h.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "src/frontend.h"
#include "src/sound_stream.h"
#include "src/win/sound_cursor.h"

struct sound_device : host_device_record {
    std::string description;
    std::string sdl_name;  // empty: the default device
    const sound_device* next = nullptr;
};

extern const u8 sound_device_none[16];
bool sound_device_is_none(const u8 guid[16]);

// The devices, the default first; built on first use.
const sound_device* sound_device_list();
const sound_device* sound_device_find(const u8 guid[16]);
// Chooses a device (null: the first) and checks that it opens; on failure
// nothing stays chosen and the reason is printed. While a device is
// chosen, the sound cores' stream factory makes SDL streams on it.
bool sound_device_select(const sound_device* device);
void sound_device_release();
// Null while sound is off.
const sound_device* sound_device_current();
// Closes everything and forgets the device list (program exit, tests).
void sound_output_shutdown();

// The factory installed while a device is chosen.
sound_stream* sdl_sound_stream_create(u32 bits, u32 channels, u32 rate, u32 buffer_bytes,
                                      u32 lead_bytes);

class sdl_sound_stream : public sound_stream {
public:
    // The lead is in bytes: the distance kept ahead of the device.
    sdl_sound_stream(const sound_device* device, u32 bits, u32 channels, u32 rate,
                     u32 buffer_bytes, u32 lead_bytes);
    ~sdl_sound_stream() override;

    void start(float volume, float pan) override;
    void stop() override;
    void set_volume(float volume, float pan) override;
    float get_volume(float* pan) override { return gain.get_volume(pan); }
    void set_mute(bool mute) override;
    bool is_muted() override { return gain.is_muted(); }
    void lock_region(u8** piece1, u32* size1, u8** piece2, u32* size2, u32 minimum) override;
    void next_region(u8** piece1, u32* size1, u8** piece2, u32* size2) override;
    void unlock_region(u8* piece1, u32 size1, u8* piece2, u32 size2) override;
    bool is_playing() override { return playing; }

    bool is_open() const { return device_id != 0; }
    // The device's cursors in the ring.
    u32 play_cursor() const;
    u32 write_cursor() const { return read_pos.load(); }
    u64 bytes_played() const { return played.load(); }  // taken by the device so far
    const stream_gain& levels() const { return gain; }

private:
    static void feed(void* self, u8* out, int length);
    void fill(u8* out, u32 length);
    void publish_gain();

    u32 device_id = 0;
    u32 bits, channels;
    u32 device_bytes = 0;  // one device buffer
    std::vector<u8> ring;
    std::vector<u8> staging;  // the locked region, both parts in a row
    ring_region locked;
    stream_cursor cursor;
    stream_gain gain;
    bool playing = false;
    std::atomic<u32> read_pos{0};
    std::atomic<u64> played{0};
    std::atomic<float> left{1.0f}, right{1.0f};
};

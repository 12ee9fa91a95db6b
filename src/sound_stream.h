// The sound card's streaming output as the sound core sees it: a ring of
// 16-bit stereo samples that the core fills one frame at a time, ahead of
// the play position. The host implementation lives with the front end;
// here are the interface, a stream that keeps what it is given (tests) and
// one that drops it.
#pragma once

#include <vector>

#include "platform/types.h"

class sound_stream {
public:
    virtual ~sound_stream() = default;
    virtual void start(float volume, float pan) = 0;
    virtual void stop() = 0;
    virtual void set_volume(float volume, float pan) = 0;
    virtual float get_volume(float* pan) = 0;
    virtual void set_mute(bool mute) = 0;
    virtual bool is_muted() = 0;
    // The writable part of the ring ahead of the play position, in two
    // pieces where it wraps (either may be empty).
    virtual void lock_region(u8** piece1, u32* size1, u8** piece2, u32* size2, u32 lead) = 0;
    // The region after the one locked last: two empty pieces once the
    // writable part has been handed out.
    virtual void next_region(u8** piece1, u32* size1, u8** piece2, u32* size2) = 0;
    virtual void unlock_region(u8* piece1, u32 size1, u8* piece2, u32 size2) = 0;
    virtual bool is_playing() = 0;
};

// How a stream is made: installed by the front end once a sound device is
// chosen; null means sound is off and the core opens no stream.
using sound_stream_factory = sound_stream* (*)(u32 bits, u32 channels, u32 rate,
                                               u32 buffer_bytes, u32 lead_bytes);
extern sound_stream_factory sound_stream_maker;

// A stream from the installed factory, or null when there is none.
sound_stream* sound_stream_create(u32 bits, u32 channels, u32 rate, u32 buffer_bytes,
                                  u32 lead_bytes);

// Keeps every byte written into it. Each lock hands out `lead` bytes (or
// `chunk` when the lead is 0) as a ring of `ring` bytes, so that a lock
// splits into two pieces where the ring wraps.
class capture_sound_stream : public sound_stream {
public:
    explicit capture_sound_stream(u32 ring = 0x40000, u32 chunk = 735 * 4);

    void start(float volume, float pan) override;
    void stop() override { playing = false; }
    void set_volume(float v, float p) override { volume = v, pan = p; }
    float get_volume(float* p) override;
    void set_mute(bool m) override { muted = m; }
    bool is_muted() override { return muted; }
    void lock_region(u8** piece1, u32* size1, u8** piece2, u32* size2, u32 lead) override;
    void next_region(u8** piece1, u32* size1, u8** piece2, u32* size2) override;
    void unlock_region(u8* piece1, u32 size1, u8* piece2, u32 size2) override;
    bool is_playing() override { return playing; }

    // Everything unlocked so far, as samples (left, right, left, ...).
    std::vector<s16> samples() const;

    std::vector<u8> captured;
    std::vector<u8> ring;
    u32 chunk;
    u32 write_pos = 0;
    u32 locks = 0;
    bool playing = false;
    bool muted = false;
    float volume = 0, pan = 0;
};

// Accepts and discards: every lock hands out a scratch buffer.
class null_sound_stream : public sound_stream {
public:
    void start(float, float) override { playing = true; }
    void stop() override { playing = false; }
    void set_volume(float v, float) override { volume = v; }
    float get_volume(float* p) override;
    void set_mute(bool m) override { muted = m; }
    bool is_muted() override { return muted; }
    void lock_region(u8** piece1, u32* size1, u8** piece2, u32* size2, u32 lead) override;
    void next_region(u8** piece1, u32* size1, u8** piece2, u32* size2) override;
    void unlock_region(u8*, u32, u8*, u32) override {}
    bool is_playing() override { return playing; }

private:
    std::vector<u8> scratch;
    bool playing = false;
    bool muted = false;
    float volume = 0;
};

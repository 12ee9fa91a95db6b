/*
 * Lists SDL's output devices, picks one and plays samples through it. Selecting a device opens it
 * once as a probe and installs the stream factory, which builds streams on the chosen device. A
 * writer locks a region, fills it in staging memory and unlocks it, which copies it into a ring;
 * SDL's audio thread drains that ring with the published gain. Read position, byte count and gains
 * cross threads as atomics, while SDL's device lock guards the ring's contents.
 */
#include "src/win/sound_out.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "src/win/early_start.h"

const u8 sound_device_none[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

bool sound_device_is_none(const u8 guid[16]) { return std::memcmp(guid, sound_device_none, 16) == 0; }

namespace {

// Held through pointers, so a device keeps its address when the vector grows; the next links and
// the chosen pointer depend on that.
std::vector<std::unique_ptr<sound_device>> devices;
bool listed = false;
bool audio_up = false;
const sound_device* chosen = nullptr;

bool start_audio() {
    if (audio_up)
        return true;
    finish_early_start();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::printf("sound: cannot start audio: %s\n", SDL_GetError());
        return false;
    }
    audio_up = true;
    return true;
}

// Two FNV-1a passes over the name with different seeds; never the all-zero
// or the all-0xff identifier, which have meanings of their own.
void guid_from_name(const std::string& name, u8 guid[16]) {
    u64 h[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    // The same name gives the same 16 bytes on each run, so an identifier kept from an earlier run
    // still finds its device; two devices with one name share an identifier.
    for (int k = 0; k < 2; ++k)
        for (unsigned char c : name)
            h[k] = (h[k] ^ c) * 0x100000001b3ull;
    std::memcpy(guid, &h[0], 8);
    std::memcpy(guid + 8, &h[1], 8);
    static const u8 zero[16] = {};
    if (!std::memcmp(guid, zero, 16) || sound_device_is_none(guid))
        guid[0] ^= 1;
}

void add_device(std::string description, std::string sdl_name) {
    auto d = std::make_unique<sound_device>();
    d->description = std::move(description);
    d->sdl_name = std::move(sdl_name);
    if (!d->sdl_name.empty())
        guid_from_name(d->sdl_name, d->guid);
    if (!devices.empty())
        devices.back()->next = d.get();
    devices.push_back(std::move(d));
}

}  // namespace

const sound_device* sound_device_list() {
    if (!listed) {
        // Set before devices are added and kept even when audio fails to start: the list then
        // holds the default device alone until sound_output_shutdown clears it.
        listed = true;
        add_device("Default device", "");
        if (start_audio()) {
            int n = SDL_GetNumAudioDevices(0);
            for (int i = 0; i < n; ++i)
                if (const char* name = SDL_GetAudioDeviceName(i, 0))
                    add_device(name, name);
        }
    }
    return devices.empty() ? nullptr : devices.front().get();
}

const sound_device* sound_device_find(const u8 guid[16]) {
    // Of devices with equal identifiers the earlier one wins; sound_device_none matches no named
    // device, since guid_from_name avoids it.
    for (const sound_device* d = sound_device_list(); d; d = d->next)
        if (!std::memcmp(d->guid, guid, 16))
            return d;
    return nullptr;
}

bool sound_device_select(const sound_device* device) {
    // Releasing first means each failing return below leaves no device chosen.
    sound_device_release();
    if (!device)
        device = sound_device_list();
    if (!device || !start_audio())
        return false;
    // Opening it once tells whether streams will open on it.
    SDL_AudioSpec want{}, got{};
    want.freq = 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 512;
    const char* name = device->sdl_name.empty() ? nullptr : device->sdl_name.c_str();
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 0, &want, &got, 0);
    if (id == 0) {
        std::printf("sound: cannot open \"%s\": %s; sound is off\n", device->description.c_str(),
                    SDL_GetError());
        return false;
    }
    SDL_CloseAudioDevice(id);
    chosen = device;
    sound_stream_maker = sdl_sound_stream_create;
    return true;
}

void sound_device_release() {
    if (chosen) {
        chosen = nullptr;
        if (sound_stream_maker == sdl_sound_stream_create)
            sound_stream_maker = nullptr;
    }
}

const sound_device* sound_device_current() { return chosen; }

void sound_output_shutdown() {
    // The choice points into the list, so it is dropped before the list is cleared; pointers from
    // sound_device_list are dead after this.
    sound_device_release();
    devices.clear();
    listed = false;
    if (audio_up) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio_up = false;
    }
}

sound_stream* sdl_sound_stream_create(u32 bits, u32 channels, u32 rate, u32 buffer_bytes,
                                      u32 lead_bytes) {
    return new sdl_sound_stream(chosen, bits, channels, rate, buffer_bytes, lead_bytes);
}

sdl_sound_stream::sdl_sound_stream(const sound_device* device, u32 bits_, u32 channels_, u32 rate,
                                   u32 buffer_bytes, u32 lead_bytes)
    : bits(bits_), channels(channels_), ring(buffer_bytes), staging(buffer_bytes),
      cursor(buffer_bytes, lead_bytes) {
    // A rejected or unopened stream keeps device_id at 0, which makes start do nothing and
    // lock_region hand out empty pieces.
    if ((bits != 8 && bits != 16) || channels == 0 || channels > 8 || rate == 0 ||
        buffer_bytes < 4) {
        std::printf("sound: cannot make a stream of %u bits, %u channels at %u Hz\n", bits,
                    channels, rate);
        return;
    }
    if (!start_audio())
        return;
    SDL_AudioSpec want{}, got{};
    want.freq = static_cast<int>(rate);
    want.format = bits == 16 ? AUDIO_S16LSB : AUDIO_U8;
    want.channels = static_cast<Uint8>(channels);
    u32 samples = 128;  // about 5 ms per device buffer
    // At 44100 Hz the target is 220 samples, so 128 doubles once to 256, about 5.8 ms.
    while (samples < rate / 200)
        samples *= 2;
    want.samples = static_cast<Uint16>(samples);
    want.callback = feed;
    want.userdata = this;
    const char* name = device && !device->sdl_name.empty() ? device->sdl_name.c_str() : nullptr;
    // SDL opens the device paused, so feed does not run before start; with no changes allowed, SDL
    // converts rather than altering the requested format.
    device_id = SDL_OpenAudioDevice(name, 0, &want, &got, 0);
    if (device_id == 0) {
        std::printf("sound: cannot open the output: %s\n", SDL_GetError());
        return;
    }
    device_bytes = u32(got.samples) * channels * (bits / 8);
    publish_gain();
}

sdl_sound_stream::~sdl_sound_stream() {
    // Closing ends the callback before the ring it reads is destroyed.
    if (device_id)
        SDL_CloseAudioDevice(device_id);
}

void sdl_sound_stream::start(float, float) {
    if (playing || !device_id)
        return;
    SDL_LockAudioDevice(device_id);
    // Silence is 0x80 for unsigned 8-bit samples and 0 for signed 16-bit ones. Ring, read position
    // and cursor restart together, so old sound is not replayed.
    std::memset(ring.data(), bits == 8 ? 0x80 : 0, ring.size());
    read_pos = 0;
    SDL_UnlockAudioDevice(device_id);
    cursor.reset();
    SDL_PauseAudioDevice(device_id, 0);
    playing = true;
}

void sdl_sound_stream::stop() {
    if (!playing)
        return;
    SDL_PauseAudioDevice(device_id, 1);
    playing = false;
}

void sdl_sound_stream::set_volume(float volume, float pan) {
    gain.set_volume(volume, pan);
    publish_gain();
}

void sdl_sound_stream::set_mute(bool mute) {
    gain.set_mute(mute);
    publish_gain();
}

void sdl_sound_stream::publish_gain() {
    left = gain.left();
    right = gain.right();
}

u32 sdl_sound_stream::play_cursor() const {
    // Adding the size first keeps the unsigned difference from wrapping below zero: ring 8192,
    // device buffer 1024 and read position 512 give 7680.
    u32 size = static_cast<u32>(ring.size());
    return static_cast<u32>((read_pos.load() + size - device_bytes % size) % size);
}

void sdl_sound_stream::lock_region(u8** piece1, u32* size1, u8** piece2, u32* size2,
                                   u32 minimum) {
    *piece1 = *piece2 = nullptr;
    *size1 = *size2 = 0;
    if (!device_id)
        return;
    // The region may wrap: both parts lie in a row in staging, and the second belongs at the
    // ring's start.
    locked = cursor.lock(write_cursor(), minimum);
    if (locked.size1) {
        *piece1 = staging.data();
        *size1 = locked.size1;
    }
    if (locked.size2) {
        *piece2 = staging.data() + locked.size1;
        *size2 = locked.size2;
    }
}

void sdl_sound_stream::unlock_region(u8* piece1, u32 size1, u8* piece2, u32 size2) {
    // Only the region handed out last, as it was handed out.
    bool ours = size1 == locked.size1 && size2 == locked.size2 &&
                (!size1 || piece1 == staging.data()) && (!size2 || piece2 == staging.data() + size1);
    if (!device_id || !ours || size1 + size2 == 0)
        return;
    // The lock keeps feed from reading a half-copied region. With offset 7168 and sizes 1024 and
    // 512, staging bytes 0 to 1023 go to 7168 and the next 512 to the ring's start.
    SDL_LockAudioDevice(device_id);
    std::memcpy(ring.data() + locked.offset1, staging.data(), locked.size1);
    std::memcpy(ring.data(), staging.data() + locked.size1, locked.size2);
    SDL_UnlockAudioDevice(device_id);
    locked = {};
}

void sdl_sound_stream::next_region(u8** piece1, u32* size1, u8** piece2, u32* size2) {
    *piece1 = *piece2 = nullptr;
    *size1 = *size2 = 0;
}

void sdl_sound_stream::feed(void* self, u8* out, int length) {
    static_cast<sdl_sound_stream*>(self)->fill(out, length > 0 ? u32(length) : 0);
}

// On SDL's audio thread: copies the next bytes of the ring with the gain.
void sdl_sound_stream::fill(u8* out, u32 length) {
    const u32 size = static_cast<u32>(ring.size());
    u32 pos = read_pos.load();
    for (u32 done = 0; done < length;) {
        // Copies up to the ring's end, then wraps: 1024 bytes from 3584 in a ring of 4096 are two
        // copies of 512, ending at position 512.
        u32 n = length - done < size - pos ? length - done : size - pos;
        std::memcpy(out + done, ring.data() + pos, n);
        done += n;
        pos = (pos + n) % size;
    }
    read_pos = pos;
    played += length;

    float l = left, r = right;
    if (l == 1.0f && r == 1.0f)
        return;
    if (bits == 16) {
        u32 count = length / 2;
        for (u32 i = 0; i < count; ++i) {
            s16 v;
            std::memcpy(&v, out + 2 * i, 2);
            // Stereo samples alternate left and right; other channel counts use the left gain
            // throughout.
            float g = (channels == 2 && (i & 1)) ? r : l;
            v = static_cast<s16>(v * g);
            std::memcpy(out + 2 * i, &v, 2);
        }
    } else {
        for (u32 i = 0; i < length; ++i) {
            float g = (channels == 2 && (i & 1)) ? r : l;
            // Unsigned samples swing around 128, so the gain scales the distance from it: 228 at
            // 0.5 becomes 178.
            out[i] = static_cast<u8>(128 + static_cast<int>((int(out[i]) - 128) * g));
        }
    }
}

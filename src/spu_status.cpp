// The SPU's status display and the keys that work while it is shown.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/posix_file_system.h"
#include "platform/stream.h"
#include "src/frontend.h"
#include "src/scan_codes.h"
#include "src/spu.h"

namespace {

constexpr int status_x = 10, status_y = 42, voice_y = 58, voice_line = 8;
constexpr u32 bar_max = 50;
// About 1311 volume units per mark, so a curvol of 32768 draws 25 marks.
constexpr double volume_per_mark = 65535.0 / bar_max;

}  // namespace

// Keys are handled before printing, so a new selection or mute shows in the same call.
void spu_device::draw_status() {
    frontend& fe = get_frontend();
    if (fe.keyboard_key_pressed(dik_o) && selected_voice > 0)
        --selected_voice;
    if (fe.keyboard_key_pressed(dik_p) && selected_voice < 23)
        ++selected_voice;
    // Catches a selection that was already out of range, which keeps the mute shift within the 24
    // voices.
    selected_voice = std::min(selected_voice, 23u);
    if (fe.keyboard_key_pressed(dik_u))
        display_mute ^= 1u << selected_voice;
    if (fe.keyboard_key_pressed(dik_k)) {
        std::printf("saving...\n");
        save_sound_ram("sound.ram");
    }
    if (fe.keyboard_key_pressed(dik_l)) {
        std::printf("loading...\n");
        load_sound_ram("sound.ram");
    }

    // The first division averages the four history values, the second scales that average down by
    // 4: a sum of 16384 prints as 1024.
    u32 queue = (used_history[0] + used_history[1] + used_history[2] + used_history[3]) / 4 / 4;
    osd_printf(status_x, status_y,
               "Reverb: %s  rvol=%04x:%04x  cache=%dk  queue=%d  xa_queue=%d\n"
               "ccda_queue=%d  mvol=%04x:%04x  cdvol=%04x:%04x mix_rbuf=%d\n",
               preset ? preset->name : "unknown", regs.rvoll, regs.rvolr, int(cache_bytes / 1024), int(queue),
               int(xa_queue.used), int(cdda_queue.used), regs.mvoll, regs.mvolr, regs.cdvoll, regs.cdvolr,
               int(mix_rbuf));
    for (u32 v = 0; v < 24; ++v) {
        u32 bit = 1u << v;
        s32 curvol = block.regs[v].curvol;
        u32 marks = u32(std::clamp(s32(curvol / volume_per_mark), 0, s32(bar_max)));
        std::string bar(marks, '#');
        // The '$' shows for a nonzero volume even when it is too small for a mark, such as 1000.
        // The digit is the envelope_phase value, from 0 for attack to 5 for off.
        osd_printf(status_x, voice_y + voice_line * int(v), "%02d: %c%c%c%c%c%c%c%d %s\n", int(v),
                   v == selected_voice ? '>' : ' ', block.stop_mask & bit ? 'R' : ' ',
                   display_mute & bit ? 'x' : ' ', block.on_mask & bit ? '*' : ' ', curvol ? '$' : ' ',
                   block.fm_mask & bit ? 'F' : ' ', block.noise_mask & bit ? 'N' : ' ',
                   int(block.voices[v].phase), bar.c_str());
    }
}

// Writes the raw bytes with no header, since load_sound_ram accepts only a file of exactly
// ram_size bytes.
bool spu_device::save_sound_ram(const char* path) const {
    bool ok = write_file_whole(path, ram.data(), ram.size());
    if (!ok)
        std::printf("spu: couldn't write %s\n", path);
    return ok;
}

bool spu_device::load_sound_ram(const char* path) {
    std::unique_ptr<input_stream> in = get_file_system()->open_input_on_path(path, 0);
    if (!in) {
        std::printf("spu: couldn't open %s\n", path);
        return false;
    }
    // Reads into a temporary buffer so that a wrong size or a failed read leaves sound RAM as it
    // was.
    std::vector<u8> bytes(ram_size);
    if (in->size() != ram_size || !in->read(bytes.data(), ram_size)) {
        std::printf("spu: %s is not a sound RAM image of %u bytes\n", path, ram_size);
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), ram.begin());
    // The copy bypasses write_ram, so samples decoded from the old contents have to be dropped
    // here. This follows the copy so that later decoding starts from the new bytes.
    invalidate_all();
    block.changed_mask |= voice_block::changed_ram;
    return true;
}

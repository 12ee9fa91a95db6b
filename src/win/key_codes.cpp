#include "src/win/key_codes.h"

#include <array>

namespace {

struct key_row {
    u16 evdev;
    u8 dik;
};

// Keys whose event code differs from their scan code: the extended keys,
// the keypad's extras, the Japanese and Brazilian keys and F13 to F15.
constexpr key_row moved_keys[] = {
    {89, 0x73},   // ro -> ABNT C1
    {92, 0x79},   // henkan -> convert
    {93, 0x70},   // katakana/hiragana -> kana
    {94, 0x7b},   // muhenkan -> no convert
    {96, 0x9c},   // keypad enter
    {97, 0x9d},   // right control
    {98, 0xb5},   // keypad divide
    {99, 0xb7},   // print screen
    {100, 0xb8},  // right alt
    {102, 0xc7},  // home
    {103, 0xc8},  // up
    {104, 0xc9},  // page up
    {105, 0xcb},  // left
    {106, 0xcd},  // right
    {107, 0xcf},  // end
    {108, 0xd0},  // down
    {109, 0xd1},  // page down
    {110, 0xd2},  // insert
    {111, 0xd3},  // delete
    {113, 0xa0},  // mute
    {114, 0xae},  // volume down
    {115, 0xb0},  // volume up
    {116, 0xde},  // power
    {117, 0x8d},  // keypad equals
    {119, 0xc5},  // pause
    {121, 0xb3},  // keypad comma
    {124, 0x7d},  // yen
    {125, 0xdb},  // left windows
    {126, 0xdc},  // right windows
    {127, 0xdd},  // menu
    {142, 0xdf},  // sleep
    {143, 0xe3},  // wake
    {163, 0x99},  // next track
    {164, 0xa2},  // play/pause
    {165, 0x90},  // previous track
    {166, 0xa4},  // stop
    {183, 0x64},  // F13
    {184, 0x65},  // F14
    {185, 0x66},  // F15
};

// Codes 1 to 83 (escape to keypad .), 86 (the key beside left shift) and
// 87, 88 (F11, F12) are the same in both numberings.
constexpr std::array<u8, 256> build_table() {
    std::array<u8, 256> t{};
    for (u32 c = 1; c <= 83; ++c)
        t[c] = static_cast<u8>(c);
    t[86] = 0x56;
    t[87] = 0x57;
    t[88] = 0x58;
    for (const key_row& r : moved_keys)
        t[r.evdev] = r.dik;
    return t;
}

constexpr std::array<u8, 256> evdev_to_dik = build_table();

static_assert(evdev_to_dik[42] == 0x2a && evdev_to_dik[54] == 0x36, "shifts");
static_assert(evdev_to_dik[29] == 0x1d && evdev_to_dik[97] == 0x9d, "controls");
static_assert(evdev_to_dik[56] == 0x38 && evdev_to_dik[100] == 0xb8, "alts");

}  // namespace

u8 dik_from_evdev(u32 evdev) { return evdev < evdev_to_dik.size() ? evdev_to_dik[evdev] : 0; }

/*
 * Gives the name of a keyboard scan code from a 256-entry array, built at compile time out of a
 * list of code and name pairs. A lookup is a bounds check and one index, with no search.
 */
#include "src/win/key_names.h"

#include <array>

namespace {

struct named_key {
    u8 code;
    const char* name;
};

// Codes must stay unique: build_names stores the rows in order, so a later row with the same code
// would replace the earlier name.
constexpr named_key named_keys[] = {
    {0x01, "ESC"}, {0x02, "1"}, {0x03, "2"}, {0x04, "3"}, {0x05, "4"}, {0x06, "5"}, {0x07, "6"},
    {0x08, "7"}, {0x09, "8"}, {0x0a, "9"}, {0x0b, "0"}, {0x0c, "MINUS"}, {0x0d, "="},
    {0x0e, "BACKSPACE"}, {0x0f, "TAB"}, {0x10, "Q"}, {0x11, "W"}, {0x12, "E"}, {0x13, "R"},
    {0x14, "T"}, {0x15, "Y"}, {0x16, "U"}, {0x17, "I"}, {0x18, "O"}, {0x19, "P"},
    {0x1a, "LBRACKET"}, {0x1b, "RBRACKET"}, {0x1c, "RETURN"}, {0x1d, "LCTRL"}, {0x1e, "A"},
    {0x1f, "S"}, {0x20, "D"}, {0x21, "F"}, {0x22, "G"}, {0x23, "H"}, {0x24, "J"}, {0x25, "K"},
    {0x26, "L"}, {0x27, ";"}, {0x28, "'"}, {0x29, "GRAVE"}, {0x2a, "LSHIFT"}, {0x2b, "\\"},
    {0x2c, "Z"}, {0x2d, "X"}, {0x2e, "C"}, {0x2f, "V"}, {0x30, "B"}, {0x31, "N"}, {0x32, "M"},
    {0x33, ","}, {0x34, "."}, {0x35, "/"}, {0x36, "RSHIFT"}, {0x37, "MULTIPLY"}, {0x38, "LMENU"},
    {0x39, "SPACE"}, {0x3a, "CAPITAL"}, {0x3b, "F1"}, {0x3c, "F2"}, {0x3d, "F3"}, {0x3e, "F4"},
    {0x3f, "F5"}, {0x40, "F6"}, {0x41, "F7"}, {0x42, "F8"}, {0x43, "F9"}, {0x44, "F10"},
    {0x45, "NUMLOCK"}, {0x46, "SCROLL"}, {0x47, "NUMPAD7"}, {0x48, "NUMPAD8"}, {0x49, "NUMPAD9"},
    {0x4a, "SUBTRACT"}, {0x4b, "NUMPAD4"}, {0x4c, "NUMPAD5"}, {0x4d, "NUMPAD6"}, {0x4e, "ADD"},
    {0x4f, "NUMPAD1"}, {0x50, "NUMPAD2"}, {0x51, "NUMPAD3"}, {0x52, "NUMPAD0"}, {0x53, "DECIMAL"},
    {0x56, "OEM_102"}, {0x57, "F11"}, {0x58, "F12"}, {0x64, "F13"}, {0x65, "F14"}, {0x66, "F15"},
    {0x70, "KANA"}, {0x79, "CONVERT"}, {0x9c, "NUMPADENTER"}, {0x9d, "RCTRL"}, {0xb5, "DIVIDE"},
    {0xb8, "RMENU"}, {0xc7, "HOME"}, {0xc8, "UP"}, {0xc9, "PGUP"}, {0xcb, "LEFT"}, {0xcd, "RIGHT"},
    {0xcf, "END"}, {0xd0, "DOWN"}, {0xd1, "PGDN"}, {0xd2, "INSERT"}, {0xd3, "DELETE"},
    {0xdb, "LWIN"}, {0xdc, "RWIN"}, {0xdd, "APPS"},
};
// Has to change with the list. It counts rows, not distinct codes, so it does not catch a
// duplicate.
static_assert(sizeof named_keys / sizeof named_keys[0] == 108);

constexpr std::array<const char*, 256> build_names() {
    // The empty braces make the pointers null, which is what key_name returns for a code the list
    // leaves out, such as 0x54.
    std::array<const char*, 256> names{};
    for (const named_key& k : named_keys)
        names[k.code] = k.name;
    return names;
}

constexpr std::array<const char*, 256> names_by_code = build_names();

}  // namespace

// The code is signed, so negatives are refused before the cast: -1 and 256 give null, 0x39 gives
// "SPACE".
const char* key_name(s32 scan_code) {
    return scan_code >= 0 && scan_code < 256 ? names_by_code[static_cast<u32>(scan_code)] : nullptr;
}

#!/usr/bin/env bash
# Sets up what is missing, builds qel and the PS2 test ROMs, and runs one
# of them in PS2 mode (-2) with the options given:
#   ./run_ps2_rom.sh [options]          the ROM ps2_hello
#   QEL_PS2_ROM=ps2_timers ./run_ps2_rom.sh -t
# It runs from build/ps2-rom with a qel.ini of its own there, whose BIOS
# entry for PS2 mode names the ROM, so the usual qel.ini is left alone.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target qel guest_programs
rom="$PWD/build/guest/${QEL_PS2_ROM:-ps2_hello}.bin"
[ -f "$rom" ] || { echo "no PS2 test ROM $rom (tests/guest/ps2 lists them)" >&2; exit 1; }
mkdir -p build/ps2-rom
ln -f build/qel build/ps2-rom/qel
ini=build/ps2-rom/qel.ini
if [ -f "$ini" ] && grep -q '^\[BIOS\]' "$ini"; then
    sed -i "s|^PS2=.*|PS2=$rom|" "$ini"
else
    printf '[BIOS]\nPS2=%s\n' "$rom" >"$ini"
fi
exec build/ps2-rom/qel -2 "$@"

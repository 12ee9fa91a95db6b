#!/usr/bin/env bash
# Sets up what is missing, builds, and runs qel with the arguments given.
# The program runs in the folder the script was started from, so relative
# paths on the command line (disc, card, patch, state) mean what they say.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" --target qel
exec "$here/build/qel" "$@"

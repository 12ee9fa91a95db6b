#!/usr/bin/env bash
# Sets up what is missing, builds, and runs qel with the arguments given.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target qel
exec build/qel "$@"

# A loop mixing ALU work, loads, stores and branches, for the interpreter
# benchmark. It never ends; the benchmark runs it in slices.
    .set noreorder
    .text
start:
    .include "cpu_loop.inc"

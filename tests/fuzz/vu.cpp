// Vector-unit words under the interpreter (the units have no recompiler):
// the first byte picks VU0 or VU1, sixteen vf and vi registers follow, then
// the micro program, which runs from 0 in a few slices.
#include "fuzz_support.h"
#include "mips/src/vu.h"

namespace {

mem unit_memory(std::vector<u8>& buffer) {
    mem m;
    m.ram = buffer.data();
    m.ram_limit = u32(buffer.size());
    m.ram_mask = m.ram_limit - 1;
    m.addr_mask = m.ram_limit - 1;
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::input_reader in(data, size);
    std::vector<u8> memory0(8192), memory1(32768);
    qel_fuzz::quiet_vu_port port0, port1;
    vu_cpu vu0(unit_memory(memory0), "vu0", &port0);
    vu_cpu vu1(unit_memory(memory1), "vu1", &port1, &vu0);
    vu_cpu& unit = in.u8_() & 1 ? vu1 : vu0;
    for (int r = 1; r < 17; ++r)
        for (u32& lane : unit.vf[r])
            lane = in.u32_();
    for (int r = 1; r < 16; ++r)
        unit.set_vi16(u32(r), in.u16_());
    std::vector<u8> words = in.bytes(&unit == &vu0 ? 4096 : 16384);
    if (!words.empty())
        std::memcpy(unit.memory.ram, words.data(), words.size());
    unit.start_microprogram(0);
    for (s32 s : {100, 1000, 5000})
        unit.execute(s);
    return 0;
}

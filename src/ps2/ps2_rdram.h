// The RDRAM controller as the boot code sees it: the few registers it
// polls, answering with the values it waits for.
//
// Window 0x1000f400-0x1000f5ff, registers by address & 0x1ff (the builder
// maps it before the EE DMA controller's 0x1000f5xx page, so 0x1000f520
// and 0x1000f590 land here):
//   0x030  read: the stored word (0 unless restored from a state)
//   0x040  read: 0x1f for the first two reads, then 0; a write with any of
//          bits 0-4 set starts the two reads again
//   0x120  read: 0x1201
//   else   read 0, writes logged and dropped
// 16-bit reads give 0 and 16-bit writes are dropped; 8- and 64-bit
// accesses are logged and ignored. No events.
// State chunk 'RDR' version 1: the stored word, the read counter (u32 each).
#pragma once

#include "src/hw_device.h"
#include "src/ps2/ps2_port.h"
#include "src/state_fields.h"

class rdram_device : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('R', 'D', 'R', 1);

    rdram_device();

    u32 read32(u32 address) override;
    u16 read16(u32 address) override;
    void write32(u32 address, u32 value) override;
    void write16(u32 address, u16 value) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_rdram, "ps2rdram")
    PS2_UNSUPPORTED_READ(u64, 64, log_rdram, "ps2rdram")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_rdram, "ps2rdram")
    PS2_UNSUPPORTED_WRITE(u64, 64, log_rdram, "ps2rdram")

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    auto fields() { return field_list(field(word), field(reads)); }

    u32 word = 0;   // what offset 0x30 reads
    u32 reads = 0;  // reads of offset 0x40 since it was last started
};

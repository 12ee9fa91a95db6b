// The PS2's serial-port front end for pads and memory cards.
//
// Window 0x1f808200-0x1f8082ff; 32-bit registers at 0x8200 + 4 i
// (i = 0-32): the command table at 0x8200-0x823c (bit 0 the second port,
// bits 8-16 the bytes the command sends), the control register at 0x8268
// (bit 0 raises interrupt line 17; a write with bit 0 clear resets the
// transfer) and the receive status at 0x826c (0x1d100: nothing answered,
// 0x1100: a peripheral answered). Bytes go out through 0x8260 (8-bit
// writes) or DMA channel 11, each played through the PS1 serial port 0 to
// the pad or card plugged there; the answers wait in a 1024-byte receive
// FIFO read at 0x8264 (8-bit reads) or by DMA channel 12.
//
// A command ends when its bytes are sent; the next byte starts the next
// word of the table, and bytes past the last word (or an empty one) are
// dropped until a control write starts the table again. No events. State chunk 'SI2' version 1: the 33 registers, the
// receive FIFO, then receive count, read position, bytes left and command
// index (u32 each).
#pragma once

#include "src/guest_memory.h"
#include "src/hw_device.h"
#include "src/iop_dma_peers.h"
#include "src/ps2/ps2_port.h"

class sio_device;
class ps1_intc;

class sio2_device : public hw_device, public sio2_dma_port {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('S', 'I', '2', 1);
    static constexpr u32 address = 0x1f808200;
    static constexpr u32 register_count = 33;
    static constexpr u32 fifo_size = 1024;
    static constexpr u32 commands = 16;
    enum : u32 { reg_fifo_in = 0x8260, reg_fifo_out = 0x8264, reg_control = 0x8268, reg_receive = 0x826c };
    static constexpr u32 nothing_answered = 0x1d100;
    static constexpr u32 answered = 0x1100;

    sio2_device(sio_device& port, ps1_intc& intc, const ps1_guest_memory& memory);

    u8 read8(u32 address) override;
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write32(u32 address, u32 value) override;
    PS2_UNSUPPORTED_READ(u16, 16, log_isio2, "sio2")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_isio2, "sio2")

    void dma_in(u32 madr, u32 bcr, u32 chcr) override;
    void dma_out(u32 madr, u32 bcr, u32 chcr) override;

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    u32 reg(u32 index) const { return index < register_count ? regs[index] : 0; }
    u32 received() const { return receive_count - read_position; }

private:
    void send(u8 value);
    u8 receive();
    template <typename Byte>
    u32 each_dma_byte(u32 madr, u32 bcr, Byte&& byte);
    static u32 dma_bytes(u32 bcr) { return (bcr >> 16) * 4 * (bcr & 0xffff); }

    sio_device& port;
    ps1_intc& intc;
    ps1_guest_memory memory;
    u32 regs[register_count] = {};
    u8 fifo[fifo_size] = {};
    u32 receive_count = 0;
    u32 read_position = 0;
    u32 bytes_left = 0;
    u32 command_index = 0;
};

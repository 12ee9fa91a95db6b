/*
 * Plays outgoing bytes through the serial port one at a time and queues the answers, whether the
 * guest uses byte accesses or DMA. Both routes meet in send() and receive(), which share the
 * command table, the FIFO and its counters. A control write with bit 0 clear has to come before
 * each new transfer, since nothing else the guest does rewinds the table or empties the FIFO.
 */
#include "src/ps2/iop_sio2.h"

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/intc.h"
#include "src/scheduler.h"
#include "src/sio.h"
#include "src/state_fields.h"

namespace {

// Word indexes into regs: 0x8268 gives 26 and 0x826c gives 27.
constexpr u32 control_index = (sio2_device::reg_control - 0x8200) >> 2;
constexpr u32 receive_index = (sio2_device::reg_receive - 0x8200) >> 2;
constexpr u32 port_data = sio_device::base_address[0];
constexpr u32 port_control = sio_device::base_address[0] + 0xa;

// The register a word address names, or register_count for none.
u32 index_of(u32 address) {
    // Dropping the upper half lets mirrored addresses reach the same register. For example, 0x8280
    // gives the last index, 32, while 0x8284 gives 33 and so counts as none.
    u32 a = address & 0xffff;
    if (a < 0x8200 || (a & 3))
        return sio2_device::register_count;
    u32 i = (a - 0x8200) >> 2;
    return i < sio2_device::register_count ? i : sio2_device::register_count;
}

}  // namespace

sio2_device::sio2_device(sio_device& port_, ps1_intc& intc_, const ps1_guest_memory& memory_)
    : port(port_), intc(intc_), memory(memory_) {
    regs[receive_index] = nothing_answered;
}

u32 sio2_device::read32(u32 a) {
    u32 i = index_of(a);
    if (i == register_count) {
        log_printf(log_isio2, "sio2: read unknown register %08x\n", a);
        return 0;
    }
    log_printf(log_isio2, "sio2: read %08x = %08x\n", a, regs[i]);
    return regs[i];
}

void sio2_device::write32(u32 a, u32 v) {
    u32 i = index_of(a);
    if (i == register_count) {
        log_printf(log_isio2, "sio2: write unknown register %08x = %08x\n", a, v);
        return;
    }
    log_printf(log_isio2, "sio2: write %08x = %08x\n", a, v);
    regs[i] = v;
    if (i != control_index)
        return;
    if (v & 1) {
        // The interrupt can come at once because send() has already finished each exchange. Bit 0
        // is then cleared, so the guest reads it back as 0.
        intc.raise_irq(ps1_intc::irq_sio2);
        regs[i] &= ~1u;
    } else {
        // Only the counters are rewound; the table words and old FIFO bytes stay, so the same
        // commands can run again.
        receive_count = read_position = bytes_left = command_index = 0;
        port.disconnect();
        regs[receive_index] = nothing_answered;
    }
}

u8 sio2_device::read8(u32 a) {
    if ((a & 0xffff) != reg_fifo_out) {
        log_printf(log_isio2, "sio2: read unknown byte register %08x\n", a);
        return 0;
    }
    log_printf(log_isio2, "sop2: read fifo register (%08x)\n", ps1_cpu ? ps1_cpu->current_pc() : 0);
    return receive();
}

void sio2_device::write8(u32 a, u8 v) {
    if ((a & 0xffff) != reg_fifo_in) {
        log_printf(log_isio2, "sio2: write unknown byte register %08X = %02X\n", a, v);
        return;
    }
    send(v);
}

void sio2_device::send(u8 value) {
    if (bytes_left == 0) {
        // A word of 0x0541 gives 5 bytes, and its set bit 0 selects control value 0x2002. An empty
        // word leaves command_index in place, so filling that entry later lets the transfer go on.
        u32 word = command_index < commands ? regs[command_index] : 0;
        log_printf(log_isio2, "sio2: send cmd %08x\n", word);
        if (word != 0) {
            bytes_left = (word >> 8) & 0x1ff;
            // Each command is an exchange of its own.
            port.disconnect();
            port.write16(port_control, (word & 1) ? 0x2002 : 0x0002);
            ++command_index;
        }
        // A word that is not zero but has a length of 0 is still used up, and this byte is lost
        // with it.
        if (bytes_left == 0) {
            log_printf(log_isio2, "sio2: send %02x with no cmd??\n", value);
            return;
        }
    }
    log_printf(log_isio2, "sio2: write fifo %02x\n", value);
    --bytes_left;
    // A peripheral answers every byte of its selection, the one that ends
    // it included.
    bool selected = port.selection() != sio_device::no_selection;
    port.write8(port_data, value);
    bool heard = selected || port.answered();
    if (heard)
        regs[receive_index] = answered;
    // The FIFO does not wrap and reading frees no room, so at most 1024 answers fit between
    // resets. On overflow the byte has still been sent and counted; only its answer is lost.
    if (receive_count >= fifo_size) {
        log_printf(log_isio2, "sio2: fifo overflow\n");
        return;
    }
    // An empty port's line stays high.
    fifo[receive_count++] = heard ? port.read8(port_data) : 0xff;
}

u8 sio2_device::receive() {
    // An empty FIFO gives 0 and leaves the position alone, so read_position never passes
    // receive_count here.
    if (read_position >= receive_count) {
        log_printf(log_isio2, "sio2: fifo underflow\n");
        return 0;
    }
    u8 v = fifo[read_position++];
    log_printf(log_isio2, "sio2: read fifo %02x\n", v);
    return v;
}

// Each byte of a channel's block in I/O processor memory, in order; the
// bytes reached (none outside memory).
template <typename Byte>
u32 sio2_device::each_dma_byte(u32 madr, u32 bcr, Byte&& byte) {
    // Block count times block size in words: 0x00020009 gives 2 * 4 * 9 = 72 bytes.
    u32 n = dma_bytes(bcr);
    u32 offset = 0;
    const guest_region* region = memory.locate(madr, &offset);
    if (!region)
        return 0;
    u32 done = for_each_piece(*region, offset, n, [&](u8* data, u32 size, u32) {
        for (u32 i = 0; i < size; ++i)
            byte(data[i]);
    });
    // Bytes stored in RAM may replace code the processor has cached. The direction is not known
    // here, so dma_in causes this too.
    if (done && ps1_cpu && region == &memory.ram)
        ps1_cpu->invalidate_code(offset, offset + done);
    return done;
}

void sio2_device::dma_in(u32 madr, u32 bcr, u32) {
    log_printf(log_isio2, "sio2: in dma %d bytes from %08x\n", dma_bytes(bcr), madr);
    each_dma_byte(madr, bcr, [this](u8& b) { send(b); });
}

void sio2_device::dma_out(u32 madr, u32 bcr, u32) {
    log_printf(log_isio2, "sio2: out dma %d bytes to %08x\n", dma_bytes(bcr), madr);
    // A block longer than the waiting answers is filled up with zeros from receive().
    each_dma_byte(madr, bcr, [this](u8& b) { b = receive(); });
}

bool sio2_device::save_state(state_writer& writer) {
    if (!writer.begin_chunk(chunk_id))
        return false;
    bool ok = true;
    for (u32 v : regs)
        ok = ok && writer.write_u32(v);
    ok = ok && writer.write(fifo, fifo_size) && writer.write_u32(receive_count) && writer.write_u32(read_position) &&
         writer.write_u32(bytes_left) && writer.write_u32(command_index);
    return writer.end_chunk() && ok;
}

bool sio2_device::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    u32 r[register_count];
    u8 f[fifo_size];
    u32 count = 0, position = 0, left = 0, index = 0;
    bool ok = true;
    for (u32& v : r)
        ok = ok && reader.read_u32(&v);
    ok = ok && reader.read(f, fifo_size) && reader.read_u32(&count) && reader.read_u32(&position) &&
         reader.read_u32(&left) && reader.read_u32(&index);
    if (!ok)
        return refuse_chunk("sio2", "it is cut short");
    // A position beyond count would make received() wrap around. An index equal to commands is
    // valid and means the table is used up.
    if (count > fifo_size || position > count || left > 0x1ff || index > commands)
        return refuse_chunk("sio2", "its counts are out of range");
    std::copy(r, r + register_count, regs);
    std::copy(f, f + fifo_size, fifo);
    receive_count = count;
    read_position = position;
    bytes_left = left;
    command_index = index;
    return true;
}

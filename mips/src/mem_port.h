// The two interfaces through which a processor's memory map reaches
// anything that is not plain host memory.
//
// Addresses are physical: the guest address after the processor's address
// mask. A port receives the whole masked address and decodes what it needs.
// Widths a class does not implement are composed from two narrower
// accesses: reads ask for the higher half first, writes send the lower half
// first, and the result is little-endian either way.
#pragma once

#include "platform/types.h"

class read_port {
public:
    virtual ~read_port() = default;
    virtual u8 read8(u32 address) = 0;
    virtual u16 read16(u32 address) {
        u16 high = read8(address + 1);
        u16 low = read8(address);
        return static_cast<u16>(low | (high << 8));
    }
    virtual u32 read32(u32 address) {
        u32 high = read16(address + 2);
        u32 low = read16(address);
        return low | (high << 16);
    }
    virtual u64 read64(u32 address) {
        u64 high = read32(address + 4);
        u64 low = read32(address);
        return low | (high << 32);
    }
    // Chain query: a handler hooked in front of another answers with the
    // one it replaced; ordinary handlers answer null.
    virtual read_port* chained() { return nullptr; }
    virtual bool reserved6(u32) { return false; }
};

class write_port {
public:
    virtual ~write_port() = default;
    virtual void write8(u32 address, u8 value) = 0;
    virtual void write16(u32 address, u16 value) {
        write8(address, static_cast<u8>(value));
        write8(address + 1, static_cast<u8>(value >> 8));
    }
    virtual void write32(u32 address, u32 value) {
        write16(address, static_cast<u16>(value));
        write16(address + 2, static_cast<u16>(value >> 16));
    }
    virtual void write64(u32 address, u64 value) {
        write32(address, static_cast<u32>(value));
        write32(address + 4, static_cast<u32>(value >> 32));
    }
    virtual write_port* chained() { return nullptr; }
    virtual bool reserved6(u32) { return false; }
};

// What the processor last drove on the data bus of the I/O area: a store's
// whole register, moved to the byte lanes of its address. A device wider
// than the store takes the whole register from here (the bus carries it
// all, whatever the width), and a read of lanes that no register drives
// finds it still there.
extern u32 io_bus_data;

// The lanes of the last store that a narrower store's port holds: the
// 16-bit or 32-bit register at the store's address as the bus gave it.
inline u16 io_bus_half(u32 address) { return static_cast<u16>(io_bus_data >> (8 * (address & 2))); }

// Adapters for 32-bit registers that guests also reach with halfword
// accesses: the same address, the low half of the word.
template <typename Port>
inline u16 read16_as_read32(Port& port, u32 address) {
    return static_cast<u16>(port.read32(address));
}
template <typename Port>
inline void write16_as_write32(Port& port, u32 address, u16 value) {
    port.write32(address, value);
}

// Stubs for widths a device does not answer at all, put into those slots
// by the device: reads give 0, writes are dropped, emulation goes on.
template <typename T>
constexpr T unsupported_read(u32 address) {
    (void)address;
    return 0;
}
template <typename T>
constexpr void unsupported_write(u32 address, T value) {
    (void)address;
    (void)value;
}

// The device framework: what every emulated device is, the global list
// through which whole-machine operations reach them, and the null device
// that answers the unclaimed parts of the I/O area.
#pragma once

#include "mips/src/mem_port.h"
#include "platform/types.h"

class state_writer;
class state_reader;
struct event_record;

// A device's state chunk tag and event target name: three ASCII letters in
// bits 31-8, first letter highest, and a version in bits 7-0.
using state_chunk_id = u32;

constexpr state_chunk_id make_chunk_id(char a, char b, char c, u8 version) {
    return u32(u8(a)) << 24 | u32(u8(b)) << 16 | u32(u8(c)) << 8 | version;
}
constexpr u32 chunk_letters(u32 tag) { return tag >> 8; }
constexpr u8 chunk_version(u32 tag) { return static_cast<u8>(tag); }

// A target of scheduler events.
class event_port {
public:
    virtual void on_event(event_record& event) { (void)event; }
    virtual state_chunk_id id() = 0;

protected:
    ~event_port() = default;
};

class hw_device : public read_port, public write_port, public event_port {
public:
    hw_device();
    // Unlinks the device and drops its pending events.
    ~hw_device() override;
    hw_device(const hw_device&) = delete;
    hw_device& operator=(const hw_device&) = delete;

    // Writes the device's one chunk; the result of closing it.
    virtual bool save_state(state_writer& writer) = 0;
    // Reads the chunk if the tag is the device's (letters and a version it
    // reads); false, with nothing read, for anyone else's. A chunk that is
    // the device's but fails its checks is refused and leaves it as it was.
    virtual bool load_state(u32 tag, state_reader& reader) = 0;
    // The scheduler is about to replace its queues from a state file: drop
    // every pointer to a pending event (a later load_state re-acquires them
    // with load_event_ref).
    virtual void forget_events() {}

    hw_device* next = nullptr;
};

extern hw_device* device_list;

void save_all_devices(state_writer& writer);
bool load_device_chunk(u32 tag, state_reader& reader);
hw_device* find_device(u32 id);
event_port* find_event_port(u32 id);
// forget_events() on every live device.
void forget_all_device_events();

// Re-attaches loaded events to their targets.
class event_target_resolver {
public:
    virtual event_port* resolve(u32 id) = 0;
    // Called before a queue load frees the records devices may point to.
    virtual void forget_events() = 0;

protected:
    ~event_target_resolver() = default;
};

// The resolver over device_list that both scheduler queues use.
extern event_target_resolver& device_resolver;

// Ports that nothing answers: reads give all zeros or all ones, writes
// are dropped.
template <bool ones>
class constant_ports : public read_port, public write_port {
public:
    u8 read8(u32) override { return ones ? 0xff : 0; }
    u16 read16(u32) override { return ones ? 0xffff : 0; }
    u32 read32(u32) override { return ones ? 0xffffffff : 0; }
    void write8(u32, u8) override {}
    void write16(u32, u16) override {}
    void write32(u32, u32) override {}
};

// Unclaimed I/O: reads 0.
using null_device_ports = constant_ports<false>;
extern null_device_ports null_device;

// The expansion regions with nothing attached: the data lines float high,
// so every read is all ones.
using open_bus_ports = constant_ports<true>;
extern open_bus_ports open_bus;

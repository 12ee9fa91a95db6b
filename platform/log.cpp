/*
 * Connects the logging templates to the store. Arguments already encoded by the caller come in
 * with a format, get the host's stamp, and go to the given store, or to the shared one when the
 * pointer is null. The deferred path passes the bytes on unformatted, while the immediate path
 * turns them into text first. The switch, callback and name table are atomics, so setting them
 * takes no lock.
 */
#include "platform/log.h"

#include <memory>

#include "platform/log_store.h"

const char* const log_channel_names[log_channel_count] = {
    "Misc",  "CPU",    "INTC",  "INTCreg", "DMAC",  "DMACreg", "CDROM", "CDROMreg", "SPU",
    "SPUreg", "SIO",   "SIOreg", "RCNT",   "RCNTreg", "GPU",   "GPUreg", "MDEC",   "MDECreg",
    "Pad",   "Card",   "ICDVD", "ICFG",    "ISIO2", "ISPU2",   "DMAC2", "FIFO",     "GIF",
    "GS",    "INTC2",  "IPU",   "RDRAM",   "SIF",   "Timer",   "VIF",
};

namespace {

std::atomic<log_host_callback> host_callback{nullptr};
std::atomic<const char* const*> channel_names{nullptr};
std::atomic<u32> channel_name_count{0};

// Longest text of one immediate line.
constexpr u32 max_immediate_text = 64 * 1024;

// Lines carry stamp 0 until a host callback is installed.
u32 current_stamp() {
    log_host_callback callback = host_callback.load(std::memory_order_relaxed);
    return callback ? static_cast<u32>(callback(0, nullptr)) : 0;
}

log_store& store_or_instance(log_store* store) { return store ? *store : log_store::instance(); }

}  // namespace

void log_enable(bool on) { log_detail::enabled.store(on, std::memory_order_relaxed); }

void log_set_host_callback(log_host_callback callback) {
    host_callback.store(callback, std::memory_order_relaxed);
}

void log_set_channel_names(const char* const* names, u32 count) {
    // The count is zero while the pointer changes, so a lookup that loads it in between returns
    // null.
    channel_name_count.store(0);
    channel_names.store(names);
    channel_name_count.store(names ? count : 0);
}

const char* log_channel_name(int channel) {
    u32 count = channel_name_count.load();
    const char* const* names = channel_names.load();
    if (!names || channel < 0 || static_cast<u32>(channel) >= count) return nullptr;
    return names[channel];
}

u32 log_channel_name_count() { return channel_name_count.load(); }

s32 log_set_filter(u32 mask_low, u32 mask_high) {
    // Channel 32 is bit 0 of mask_high. With -1 as the line to keep, the rebuild returns the first
    // passing line, which is 0, or -1.
    u64 mask = (static_cast<u64>(mask_high) << 32) | mask_low;
    return log_store::instance().rebuild_filter(mask, -1);
}

namespace log_detail {

void emit_record(log_store* store, int channel, const char* format, const u8* args, u32 length) {
    log_store& s = store_or_instance(store);
    s.append_record(channel, current_stamp(), format, args, length);
}

void emit_text(log_store* store, int channel, const char* format, const u8* args, u32 length) {
    log_store& s = store_or_instance(store);
    u32 stamp = current_stamp();
    char small[1024];
    u32 n = format_encoded(small, sizeof small, format, args, length);
    if (n < sizeof small) {
        s.append_text(channel, stamp, small);
        return;
    }
    // n leaves out the terminating zero, so n = 1024 misses the small buffer and takes 1025 bytes
    // here. At the cap the text is cut to 65535 characters.
    u32 size = n + 1 < max_immediate_text ? n + 1 : max_immediate_text;
    std::unique_ptr<char[]> large(new char[size]);
    format_encoded(large.get(), size, format, args, length);
    s.append_text(channel, stamp, large.get());
}

}  // namespace log_detail

// The diagnostic log: 34 channels, lines kept in the logging store.
//
//     log_printf(log_cdrom, "unknown command %02x\n", cmd);
//
// The format is checked against the argument types when it is compiled: a
// conversion that does not fit its argument, or a count that differs, is a
// compile error (see platform/log_format.h for what is understood). A line
// keeps the typed values and a copy of every string, and is formatted only
// when it is shown, so nothing passed needs to outlive the call. The format
// itself must be a literal (or other constant); a format built at run time
// goes through log_runtime(text), which is checked as it is formatted.
//
// While logging is off (the default) a call costs one load and a branch.
#pragma once

#include <atomic>
#include <memory>
#include <type_traits>

#include "platform/log_format.h"
#include "platform/types.h"

enum log_channel : int {
    log_misc = 0,
    log_cpu,
    log_intc,
    log_intcreg,
    log_dmac,
    log_dmacreg,
    log_cdrom,
    log_cdromreg,
    log_spu,
    log_spureg,
    log_sio,
    log_sioreg,
    log_rcnt,
    log_rcntreg,
    log_gpu,
    log_gpureg,
    log_mdec,
    log_mdecreg,
    log_pad,
    log_card,
    log_icdvd,
    log_icfg,
    log_isio2,
    log_ispu2,
    log_dmac2,
    log_fifo,
    log_gif,
    log_gs,
    log_intc2,
    log_ipu,
    log_rdram,
    log_sif,
    log_timer,
    log_vif,
    log_channel_count
};

// "Misc", "CPU", "INTC", ... "VIF": the names start-up installs.
extern const char* const log_channel_names[log_channel_count];

// Host services: code 0 asks for the stamp of a new line (frame number in
// the high 16 bits, scanline in the low 16); codes 1 and 2 resume and pause
// the machine and 3 and 4 register and unregister the log window as a
// modeless dialog (argument = the window).
using log_host_callback = int (*)(int code, void* argument);

void log_enable(bool on);
void log_set_host_callback(log_host_callback callback);
void log_set_channel_names(const char* const* names, u32 count);
// The installed name of a channel, or null.
const char* log_channel_name(int channel);
u32 log_channel_name_count();
// Sets the 64-bit channel mask of the filtered view and rebuilds it.
// Returns 0 when some line passes the new mask, else -1.
s32 log_set_filter(u32 mask_low, u32 mask_high);

class log_store;

// A format checked at compile time against Args, or an unchecked one from
// log_runtime().
struct log_runtime_format {
    const char* text;
};
inline log_runtime_format log_runtime(const char* text) { return {text}; }

template <typename... Args>
class log_format_string {
public:
    consteval log_format_string(const char* text) : text_(text), checked_(true) {
        log_detail::check_format<Args...>(text);
    }
    log_format_string(log_runtime_format format) : text_(format.text), checked_(false) {}
    const char* text() const { return text_; }
    bool checked() const { return checked_; }

private:
    const char* text_;
    bool checked_;
};

template <typename... Args>
using log_format = log_format_string<std::type_identity_t<Args>...>;

namespace log_detail {

inline std::atomic<bool> enabled{false};

// Deferred: store the record. Immediate: format now, store the text.
void emit_record(log_store* store, int channel, const char* format, const u8* args, u32 length);
void emit_text(log_store* store, int channel, const char* format, const u8* args, u32 length);

template <typename... Args>
[[gnu::noinline]] void record(log_store* store, bool now, int channel, const char* format,
                              const Args&... args) {
    static_assert(sizeof...(Args) <= 32, "too many arguments for one log line");
    u32 length = (0u + ... + encoded_size(args));
    u8 small[288];
    small[0] = 0;
    std::unique_ptr<u8[]> large;
    u8* buffer = small;
    if (length > sizeof small) {
        large.reset(new u8[length]);
        buffer = large.get();
    }
    u8* p = buffer;
    ((p = encode(p, args)), ...);
    (void)p;
    if (now)
        emit_text(store, channel, format, buffer, length);
    else
        emit_record(store, channel, format, buffer, length);
}

}  // namespace log_detail

inline bool log_is_enabled() { return log_detail::enabled.load(std::memory_order_relaxed); }

// Deferred line: stored as a record, formatted when shown.
template <typename... Args>
inline void log_printf(int channel, log_format<Args...> format, const Args&... args) {
    if (!log_is_enabled()) [[likely]]
        return;
    // A run-time format may not live long enough to be kept: format it now.
    log_detail::record(nullptr, !format.checked(), channel, format.text(), args...);
}

// Formatted at once and stored as text.
template <typename... Args>
inline void log_printf_now(int channel, log_format<Args...> format, const Args&... args) {
    if (!log_is_enabled()) [[likely]]
        return;
    log_detail::record(nullptr, true, channel, format.text(), args...);
}

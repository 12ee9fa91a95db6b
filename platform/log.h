// The diagnostic log: 34 channels, records kept in the logging store.
//
// This header fixes the calling surface. The store behind it records
// nothing until logging is enabled.
#pragma once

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

// Deferred record: the format must outlive the program's run.
template <typename... Args>
inline void log_printf(int channel, const char* format, const Args&... args) {
    (void)channel;
    (void)format;
    ((void)args, ...);
}

// Formatted at once, for formats or strings that do not live that long.
template <typename... Args>
inline void log_printf_now(int channel, const char* format, const Args&... args) {
    (void)channel;
    (void)format;
    ((void)args, ...);
}

// What the I/O processor's DMA controller calls of the PS2 devices behind
// its channels. Each is a small interface so that the controller builds
// without them and a test puts a fake in their place; a peer that is not
// there (null) makes its transfers log and end.
#pragma once

#include "platform/types.h"

// The CDVD drive controller (channel 3).
class cdvd_dma_port {
public:
    // Copies the sector data ready, at most `bytes`, in whole sectors, to
    // the destination in I/O processor memory; the bytes copied, 0 when no
    // sector is ready.
    virtual u32 dma_read(u8* destination, u32 bytes) = 0;
    // The channel finished; the drive completes its command later.
    virtual void dma_done() = 0;

protected:
    ~cdvd_dma_port() = default;
};

// The SPU2 (channels 4 and 7, cores 0 and 1).
class spu2_dma_port {
public:
    // Moves the channel's data into the core, updating the registers it is
    // given; true when done, false when it waits for the core, which then
    // calls ps1dmac::resume_channel.
    virtual bool start_dma(s32 core, u32* madr, u32* bcr, u32* chcr) = 0;

protected:
    ~spu2_dma_port() = default;
};

// The SIO2 (channel 11 into it, 12 out of it): (bcr >> 16) x (bcr & 0xffff)
// words at once.
class sio2_dma_port {
public:
    virtual void dma_in(u32 madr, u32 bcr, u32 chcr) = 0;
    virtual void dma_out(u32 madr, u32 bcr, u32 chcr) = 0;

protected:
    ~sio2_dma_port() = default;
};

// The EE's DMA controller, asked to run its SIF0 (5) or SIF1 (6) channel
// once the I/O processor's side of the link starts; it then moves the data
// through ps1dmac::read_sif0_data and write_sif1_data.
class ee_dma_link {
public:
    virtual void kick_channel(s32 channel) = 0;

protected:
    ~ee_dma_link() = default;
};

// The SIF registers' busy bits of a SIF channel (EE numbering, 5-7).
class sif_busy_flags {
public:
    virtual void clear_dma_busy(u32 ee_channel) = 0;

protected:
    ~sif_busy_flags() = default;
};

// Everything PS2 mode puts behind the I/O processor's channels.
struct iop_dma_peers {
    cdvd_dma_port* cdvd = nullptr;
    spu2_dma_port* spu2 = nullptr;
    sio2_dma_port* sio2 = nullptr;
    ee_dma_link* ee_dmac = nullptr;
    sif_busy_flags* sif = nullptr;
};

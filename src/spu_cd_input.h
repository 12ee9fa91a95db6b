// The SPU's XA and CD-audio inputs as the CD-ROM controller's sound sink.
// The PS1 machine builder makes one beside the SPU and hands it to
// cd_controller::set_audio_sink.
#pragma once

#include "src/cd_audio_sink.h"
#include "src/spu.h"

class spu_cd_input final : public cd_audio_sink {
public:
    explicit spu_cd_input(spu_device& spu_) : spu(spu_) {}

    bool play_xa(u32 sector, const u8* data, u32 size) override { return spu.play_xa(sector, data, size); }
    bool queue_cdda_sector(u32 sector, const u8* bytes, u32 size) override {
        return spu.queue_cdda_sector(sector, bytes, size);
    }
    void rewind_xa(u32 lba) override { spu.rewind_xa(lba); }
    void rewind_cdda(u32 lba) override { spu.rewind_cdda(lba); }

private:
    spu_device& spu;
};

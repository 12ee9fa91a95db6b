// What the CD-ROM controller hands its sound sectors to: XA-ADPCM sectors
// of a data read and the sectors of an audio track being played. The SPU
// implements it; a machine without one (PS2 mode) attaches nothing and
// the controller then skips the hand-off.
#pragma once

#include "platform/types.h"

class cd_audio_sink {
public:
    // One XA sector; data starts at its 8-byte subheader and holds size
    // bytes. False when the XA queue has no room (offered again later).
    virtual bool play_xa(u32 sector, const u8* data, u32 size) = 0;
    // One 2352-byte audio sector. False when the queue has no room.
    virtual bool queue_cdda_sector(u32 sector, const u8* bytes, u32 size) = 0;
    // Drop what is queued for sector lba and later (0: everything).
    virtual void rewind_xa(u32 lba) = 0;
    virtual void rewind_cdda(u32 lba) = 0;

protected:
    ~cd_audio_sink() = default;
};

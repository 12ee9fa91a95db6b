// The video frame sequence: how a renderer that builds its picture on the
// CPU hands it to the screen. Per frame: ask the layout, lock, fill the
// rows, unlock; then begin, and only when that answers true draw, draw the
// on-screen text, end and present.
#pragma once

#include "platform/types.h"

class video_frame_sequence {
public:
    virtual ~video_frame_sequence() = default;
    // 1: 32-bit pixels, blue in the low byte; 2: 15-bit, blue in the low
    // five bits; 3: 5-6-5; 0: no frame can be taken.
    virtual int video_frame_format() = 0;
    // The first pixel of the next frame and its row pitch in bytes; null
    // when there is nothing to write to (the frame is skipped).
    virtual void* video_lock_frame(int* pitch) = 0;
    virtual void video_unlock_frame() = 0;
    virtual bool video_begin_scene() = 0;
    // flags bit 0: bilinear magnification. source_x = -1: the whole frame.
    virtual void video_draw_frame(u32 flags, int source_x, int source_y, int source_width,
                                  int source_height, int target_x, int target_y) = 0;
    // The queued on-screen text, drawn over the frame; osd_clear empties
    // the queue on frames that are not presented.
    virtual void osd_draw() = 0;
    virtual void osd_clear() = 0;
    virtual void video_end_scene() = 0;
    virtual bool video_present() = 0;
};

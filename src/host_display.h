// What devices show on the host's screen besides the picture: the status
// display's activity letters. The front end installs its implementation;
// the headless default shows nothing.
#pragma once

#include "platform/types.h"

class host_display {
public:
    virtual ~host_display() = default;
    // The status display setting is on.
    virtual bool status_display() { return false; }
    // Height of the current picture in pixels.
    virtual s32 video_height() { return 240; }
    // One line of on-screen text for the current frame.
    virtual void osd_text(s32 x, s32 y, const char* text) { (void)x, (void)y, (void)text; }
};

host_display& get_host_display();
// Installs one (null restores the headless default); not owned.
void set_host_display(host_display* display);

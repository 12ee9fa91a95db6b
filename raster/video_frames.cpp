/*
 * Formats on-screen text into a fixed stack buffer and hands it to the implementing class's
 * osd_text.
 */
#include "raster/video_frames.h"

#include <cstdarg>
#include <cstdio>

void video_frames::osd_printf(int x, int y, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n >= 0)
        osd_text(x, y, text);
}

// On-screen text drawn over the presented frame with the 8 x 8 font: texts
// queued during a frame at back-buffer pixel positions are drawn in one
// call by osd_draw and then forgotten. Main thread only.
#pragma once

// The one font there is.
inline constexpr int osd_font_id = 101;

void osd_init();       // osd_create_font(osd_font_id)
void osd_shutdown();   // osd_release()
// Makes the font texture and the vertex and index buffers on the video
// output's context; false (and no text drawn) when it cannot.
bool osd_create_font(int id);
void osd_release();
// Around every re-creation of the video output's context.
void osd_device_lost();
void osd_device_restored();

// Queues one text at (x, y); dropped when the queue (2048 texts, 64 KB)
// is full.
void osd_queue_text(const char* text, int x, int y);
// Draws and empties the queue; on the back buffer, after the frame.
void osd_draw();
// Empties the queue without drawing.
void osd_clear();
// The font's sheet size, -1 before it was first made.
int osd_font_width();
int osd_font_height();

// Pure parts of presenting a frame and saving it: the letterboxed quad,
// the screenshot formats chosen by extension, and screenshot names.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/types.h"

// Where a frame sits inside its texture.
struct frame_geometry {
    int width = 0, height = 0;            // the picture
    int border_x = 0, border_y = 0;       // around it inside the texture
    int texture_width = 1, texture_height = 1;
};

// A source rectangle of the frame (x = -1: the whole frame) and where it
// goes, in frame pixels, on the letterboxed picture.
struct frame_source {
    int x = -1, y = 0, width = 0, height = 0;
    int target_x = 0, target_y = 0;
};

// Corners in back-buffer pixels (y down) and texture coordinates (v down,
// row 0 of the frame first). GL's pixel centres sit at .5, so the edges are
// whole pixels without a half-pixel shift.
struct present_quad {
    float x_left, y_top, x_right, y_bottom;
    float u_left, v_top, u_right, v_bottom;
};

// Keeps the picture's aspect inside a back buffer of the display's aspect:
// bars left and right when the picture is narrower, else above and below.
present_quad compute_present_quad(const frame_geometry& frame, const frame_source& source,
                                  int back_width, int back_height, float picture_aspect,
                                  float display_aspect);

// Image formats a screenshot can be written in.
enum class screenshot_format { bmp, jpg, png, ppm };
// The format named by the text after the path's last '.', ignoring case;
// false without a '.' or for any other extension.
bool screenshot_format_of(std::string_view path, screenshot_format* format);
// The writer's name of a format ("BMP", "JPG", "PNG", "PPM").
const char* screenshot_format_name(screenshot_format format);

// A name built from disc data reduced to a plain file name: path
// separators, control characters and characters that shells or file
// systems treat specially become '_', leading dots are dropped, and an
// empty result becomes "screenshot".
std::string sanitise_file_name(std::string_view name);
// "<sanitised base>_DDMMYYYY_HHMMSS_mmmm.<extension>".
std::string screenshot_file_name(std::string_view base, const char* extension, const std::tm& time,
                                 int milliseconds);

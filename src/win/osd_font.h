// The on-screen font: one 8 x 8 glyph per character code, in the layout of
// the PC's code page 437 (printable ASCII, shades, blocks and box lines;
// other codes blank). Row bytes have the leftmost pixel in bit 7.
#pragma once

#include <array>

#include "platform/types.h"

using osd_font_bits = std::array<u8, 256 * 8>;
extern const osd_font_bits osd_font;

// True where the glyph of a code lights pixel (x, y); false outside it.
bool osd_glyph_pixel(int code, int x, int y);

// The font sheet: 128 x 128 pixels of 16 x 16 cells; cell n holds the glyph
// of code n + 16, so cells 0-15 (space is cell 16) and 240-255 are blank.
inline constexpr int osd_sheet_size = 128;
inline constexpr int osd_sheet_cells = 16;

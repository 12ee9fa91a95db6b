// The on-screen text queue and its layout into glyph quads, apart from GL:
// texts queued during a frame are laid out once, at the frame's draw.
#pragma once

#include <array>
#include <vector>

#include "platform/types.h"

inline constexpr int osd_max_texts = 2048;
inline constexpr int osd_pool_bytes = 65536;
inline constexpr int osd_max_chars = 2048;  // glyphs drawn per frame

class osd_queue {
public:
    // Drops the text when every record is used or its length + 2 bytes no
    // longer fit in the pool.
    void queue_text(const char* text, int x, int y);
    void clear();
    int count() const { return count_; }
    int pool_used() const { return pool_used_; }

    // One glyph cell of the laid-out text: the top-left pixel and the cell
    // of the font sheet.
    struct glyph {
        float left, top;
        int cell;
    };
    // Lays out every queued text in order: a newline returns to the text's
    // x and goes 8 down; every other code takes an 8-pixel cell. At most
    // osd_max_chars glyphs are produced; later ones still advance the pen.
    std::vector<glyph> layout() const;

private:
    struct record {
        int x, y;
        int offset;  // of the copy in the pool
    };
    std::array<record, osd_max_texts> records_{};
    std::array<char, osd_pool_bytes> pool_{};
    int count_ = 0;
    int pool_used_ = 0;
};

// Glyph quads as GL draws them: four vertices {x, y, u, v} per glyph and
// six 16-bit indices, with u and v on the 128 x 128 sheet.
struct osd_vertex {
    float x, y, u, v;
};
void osd_build_quads(const std::vector<osd_queue::glyph>& glyphs, std::vector<osd_vertex>* vertices,
                     std::vector<u16>* indices);

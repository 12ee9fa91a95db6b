/*
 * Copies each queued text into one character pool, with a record of its position and pool offset,
 * and turns the records into glyph cells and then into quads at the frame's draw. The caller
 * clears the queue after layout(), which changes nothing itself.
 */
#include "src/win/osd_text.h"

#include <cstring>

#include "src/win/osd_font.h"

void osd_queue::queue_text(const char* text, int x, int y) {
    if (count_ >= osd_max_texts)
        return;
    size_t length = std::strlen(text);
    // A text is charged one byte more than its copy with the terminator takes: "abc" fills 4 bytes
    // and moves pool_used_ by 5.
    if (length + 2 > static_cast<size_t>(osd_pool_bytes - pool_used_))
        return;
    std::memcpy(&pool_[static_cast<size_t>(pool_used_)], text, length + 1);
    records_[static_cast<size_t>(count_++)] = {x, y, pool_used_};
    pool_used_ += static_cast<int>(length) + 2;
}

void osd_queue::clear() {
    count_ = 0;
    pool_used_ = 0;
}

std::vector<osd_queue::glyph> osd_queue::layout() const {
    std::vector<glyph> glyphs;
    for (int r = 0; r < count_; ++r) {
        const record& rec = records_[static_cast<size_t>(r)];
        int pen_x = rec.x, pen_y = rec.y;
        for (const char* p = &pool_[static_cast<size_t>(rec.offset)]; *p; ++p) {
            u8 c = static_cast<u8>(*p);
            if (c == '\n') {
                pen_x = rec.x;
                pen_y += 8;
                continue;
            }
            // Code 65 becomes cell 49; codes below 16 wrap round to the blank cells 240 to 255.
            if (glyphs.size() < static_cast<size_t>(osd_max_chars))
                glyphs.push_back({static_cast<float>(pen_x), static_cast<float>(pen_y), (c - 16) & 0xff});
            pen_x += 8;
        }
    }
    return glyphs;
}

void osd_build_quads(const std::vector<osd_queue::glyph>& glyphs, std::vector<osd_vertex>* vertices,
                     std::vector<u16>* indices) {
    constexpr float cell = 8.0f / static_cast<float>(osd_sheet_size);
    vertices->clear();
    indices->clear();
    for (const auto& g : glyphs) {
        // Cell 49 is column 1, row 3: u = 0.0625 and v = 0.1875.
        float u = static_cast<float>(g.cell % osd_sheet_cells) * cell;
        float v = static_cast<float>(g.cell / osd_sheet_cells) * cell;
        // The third glyph has base 8 and indices 8, 9, 10, 10, 9, 11.
        u16 b = static_cast<u16>(vertices->size());
        vertices->push_back({g.left, g.top, u, v});
        vertices->push_back({g.left + 8, g.top, u + cell, v});
        vertices->push_back({g.left, g.top + 8, u, v + cell});
        vertices->push_back({g.left + 8, g.top + 8, u + cell, v + cell});
        for (u16 i : {0, 1, 2, 2, 1, 3})
            indices->push_back(static_cast<u16>(b + i));
    }
}

// On-screen text on the video output's context: the font sheet as a
// texture (lit pixels white and opaque, the rest transparent, discarded by
// the alpha test), and one vertex and index buffer for a frame's glyphs.
#include "src/win/osd.h"

#include <vector>

#include "src/win/osd_font.h"
#include "src/win/osd_text.h"
#include "src/win/video_device.h"

namespace {

// Filled by osd_queue_text and emptied by osd_draw or osd_clear. osd_release leaves it alone, so
// texts queued before the context is re-made can still be drawn after it.
osd_queue queue;
int font_id = 0;          // the font in use, 0 for none
int restore_id = 0;       // noted across a device reset
// Set once the sheet has been uploaded; osd_release does not put them back to -1.
int font_width = -1, font_height = -1;
GLuint font_texture = 0;
GLuint vao = 0, vertex_buffer = 0, index_buffer = 0;

// Builds the sheet as RGBA bytes, top row first, starting fully transparent. Code 65 goes to cell
// 49, which is column 1 and row 3, so its glyph starts at pixel (8, 24).
std::vector<u8> font_sheet() {
    std::vector<u8> rgba(static_cast<size_t>(osd_sheet_size * osd_sheet_size) * 4, 0);
    for (int cell = 0; cell < 256; ++cell) {
        int code = cell + 16;
        // The last 16 cells would need codes above 255, so they keep their transparent pixels.
        if (code > 255)
            break;
        int left = (cell % osd_sheet_cells) * 8, top = (cell / osd_sheet_cells) * 8;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (osd_glyph_pixel(code, x, y)) {
                    size_t at = (static_cast<size_t>(top + y) * osd_sheet_size + static_cast<size_t>(left + x)) * 4;
                    rgba[at] = rgba[at + 1] = rgba[at + 2] = rgba[at + 3] = 0xff;
                }
    }
    return rgba;
}

}  // namespace

void osd_init() { osd_create_font(osd_font_id); }
void osd_shutdown() { osd_release(); }

bool osd_create_font(int id) {
    // Noted before the checks, so a font that could not be made is still remembered and
    // osd_device_lost and osd_device_restored try it again.
    font_id = id;
    if (id != osd_font_id || !video_make_current())
        return false;
    QOpenGLExtraFunctions* gl = video().gl;
    // The texture is made anew on each call, while the vertex array and buffers below are reused
    // when their names are not zero.
    video_free_texture(&font_texture);
    font_texture = video_make_texture();
    std::vector<u8> sheet = font_sheet();
    gl->glBindTexture(GL_TEXTURE_2D, font_texture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, osd_sheet_size, osd_sheet_size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     sheet.data());
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    font_width = font_height = osd_sheet_size;

    if (!vao)
        gl->glGenVertexArrays(1, &vao);
    if (!vertex_buffer)
        gl->glGenBuffers(1, &vertex_buffer);
    if (!index_buffer)
        gl->glGenBuffers(1, &index_buffer);
    gl->glBindVertexArray(vao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    // Room for the most glyphs layout() returns: 2048 glyphs of four 16-byte vertices are 131072
    // bytes, and their six 16-bit indices take 24576.
    gl->glBufferData(GL_ARRAY_BUFFER, osd_max_chars * 4 * sizeof(osd_vertex), nullptr, GL_STREAM_DRAW);
    // The index buffer binding belongs to the bound vertex array, so this has to come after
    // glBindVertexArray and before it is unbound.
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, osd_max_chars * 6 * sizeof(u16), nullptr, GL_STREAM_DRAW);
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(osd_vertex), nullptr);
    gl->glEnableVertexAttribArray(1);
    // The texture coordinates follow the two position floats, 8 bytes into each vertex.
    gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(osd_vertex),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
    gl->glBindVertexArray(0);
    return true;
}

void osd_release() {
    if (video_make_current()) {
        QOpenGLExtraFunctions* gl = video().gl;
        if (vertex_buffer)
            gl->glDeleteBuffers(1, &vertex_buffer);
        if (index_buffer)
            gl->glDeleteBuffers(1, &index_buffer);
        if (vao)
            gl->glDeleteVertexArrays(1, &vao);
    }
    video_free_texture(&font_texture);
    // Zeroed even when the context could not be made current, so osd_draw draws nothing and the
    // next osd_create_font generates new names.
    vertex_buffer = index_buffer = vao = 0;
    font_id = 0;
}

void osd_device_lost() {
    if (font_id) {
        // Copied first because osd_release zeroes font_id. A second loss before the restore finds
        // font_id at 0 and keeps the id noted here.
        restore_id = font_id;
        osd_release();
    }
}

void osd_device_restored() {
    if (restore_id) {
        osd_create_font(restore_id);
        restore_id = 0;
    }
}

void osd_queue_text(const char* text, int x, int y) {
    if (text)
        queue.queue_text(text, x, y);
}

void osd_draw() {
    std::vector<osd_queue::glyph> glyphs = queue.layout();
    // The glyphs are already laid out in their own vector. Clearing before the checks below keeps
    // texts from piling up over frames that cannot be drawn.
    queue.clear();
    if (glyphs.empty() || !font_texture || !vao || !video_make_current())
        return;
    video_state& s = video();
    std::vector<osd_vertex> vertices;
    std::vector<u16> indices;
    // layout() stops at osd_max_chars glyphs, so both vectors fit the buffers allocated for them.
    osd_build_quads(glyphs, &vertices, &indices);

    QOpenGLExtraFunctions* gl = s.gl;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, s.back_buffer);
    gl->glViewport(0, 0, s.back_width, s.back_height);
    video_use_quad_program(font_texture, true, s.back_width, s.back_height);
    gl->glBindVertexArray(vao);
    // Orphan the buffers, then fill them: the frame's texts in one call.
    gl->glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    gl->glBufferData(GL_ARRAY_BUFFER, osd_max_chars * 4 * sizeof(osd_vertex), nullptr, GL_STREAM_DRAW);
    gl->glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices.size() * sizeof(osd_vertex)),
                        vertices.data());
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, osd_max_chars * 6 * sizeof(u16), nullptr, GL_STREAM_DRAW);
    gl->glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(indices.size() * sizeof(u16)),
                        indices.data());
    gl->glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT, nullptr);
    gl->glBindVertexArray(0);
}

void osd_clear() { queue.clear(); }

int osd_font_width() { return font_width; }
int osd_font_height() { return font_height; }

// The GS drawing workloads both back ends are measured on: spans of each
// kind (flat, gouraud, textured from 4-, 8- and 32-bit textures, bilinear,
// textured and blended) as 640 x 448 sprites or triangle pairs through the
// register interface, and a 640 x 448 frame of 10,000 textured, gouraud,
// depth-tested triangles.
#pragma once

#include <vector>

#include "src/ps2/ps2_gs.h"
#include "../tests/support/gs_scenes.h"

namespace gs_bench {

using namespace gs_scenes;

constexpr u32 width = 640, height = 448;

enum kind { flat, gouraud, tex32, tex8, tex4, bilinear, blended };

// A GS with a 640-wide frame at block 0, Z above it at block 0x1200 (the
// frame takes 0x1180 blocks) and textures from 0x2400; the caller gives it its back end before prepare().
struct scene_gs {
    gs_device gs;
    void prepare() {
        for (const gs_scenes::write& w : prelude())
            run(w);
        run({FRAME_1, u64(10) << 16});
        run({ZBUF_1, u64(0x90) | u64(1) << 32});
        run(scissor(0, width - 1, 0, height - 1));
        std::vector<u32> texels(256 * 256);
        for (u32 i = 0; i < texels.size(); ++i)
            texels[i] = i * 0x9e3779b1u | 0x80000000u;
        upload(psmct32, 0x2400, 4, 256, 256, texels);
        std::vector<u8> indices(256 * 256);
        for (u32 i = 0; i < indices.size(); ++i)
            indices[i] = static_cast<u8>(i * 37);
        upload8(psmt8, 0x3000, 4, 256, 256, indices);
        upload8(psmt4, 0x3800, 4, 256, 256, indices);
        upload(psmct32, 0x3f00, 1, 16, 16, texels);  // the CLUT
    }
    void run(const gs_scenes::write& w) { gs.write_register(w.reg, w.value); }
    void run(const std::vector<gs_scenes::write>& ws) {
        for (const gs_scenes::write& w : ws)
            run(w);
    }
    void upload(u32 psm, u32 bp, u32 bw, u32 w, u32 h, const std::vector<u32>& px) {
        run(upload_words(psm, bp, bw, w, h, px));
    }
    void upload8(u32 psm, u32 bp, u32 bw, u32 w, u32 h, const std::vector<u8>& bytes) {
        std::vector<u8> packed = bytes;
        if (psm == psmt4)
            packed.resize(bytes.size() / 2);
        run(upload_bytes(psm, bp, bw, w, h, packed));
    }

    // The state of a span kind; then draw_spans draws one frame of it.
    void set_kind(kind k) {
        this->k = k;
        flags = 0;
        switch (k) {
        case flat:
            break;
        case gouraud:
            flags = iip;
            break;
        case tex32:
        case bilinear:
        case blended:
            run({tex0(0x2400, 4, psmct32, 8, 8, 1, 0), tex1(0, 0, k == bilinear, k == bilinear), clamp(0, 0)});
            flags = tme | fst | (k == blended ? u32(abe) : 0u);
            if (k == blended)
                run(alpha(0, 1, 0, 1));
            break;
        case tex8:
            run({tex0(0x3000, 4, psmt8, 8, 8, 1, 0, 0x3f00, psmct32, 1), tex1(0, 0, 0, 0), clamp(0, 0)});
            flags = tme | fst;
            break;
        case tex4:
            run({tex0(0x3800, 4, psmt4, 8, 8, 1, 0, 0x3f00, psmct32, 1), tex1(0, 0, 0, 0), clamp(0, 0)});
            flags = tme | fst;
            break;
        }
    }
    void draw_spans() {
        if (k == gouraud) {
            // Two triangles over the frame.
            run({prim(3, iip), rgba(255, 0, 0, 0x80), xyz(0, 0), rgba(0, 255, 0, 0x80), xyz(width, 0),
                 rgba(0, 0, 255, 0x80), xyz(0, height), rgba(255, 255, 0, 0x80), xyz(width, 0),
                 rgba(0, 255, 255, 0x80), xyz(width, height), rgba(255, 0, 255, 0x80), xyz(0, height)});
        } else {
            // The whole frame as one sprite with texture coordinates 0-255.
            run({prim(6, flags), rgba(128, 100, 60, 0x60), uv(0, 0), xyz(0, 0), uv(256 * 16, 256 * 16),
                 xyz(width, height)});
        }
    }

    // The 10,000-triangle frame: a grid of 100 x 50 cells of two triangles
    // each, textured (32-bit, modulated), gouraud and Z-tested. Returns the
    // writes of one frame after setting the state.
    static constexpr u32 cols = 100, rows = 50;
    std::vector<gs_scenes::write> frame_scene() {
        run({tex0(0x2400, 4, psmct32, 8, 8, 1, 0), tex1(0, 0, 0, 0), clamp(0, 0), zbuf(psmz32, false),
             {ZBUF_1, u64(0x90) | u64(psmz32 - 48) << 24}, ztest(2)});
        std::vector<gs_scenes::write> w;
        for (u32 r = 0; r < rows; ++r)
            for (u32 c = 0; c < cols; ++c) {
                const u32 x0 = c * width / cols, x1 = (c + 1) * width / cols;
                const u32 y0 = r * height / rows, y1 = (r + 1) * height / rows;
                auto v = [&](u32 x, u32 y, u32 shade) {
                    w.push_back(rgba(shade, 128, 255 - shade, 0x80));
                    w.push_back(uv(x * 16 % 4096, y * 16 % 4096));
                    w.push_back(xyz(x, y, 1000 + r));
                };
                w.push_back(prim(3, iip | tme | fst));
                v(x0, y0, 0), v(x1, y0, 128), v(x0, y1, 255);
                v(x1, y0, 128), v(x1, y1, 64), v(x0, y1, 255);
            }
        return w;
    }

private:
    kind k = flat;
    u32 flags = 0;
};

}  // namespace gs_bench

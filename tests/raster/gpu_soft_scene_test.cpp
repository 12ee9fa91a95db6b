// Software renderer: a fixed pseudo-random scene of every kind of
// primitive (polygons, lines, sprites and rectangles with all their flags)
// over random VRAM, under random drawing modes (dither, blend modes, all
// texture depths, windows, mask setting and checking, offsets). The hash
// of the whole VRAM afterwards was recorded from the renderer once it drew
// the console's pixels, so any change to a single pixel of any routine on
// the way (span fillers, edge walks, set-up) shows here.
#include <random>

#include "tests/raster/soft_test_support.h"

namespace {

u64 vram_hash(const u16* vram) {
    u64 h = 0xcbf29ce484222325ull;
    for (u32 i = 0; i < 1024 * 512; ++i) {
        h = (h ^ (vram[i] & 0xff)) * 0x100000001b3ull;
        h = (h ^ (vram[i] >> 8)) * 0x100000001b3ull;
    }
    return h;
}

struct scene_builder {
    std::mt19937 rng;
    std::vector<u32> words;

    explicit scene_builder(u32 seed) : rng(seed) {}

    u32 below(u32 n) { return rng() % n; }
    s32 between(s32 lo, s32 hi) { return lo + s32(below(u32(hi - lo + 1))); }

    // A vertex near (cx, cy): mostly small primitives, now and then a big one.
    u32 near(s32 cx, s32 cy, s32 reach) {
        return v(cx + between(-reach, reach), cy + between(-reach, reach));
    }

    void modes() {
        // Texture page, blend mode, depth (the reserved one too), dither.
        words.push_back(0xe1000000u | (rng() & 0x3ff));
        // Texture window.
        words.push_back(0xe2000000u | (rng() & 0xfffff));
        // Offset, small enough to keep most primitives on screen.
        words.push_back(0xe5000000u | (u32(between(-32, 32)) & 0x7ff) | (u32(between(-32, 32)) & 0x7ff) << 11);
        // Mask setting and checking.
        words.push_back(0xe6000000u | below(4));
    }

    u32 colour() { return rng() & 0xffffff; }
    u32 uv() { return rng() & 0xffff; }
    u32 clut() { return (below(512) << 6 | below(64)) << 16; }
    u32 tpage() { return (rng() & 0x9ff) << 16; }

    void polygon() {
        const u32 flags = below(32);
        const bool gouraud = flags & 16, quad = flags & 8, textured = flags & 4;
        const s32 cx = between(-40, 1060), cy = between(-40, 550);
        const s32 reach = below(8) == 0 ? 200 : 40;
        words.push_back((0x20u | flags) << 24 | colour());
        for (u32 i = 0; i < (quad ? 4u : 3u); ++i) {
            if (gouraud && i > 0)
                words.push_back(colour());
            words.push_back(near(cx, cy, reach));
            if (textured)
                words.push_back(uv() | (i == 0 ? clut() : i == 1 ? tpage() : 0));
        }
    }

    void line() {
        const u32 flags = below(32) & ~8u;  // single lines only
        const s32 cx = between(-40, 1060), cy = between(-40, 550);
        words.push_back((0x40u | flags) << 24 | colour());
        words.push_back(near(cx, cy, 120));
        if (flags & 16)
            words.push_back(colour());
        words.push_back(near(cx, cy, 120));
    }

    void rectangle() {
        const u32 flags = below(32);
        words.push_back((0x60u | flags) << 24 | colour());
        words.push_back(v(between(-40, 1060), between(-40, 550)));
        if (flags & 4)
            words.push_back(uv() | clut());
        if ((flags & 0x18) == 0)
            words.push_back(v(between(0, 300), between(0, 200)));
    }
};

TEST_F(soft_gpu, random_scene_of_every_primitive_keeps_its_pixels) {
    std::mt19937 fill(5);
    for (u32 i = 0; i < 1024 * 512; ++i) {
        const u32 r = fill();
        // Some zero texels (transparent) and some with bit 15 (masked pixels,
        // semi-transparent texels).
        g.vram[i] = r % 13 == 0 ? 0 : u16(r);
    }
    scene_builder s(2024);
    for (u32 n = 0; n < 3000; ++n) {
        if (n % 16 == 0)
            s.modes();
        const u32 kind = s.below(8);
        if (kind < 4)
            s.polygon();
        else if (kind < 6)
            s.line();
        else
            s.rectangle();
    }
    const u32* begin = s.words.data();
    const u32* end = begin + s.words.size();
    g.process_words(begin, end, end);
    EXPECT_EQ(vram_hash(g.vram), 0x81ef472e23af8f52ull) << std::hex << vram_hash(g.vram);
}

}  // namespace

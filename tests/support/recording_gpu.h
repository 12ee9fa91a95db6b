// A GPU whose renderer operations draw nothing and log each call: the
// operation's name, the packet pointer, its first word and the pointer it
// returned (drawing) or its rectangle (synchronisation).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "src/gpu.h"

// Logs renderer calls so that a test can check which operations ran and with what packets. Each
// drawing override works out its packet's length in words and hands it to draw, which records the
// call and returns the address just past the packet; the other overrides record a name, some with
// a rectangle. All append to ops, so its order is the call order. gpu_ram supplies guest memory
// with guard bytes behind it that reveal writes past the end.
struct recorded_op {
    std::string name;
    const u32* packet = nullptr;  // drawing operations
    u32 command = 0;
    const u32* returned = nullptr;
    std::vector<u32> words;  // the packet as it was read
    s32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // vram_written, sync_vram
};

class recording_gpu : public gpu {
public:
    std::vector<recorded_op> ops;

    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const recorded_op& op : ops)
            n.push_back(op.name);
        return n;
    }
    // Operations of one name.
    std::vector<recorded_op> all(const std::string& name) const {
        std::vector<recorded_op> r;
        for (const recorded_op& op : ops)
            if (op.name == name)
                r.push_back(op);
        return r;
    }

    // Lengths include the command word, which also carries the first colour. A triangle is 1 + 3
    // vertices = 4; texturing adds a word per vertex (7), shading a colour for each vertex after
    // the first (6).
    const u32* fillrect(const u32* p) override { return draw("fillrect", p, 3); }
    const u32* poly3(const u32* p) override { return draw("poly3", p, 4); }
    const u32* polyt3(const u32* p) override { return draw("polyt3", p, 7); }
    const u32* poly4(const u32* p) override { return draw("poly4", p, 5); }
    const u32* polyt4(const u32* p) override { return draw("polyt4", p, 9); }
    const u32* polyg3(const u32* p) override { return draw("polyg3", p, 6); }
    const u32* polygt3(const u32* p) override { return draw("polygt3", p, 9); }
    const u32* polyg4(const u32* p) override { return draw("polyg4", p, 8); }
    const u32* polygt4(const u32* p) override { return draw("polygt4", p, 12); }
    const u32* line2(const u32* p) override { return draw("line2", p, 3); }
    const u32* lineg2(const u32* p) override { return draw("lineg2", p, 4); }
    // The renderers' own rule: an exact terminator in a vertex position.
    const u32* linen(const u32* p) override {
        // The scan has no limit, so the packet must hold a terminator. It counts towards the
        // length: command, two vertices and terminator give 4.
        u32 n = 1;
        while (!is_terminator(p[n]))
            ++n;
        return draw("linen", p, n + 1);
    }
    // ... and in a colour position (even words from 2 on).
    const u32* linegn(const u32* p) override {
        // Stepping by two skips the vertices at odd words, where a terminator value does not end
        // the line.
        u32 n = 2;
        while (!is_terminator(p[n]))
            n += 2;
        return draw("linegn", p, n + 1);
    }
    // Bits 27 and 28 select a fixed size; when both are zero the size takes a word of its own. So
    // 0x64000000 is 4 words long and 0x74000000 is 3.
    const u32* sprite(const u32* p) override { return draw("sprite", p, ((p[0] >> 27) & 3) ? 3 : 4); }
    const u32* rect(const u32* p) override { return draw("rect", p, ((p[0] >> 27) & 3) ? 2 : 3); }

    void update_display() override { named("update_display"); }
    void vram_written(s32 x0, s32 y0, s32 x1, s32 y1) override { rect_op("vram_written", x0, y0, x1, y1); }
    void sync_vram(s32 x0, s32 y0, s32 x1, s32 y1) override { rect_op("sync_vram", x0, y0, x1, y1); }
    void set_draw_area() override { named("set_draw_area"); }
    void draw_mode_changed() override { named("draw_mode_changed"); }
    void present() override { named("present"); }

    static bool is_terminator(u32 w) { return w == 0x50005000 || w == 0x55555555; }

private:
    const u32* draw(const char* name, const u32* p, u32 words) {
        recorded_op op;
        op.name = name;
        op.packet = p;
        op.command = p[0];
        op.returned = p + words;
        // The copy keeps the packet's contents even if its memory is later overwritten; packet and
        // returned still point into that memory.
        op.words.assign(p, p + words);
        ops.push_back(op);
        return op.returned;
    }
    void named(const char* name) {
        recorded_op op;
        op.name = name;
        ops.push_back(op);
    }
    void rect_op(const char* name, s32 x0, s32 y0, s32 x1, s32 y1) {
        recorded_op op;
        op.name = name;
        op.x0 = x0, op.y0 = y0, op.x1 = x1, op.y1 = y1;
        ops.push_back(op);
    }
};

// 2 MB of guest RAM for DMA tests, followed by guard bytes that no DMA
// may read or write.
struct gpu_ram {
    static constexpr u32 size = 0x200000;
    static constexpr u32 guard = 256;
    static constexpr u8 guard_byte = 0xaa;
    std::vector<u8> bytes;
    gpu_ram() : bytes(size + guard, 0) { std::fill(bytes.begin() + size, bytes.end(), guard_byte); }
    ps1_guest_memory memory() {
        ps1_guest_memory m;
        // The size given leaves out the guard, and the pointer is valid only while this object's
        // bytes live.
        m.ram = {bytes.data(), size, true};
        return m;
    }
    // The mask wraps addresses to 2 MB and drops the low two bits: 0x80200006 gives offset 4.
    u32& word(u32 address) { return *reinterpret_cast<u32*>(bytes.data() + (address & (size - 4))); }
    u32* at(u32 address) { return reinterpret_cast<u32*>(bytes.data() + (address & (size - 4))); }
    void put(u32 address, std::initializer_list<u32> words) {
        for (u32 w : words) {
            word(address) = w;
            address += 4;
        }
    }
    bool guard_intact() const {
        for (u32 i = size; i < size + guard; ++i)
            if (bytes[i] != guard_byte)
                return false;
        return true;
    }
};

// A GS back end that draws nothing and records what the core asks of it,
// in order, for tests of the core's side of the renderer interface.
#pragma once

#include <string>
#include <vector>

#include "src/ps2/ps2_gs.h"

struct gs_recording_renderer : gs_renderer {
    struct call {
        std::string what;  // "point", "triangle", "line", "sprite", "display", "upload", "sync", "written", "dropped"
        std::vector<gs_vertex> vertices;
        u32 block = 0;  // sync and written
        u32 psm = 0, bp = 0, bw = 0, pixels = 0, first_x = 0, first_y = 0;  // upload
        bool core_writes = false;
        const upload_record* record = nullptr;  // upload
        const range_dependency* dependency = nullptr;  // dropped
    };
    std::vector<call> calls;
    // Whether the core leaves tracked uploads to this back end.
    bool takes_uploads = false;

    void sync_block(u32 block) override { calls.push_back(on_block("sync", block)); }
    void block_written(u32 block) override { calls.push_back(on_block("written", block)); }
    void upload(u32 psm, u32 bp, u32 bw, const transfer_cursor& cursor, u32 pixels, const upload_record* record,
                bool core_writes) override {
        calls.push_back({"upload", {}, 0, psm, bp, bw, pixels, cursor.x, cursor.y, core_writes, record});
    }
    bool takes_tracked_uploads() const override { return takes_uploads; }
    void range_dropped(range_dependency* dependency) override {
        call c{"dropped", {}};
        c.dependency = dependency;
        calls.push_back(c);
    }
    void draw_point(const gs_vertex& a) override { calls.push_back({"point", {a}}); }
    void draw_triangle(const gs_vertex& a, const gs_vertex& b, const gs_vertex& c) override {
        calls.push_back({"triangle", {a, b, c}});
    }
    void draw_line(const gs_vertex& a, const gs_vertex& b) override { calls.push_back({"line", {a, b}}); }
    void draw_sprite(const gs_vertex& a, const gs_vertex& b) override { calls.push_back({"sprite", {a, b}}); }
    void display() override { calls.push_back({"display", {}}); }

    static call on_block(const char* what, u32 block) {
        call c{what, {}};
        c.block = block;
        return c;
    }

    // The calls of one kind.
    std::vector<call> of(const std::string& what) const {
        std::vector<call> out;
        for (const call& c : calls)
            if (c.what == what)
                out.push_back(c);
        return out;
    }
};

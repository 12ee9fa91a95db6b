// A video frame sink in memory: keeps the frame the renderer wrote and the
// order of the calls it made, with their arguments.
#pragma once

#include <string>
#include <vector>

#include "raster/video_frames.h"

class memory_video_frames : public video_frames {
public:
    int format = format_x1r5g5b5;
    int extra_pitch = 0;     // bytes added to each frame row
    bool fail_lock = false;
    bool fail_begin = false;
    std::vector<std::string> calls;
    std::vector<u8> frame;
    int width = 0, height = 0, bits = 0, pitch = 0;
    int draw[7] = {};         // flags and the six values of the last video_draw_frame
    int mode[3] = {};         // the last full-screen mode
    std::vector<std::string> texts;  // queued on-screen lines
    std::vector<std::string> shown_texts;

    int count(const std::string& name) const {
        int n = 0;
        for (const std::string& c : calls)
            n += c == name;
        return n;
    }
    template <typename T>
    T pixel(int x, int y) const {
        return reinterpret_cast<const T*>(frame.data() + y * pitch)[x];
    }

    void video_set_fullscreen_mode(int w, int h, int refresh) override {
        calls.push_back("mode");
        mode[0] = w, mode[1] = h, mode[2] = refresh;
    }
    void video_init(int w, int h, int b) override {
        calls.push_back("init");
        width = w, height = h, bits = b;
        // Room for 32-bit pixels whatever the depth: the frame format is
        // the output's choice, not the picture's.
        pitch = w * 4 + extra_pitch;
        frame.assign(size_t(pitch) * size_t(h), 0);
    }
    int video_frame_format() override { return format; }
    void* video_lock_frame(int* p) override {
        calls.push_back("lock");
        if (fail_lock || frame.empty())
            return nullptr;
        *p = pitch;
        return frame.data();
    }
    void video_unlock_frame() override { calls.push_back("unlock"); }
    bool video_begin_scene() override {
        calls.push_back("begin");
        return !fail_begin;
    }
    void video_draw_frame(u32 flags, int sx, int sy, int sw, int sh, int tx, int ty) override {
        calls.push_back("draw");
        int v[7] = {int(flags), sx, sy, sw, sh, tx, ty};
        for (int i = 0; i < 7; ++i)
            draw[i] = v[i];
    }
    void video_end_scene() override { calls.push_back("end"); }
    bool video_present() override {
        calls.push_back("present");
        return true;
    }
    void set_windowed(bool) override { calls.push_back("windowed"); }
    void show_cursor(bool) override { calls.push_back("cursor"); }
    void osd_init() override { calls.push_back("osd_init"); }
    void osd_shutdown() override { calls.push_back("osd_shutdown"); }
    void osd_text(int, int, const char* text) override { texts.push_back(text); }
    void osd_draw() override {
        calls.push_back("osd_draw");
        shown_texts.insert(shown_texts.end(), texts.begin(), texts.end());
        texts.clear();
    }
    void osd_clear() override {
        calls.push_back("osd_clear");
        texts.clear();
    }
};

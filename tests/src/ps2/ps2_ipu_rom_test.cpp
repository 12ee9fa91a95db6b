// MPEG-2 streams made by ffmpeg from generated pictures, played by a ROM
// program that drives the IPU as a decoder library does, and compared with
// ffmpeg's own decode of the same streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "src/ps2/ps2_gs.h"
#include "src/ps2/ps2_machine.h"
#include "support/ps2_machine_fixture.h"

namespace {

// Where the program finds the stream and leaves its pictures (EE physical).
constexpr u32 stream_info = 0x00400000, stream_at = 0x00400100, stream_room = 0x00200000;
constexpr u32 result_at = 0x00300000;
constexpr u32 pictures_at = 0x01000000, picture_slot = 0x10000;
constexpr u32 rgb_at = 0x01800000, rgb_slot = 0x20000;
constexpr u32 show_in_gs = 1, use_idec = 2;

bool have_ffmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

std::string temp_dir() {
    const char* dir = std::getenv("QEL_TEST_TMP");
    return dir ? dir : "/tmp";
}

std::vector<u8> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// Frames of 4:2:0 samples: soft gradients, hard edges and a little noise,
// moving by a pixel and a half each frame; with interlaced, the two fields
// also differ.
std::vector<u8> make_frames(u32 w, u32 h, u32 frames, bool interlaced) {
    std::vector<u8> out;
    u32 seed = 12345;
    for (u32 t = 0; t < frames; ++t) {
        const double shift_x = 1.5 * t, shift_y = 0.5 * t;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                const double fx = x + shift_x, fy = y + shift_y;
                double v = 60 + 1.5 * fx + 0.8 * fy;
                if (std::fmod(fx, 24) < 8 && std::fmod(fy, 16) < 9)
                    v += 70;
                const double dx = fx - 30, dy = fy - 22;
                if (dx * dx + dy * dy < 100)
                    v = 220;
                if (interlaced && (y & 1))
                    v += 25 * std::sin(0.4 * x + t);
                seed = seed * 1664525 + 1013904223;
                v += int(seed >> 29) - 4;
                out.push_back(static_cast<u8>(std::clamp(v, 16.0, 235.0)));
            }
        for (u32 p = 0; p < 2; ++p)
            for (u32 y = 0; y < h / 2; ++y)
                for (u32 x = 0; x < w / 2; ++x) {
                    const double fx = x + shift_x / 2, fy = y + shift_y / 2;
                    double v = p ? 128 + 40 * std::sin(fx / 5) : 100 + 3 * fy;
                    if (std::fmod(fx + fy, 12) < 4)
                        v += p ? -30 : 50;
                    out.push_back(static_cast<u8>(std::clamp(v, 16.0, 240.0)));
                }
    }
    return out;
}

struct stream_case {
    const char* what;
    const char* options;
    u32 frames;
    bool interlaced;
    bool intra;  // I pictures only: also played by IDEC
    // Per sample against ffmpeg's decode: 1 for intra pictures (the two
    // transforms each within the IEEE 1180 limits); predicted pictures add
    // the difference of their references.
    int tolerance;
};

struct ps2_ipu_rom : ps2_machine_fixture {
    static constexpr u32 w = 64, h = 48;

    // Encodes the frames with the options and decodes the stream again;
    // false (with the reason in why) when ffmpeg fails.
    bool encode(const stream_case& c, std::vector<u8>* stream, std::vector<u8>* decoded, std::string* why) {
        const std::string base = temp_dir() + "/ipu_" + std::to_string(::getpid()) + "_" + std::to_string(c.frames);
        const std::string raw = base + ".yuv", es = base + ".m2v", back = base + "_back.yuv";
        {
            const auto frames = make_frames(w, h, c.frames, c.interlaced);
            std::ofstream out(raw, std::ios::binary);
            out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size()));
        }
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const std::string enc = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + size + " -r 25 -i " + raw +
                                " -c:v mpeg2video " + c.options + " -f mpeg2video " + es;
        const std::string dec = "ffmpeg -v error -y -i " + es + " -f rawvideo -pix_fmt yuv420p " + back;
        if (std::system(enc.c_str()) != 0) {
            *why = "ffmpeg could not encode: " + enc;
            return false;
        }
        if (std::system(dec.c_str()) != 0) {
            *why = "ffmpeg could not decode: " + dec;
            return false;
        }
        *stream = read_file(es);
        *decoded = read_file(back);
        std::remove(raw.c_str());
        std::remove(es.c_str());
        std::remove(back.c_str());
        return true;
    }

    // Builds the machine with the stream in place and plays it.
    bool play(const std::vector<u8>& stream, u32 flags) {
        settings.bios_path[1] = guest_bios("ps2_ipu");
        if (!build_machine() || stream.size() > stream_room)
            return false;
        // The elementary stream stops after its last slice; the end code
        // closes it as a player does at the end of the file.
        const u8 end_code[4] = {0x00, 0x00, 0x01, 0xb7};
        const u32 info[2] = {static_cast<u32>(stream.size() + 4), flags};
        std::memcpy(ee_ram + stream_info, info, sizeof info);
        std::memcpy(ee_ram + stream_at, stream.data(), stream.size());
        std::memcpy(ee_ram + stream_at + stream.size(), end_code, 4);
        return run_until("done\n", 60);
    }

    u32 result(u32 i) const {
        u32 v;
        std::memcpy(&v, ee_ram + result_at + 4 * i, 4);
        return v;
    }
};

// The colours of BT.601 studio-range samples, rounded.
void rgb_of(int y, int cb, int cr, int out[3]) {
    const double l = 1.164 * (y - 16);
    const double v[3] = {l + 1.596 * (cr - 128), l - 0.813 * (cr - 128) - 0.391 * (cb - 128), l + 2.018 * (cb - 128)};
    for (int i = 0; i < 3; ++i)
        out[i] = std::clamp(static_cast<int>(std::lround(v[i])), 0, 255);
}

const stream_case cases[] = {
    {"intra, first coefficient table, zigzag scan, linear scale 2", "-g 1 -qscale:v 2", 2, false, true, 1},
    {"intra, second coefficient table, alternate scan, non-linear scale",
     "-g 1 -qscale:v 9 -qmax 28 -intra_vlc 1 -alternate_scan 1 -non_linear_quant 1", 2, false, true, 1},
    {"intra, 10-bit DC, field and frame DCT", "-g 1 -qscale:v 5 -dc 10 -flags +ildct", 2, true, true, 1},
    {"intra, quantiser 31", "-g 1 -qscale:v 31", 1, false, true, 1},
    {"P and B pictures", "-g 12 -bf 2 -qscale:v 4", 7, false, false, 2},
    {"P and B pictures with field DCT and the second table", "-g 12 -bf 2 -qscale:v 12 -flags +ildct -intra_vlc 1",
     7, true, false, 2},
};

struct ps2_ipu_streams : ps2_ipu_rom, ::testing::WithParamInterface<size_t> {};

TEST_P(ps2_ipu_streams, decode_as_ffmpeg_decodes_them) {
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg is not installed: the MPEG-2 streams cannot be made (scripts/setup.sh installs it)";
    const stream_case& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    // Half the streams run under the interpreter, half under the recompiler.
    const u32 mode = GetParam() & 1;
    settings.cpu_mode = {mode, mode};
    const bool last = GetParam() + 1 == std::size(cases);
    std::vector<u8> stream, decoded;
    std::string why;
    ASSERT_TRUE(encode(c, &stream, &decoded, &why)) << why;
    const u32 frame_bytes = w * h * 3 / 2;
    ASSERT_EQ(decoded.size(), size_t(frame_bytes) * c.frames);
    text.clear();
    ASSERT_TRUE(play(stream, last ? show_in_gs : 0)) << text;
    EXPECT_EQ(text, "ee: ipu\npictures " + std::to_string(c.frames) + "\nerrors 0\ndone\n");
    ASSERT_EQ(result(0), c.frames);
    EXPECT_EQ(result(1), w);
    EXPECT_EQ(result(2), h);

    // Our planes have the coded height (whole macroblock rows).
    const u32 coded_h = result(3);
    ASSERT_GE(coded_h, h);
    int worst = 0, worst_rgb = 0;
    for (u32 f = 0; f < c.frames; ++f) {
        const u8* ours = ee_ram + pictures_at + f * picture_slot;
        const u8* planes[3] = {ours, ours + w * coded_h, ours + w * coded_h * 5 / 4};
        const u8* theirs = decoded.data() + size_t(f) * frame_bytes;
        const u8* their_planes[3] = {theirs, theirs + w * h, theirs + w * h * 5 / 4};
        for (u32 p = 0; p < 3; ++p) {
            const u32 pw = p ? w / 2 : w, ph = p ? h / 2 : h;
            for (u32 i = 0; i < pw * ph; ++i)
                worst = std::max(worst, std::abs(int(planes[p][i]) - int(their_planes[p][i])));
        }
        // CSC of our samples against the exact conversion of the same.
        const u8* rgb = ee_ram + rgb_at + f * rgb_slot;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                const u32 mb = (y / 16) * (w / 16) + x / 16;
                const u8* p = rgb + 1024 * mb + 4 * (16 * (y % 16) + x % 16);
                const u32 c_index = (y / 2) * (w / 2) + x / 2;
                int expected[3];
                rgb_of(planes[0][y * w + x], planes[1][c_index], planes[2][c_index], expected);
                for (int k = 0; k < 3; ++k)
                    worst_rgb = std::max(worst_rgb, std::abs(int(p[k]) - expected[k]));
                EXPECT_EQ(p[3], 0x80) << x << "," << y;
            }
    }
    EXPECT_LE(worst, c.tolerance);
    EXPECT_LE(worst_rgb, 1);

    // Intra pictures by IDEC: the same pixels as BDEC and CSC gave.
    if (c.intra) {
        const u32 rgb_bytes = (w / 16) * (coded_h / 16) * 1024;
        std::vector<u8> by_bdec;
        for (u32 f = 0; f < c.frames; ++f)
            by_bdec.insert(by_bdec.end(), ee_ram + rgb_at + f * rgb_slot, ee_ram + rgb_at + f * rgb_slot + rgb_bytes);
        destroy_machine();
        text.clear();
        ASSERT_TRUE(play(stream, use_idec)) << text;
        EXPECT_EQ(text, "ee: ipu\npictures " + std::to_string(c.frames) + "\nerrors 0\ndone\n");
        u32 differing = 0;
        for (u32 f = 0; f < c.frames; ++f)
            for (u32 i = 0; i < rgb_bytes; ++i)
                differing += ee_ram[rgb_at + f * rgb_slot + i] != by_bdec[f * rgb_bytes + i];
        EXPECT_EQ(differing, 0u);
    }

    if (last) {
        // The last picture went to local memory, 64 pixels wide.
        const u8* rgb = ee_ram + rgb_at + (c.frames - 1) * rgb_slot;
        u32 mismatches = 0;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                u32 p;
                std::memcpy(&p, rgb + 1024 * ((y / 16) * (w / 16) + x / 16) + 4 * (16 * (y % 16) + x % 16), 4);
                mismatches += ps2_gs->read_pixel(psmct32, 0, 1, x, y, true) != p;
            }
        EXPECT_EQ(mismatches, 0u);
    }
    destroy_machine();
}

INSTANTIATE_TEST_SUITE_P(ps2_ipu_rom, ps2_ipu_streams, ::testing::Range<size_t>(0, std::size(cases)));

}  // namespace

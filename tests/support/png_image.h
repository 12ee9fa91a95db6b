// A small reader of the PNG files the fixtures hold: 8-bit grey, RGB or
// RGBA, not interlaced; anything else reads as empty.
#pragma once

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/types.h"

// Decodes a PNG file into tightly packed rows of bytes. read_png walks the chunks, takes size and
// format from IHDR, joins the IDAT data, inflates it in one go and undoes each row's filter to
// fill pixels. A failed check returns an image without pixels, so test empty() before calling
// at(), which checks no bounds.
struct png_image {
    u32 width = 0, height = 0, channels = 0;
    std::vector<u8> pixels;  // rows top to bottom, channels per pixel
    bool empty() const { return pixels.empty(); }
    const u8* at(u32 x, u32 y) const { return &pixels[(size_t(y) * width + x) * channels]; }
};

inline png_image read_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<u8> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    png_image image;
    auto be32 = [&](size_t at) { return u32(file[at]) << 24 | u32(file[at + 1]) << 16 | u32(file[at + 2]) << 8 | file[at + 3]; };
    if (file.size() < 8 || file[1] != 'P' || file[2] != 'N' || file[3] != 'G')
        return image;
    std::vector<u8> packed;
    u32 colour_type = 0;
    for (size_t at = 8; at + 12 <= file.size();) {
        const u32 length = be32(at);
        // Length, type and checksum add 12 bytes to a chunk's data, so a 13-byte IHDR takes 25.
        // The 64-bit sum keeps a huge length from wrapping past the check.
        if (at + 12 + u64(length) > file.size())
            return {};
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        const u8* data = &file[at + 8];
        if (type == "IHDR" && length >= 13) {
            image.width = be32(at + 8);
            image.height = be32(at + 12);
            colour_type = data[9];
            if (data[8] != 8 || data[12] != 0 || (colour_type != 0 && colour_type != 2 && colour_type != 6))
                return {};
            image.channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // One compressed stream may be split at any byte over several IDAT chunks, so it is
            // joined before inflating.
            packed.insert(packed.end(), data, data + length);
        }
        at += 12 + length;
    }
    if (image.channels == 0 || image.width == 0 || image.width > 0x4000 || image.height > 0x4000)
        return {};
    const size_t stride = size_t(image.width) * image.channels;
    // A filter byte precedes each row: a 2 by 2 RGB image has stride 6 and inflates to 14 bytes.
    std::vector<u8> raw((stride + 1) * image.height);
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, packed.data(), packed.size()) != Z_OK || raw_size != raw.size())
        return {};
    image.pixels.resize(stride * image.height);
    const u32 bpp = image.channels;
    for (u32 y = 0; y < image.height; ++y) {
        const u8 filter = raw[y * (stride + 1)];
        const u8* line = &raw[y * (stride + 1) + 1];
        u8* out = &image.pixels[y * stride];
        const u8* up = y ? out - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= bpp ? out[i - bpp] : 0, b = up ? up[i] : 0, c = up && i >= bpp ? up[i - bpp] : 0;
            int predicted = 0;
            switch (filter) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p,
                          pc = p > c ? p - c : c - p;
                // Ties go to a, then b, as the format demands. With a = 10, b = 20, c = 12, p is
                // 18 and the distances are 8, 2 and 6, so b is chosen.
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            out[i] = u8(line[i] + predicted);
        }
    }
    return image;
}

// CDZ: our compressed disc-image container, and the converter that packs a
// disc image into one and unpacks it again.
//
// File layout (little-endian): "CDZ" and a version byte.
//   Version 0 (read only): a zlib stream of the cue sheet without block
//   index, then a zlib stream of the image whose block index ends the file.
//   Version 1: chunks {u32 id, u64 payload size, payload}, the payload one
//   zlib stream of 64 KiB blocks. Ids are "CUE", "CCD", "MDS" (descriptor
//   files byte for byte, no block index) and "BIN" (the image, with block
//   index; version byte 1: every sector followed by its 96 bytes from the
//   CloneCD sub file). The image chunk is the last one read.
//
// The converter blocks its caller; a dialog runs it on a worker thread and
// hears of it through the callbacks, which are called on that thread.
// Output is written to a temporary file beside each target and renamed
// only once everything is complete; on failure nothing new is left behind.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "platform/stream.h"
#include "platform/types.h"

constexpr u32 cdz_magic_v0 = 'C' | 'D' << 8 | 'Z' << 16;
constexpr u32 cdz_magic_v1 = cdz_magic_v0 | 1u << 24;
constexpr u32 cdz_block_size = 65536;

// Chunk ids: three letters and a version byte.
constexpr u32 cdz_chunk_id(char a, char b, char c, u8 version) {
    return static_cast<u8>(a) | static_cast<u8>(b) << 8 | static_cast<u8>(c) << 16 | static_cast<u32>(version) << 24;
}
constexpr u32 cdz_chunk_cue = cdz_chunk_id('C', 'U', 'E', 0);
constexpr u32 cdz_chunk_ccd = cdz_chunk_id('C', 'C', 'D', 0);
constexpr u32 cdz_chunk_mds = cdz_chunk_id('M', 'D', 'S', 0);
constexpr u32 cdz_chunk_bin = cdz_chunk_id('B', 'I', 'N', 0);
constexpr u32 cdz_chunk_bin_subcode = cdz_chunk_id('B', 'I', 'N', 1);
constexpr u64 cdz_chunk_header_size = 12;

// Calls visit(id, length) for each chunk of a version-1 container in turn,
// with the stream at the chunk's body; visit answers false to stop. The
// walk also ends at the end of the file, and after a chunk whose length
// runs past the file (an unfinished last chunk): that chunk's id is then
// the result, else 0.
u32 walk_cdz_chunks(input_stream& in, const std::function<bool(u32 id, u64 length)>& visit);
constexpr u64 cdz_unpatched_size = ~0ull;

// Reports of a conversion. Any member may be null.
struct cdz_callbacks {
    // Once, when a conversion stops: the string id (a CDZ_ id), the
    // English text with its "%S" filled in, and the argument that filled it
    // (null for texts without one).
    void (*error)(void* context, const char* id, const char* message, const char* argument) = nullptr;
    // Before every piece copied; byte counts of the image.
    void (*progress)(void* context, u64 done, u64 total) = nullptr;
    // After an image has been written completely.
    void (*done)(void* context, const char* output_path, u64 input_bytes, u64 output_bytes) = nullptr;
    void* context = nullptr;
    // Set by another thread to stop the conversion at the next piece; the
    // conversion then fails with CDZ_CANCELLED and leaves nothing behind.
    const std::atomic<bool>* cancel = nullptr;
};

// The English text of a CDZ_ id (the id itself when unknown).
const char* cdz_error_text(const char* id);

// The file's first four bytes are a CDZ magic (version 0 or 1).
bool is_cdz_file(const char* path);
// The name proposed for unpacking path: its extension replaced by ccd, mds
// or img when the container holds such a descriptor or a subcode image,
// else by bin.
std::string cdz_image_name(const char* path);

// Packs the disc image named by source (any of its files: .cue, .bin,
// .ccd, .img, .sub, .mds, .mdf) into the CDZ file output. A cue sheet
// naming several files is packed as one image of those files laid end to
// end, under a one-file sheet written for it.
bool convert_to_cdz(const char* source, const char* output, const cdz_callbacks& callbacks);
// Unpacks the CDZ file source into files named after output with the
// extensions the contents call for (cue, ccd, mds; bin, img or mdf; sub).
bool convert_from_cdz(const char* source, const char* output, const cdz_callbacks& callbacks);

// The text after the last '.' of a path's file name, lower case; empty
// without one. path_stem is the path without it (and its '.').
std::string path_extension(std::string_view path);
std::string path_stem(std::string_view path);

// directory + base + "." + extension when such a file exists (letter case
// of the name ignored), else empty.
std::string find_sibling(std::string_view directory, std::string_view base, std::string_view extension);

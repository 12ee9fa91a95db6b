// The CloneCD sheet (.ccd: ini text beside a raw .img holding the whole
// disc from sector 0, and an optional .sub) and the Alcohol media
// descriptor (.mds: fixed-layout records beside an .mdf whose sectors may
// carry 96 bytes of raw P-W subcode each), read into a disc_layout.
//
// Both come from outside: counts, offsets and blocks are checked against
// the table and the file, and a descriptor that does not fit fails with a
// "ccd:" or "mds:" console line.
#pragma once

#include "platform/stream.h"
#include "platform/types.h"
#include "src/cue.h"

// image_size > 0 fills in the last track's end.
bool parse_ccd(input_stream* in, disc_layout* out, u64 image_size);
bool parse_ccd_file(const char* path, disc_layout* out, u64 image_size);

// *subcode_bytes: 96 when the tracks carry interleaved subcode, else 0.
// A disc whose tracks differ in that fails, with the layout filled.
bool parse_mds(input_stream* in, disc_layout* out, u32* subcode_bytes, u64 image_size);
bool parse_mds_file(const char* path, disc_layout* out, u32* subcode_bytes, u64 image_size);

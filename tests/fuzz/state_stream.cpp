// State chunk streams: every chunk of the input is entered, its values
// read at the widths its tag's low bits pick, and chunks inside it walked
// the same way.
#include "fuzz_support.h"
#include "platform/memory_stream.h"
#include "platform/state_stream.h"

namespace {

void walk(state_reader& reader, int depth) {
    for (u32 tag; (tag = reader.enter_chunk()) != state_reader::no_chunk;) {
        u8 v8;
        u16 v16;
        u32 v32;
        u8 block[16];
        switch (tag & 3) {
        case 0: reader.read_u8(&v8); break;
        case 1: reader.read_u16(&v16); break;
        case 2: reader.read_u32(&v32); break;
        default: reader.read(block, sizeof block); break;
        }
        if (depth < 300)
            walk(reader, depth + 1);
        reader.leave_chunk();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memory_input_stream in(data, size);
    state_reader reader(&in);
    if (reader.valid())
        walk(reader, 0);
    return 0;
}

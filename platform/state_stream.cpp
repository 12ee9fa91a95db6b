/*
 * Writes and reads nested tagged chunks over a stream it does not own. Both sides keep a stack of
 * open chunks: the writer remembers where each header starts and fills in the length when the
 * chunk ends, while the reader remembers where each payload ends and holds reads inside it. A
 * successful begin or enter needs its matching end or leave. A malformed header sets an error in
 * the reader that stops further entering and reading.
 */
#include "platform/state_stream.h"

namespace {

void put_u32(u8* p, u32 v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<u8>(v >> (8 * i));
}

void put_u64(u8* p, u64 v) {
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<u8>(v >> (8 * i));
}

u64 get_le(const u8* p, int bytes) {
    u64 v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

}  // namespace

state_writer::state_writer(output_stream* inner) : inner_(inner) {
    inner_->write_u32(state_magic);
}

bool state_writer::begin_chunk(u32 tag) {
    if (top_ == state_max_depth)
        return false;
    u64 at = inner_->tell();
    u8 header[12];
    put_u32(header, tag);
    put_u64(header + 4, at);  // placeholder until end_chunk
    if (!inner_->write(header, sizeof header))
        return false;
    // Pushed only once the header is out, so a failed call must not be paired with end_chunk.
    header_at_[top_++] = at;
    return true;
}

bool state_writer::end_chunk() {
    if (top_ == 0)
        return false;
    u64 at = header_at_[--top_];
    u64 here = inner_->tell();
    u8 length[8];
    // With a header at 4 and 10 payload bytes, here is 26, and 26 - 4 - 12 = 10 is stored at
    // offset 8, past the tag. A child's header and payload count towards its parent's length.
    put_u64(length, here - at - 12);
    // A stream that cannot seek keeps the placeholder; writing the length
    // at the wrong place would only damage the payload.
    if (!inner_->seek(at + 4))
        return false;
    bool ok = inner_->write(length, sizeof length);
    // Goes back even when writing the length failed, so that later writes do not land inside this
    // chunk.
    return inner_->seek(here) && ok;
}

bool state_writer::write(const void* buffer, u64 length) {
    return top_ > 0 && inner_->write(buffer, length);
}

bool state_writer::write_u8(u8 value) { return top_ > 0 && inner_->write_u8(value); }
bool state_writer::write_u16(u16 value) { return top_ > 0 && inner_->write_u16(value); }
bool state_writer::write_u32(u32 value) { return top_ > 0 && inner_->write_u32(value); }

state_reader::state_reader(input_stream* inner) : inner_(inner) {
    u32 magic = 0;
    if (!inner_->read_u32(&magic))
        error_ = "the file is too short to be a state file";
    else if (magic == state_magic_old)
        old_form_ = true;
    else if (magic != state_magic)
        error_ = "the file is not a state file (unknown magic)";
}

u32 state_reader::fail(const char* why) {
    error_ = why;
    return no_chunk;
}

u32 state_reader::enter_chunk() {
    if (error_)
        return no_chunk;
    u64 here = inner_->tell();
    u64 file_end = inner_->size();
    u64 bound = top_ ? end_at_[top_ - 1] : file_end;
    // Reaching the end sets no error. It is tested before the depth, so a full stack can still
    // find its end.
    if (here >= bound)
        return no_chunk;
    if (top_ == state_max_depth)
        return fail("state chunks nest too deep");

    const u64 header_size = old_form_ ? 8 : 12;
    if (bound - here < header_size)
        return fail(top_ ? "a chunk header runs past the end of its enclosing chunk"
                         : "the file ends inside a chunk header");
    u8 header[12];
    if (!inner_->read(header, header_size))
        return fail("the file ends inside a chunk header");
    u32 tag = static_cast<u32>(get_le(header, 4));
    u64 length = get_le(header + 4, old_form_ ? 4 : 8);
    u64 payload = here + header_size;
    if (length > bound - payload)
        return fail(top_ ? "a chunk is longer than its enclosing chunk"
                         : "a chunk runs past the end of the file");
    if (length > file_end - payload)
        return fail("a chunk runs past the end of the file");
    end_at_[top_++] = payload + length;
    return tag;
}

bool state_reader::leave_chunk() {
    if (top_ == 0)
        return false;
    return inner_->seek(end_at_[--top_]);
}

bool state_reader::read(void* buffer, u64 length) {
    if (top_ == 0 || error_)
        return false;
    u64 here = inner_->tell();
    u64 end = end_at_[top_ - 1];
    // Seeks are not confined to the chunk, so here may lie past end; testing that first keeps end
    // - here from wrapping.
    if (here > end || length > end - here)
        return false;
    return inner_->read(buffer, length);
}

/*
 * Holds the GS's registers and local memory and turns register writes into vertices, transfers,
 * CLUT loads and events. A vertex write goes through push_vertex into a ring of four, and
 * kick_vertex passes a complete primitive to the renderer if there is one. Writing TRXDIR sets up
 * a cursor from BITBLTBUF, TRXPOS and TRXREG, so those must be written first; write_image and
 * read_image then step that cursor through local memory. Registers, vertex ring, cursors and byte
 * queue sit together in r, which save_state writes out and load_state replaces as a whole. Local
 * memory can lag behind pending uploads and the renderer, so the transfer code passes addresses
 * through current() and syncs blocks before reading them.
 */
#include "src/ps2/ps2_gs.h"
#include "src/ps2/ps2_gs_soft.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/frontend.h"
#include "src/ps2/ps2_intc.h"
#include "src/scheduler.h"

namespace {

// The chunk's words in file order (all little-endian).
template <typename T, size_t N>
bool write_words(output_stream& out, const T (&words)[N]) {
    // The array arrives by reference, so sizeof covers all N elements. No length is stored, so
    // changing an array's size changes the chunk's layout.
    return out.write(words, sizeof words);
}
template <typename T, size_t N>
bool read_words(input_stream& in, T (&words)[N]) {
    return in.read(words, sizeof words);
}

// The order of fields here is the file format and must match read_saved. The six counters go
// through a local array, so their order in the file does not depend on the struct's.
bool write_saved(output_stream& out, const gs_device::saved_registers& s) {
    const u32 counters[] = {s.event_armed, s.tr_count, s.vertex_count, s.image_fill, s.image_write, s.image_read};
    return write_words(out, s.regs) && write_words(out, s.priv) && write_words(out, counters) &&
           write_words(out, s.clut_cbp) && write_words(out, s.vq);
}

// A failure part way leaves s half filled, so load_state passes a staged copy, not the live
// registers.
bool read_saved(input_stream& in, gs_device::saved_registers& s) {
    u32 counters[6];
    if (!read_words(in, s.regs) || !read_words(in, s.priv) || !read_words(in, counters) ||
        !read_words(in, s.clut_cbp) || !read_words(in, s.vq))
        return false;
    s.event_armed = counters[0];
    s.tr_count = counters[1];
    s.vertex_count = counters[2];
    s.image_fill = counters[3];
    s.image_write = counters[4];
    s.image_read = counters[5];
    return true;
}

// The cursor is written as raw struct bytes: adding, removing or reordering its members changes
// the saved format.
bool write_cursor(output_stream& out, const transfer_cursor& c) { return out.write(&c, sizeof c); }
bool read_cursor(input_stream& in, transfer_cursor& c) { return in.read(&c, sizeof c); }

// A linear search, which write_register runs only while the log is on. Unlisted numbers give an
// empty name.
const char* general_register_name(u32 n) {
    static const struct {
        u8 number;
        const char* name;
    } names[] = {
        {0x00, "PRIM"},       {0x01, "RGBAQ"},      {0x02, "ST"},         {0x03, "UV"},
        {0x04, "XYZF2"},      {0x05, "XYZ2"},       {0x06, "TEX0_1"},     {0x07, "TEX0_2"},
        {0x08, "CLAMP_1"},    {0x09, "CLAMP_2"},    {0x0a, "FOG"},        {0x0c, "XYZF3"},
        {0x0d, "XYZ3"},       {0x14, "TEX1_1"},     {0x15, "TEX1_2"},     {0x16, "TEX2_1"},
        {0x17, "TEX2_2"},     {0x18, "XYOFFSET_1"}, {0x19, "XYOFFSET_2"}, {0x1a, "PRMODECONT"},
        {0x1b, "PRMODE"},     {0x1c, "TEXCLUT"},    {0x22, "SCANMSK"},    {0x34, "MIPTBP1_1"},
        {0x35, "MIPTBP1_2"},  {0x36, "MIPTBP2_1"},  {0x37, "MIPTBP2_2"},  {0x3b, "TEXA"},
        {0x3d, "FOGCOL"},     {0x3f, "TEXFLUSH"},   {0x40, "SCISSOR_1"},  {0x41, "SCISSOR_2"},
        {0x42, "ALPHA_1"},    {0x43, "ALPHA_2"},    {0x44, "DIMX"},       {0x45, "DTHE"},
        {0x46, "COLCLAMP"},   {0x47, "TEST_1"},     {0x48, "TEST_2"},     {0x49, "PABE"},
        {0x4a, "FBA_1"},      {0x4b, "FBA_2"},      {0x4c, "FRAME_1"},    {0x4d, "FRAME_2"},
        {0x4e, "ZBUF_1"},     {0x4f, "ZBUF_2"},     {0x50, "BITBLTBUF"},  {0x51, "TRXPOS"},
        {0x52, "TRXREG"},     {0x53, "TRXDIR"},     {0x54, "HWREG"},      {0x60, "SIGNAL"},
        {0x61, "FINISH"},     {0x62, "LABEL"},
    };
    for (const auto& e : names)
        if (e.number == n)
            return e.name;
    return "";
}

const char* privileged_register_name(u32 slot) {
    static const struct {
        u16 offset;
        const char* name;
    } names[] = {
        {0x0000, "PMODE"},   {0x0010, "SMODE1"},  {0x0020, "SMODE2"},  {0x0030, "SRFSH"},   {0x0040, "SYNCH1"},
        {0x0050, "SYNCH2"},  {0x0060, "SYNCV"},   {0x0070, "DISPFB1"}, {0x0080, "DISPLAY1"}, {0x0090, "DISPFB2"},
        {0x00a0, "DISPLAY2"}, {0x00b0, "EXBUF"},  {0x00c0, "EXDATA"},  {0x00d0, "EXWRITE"}, {0x00e0, "BGCOLOR"},
        {0x1000, "CSR"},     {0x1010, "IMR"},     {0x1040, "BUSDIR"},  {0x1080, "SIGLBLID"},
    };
    // The table holds byte offsets and the slots are 16 bytes apart, so slot 0x100 finds 0x1000,
    // CSR.
    for (const auto& e : names)
        if (e.offset == slot * 16)
            return e.name;
    return "";
}

// Bytes of one pixel in the host's data for the formats whose pixels take
// whole bytes (0 for the 4- and 24-bit ones and for unknown codes).
u32 whole_pixel_bytes(u32 psm) {
    // This test must come before the switch: the 24-bit formats are accessed as words and would
    // otherwise count as 4 bytes a pixel.
    if (psm == psmct24 || psm == psmz24)
        return 0;
    switch (gs_access_of(psm)) {
    case gs_access::word:
        return 4;
    case gs_access::half:
        return 2;
    case gs_access::byte:
    case gs_access::high8:
        return 1;
    default:
        return 0;
    }
}

// Formats whose pixels a local-to-local copy moves between each other:
// 1 the 32- and 24-bit ones, 2 the 16-bit ones, 3 the 8-bit ones, 4 the
// 4-bit ones (0: none).
int copy_group(u32 psm) {
    switch (gs_access_of(psm)) {
    case gs_access::word:
        return 1;
    case gs_access::half:
        return 2;
    case gs_access::byte:
    case gs_access::high8:
        return 3;
    case gs_access::nibble:
    case gs_access::high4l:
    case gs_access::high4h:
        return 4;
    case gs_access::none:
        break;
    }
    return 0;
}

// Bytes that a number of pixels of a format take in a transfer (0: not a
// format the transfers move).
u32 transfer_bytes(u32 psm, u32 pixels) {
    // Examples for 64x32 = 2048 pixels: 8192 bytes at 32 bits, 6144 at 24 bits, 1024 at 4 bits.
    if (u32 unit = whole_pixel_bytes(psm))
        return pixels * unit;
    if (psm == psmct24 || psm == psmz24)
        return pixels * 3;
    return copy_group(psm) == 4 ? pixels / 2 : 0;
}

// count must stay below 32, since the mask is built by shifting a 32-bit one.
u32 bits(u64 v, int lo, int count) { return static_cast<u32>(v >> lo) & ((1u << count) - 1); }

// PSM fields are six bits wide and the cursor masks them with 63, so valid format numbers are 0 to
// 63.
constexpr u32 transfer_formats = 64;

}  // namespace

// make_unique zeroes the array, so local memory starts as all zeros.
gs_device::gs_device() : local_memory(std::make_unique<u8[]>(local_memory_size)) { reset_registers(); }

gs_device::~gs_device() {
    // The back end may be gone already: it hears of nothing from here on.
    renderer = nullptr;
    attach_main_ram(nullptr, 0, nullptr);
}

// Clears the register arrays alone: local memory, the vertex count, the cursors and the armed
// events stay as they are.
void gs_device::reset_registers() {
    std::fill(std::begin(r.regs), std::end(r.regs), 0);
    std::fill(std::begin(r.priv), std::end(r.priv), 0);
    // A set IMR bit blocks its interrupt, so after a reset all events are masked until the guest
    // clears bits here.
    r.priv[imr_slot] = ~u64(0);
}

u32 gs_device::slot_of(u32 address) const {
    // From 0x1400 up, the 1 KB block at 0x1000 repeats: offset 0xf080 becomes 0x1080, slot 0x108
    // (SIGLBLID). Dividing by 16 drops the low four address bits.
    u32 offset = address & 0xffff;
    if (offset >= 0x1400)
        offset = 0x1000 + (offset & 0x3ff);
    return offset / 16;
}

u64 gs_device::read64(u32 address) {
    u32 slot = slot_of(address);
    // A slot past the array reads as 0, and write64 drops writes to it.
    u64 value = slot < privileged_registers ? r.priv[slot] : 0;
    log_printf(log_gs, "ps2gs read quad %08x = %016llx\n", address, static_cast<unsigned long long>(value));
    return value;
}

void gs_device::write64(u32 address, u64 value) {
    u32 slot = slot_of(address);
    log_printf(log_gs, "ps2gs write quad %08x[%s] = %016llx\n", address,
               slot < privileged_registers ? privileged_register_name(slot) : "", static_cast<unsigned long long>(value));
    if (slot >= privileged_registers)
        return;
    // CSR is not stored as written: its bits are commands, handled below.
    if (slot != csr_slot) {
        r.priv[slot] = value;
        return;
    }
    if (value & csr_reset) {
        log_printf(log_gs, "ps2gs: reset\n");
        reset_registers();
    }
    // The low five bits do two jobs: they arm exactly the events named, replacing the earlier set,
    // and clear those events' status. Writing 1 clears status bit 0 and leaves only event 0 armed;
    // writing 0 disarms all five and clears nothing.
    r.event_armed = static_cast<u32>(value & 0x1f);
    r.priv[csr_slot] &= ~(value & 0x1f);
}

// An event that is not armed is dropped, not kept for later. Inside this method the parameter
// hides the bits() helper.
void gs_device::raise_event(u32 bits) {
    u32 armed = bits & r.event_armed;
    if (!armed)
        return;
    r.priv[csr_slot] |= armed;
    // The mask for status bit n is IMR bit 8 + n. With armed = 0x08, an IMR of 0x0700 lets the
    // interrupt through and 0x0800 blocks it. The status bit in CSR is set either way, so a
    // polling guest still sees the event.
    if (armed & ~static_cast<u32>(r.priv[imr_slot] >> 8) & 0x1f) {
        log_printf(log_gs, "irq\n");
        if (intc)
            intc->raise_irq(intc_device::irq_gs);
    }
}

void gs_device::start_frame() {
    sweep_ranges();
    u64 now = get_ps2_system_time();
    const u64 delays[2] = {vblank_start_delay, vblank_end_delay};
    // The index is both the place in delays and the event code that on_event switches on, so the
    // two must keep the same order. Both times count from the same now.
    for (u32 code = 0; code < 2; ++code) {
        event_record* e = alloc_event();
        e->time = now + delays[code];
        e->target = this;
        e->code = code;
        add_ps2_event(e);
    }
}

void gs_device::on_event(event_record& event) {
    log_printf(log_gs, "ps2gs: event %d\n", event.code);
    switch (event.code) {
    case 0:
        // This one depends on the arming bits and IMR; the vblank interrupt below is raised
        // regardless of both.
        raise_event(csr_vsint);
        if (intc)
            intc->raise_irq(intc_device::irq_vblank_start);
        break;
    case 1:
        settle_for_renderer();
        if (renderer)
            renderer->display();
        else
            soft_display();
        // Flipping the bit once a frame makes successive frames report alternating fields.
        r.priv[csr_slot] ^= csr_field;
        if (intc)
            intc->raise_irq(intc_device::irq_vblank_end);
        break;
    default:
        // Only a damaged state file can name another code.
        log_printf(log_gs, "ps2gs: unknown event %d ignored\n", event.code);
        break;
    }
}

// Nothing is drawn yet: the frame shown is black.
void gs_device::soft_display() {
    frontend& fe = get_frontend();
    int pitch = 0;
    u8* frame = static_cast<u8*>(fe.video_lock_frame(&pitch));
    // Without a frame buffer there is nothing to unlock or present.
    if (!frame)
        return;
    int bytes = fe.video_frame_format() == 1 ? 4 : 2;
    // The cleared width never exceeds the pitch: 640 pixels of 4 bytes with a pitch of 2048 clears
    // 2048, not 2560. A negative pitch gives 0, which also keeps the upper bound of std::clamp
    // from falling below the lower.
    size_t row = static_cast<size_t>(std::clamp(fe.video_width() * bytes, 0, std::max(pitch, 0)));
    for (int y = 0; y < fe.video_height(); ++y)
        std::memset(frame + static_cast<size_t>(y) * static_cast<size_t>(pitch), 0, row);
    fe.video_unlock_frame();
    gs_present_frame();
}

bool gs_device::save_state(state_writer& writer) {
    // The file holds local memory as the guest would read it, drawn blocks
    // a back end keeps included.
    make_memory_current();
    if (renderer)
        for (u32 block = 0; block < block_count; ++block)
            renderer->sync_block(block);
    if (!writer.begin_chunk(chunk_id))
        return false;
    // load_state reads these pieces back in exactly this order.
    bool ok = write_saved(writer, r) && writer.write(local_memory.get(), local_memory_size) &&
              write_words(writer, r.image_queue) && write_words(writer, r.clut_buffer) &&
              write_cursor(writer, r.src_cursor) && write_cursor(writer, r.dst_cursor);
    // end_chunk comes first in the test so that the chunk is closed even when a write failed.
    return writer.end_chunk() && ok;
}

// All data is read into staged copies and checked before the live state is touched, so a short or
// refused chunk leaves the device as it was.
bool gs_device::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    auto staged = std::make_unique<saved_registers>();
    auto memory = std::make_unique<u8[]>(local_memory_size);
    if (!read_saved(reader, *staged) || !reader.read(memory.get(), local_memory_size) ||
        !read_words(reader, staged->image_queue) || !read_words(reader, staged->clut_buffer) ||
        !read_cursor(reader, staged->src_cursor) || !read_cursor(reader, staged->dst_cursor))
        return false;
    for (const transfer_cursor* c : {&staged->src_cursor, &staged->dst_cursor}) {
        if (c->psm >= transfer_formats)
            return refuse_chunk("ps2gs", "a transfer cursor names no format");
        // next() and enter_row() use the page sizes as shift counts and add the steps to x and y,
        // so values from a file are bounded here.
        if (c->page_w_shift > 7 || c->page_h_shift > 7 || c->x_step < -1 || c->x_step > 1 || c->y_step < -1 ||
            c->y_step > 1)
            return refuse_chunk("ps2gs", "a transfer cursor's page size or step is out of range");
    }
    // The fill count may equal the queue size, meaning full; the two positions are array indices
    // and must stay below it.
    if (staged->image_fill > image_queue_size || staged->image_write >= image_queue_size ||
        staged->image_read >= image_queue_size)
        return refuse_chunk("ps2gs", "the image queue's counters are out of range");
    r = *staged;
    local_memory = std::move(memory);
    // Local memory came whole from the file: nothing waits for a record,
    // and RAM may no longer hold what the ranges copied.
    discard_pending();
    drop_all_ranges();
    // The back end is told last, once the new registers and memory are in place for it to read.
    if (renderer)
        renderer->state_loaded();
    return true;
}

// General registers.

u32 gs_device::effective_prim() const {
    // PRMODECONT bit 0 picks the register the drawing attributes come from: PRIM when set, PRMODE
    // when clear, as after a reset. The primitive type is not taken from this result but from
    // PRIM's low three bits.
    return static_cast<u32>(r.regs[reg_prmodecont] & 1 ? r.regs[reg_prim] : r.regs[reg_prmode]);
}

void gs_device::write_register(u32 number, u64 value) {
    number &= 0xff;
    if (log_is_enabled())  // the name is looked up only for the log
        log_printf(log_gs, "ps2gs: write register %02x[%s] = %016llx\n", number, general_register_name(number),
                   static_cast<unsigned long long>(value));
    switch (number) {
    case reg_prim:
        r.regs[number] = value;
        // A new PRIM abandons the vertices of an unfinished primitive and starts strips and fans
        // afresh.
        r.vertex_count = 0;
        break;
    case reg_xyzf2:
    case reg_xyz2:
        // push_vertex must run first: kick_vertex counts the new vertex as the last of the
        // primitive.
        push_vertex(value, number == reg_xyzf2);
        kick_vertex();
        break;
    case reg_xyzf3:
    case reg_xyz3:
        // The vertex joins the ring without drawing. In a triangle strip this skips one triangle,
        // while the next kicked vertex still connects to this one.
        push_vertex(value, number == reg_xyzf3);
        break;
    case reg_tex0_1:
    case reg_tex0_2:
        r.regs[number] = value;
        // The top three bits are CLD; zero means the write asks for no CLUT load.
        if (value >> 61)
            load_clut_buffer(value);
        // TEX1 bit 9 asks for mipmap bases worked out from TEX0, so TEX0 must already be stored. A
        // later write to TEX1 alone does not work them out.
        if (r.regs[reg_tex1_1 + (number - reg_tex0_1)] & 0x200)
            compute_mip_bases(number - reg_tex0_1);
        break;
    case reg_tex2_1:
    case reg_tex2_2: {
        // PSM and the CLUT fields come from TEX2; the rest stays.
        constexpr u64 taken = u64(0x3f) << 20 | ~u64(0) << 37;
        u32 tex0 = reg_tex0_1 + (number - reg_tex2_1);
        r.regs[number] = value;
        // Going through write_register again gives the merged TEX0 value its side effects, the
        // CLUT load and the mipmap bases. TEX2_1 (0x16) maps to TEX0_1 (0x06), TEX2_2 to TEX0_2.
        write_register(tex0, (r.regs[tex0] & ~taken) | (value & taken));
        break;
    }
    case reg_trxdir:
        r.regs[number] = value;
        start_transfer();
        break;
    case reg_hwreg:
        // HWREG carries one 64-bit word of image data and is not kept as a register.
        write_image(&value, 1);
        break;
    case reg_signal: {
        // The ID bits that the mask selects replace those of SIGLBLID.
        r.regs[number] = value;
        u64 mask = value >> 32, old = r.priv[siglblid_slot];
        // Example: old ID 0xf3, mask 0x0f and value 0x05 give 0xf0 | 0x05 = 0xf5. The upper half,
        // which belongs to LABEL, is carried over unchanged.
        r.priv[siglblid_slot] = (old & ~u64(0xffffffff)) | (((old & ~mask) | (value & mask)) & 0xffffffff);
        raise_event(csr_signal);
        break;
    }
    case reg_finish:
        r.regs[number] = value;
        raise_event(csr_finish);
        break;
    case reg_label: {
        r.regs[number] = value;
        u64 mask = value >> 32, old = r.priv[siglblid_slot] >> 32;
        // The same merge as for SIGNAL, in the upper half of SIGLBLID; LABEL raises no event.
        r.priv[siglblid_slot] = (r.priv[siglblid_slot] & 0xffffffff) | ((old & ~mask) | (value & mask)) << 32;
        break;
    }
    default:
        // Other registers take effect when something later reads them, such as a vertex, a CLUT
        // load or a transfer.
        r.regs[number] = value;
        break;
    }
}

void gs_device::push_vertex(u64 value, bool with_fog) {
    u32 prim = effective_prim();
    // PRIM bit 9 chooses the drawing context, and with it the offset.
    u64 offset = r.regs[prim & 0x200 ? reg_xyoffset_2 : reg_xyoffset_1];
    gs_vertex& v = r.vq[r.vertex_count % 4];
    // Coordinates count sixteenths of a pixel: X 0x8000 less offset 0x7000 is 4096, or pixel 256.
    // The result is signed because a vertex may lie left of or above the offset. Y starts at bit
    // 16 in the vertex but at bit 32 in XYOFFSET.
    v.x = static_cast<s32>(bits(value, 0, 16)) - static_cast<s32>(bits(offset, 0, 16));
    v.y = static_cast<s32>(bits(value, 16, 16)) - static_cast<s32>(bits(offset, 32, 16));
    if (with_fog) {
        // The fog forms give up the top eight bits of Z for the fog value, leaving 24; the others
        // carry a full 32-bit Z.
        v.z = bits(value, 32, 24);
        v.fog = bits(value, 56, 8);
    } else {
        v.z = static_cast<u32>(value >> 32);
    }
    if (prim & 0x10) {
        // su and tv hold fixed-point UV when bit 8 is set and the raw bits of floats S and T
        // otherwise, so a reader must test the same bit before using them.
        if (prim & 0x100) {
            v.su = bits(r.regs[reg_uv], 0, 14);
            v.tv = bits(r.regs[reg_uv], 16, 14);
        } else {
            v.su = static_cast<u32>(r.regs[reg_st]);
            v.tv = static_cast<u32>(r.regs[reg_st] >> 32);
        }
        v.q = std::bit_cast<float>(static_cast<u32>(r.regs[reg_rgbaq] >> 32));
    }
    v.rgba = static_cast<u32>(r.regs[reg_rgbaq]);
    // A fan's first vertex is kept outside the ring, because the fifth vertex overwrites slot 0.
    // The test needs the count from before the increment below.
    if ((r.regs[reg_prim] & 7) == 5 && r.vertex_count == 0)
        r.vq[4] = v;
    ++r.vertex_count;
}

// Positions and UV print in pixels, so a stored x of 40 shows as 2.5. The early return avoids
// building strings while the log is off.
void gs_device::log_primitive(const char* what, const gs_vertex* const* v, int n) const {
    if (!log_is_enabled())
        return;
    u32 prim = effective_prim();
    std::string line = std::string("ps2gs: draw ") + what;
    char text[160];
    for (int i = 0; i < n; ++i) {
        const gs_vertex& p = *v[i];
        std::snprintf(text, sizeof text, " xy=(%f,%f) z=%08x", p.x / 16.0, p.y / 16.0, p.z);
        line += text;
        if (prim & 0x20) {
            std::snprintf(text, sizeof text, " f=%02x", p.fog);
            line += text;
        }
        if ((prim & 0x110) == 0x110)
            std::snprintf(text, sizeof text, " uv=(%f,%f)", p.su / 16.0, p.tv / 16.0);
        else if (prim & 0x10)
            std::snprintf(text, sizeof text, " stq=(%f,%f,%f)", static_cast<double>(std::bit_cast<float>(p.su)),
                          static_cast<double>(std::bit_cast<float>(p.tv)), static_cast<double>(p.q));
        else
            text[0] = 0;
        line += text;
        std::snprintf(text, sizeof text, " rgba=(%02x,%02x,%02x,%02x)", p.rgba & 0xff, p.rgba >> 8 & 0xff,
                      p.rgba >> 16 & 0xff, p.rgba >> 24);
        line += text;
    }
    log_printf(log_gs, "%s\n", line.c_str());
}

void gs_device::kick_vertex() {
    const u32 n = r.vertex_count;
    // The newest vertex is n - 1. Four slots are enough, as no primitive looks back more than
    // three vertices except to a fan's centre, kept in vq[4].
    auto at = [&](u32 k) { return &r.vq[k % 4]; };
    switch (r.regs[reg_prim] & 7) {
    case 0:
        log_printf(log_gs, "ps2gs: draw point\n");
        if (renderer)
            renderer->draw_point(*at(n - 1));
        break;
    case 1:
    case 2:
    case 6:
        if (n >= 2) {
            const gs_vertex* v[] = {at(n - 2), at(n - 1)};
            bool sprite = (r.regs[reg_prim] & 7) == 6;
            log_primitive(sprite ? "sprite" : "line", v, 2);
            settle_for_renderer();
            if (renderer)
                sprite ? renderer->draw_sprite(*v[0], *v[1]) : renderer->draw_line(*v[0], *v[1]);
            // Separate lines and sprites start again from an empty count. A line strip (type 2)
            // keeps it, so four vertices give three lines.
            if ((r.regs[reg_prim] & 7) != 2)
                r.vertex_count = 0;
        }
        break;
    case 3:
    case 4:
    case 5:
        if (n >= 3) {
            bool fan = (r.regs[reg_prim] & 7) == 5;
            // At the fifth vertex of a fan this takes the centre from vq[4], then slots 3 and 0.
            const gs_vertex* v[] = {fan ? &r.vq[4] : at(n - 3), at(n - 2), at(n - 1)};
            log_primitive("triangle", v, 3);
            settle_for_renderer();
            if (renderer)
                renderer->draw_triangle(*v[0], *v[1], *v[2]);
            // Only separate triangles reset the count; strips and fans draw again with each
            // further kicked vertex, so five vertices give three triangles.
            if ((r.regs[reg_prim] & 7) == 3)
                r.vertex_count = 0;
        }
        break;
    default:
        // Type 7 is not a primitive: the vertex is kept, nothing is drawn.
        break;
    }
}

// The CLUT.

void gs_device::load_clut_buffer(u64 tex0) {
    u32 high = static_cast<u32>(tex0 >> 32);
    u32 cld = bits(high, 29, 3), cbp = bits(high, 5, 14), cpsm = bits(high, 19, 4), csm = bits(high, 23, 1),
        csa = bits(high, 24, 5), psm = bits(tex0, 20, 6);
    // CLD 4 and 5 load only if the base differs from the one remembered in clut_cbp[0] or [1]; CLD
    // 2 and 3 load regardless and remember it there. A palette changed in place at the same base
    // is therefore not picked up by 4 or 5.
    if (cld >= 4 && cbp == r.clut_cbp[cld % 2])
        return;
    u32 count = psm == psmt8 || psm == psmt8h ? 256 : 16;
    bool wide = cpsm == psmct16 || cpsm == psmct16s;
    // Returning here leaves clut_cbp alone, so a refused load is not remembered as done.
    if (cpsm != psmct32 && !wide) {
        log_printf(log_gs, "ps2gs illegal load_clut_buffer format\n");
        log_printf(log_gs, "gs: invalid load_clut_buffer format cpsm=%d cld=%d cbp=%d psm=%d csa=%d num=%d\n", cpsm, cld,
                   cbp, psm, csa, count);
        return;
    }
    // 32-bit entries fill 256 places, 16-bit ones 512; a start past the
    // end wraps round.
    u32 limit = wide ? 512 : 256;
    if (csm) {
        // In this arrangement the entries lie side by side on one row of a buffer that TEXCLUT
        // describes. COU counts in steps of 16 pixels, so COU 2 starts at x = 32.
        u64 texclut = r.regs[reg_texclut];
        u32 cbw = bits(texclut, 0, 6), cou = bits(texclut, 6, 6), cov = bits(texclut, 12, 10);
        if (!wide) {
            log_printf(log_gs, "ps2gs: CLUT load of the second arrangement needs 16-bit colour (cpsm=%d)\n", cpsm);
            return;
        }
        for (u32 i = 0; i < count; ++i)
            r.clut_buffer[(csa * 16 + i) % limit] = gs_widen_colour16(read_pixel(cpsm, cbp, cbw, cou * 16 + i, cov, true));
    } else {
        for (u32 i = 0; i < count; ++i) {
            // Entries lie in runs of eight: bit 3 of the index moves down a row, bit 4 moves right
            // by 8, and the higher bits move down two rows each. Entry 8 is at (0,1), 16 at (8,0),
            // 40 at (0,3) and 255 at (15,15).
            u32 x = (i & 7) + 8 * (i >> 4 & 1), y = 2 * (i >> 5) + (i >> 3 & 1);
            u32 raw = read_pixel(cpsm, cbp, 1, x, y, true);
            // With 32-bit entries a CSA of 17 starts at 272 and wraps to place 16; with 16-bit
            // ones it stays at 272.
            r.clut_buffer[(csa * 16 + i) % limit] = wide ? gs_widen_colour16(raw) : raw;
        }
    }
    if (cld >= 2)
        r.clut_cbp[cld % 2] = cbp;
}

u32 gs_device::clut_lookup(u32 index) const {
    u64 tex0 = r.regs[effective_prim() & 0x200 ? reg_tex0_2 : reg_tex0_1];
    // CSA counts in groups of 16 entries: CSA 2 with index 5 reads entry 37.
    return r.clut_buffer[(bits(tex0, 56, 5) * 16 + (index & 0xff)) % 512];
}

void gs_device::compute_mip_bases(u32 context) {
    u64 tex0 = r.regs[reg_tex0_1 + context];
    u32 tbp = bits(tex0, 0, 14), tbw = bits(tex0, 14, 6), psm = bits(tex0, 20, 6), th = bits(tex0, 30, 4);
    // 32-bit words in a row of the buffer, by the size of the format's pixel.
    u32 row = tbw * 64;
    // Formats held in whole 32-bit words keep 64 words per unit of TBW; smaller pixels pack
    // proportionally more into a word.
    switch (gs_access_of(psm)) {
    case gs_access::half:
        row = tbw * 32;
        break;
    case gs_access::byte:
        row = tbw * 16;
        break;
    case gs_access::nibble:
        row = tbw * 8;
        break;
    default:
        break;
    }
    u64 height = u64(1) << std::min(th, 10u), size = 0, out = 0;
    for (u32 k = 1; k <= 3; ++k) {
        // size adds up the words of the levels so far, and 64 words make one unit of base address.
        // A 256x256 32-bit texture with TBW 4 takes 65536 words, putting level 1 at TBP + 1024;
        // level 1 adds 16384, putting level 2 at TBP + 1280. Bases wrap at 14 bits.
        size += height * row;
        u64 level_bp = (tbp + size / 64) & 0x3fff, level_bw = std::max(tbw >> (k - 1), 1u) & 0x3f;
        // Each level takes 20 bits, a 14-bit base below a 6-bit width, so level 2 starts at bit 20
        // and level 3 at bit 40.
        out |= (level_bp | level_bw << 14) << (20 * (k - 1));
        height /= 2;
        row /= 2;
    }
    r.regs[reg_miptbp1_1 + context] = out;
}

// Transfers.

void transfer_cursor::setup(u32 format, u32 dir, u32 x0, u32 y0, u32 w, u32 h, u32 base, u32 width) {
    const layout_record& l = gs_device::layout().records[format & 63];
    psm = format & 63;
    // The end is one step past the last pixel. Stepping left from x0 = 0 it wraps to 0xffffffff,
    // which works because next() compares for equality, not order.
    if (dir & 2) {
        x_start = x0 + w - 1, x_end = x0 - 1, x_step = -1;
    } else {
        x_start = x0, x_end = x0 + w, x_step = 1;
    }
    if (dir & 1) {
        y_start = y0 + h - 1, y_end = y0 - 1, y_step = -1;
    } else {
        y_start = y0, y_end = y0 + h, y_step = 1;
    }
    x = x_start;
    y = y_start;
    page_w_shift = l.page_w_shift;
    page_h_shift = l.page_h_shift;
    u32 pages_per_row = width >> l.bw_shift;
    row_stride = static_cast<s32>(pages_per_row * 8192);
    page_h_step = static_cast<s32>(1u << l.page_h_shift);
    // A byte address: a page holds 32 blocks of 256 bytes, and base counts blocks. With 10 pages a
    // row, 32-line pages, y 40 and base 0, it is 10 * 1 * 32 * 256 = 81920.
    row_base = (pages_per_row * ((y_start & 2047) >> page_h_shift) * 32 + base) * 256;
    if (dir & 1) {
        row_stride = -row_stride;
        page_h_step = -page_h_step;
    }
    row_base_start = row_base;
    enter_row();
    // Kept so that next() can rewind to the first row without working it out again.
    next_row_y_start = next_row_y;
}

// Sets row_base and next_row_y for the row y is on. Rows wrap at 2048, so
// the base is worked out from the first row's rather than stepped.
void transfer_cursor::enter_row() {
    u32 page_h = 1u << page_h_shift;
    u32 stride = row_stride < 0 ? 0u - static_cast<u32>(row_stride) : static_cast<u32>(row_stride);
    u32 origin = row_base_start - stride * ((y_start & 2047) >> page_h_shift);
    row_base = origin + stride * ((y & 2047) >> page_h_shift);
    // The first y outside the current row of pages, in the stepping direction. With 32-line pages
    // and y = 40 it is 64 going down the image and 31 going up.
    next_row_y = y_step > 0 ? (y + page_h) & ~(page_h - 1) : (y & ~(page_h - 1)) - 1;
}

// Returns the byte address of the current pixel and then moves on, so a caller that needs the
// pixel's y must read it before the call.
u32 transfer_cursor::next() {
    const u16* offsets = gs_device::layout().offsets[psm & 63];
    u32 wx = x & 2047;
    // The page offset is the XOR of an x part and a y part from one table, the y entries starting
    // at 128. The mask wraps addresses past the end of local memory.
    u32 address = (row_base + (wx >> page_w_shift) * 8192 + (offsets[wx & 127] ^ offsets[128 + (y & 127)])) &
                  (gs_device::local_memory_size - 1);
    x += static_cast<u32>(x_step);
    if (x == x_end) {
        x = x_start;
        y += static_cast<u32>(y_step);
        // After the last pixel the cursor returns to the first, so further calls repeat the
        // rectangle.
        if (y == y_end) {
            y = y_start;
            row_base = row_base_start;
            next_row_y = next_row_y_start;
        } else if (y == next_row_y) {
            enter_row();
        }
    }
    return address;
}

// How far `to` lies from `from` in the stepping direction.
static u32 along(u32 from, u32 to, s32 step) { return step < 0 ? from - to : to - from; }

void transfer_cursor::skip(u32 pixels) { seek(done() + pixels); }

void transfer_cursor::seek(u32 pixels) {
    const u32 w = along(x_start, x_end, x_step), h = along(y_start, y_end, y_step);
    // An empty rectangle has no position to seek to, and w * h would be a zero divisor below.
    if (!w || !h)
        return;
    // Whole passes cancel out, matching the rewind in next(): in a 10x4 rectangle, 45 pixels is
    // the same as 5. A step of -1 becomes a wrapped unsigned factor, so the products below
    // subtract.
    pixels %= w * h;
    x = x_start + static_cast<u32>(x_step) * (pixels % w);
    y = y_start + static_cast<u32>(y_step) * (pixels / w);
    enter_row();
}

u32 transfer_cursor::done() const {
    // Counts from the start of the current pass, so it is 0 again once the rectangle is complete.
    return along(x_start, x, x_step) + along(x_start, x_end, x_step) * along(y_start, y, y_step);
}

void gs_device::image_queue_push(const u8* bytes, u32 n) {
    // Bytes beyond the free space are not stored, which keeps the fill count within the queue.
    n = std::min(n, image_queue_size - r.image_fill);
    for (u32 i = 0; i < n; ++i) {
        r.image_queue[r.image_write] = bytes[i];
        r.image_write = (r.image_write + 1) % image_queue_size;
    }
    r.image_fill += n;
}

// All or nothing: with fewer than n bytes waiting, the queue stays as it is. The 24-bit upload
// loop relies on this to stop at an incomplete pixel.
bool gs_device::image_queue_pop(u8* out, u32 n) {
    if (r.image_fill < n)
        return false;
    for (u32 i = 0; i < n; ++i) {
        out[i] = r.image_queue[r.image_read];
        r.image_read = (r.image_read + 1) % image_queue_size;
    }
    r.image_fill -= n;
    return true;
}

void gs_device::start_transfer() {
    const u64 pos = r.regs[reg_trxpos], reg = r.regs[reg_trxreg], buf = r.regs[reg_bitbltbuf];
    const u32 dir = bits(r.regs[reg_trxdir], 0, 2), pos_dir = bits(pos, 59, 2);
    log_printf(log_gs,
               "ps2gs: write trxdir trxdir=%d trxpos=(dir:%d,dsay:%d,dsax:%d,ssay:%d,ssax:%d) trxreg=(rrh:%d,rrw:%d)\n",
               dir, pos_dir, bits(pos, 48, 11), bits(pos, 32, 11), bits(pos, 16, 11), bits(pos, 0, 11), bits(reg, 32, 12),
               bits(reg, 0, 12));
    log_printf(log_gs, "ps2gs:              bitbltbuf=(dpsm:%d,dbw:%d,dbp:%04x,spsm:%d,sbw:%d,sbp:%05x)\n",
               bits(buf, 56, 6), bits(buf, 48, 6), bits(buf, 32, 14), bits(buf, 24, 6), bits(buf, 16, 6),
               bits(buf, 0, 14));
    // A local copy runs to its end here; directions 0 and 1 only prepare a cursor for write_image
    // or read_image.
    if (dir == 2) {
        transfer_local_to_local();
        return;
    }
    if (dir == 3) {
        log_printf(log_gs, "ps2gs: transfer direction 3 does nothing\n");
        return;
    }
    const u32 w = bits(reg, 0, 12), h = bits(reg, 32, 12);
    if (!w || !h) {
        // Nothing is expected: data that follows is dropped.
        r.tr_count = 0;
        log_printf(log_gs, "ps2gs: transfer of %dx%d pixels does nothing\n", w, h);
        return;
    }
    u32 psm;
    if (dir == 0) {
        psm = bits(buf, 56, 6);
        r.dst_cursor.setup(psm, pos_dir, bits(pos, 32, 11), bits(pos, 48, 11), w, h, bits(buf, 32, 14),
                           bits(buf, 48, 6));
    } else {
        psm = bits(buf, 24, 6);
        r.src_cursor.setup(psm, pos_dir, bits(pos, 0, 11), bits(pos, 16, 11), w, h, bits(buf, 0, 14), bits(buf, 16, 6));
    }
    // The bytes write_image will still accept. An unknown format gives 0, so its data is dropped.
    r.tr_count = transfer_bytes(psm, w * h);
    if (!known_format(psm))
        log_printf(log_gs, "ps2gs: transfer in unknown format %d ignored\n", psm);
}

void gs_device::write_image(const u64* data, size_t count, const u8* origin) {
    // Tracked data goes in packets of a bounded size, so that filling a
    // block from one record never walks more than one packet.
    if (origin && count > max_packet_words) {
        // The origin advances by 8 bytes a word along with the data. No piece exceeds the limit,
        // so the recursion goes one level deep.
        for (size_t at = 0; at < count; at += max_packet_words)
            write_image(data + at, std::min<size_t>(max_packet_words, count - at), origin + 8 * at);
        return;
    }
    const u64 buf = r.regs[reg_bitbltbuf];
    const u32 psm = bits(buf, 56, 6), bp = bits(buf, 32, 14), bw = bits(buf, 48, 6);
    const u8* bytes = reinterpret_cast<const u8*>(data);
    const size_t given = count * 8;
    transfer_cursor& c = r.dst_cursor;
    const u32 unit = whole_pixel_bytes(psm);
    // Bytes the data and the count allow: whole pixels, or any bytes for
    // the 4- and 24-bit formats.
    const u32 n = static_cast<u32>(std::min<size_t>(r.tr_count / std::max(unit, 1u) * std::max(unit, 1u), given));
    // Example: 16-bit pixels with 6 bytes outstanding and 8 given take n = 6, or 3 pixels; the
    // rest of the word is padding and is ignored.
    const u32 pixels = unit ? n / unit : copy_group(psm) == 4 ? n * 2 : n / 3;
    upload_record* record = nullptr;
    if (copy_group(psm) != 0 && n) {
        record = track_upload(origin, given, pixels);
        r.tr_count -= n;
    }
    // Storing the pixels can wait only if a record tracks where they came from, the back end
    // accepts such uploads and the format fills blocks. Otherwise they are stored at once below.
    const bool defer = record && renderer && renderer->takes_tracked_uploads() && gs_fills_blocks(psm);
    // Called before any pixel is stored, while the cursor still stands on this packet's first
    // pixel.
    if (renderer)
        renderer->upload(psm, bp, bw, c, pixels, record, !defer);
    auto store = [&](u32 value) {
        // Read in its own statement because c.next() moves the cursor, and function arguments have
        // no fixed order of evaluation.
        u32 y = c.y;
        write_raw(psm, current(c.next()), y, value);
    };
    if (defer) {
        defer_upload(*record);
    } else if (unit) {
        for (u32 at = 0; at < n; at += unit) {
            u32 v = 0;
            std::memcpy(&v, bytes + at, unit);
            store(v);
        }
    } else if (copy_group(psm) == 4) {
        for (u32 at = 0; at < n; ++at) {
            // The low nibble is the earlier pixel: byte 0x21 holds 1, then 2.
            store(bytes[at]);
            store(bytes[at] >> 4);
        }
    } else if (psm == psmct24 || psm == psmz24) {
        for (u32 at = 0; at < n; at += 8) {
            // A word does not end on a pixel boundary, so leftover bytes wait in the queue, even
            // between calls. Three words give 2, 3 and 3 pixels, with 2, 1 and 0 bytes left over.
            image_queue_push(bytes + at, std::min(8u, n - at));
            u8 p[3];
            while (image_queue_pop(p, 3)) {
                u32 a = current(c.next());
                // The top byte is kept because a 24-bit pixel covers only the low three; the
                // formats stored in the high bits share the same words.
                set_memory_word(a, (memory_word(a) & 0xff000000u) | p[0] | p[1] << 8 | p[2] << 16);
            }
        }
    }
    const size_t used = copy_group(psm) != 0 ? n : 0;
    if (r.tr_count == 0 && used < given)
        log_printf(log_gs, "image_data ignored %d dwords, tr_count is 0\n", static_cast<int>(given - used));
}

size_t gs_device::read_image(u8* out, size_t count) {
    const u32 psm = r.src_cursor.psm;
    transfer_cursor& c = r.src_cursor;
    // No block number can have this value, so the first pixel read syncs its block.
    u32 last_block = ~0u;
    auto pixel = [&] {
        u32 y = c.y;
        u32 a = current(c.next());
        sync_for_read(a, last_block);
        return read_raw(psm, a, y);
    };
    const u32 unit = whole_pixel_bytes(psm);
    // A format that none of the branches below handles returns zeros.
    std::memset(out, 0, count * 16);
    for (size_t q = 0; q < count; ++q) {
        u8* o = out + q * 16;
        if (unit) {
            for (u32 at = 0; at < 16; at += unit) {
                u32 v = pixel();
                std::memcpy(o + at, &v, unit);
            }
        } else if (copy_group(psm) == 4) {
            for (int i = 0; i < 16; ++i) {
                // The two reads need separate statements: within one expression their order would
                // not be fixed, and the nibbles could swap.
                u32 low = pixel();
                o[i] = static_cast<u8>(low | pixel() << 4);
            }
        } else if (psm == psmct24 || psm == psmz24) {
            // Pixels of 3 bytes do not fill 16 evenly, so the surplus stays queued for the next
            // quadword. Starting empty, three quadwords read 6, 5 and 5 pixels and leave 2, 1 and
            // 0 bytes.
            while (r.image_fill < 16) {
                u32 v = pixel();
                const u8 p[3] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16)};
                image_queue_push(p, 3);
            }
            image_queue_pop(o, 16);
        }
    }
    return count;
}

void gs_device::transfer_local_to_local() {
    const u64 pos = r.regs[reg_trxpos], reg = r.regs[reg_trxreg], buf = r.regs[reg_bitbltbuf];
    const u32 pos_dir = bits(pos, 59, 2), w = bits(reg, 0, 12), h = bits(reg, 32, 12);
    const u32 spsm = bits(buf, 24, 6), dpsm = bits(buf, 56, 6);
    r.src_cursor.setup(spsm, pos_dir, bits(pos, 0, 11), bits(pos, 16, 11), w, h, bits(buf, 0, 14), bits(buf, 16, 6));
    r.dst_cursor.setup(dpsm, pos_dir, bits(pos, 32, 11), bits(pos, 48, 11), w, h, bits(buf, 32, 14),
                       bits(buf, 48, 6));
    // Both formats must be of one group: 32-bit to 24-bit copies, 8-bit to 4-bit does not.
    if (copy_group(spsm) == 0 || copy_group(spsm) != copy_group(dpsm)) {
        log_printf(log_gs, "ps2gs: local copy from format %d to %d does nothing\n", spsm, dpsm);
        return;
    }
    u32 last_read = ~0u, last_written = ~0u;
    for (u32 i = 0, n = w * h; i < n; ++i) {
        u32 sy = r.src_cursor.y;
        u32 from = current(r.src_cursor.next());
        sync_for_read(from, last_read);
        u32 v = read_raw(spsm, from, sy);
        u32 dy = r.dst_cursor.y;
        u32 to = current(r.dst_cursor.next());
        if (renderer && to >> 8 != last_written) {
            // The rest of the block must be current before part of it is
            // replaced.
            last_written = to >> 8;
            // Source and destination may overlap, so the next read syncs its block again in case
            // it is the one now being written.
            last_read = ~0u;
            renderer->sync_block(last_written);
            renderer->block_written(last_written);
        }
        write_raw(dpsm, to, dy, v);
    }
}

// A read of local memory by the core itself: the back end brings each
// block up to date once as the reads enter it.
void gs_device::sync_for_read(u32 address, u32& last_block) {
    // Addresses 0x100 to 0x1ff are one block and cause one call. The caller holds last_block, so
    // each loop tracks its own reads.
    if (renderer && address >> 8 != last_block) {
        last_block = address >> 8;
        renderer->sync_block(last_block);
    }
}

// Returns false without drawing when the front end cannot begin a scene; otherwise the result is
// that of the present, which follows the end of the scene.
bool gs_present_frame() {
    frontend& fe = get_frontend();
    if (!fe.video_begin_scene())
        return false;
    fe.video_draw_frame(1, -1, -1, -1, -1, -1, -1);
    fe.video_end_scene();
    return fe.video_present();
}

gs_device* make_gs_device() {
    auto* gs = new gs_device;
    gs->own_renderer = std::make_unique<gs_soft_renderer>(*gs);
    // The device owns the software renderer through own_renderer, while renderer is a plain
    // pointer that may be null or aim elsewhere. The caller owns the device returned.
    gs->renderer = gs->own_renderer.get();
    return gs;
}

#include "src/state_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "mips/src/r3000.h"
#include "platform/file_system.h"
#include "platform/memory_stream.h"
#include "platform/state_stream.h"
#include "src/cdrom.h"
#include "src/debugger_hooks.h"
#include "src/frame.h"
#include "src/frontend.h"
#include "src/hw_device.h"
#include "src/machine.h"
#include "src/scheduler.h"
#include "src/settings.h"

namespace {

constexpr u64 max_state_file = 128ull << 20;
constexpr u64 cpu_chunk_minimum = r3000_state_size + 8 + 4;  // state, clock, empty queue
constexpr u64 ram_chunk_size = ps1_ram_size + ps1_scratchpad_size;

void warn_with(const char* caption_id, const char* text_id, std::initializer_list<text_arg> args) {
    get_frontend().show_warning(ui_text(caption_id), ui_message(text_id, args));
}

void warn(const char* caption_id, const char* text_id, const char* path) { warn_with(caption_id, text_id, {path}); }

// The file's chunk structure and the sizes of the chunks the machine reads
// itself, before anything is changed.
const char* check_structure(const u8* data, u64 size) {
    memory_input_stream in(data, size);
    state_reader reader(&in);
    if (!reader.valid())
        return reader.error();
    bool cpu_seen = false;
    bool ps2_seen = false;
    for (u32 tag; (tag = reader.enter_chunk()) != state_reader::no_chunk;) {
        u64 start = reader.tell();
        reader.leave_chunk();
        u64 length = reader.tell() - start;
        if (tag == cpu_tag) {
            if (length < cpu_chunk_minimum)
                return "the processor chunk is too short";
            cpu_seen = true;
        }
        if (tag == ram_tag && length < ram_chunk_size)
            return "the memory chunk is too short";
        if (tag == cp2_tag)
            ps2_seen = true;
    }
    if (!reader.valid())
        return reader.error();
    if (!cpu_seen)
        return "the file holds no processor chunk";
    // A machine of the other mode cannot take it.
    if (ps2_seen && machine_mode == 0)
        return "the file was saved in PS2 mode";
    if (!ps2_seen && machine_mode != 0)
        return "the file was saved in PS1 mode";
    return nullptr;
}

// Every top-level chunk of a checked file in turn; the processor chunk
// comes first, and after a machine chunk fails the rest is not applied.
bool apply_machine_chunks(const u8* data, u64 size) {
    memory_input_stream memory(data, size);
    state_reader reader(&memory);
    bool ok = true;
    for (u32 tag; ok && (tag = reader.enter_chunk()) != state_reader::no_chunk;) {
        ok = read_machine_chunk(reader, tag);
        reader.leave_chunk();
    }
    return ok;
}

constexpr u32 max_disc_record_name = 255;

u32 current_disc_identity() { return machine_mode == 0 && cdrom ? cdrom->disc_identity() : 0; }

// The disc a checked file was made with; false when it does not say.
bool recorded_disc(const u8* data, u64 size, std::string* name) {
    memory_input_stream in(data, size);
    state_reader reader(&in);
    for (u32 tag; (tag = reader.enter_chunk()) != state_reader::no_chunk;) {
        u32 identity = 0, length = 0;
        if (tag == disc_tag && reader.read_u32(&identity) && reader.read_u32(&length) &&
            length <= max_disc_record_name) {
            std::string boot(length, '\0');
            if (reader.read(boot.data(), length)) {
                *name = disc_name(boot_file_name(boot.c_str()), identity);
                return true;
            }
        }
        reader.leave_chunk();
    }
    return false;
}

// Loading a state of another disc: asked first, refused without a window.
bool other_disc_accepted(const char* path, const std::string& made_with) {
    const std::string now = get_disc_name();
    if (made_with == now)
        return true;
    frontend& fe = get_frontend();
    std::printf("qel: %s was saved with the disc %s; the disc now is %s\n", path, made_with.c_str(), now.c_str());
    if (fe.headless()) {
        warn_with("GENERIC_ERROR", "MISC_STATEOTHERDISCREFUSED", {path, made_with, now});
        return false;
    }
    return fe.confirm_warning(ui_message("MISC_STATEOTHERDISC", {path, made_with, now}),
                              ui_text("MISC_STATEOTHERDISC_OK"), ui_text("MISC_STATEOTHERDISC_CANCEL"));
}

}  // namespace

s32 read_run_carry(input_stream& in) {
    // Files written before the leftover was kept end without it.
    u32 carry = 0;
    if (!in.read_u32(&carry))
        return 0;
    s32 value = static_cast<s32>(carry);
    return value > -0x10000 && value < 16 ? value : 0;
}

namespace {

bool write_machine_words(state_writer& writer) {
    bool ok = writer.begin_chunk(cpu_tag) && r3000->save_state(writer) && save_ps1_events(writer) &&
              r3000->save_cache_control(writer) && writer.write_u32(static_cast<u32>(r3000_carry)) &&
              writer.end_chunk();
    ok = ok && writer.begin_chunk(ram_tag) && writer.write(ps1_ram, ps1_ram_size) &&
         writer.write(scratchpad, ps1_scratchpad_size) && writer.end_chunk();
    if (ok && ps2_side)
        ok = ps2_side->save_state(writer);
    if (!ok)
        return false;
    // Each device closes its own chunk; a failure shows in the writer's
    // depth or in the final stream state.
    save_all_devices(writer);
    if (writer.depth() != 0)
        return false;
    // Last, where older builds pass over it.
    const std::string boot = get_boot_name();
    return writer.begin_chunk(disc_tag) && writer.write_u32(current_disc_identity()) &&
           writer.write_u32(static_cast<u32>(boot.size())) && writer.write(boot.data(), boot.size()) &&
           writer.end_chunk();
}

}  // namespace

bool write_machine_state(state_writer& writer) {
    if (!r3000)
        return false;
    // The file holds the guest's own words, never the debugger's traps.
    debugger_state_saving(true);
    bool ok = write_machine_words(writer);
    debugger_state_saving(false);
    return ok;
}

bool read_machine_chunk(state_reader& reader, u32 tag) {
    switch (tag) {
    case cpu_tag:
        if (!r3000 || !r3000->load_state(reader) || !load_ps1_events(reader))
            return false;
        // The cache control word and the run loop's leftover follow the
        // events (chunks of older versions end before them).
        r3000->load_cache_control(reader);
        r3000_carry = read_run_carry(reader);
        return true;
    case ram_tag:
        return reader.read(ps1_ram, ps1_ram_size) && reader.read(scratchpad, ps1_scratchpad_size);
    case cp2_tag:
    case rm2_tag:
        return !ps2_side || ps2_side->load_chunk(tag, reader);
    case disc_tag:
        return true;  // looked at before anything is loaded
    default:
        // A chunk of the form this build writes is damaged when its device
        // refuses it; older forms and devices not fitted are passed over.
        return load_device_chunk(tag, reader) || !find_device(tag);
    }
}

bool save_state_file(const char* path) {
    file_system* fs = get_file_system();
    std::string temporary = std::string(path) + ".tmp";
    std::unique_ptr<output_stream> out = fs->open_output(temporary.c_str(), true, 0);
    if (!out) {
        warn("GENERIC_CREATEFAIL", "GENERIC_COULDNOTCREATE", path);
        return false;
    }
    bool ok;
    {
        state_writer writer(out.get());
        ok = write_machine_state(writer);
    }
    out.reset();  // closes the file
    if (ok)
        ok = std::rename(temporary.c_str(), path) == 0;
    if (!ok) {
        fs->delete_file(temporary.c_str());
        warn("GENERIC_CREATEFAIL", "MISC_WRITEFAIL", path);
    }
    return ok;
}

bool load_state_file(const char* path) {
    std::unique_ptr<input_stream> in = get_file_system()->open_input_on_path(path, 0);
    if (!in) {
        warn("GENERIC_OPENFAIL", "GENERIC_COULDNOTOPEN", path);
        return false;
    }
    u64 size = in->size();
    std::unique_ptr<u8[]> data;
    const char* problem = nullptr;
    if (!r3000)
        problem = "no machine is running";
    else if (size > max_state_file)
        problem = "the file is too large";
    else {
        data = std::make_unique<u8[]>(size ? size : 1);
        if (!in->read(data.get(), size))
            problem = "the file could not be read";
        else
            problem = check_structure(data.get(), size);
    }
    in.reset();
    if (problem) {
        std::printf("qel: %s: %s\n", path, problem);
        warn("GENERIC_ERROR", "MISC_BADSTATE", path);
        return false;
    }
    if (std::string made_with; recorded_disc(data.get(), size, &made_with) && !other_disc_accepted(path, made_with))
        return false;

    // A machine chunk can still be refused for what it holds once the
    // chunks before it are in: the machine as it was is kept aside first
    // and put back then, so a refused file changes nothing.
    memory_output_stream before;
    bool kept;
    {
        state_writer writer(&before);
        kept = write_machine_state(writer);
    }
    bool ok = apply_machine_chunks(data.get(), size);
    if (!ok) {
        if (!kept || !apply_machine_chunks(before.data(), before.length()))
            std::printf("qel: the machine could not be put back as it was\n");
    }
    debugger_state_loaded();
    if (!ok) {
        std::printf("qel: %s: a machine chunk could not be read\n", path);
        warn("GENERIC_ERROR", "MISC_BADSTATE", path);
    }
    return ok;
}

std::string boot_file_name(const char* line) {
    std::string text(line ? line : "");
    size_t semicolon = text.rfind(';');
    if (semicolon != std::string::npos) {
        size_t start = text.find_last_of("/:\\", semicolon);
        start = start == std::string::npos ? 0 : start + 1;
        text = text.substr(start, semicolon - start);
    }
    for (char& c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_';
        if (!plain)
            c = '_';
    }
    // Nothing that names a folder.
    if (text.empty() || text == "." || text == "..")
        text = "unknown";
    return text;
}

std::string get_boot_name() {
    if (machine_mode != 0)
        return "unknown";
    if (!cdrom)
        return "none";
    return boot_file_name(cdrom->boot_name());
}

std::string disc_name(const std::string& boot_name, u32 identity) {
    if (!identity)
        return boot_name;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08x", identity);
    return boot_name + suffix;
}

std::string get_disc_name() { return disc_name(get_boot_name(), current_disc_identity()); }

std::string quick_save_name(const std::string& boot_name, u32 slot) {
    char name[300];
    std::snprintf(name, sizeof name, "quicksave_%s_%u.qst", boot_name.c_str(), slot);
    return name;
}

namespace {

std::string in_save_folder(const std::string& name) {
    std::string folder = settings.save_state_path;
    if (folder.empty())
        return name;
    char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string quick_save_path(u32 slot) { return in_save_folder(quick_save_name(get_disc_name(), slot)); }

void quick_save(u32 slot) {
    std::string path = quick_save_path(slot);
    if (save_state_file(path.c_str()))
        set_osd_message(120, "Saved " + quick_save_name(get_disc_name(), slot) + "...");
}

void quick_load(u32 slot) {
    std::string name = quick_save_name(get_disc_name(), slot);
    if (!get_file_system()->exists_on_path(in_save_folder(name).c_str()))
        name = quick_save_name(get_boot_name(), slot);  // as older builds named it
    std::string path = in_save_folder(name);
    if (!get_file_system()->exists_on_path(path.c_str())) {
        set_osd_message(120, "Quick-save slot " + std::to_string(slot) + " is empty");
        return;
    }
    if (load_state_file(path.c_str()))
        set_osd_message(120, "Loaded " + name + "...");
}

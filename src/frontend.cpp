/*
 * Routes the machine core's calls to whichever front end is registered, falling back to a headless
 * one, and supplies the text handling shared by every front end. Message texts are asked of the
 * front end first and then looked up in a built-in English table, so a front end that knows no
 * strings can still show them. The rest converts between UTF-8 and UTF-16 and builds time-stamped
 * names and the switch help. The registered pointer is the only state that the functions here
 * change, and it is read afresh on each call, so a newly registered front end takes effect at
 * once.
 */
#include "src/frontend.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/headless_frontend.h"

std::mutex emulation_lock;

namespace {

// Not owned: whoever registers an object must keep it alive until it is replaced or reset to null.
frontend* installed = nullptr;

// The English texts of the string ids the machine core shows.
struct builtin_text {
    const char* id;
    const char16_t* text;
};
// Texts with %S are filled through ui_message, so an edited text must still suit the arguments its
// callers pass.
constexpr builtin_text builtin_texts[] = {
    {"GENERIC_WARNING", u"Warning"},
    {"GENERIC_ERROR", u"Error"},
    {"GENERIC_CREATEFAIL", u"Unable to create file"},
    {"GENERIC_COULDNOTCREATE", u"Could not create %S"},
    {"GENERIC_OPENFAIL", u"File not found"},
    {"GENERIC_COULDNOTOPEN", u"Could not open %S"},
    {"MISC_NOTVALIDBIOS", u"%S is not a valid BIOS image"},
    {"MISC_NOTVALIDBIOS_OK", u"Run this image anyway"},
    {"MISC_NOTVALIDBIOS_CANCEL", u"Quit: no valid BIOS image to run"},
    {"MISC_NOBIOSTITLE", u"BIOS image not found"},
    {"MISC_NOBIOSBODY", u"The BIOS image could not be loaded. Choose a BIOS image file."},
    {"MISC_BADSTATE", u"%S is not a usable state file"},
    {"MISC_WRITEFAIL", u"Could not write %S"},
    {"MISC_STATEOTHERDISC", u"%S was saved with the disc %S, not with the disc in the drive now (%S). Load it anyway?"},
    {"MISC_STATEOTHERDISC_OK", u"Load the state"},
    {"MISC_STATEOTHERDISC_CANCEL", u"Keep the machine as it is"},
    {"MISC_STATEOTHERDISCREFUSED", u"%S was saved with the disc %S, not with the disc in the drive now (%S); it is not loaded."},
    {"CDERR_NOTUSABLE", u"The CD drive cannot be used"},
    {"CDERR_IMAGENOTUSABLE", u"The disc image cannot be used:\n%S"},
    {"MEMCARD_WRONGSIZE", u"%S is not a memory card file (a card file holds 131072 bytes). The card is left out and the file untouched."},
    {"MEMCARD_CANNOTWRITE", u"The memory card file %S cannot be written: what the game saves to this card will be lost."},
};

}  // namespace

const char16_t* builtin_english_text(const char* id) {
    for (const builtin_text& t : builtin_texts)
        if (!std::strcmp(t.id, id))
            return t.text;
    return nullptr;
}

// Never returns null, so callers can use the result unchecked.
const char16_t* ui_text(const char* id) {
    if (const char16_t* text = get_frontend().lookup_string(id))
        return text;
    if (const char16_t* text = builtin_english_text(id))
        return text;
    return u"";
}

frontend& get_frontend() {
    // Built on the first call, so it is ready even if another file's static initializer asks for
    // the front end.
    static headless_frontend headless;
    return installed ? *installed : headless;
}

void set_frontend(frontend* implementation) { installed = implementation; }

void osd_printf(int x, int y, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    get_frontend().osd_text(x, y, text);
}

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        u8 c = static_cast<u8>(text[i]);
        // Number of continuation bytes the lead byte announces. A stray continuation byte (0x80 to
        // 0xbf) gets 0 here and is then rejected by the ok test.
        size_t extra = c >= 0xf0 && c < 0xf8 ? 3 : c >= 0xe0 && c < 0xf0 ? 2 : c >= 0xc0 && c < 0xe0 ? 1 : 0;
        u32 code = extra == 3 ? c & 7u : extra == 2 ? c & 15u : extra == 1 ? c & 31u : c;
        // The length test keeps the loop below from reading past the end when a sequence is cut
        // short.
        bool ok = c < 0x80 || (extra && i + extra < text.size());
        for (size_t k = 1; ok && k <= extra; ++k) {
            u8 t = static_cast<u8>(text[i + k]);
            ok = (t & 0xc0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
            // 0xE9.
            code = code << 6 | (t & 0x3fu);
        }
        if (!ok) {
            // Not UTF-8: the byte stands for itself (an 8-bit name).
            out.push_back(c);
            // Only this one byte is consumed, so a valid sequence starting right after it is still
            // decoded.
            ++i;
            continue;
        }
        i += extra + 1;
        if (code >= 0x10000) {
            // Above the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, giving
            // D83D and DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::string from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        u32 code = text[i];
        // Only a high surrogate directly followed by a low one is joined; the index test comes
        // before the look at the next unit.
        if (code >= 0xd800 && code < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] < 0xe000) {
            code = 0x10000 + ((code - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            // Skips the low surrogate, which is already part of code.
            ++i;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xc0 | code >> 6));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xf0 | code >> 18));
            out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
    }
    return out;
}

std::u16string ui_message(const char* id, std::initializer_list<text_arg> args) {
    const char16_t* format = get_frontend().lookup_format(id);
    if (!format)
        format = builtin_english_text(id);
    // An id unknown to both sources is filled as an empty format rather than passed on as null.
    return fill_text(format ? format : u"", args);
}

std::string make_timestamped_name(const char* base, const char* extension, const std::tm& t, int milliseconds) {
    char out[260];
    // tm counts months from 0 and years from 1900, hence the additions. Base "shot", extension
    // "png", 5 March 2024, 07:08:09 and 42 ms give "shot_05032024_070809_0042.png". An overlong
    // base pushes out the end of the name, extension included.
    std::snprintf(out, sizeof out, "%s_%02d%02d%04d_%02d%02d%02d_%04d.%s", base, t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, milliseconds, extension);
    return out;
}

void local_time_now(std::tm* time, int* milliseconds) {
    // One clock reading serves both results, so the milliseconds belong to the same second as the
    // broken-down time.
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    *milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    *time = std::tm{};
    localtime_r(&seconds, time);
}

std::string frontend_usage() {
    static const char* const lines[][2] = {
        {"-d", "Use OpenGL gpu driver"},
        {"-R", "Use Mesa software rasterizer"},
        {"-l", "Enable log"},
        {"-b", "Break before boot"},
        {"-B", "Break r5900 before boot"},
        {"-V", "Break VU1 at mscal/mscnt"},
        {"-x", "Show CD drive device paths"},
    };
    std::string out;
    for (auto& line : lines) {
        std::string row = std::string(9, ' ') + line[0];
        // Pads the nine spaces and the switch to 28 characters, so the descriptions line up.
        row.resize(28, ' ');
        out += row + line[1] + "\n";
    }
    return out;
}

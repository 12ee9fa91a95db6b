/*
 * Computes where a frame lands in the back buffer, and turns paths and titles into screenshot
 * formats and file names. The quad is built in two steps: the whole picture is letterboxed first,
 * then a partial source is placed inside that rectangle. Both format lookups search one table, and
 * a screenshot's base name is sanitised before the timestamp is added. Nothing here keeps state
 * between calls.
 */
#include "src/win/video_geometry.h"

#include <array>
#include <cctype>

#include "src/win/frontend_services.h"

present_quad compute_present_quad(const frame_geometry& frame, const frame_source& source,
                                  int back_width, int back_height, float picture_aspect,
                                  float display_aspect) {
    const float du = 1.0f / static_cast<float>(frame.texture_width);
    const float dv = 1.0f / static_cast<float>(frame.texture_height);
    // x alone selects the whole frame; the other source fields, target included, are then ignored.
    const bool whole = source.x == -1;
    present_quad q{};
    if (whole) {
        q.u_left = static_cast<float>(frame.border_x) * du;
        q.v_top = static_cast<float>(frame.border_y) * dv;
        q.u_right = q.u_left + static_cast<float>(frame.width) * du;
        q.v_bottom = q.v_top + static_cast<float>(frame.height) * dv;
    } else {
        q.u_left = static_cast<float>(source.x + frame.border_x) * du;
        q.v_top = static_cast<float>(source.y + frame.border_y) * dv;
        q.u_right = q.u_left + static_cast<float>(source.width) * du;
        q.v_bottom = q.v_top + static_cast<float>(source.height) * dv;
    }

    const float w = static_cast<float>(back_width);
    const float h = static_cast<float>(back_height);
    float width = w, height = h;
    // With a 1920 x 1080 back buffer, a 4:3 picture and a 16:9 display, width becomes 1440 and the
    // left edge 240. Equal aspects take the else branch, which leaves the height unchanged.
    if (picture_aspect < display_aspect)
        width = w * picture_aspect / display_aspect;
    else
        height = h * display_aspect / picture_aspect;

    q.x_left = (w - width) * 0.5f;
    q.x_right = q.x_left + width;
    q.y_top = (h - height) * 0.5f;
    q.y_bottom = q.y_top + height;

    // Scales frame pixels to the letterboxed size, so this must follow the centring above. With
    // width 1440 and a 320-pixel frame, sx is 4.5 and a target_x of 10 moves the left edge from
    // 240 to 285.
    if (!whole && frame.width > 0 && frame.height > 0) {
        const float sx = width / static_cast<float>(frame.width);
        const float sy = height / static_cast<float>(frame.height);
        q.x_left += static_cast<float>(source.target_x) * sx;
        q.x_right = q.x_left + static_cast<float>(source.width) * sx;
        q.y_top += static_cast<float>(source.target_y) * sy;
        q.y_bottom = q.y_top + static_cast<float>(source.height) * sy;
    }
    return q;
}

namespace {

struct format_entry {
    const char* extension;
    const char* writer_name;
    screenshot_format format;
};
constexpr std::array<format_entry, 4> formats = {{
    {"bmp", "BMP", screenshot_format::bmp},
    {"jpg", "JPG", screenshot_format::jpg},
    {"png", "PNG", screenshot_format::png},
    {"ppm", "PPM", screenshot_format::ppm},
}};

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // std::tolower is undefined for negative values other than EOF, hence the casts through
    // unsigned char.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Leaves *format untouched when it returns false. The last dot of the whole path counts, so
// "a.b/shot" yields "b/shot" and matches nothing.
bool screenshot_format_of(std::string_view path, screenshot_format* format) {
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string_view extension = path.substr(dot + 1);
    for (const auto& entry : formats) {
        if (same_ignoring_case(extension, entry.extension)) {
            *format = entry.format;
            return true;
        }
    }
    return false;
}

const char* screenshot_format_name(screenshot_format format) {
    for (const auto& entry : formats)
        if (entry.format == format)
            return entry.writer_name;
    return "PNG";
}

std::string sanitise_file_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole in this step.
        bool plain = u >= 0x20 && u != 0x7f && std::string_view("/\\:*?\"<>|;").find(c) == std::string_view::npos;
        out += plain ? c : '_';
    }
    // Leading spaces go as well as dots. A name of nothing else gives npos, which substr would
    // answer by throwing. For example, " ..a:b. " ends up as "a_b".
    size_t first = out.find_first_not_of(". ");
    out = first == std::string::npos ? std::string() : out.substr(first);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.size() > 200)
        out.resize(200);
    return out.empty() ? std::string("screenshot") : out;
}

std::string screenshot_file_name(std::string_view base, const char* extension, const std::tm& time,
                                 int milliseconds) {
    return make_timestamped_name(sanitise_file_name(base).c_str(), extension, time, milliseconds);
}

/*
 * Turns a relative name into the candidates a search path allows, and cuts file names into parts.
 * The three methods ending in _on_path walk a fresh search_path over search_path_text and hand
 * each candidate to the matching virtual method until one succeeds, so the order of the list
 * decides which file wins. Names that start with a separator skip the walk. Unlike the other name
 * helpers, get_path_directory asks the singleton, so it touches the file system and may create the
 * instance.
 */
#include "platform/file_system.h"

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

std::size_t last_separator(std::string_view path) {
    return path.find_last_of("/\\");
}

bool is_absolute(const char* name) {
    return is_separator(name[0]);
}

}  // namespace

bool search_path::next(std::string* element) {
    if (first_) {
        first_ = false;
        element->clear();
        return true;
    }
    // The list "data;;cd/" gives "", "data/" and "cd/": the empty item between two ';' is skipped,
    // and after the last item the cursor lies past the end, which stops the loop.
    while (cursor_ < text_.size()) {
        std::size_t end = text_.find(';', cursor_);
        if (end == std::string_view::npos)
            end = text_.size();
        std::string_view item = text_.substr(cursor_, end - cursor_);
        cursor_ = end + 1;
        if (item.empty())
            continue;
        element->assign(item);
        if (!is_separator(item.back()))
            element->push_back('/');
        return true;
    }
    return false;
}

file_system* file_system::instance = nullptr;

file_system* get_file_system() {
    return file_system::instance ? file_system::instance : file_system::create_instance();
}

bool file_system::get_file_time(const char* name, u64* time) {
    file_find_data found;
    // The name goes in as a pattern, so one with wildcards gives the time of its first match.
    if (!find_first(name, &found))
        return false;
    *time = found.last_write;
    return true;
}

std::unique_ptr<input_stream> file_system::open_input_on_path(const char* name, unsigned flags) {
    if (is_absolute(name))
        return open_input(name, flags);
    search_path path(search_path_text);
    std::string dir;
    while (path.next(&dir)) {
        if (auto file = open_input((dir + name).c_str(), flags))
            return file;
    }
    return nullptr;
}

bool file_system::exists_on_path(const char* name) {
    if (is_absolute(name))
        return exists(name);
    search_path path(search_path_text);
    std::string dir;
    while (path.next(&dir)) {
        if (exists((dir + name).c_str()))
            return true;
    }
    return false;
}

bool file_system::is_directory_on_path(const char* name) {
    if (is_absolute(name))
        return is_directory(name);
    search_path path(search_path_text);
    std::string dir;
    while (path.next(&dir)) {
        if (is_directory((dir + name).c_str()))
            return true;
    }
    return false;
}

std::string replace_extension(std::string_view source, std::string_view extension) {
    std::string result(source);
    std::size_t dot = result.rfind('.');
    if (dot != std::string::npos) {
        result.resize(dot + 1);
        result.append(extension);
    }
    return result;
}

std::string get_base_name(std::string_view path) {
    std::size_t sep = last_separator(path);
    std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    return std::string(name.substr(0, name.find('.')));
}

std::string get_path_directory(std::string_view path) {
    std::string text(path);
    // The result is the name as given, not joined to the directory it was found under.
    if (!text.empty() && get_file_system()->is_directory_on_path(text.c_str())) {
        if (!is_separator(text.back()))
            text.push_back('/');
        return text;
    }
    std::size_t sep = last_separator(path);
    if (sep != std::string_view::npos)
        return std::string(path.substr(0, sep + 1));
    return "./";
}

// Small host helpers shared by the front end and the platform services.
#pragma once

#include <string>

// When the path lies inside the current directory (the directory itself
// included), out = the path relative to it, and true. '/' and '\' both
// separate; the comparison keeps case, as the host's file names do.
// Otherwise false and out is left alone.
bool make_relative_path(const std::string& path, std::string* out);

// The system's text for an errno value; empty when it has none.
std::string system_error_text(int code);

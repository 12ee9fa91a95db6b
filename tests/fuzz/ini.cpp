// qel.ini: the input is the settings file; it is read into the settings
// (every key through its bounded reader) and written back.
#include "fuzz_support.h"
#include "platform/ini.h"
#include "platform/memory_stream.h"
#include "src/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memory_input_stream stream(data, size);
    ini_document doc;
    doc.load(&stream);
    s32 v = 0;
    doc.get_int("Settings", "Frequency", &v, 0);
    std::string path = qel_fuzz::scratch_file("qel.ini", data, size);
    settings = machine_settings{};
    settings_path = path;
    read_settings();
    write_settings();
    return 0;
}

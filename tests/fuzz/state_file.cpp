// Whole state files: loaded into a freshly built machine (refused or
// taken), which then runs two frames; a file that freezes the machine
// shows as a time-out.
#include "fuzz_support.h"
#include "src/frame.h"
#include "src/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!qel_fuzz::build_test_machine())
        return 0;
    std::string path = qel_fuzz::scratch_file("state.qst", data, size);
    load_state_file(path.c_str());
    for (int i = 0; i < 2; ++i)
        run_frame();
    return 0;
}

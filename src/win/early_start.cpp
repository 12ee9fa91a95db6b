#include "src/win/early_start.h"

#include <dlfcn.h>

#include <future>

#include "src/win/sdl_joystick.h"

namespace {

// An unfinished run is waited for at exit too, however the program ends.
std::future<void> work;

// Mesa's drivers on this system: one library under every driver's name,
// so loading the software one brings in the code of whichever one the
// display uses. Nothing is loaded where there is no such file.
constexpr const char* gl_driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";

void early_work() {
    // Already loaded by the GUI library: only its configuration is read here.
    if (void* fonts = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        if (auto init = reinterpret_cast<int (*)()>(dlsym(fonts, "FcInit")))
            init();
        dlclose(fonts);
    }
    // Kept loaded, its symbols to itself: the GL start-up's own load of the
    // same file then finds it in memory with its relocations done.
    dlopen(gl_driver, RTLD_NOW | RTLD_LOCAL);
    // A failure here is met again, and reported, when the joysticks start.
    start_sdl_joysticks();
}

}  // namespace

void begin_early_start() {
    if (!work.valid())
        work = std::async(std::launch::async, early_work);
}

void finish_early_start() {
    if (work.valid())
        work.wait();
}

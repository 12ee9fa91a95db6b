// Program entry: the crash report, the Qt front end where a display is
// there (else the headless layer, said so on the console, with the
// software renderer's frames dropped), then the program's body.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "platform/crash_report.h"
#include "raster/headless_gpu.h"
#include "src/headless_frontend.h"
#include "src/ps2/ps2_machine.h"
#include "src/qel.h"
#include "src/win/early_start.h"
#include "src/win/frontend_services.h"
#include "src/win/qt_frontend.h"

int main(int argc, char** argv) {
    install_crash_report();
    use_soft_gpu_headless();
    use_ps2_mode();
    headless_cd_drive_printer = print_cd_drives;
    headless_drive_factory = open_cd_drive;
    std::unique_ptr<QApplication> app;
    if (display_available()) {
        begin_early_start();
        app = std::make_unique<QApplication>(argc, argv);
        install_qt_frontend();
    } else {
        std::printf("qel: no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                    "running without a window\n");
        std::fflush(stdout);
    }
    int result = emulator_main(argc, argv);
    finish_early_start();
    // The front end's windows go before the application object.
    set_frontend(nullptr);
    return result;
}

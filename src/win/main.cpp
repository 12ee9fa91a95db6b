// Program entry: the crash report and the headless GPU, then the
// program's body.
#include "platform/crash_report.h"
#include "raster/headless_gpu.h"
#include "src/qel.h"

int main(int argc, char** argv) {
    install_crash_report();
    use_soft_gpu_headless();
    return emulator_main(argc, argv);
}

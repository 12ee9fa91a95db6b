// Program entry: the crash report, then the program's body.
#include "platform/crash_report.h"
#include "src/qel.h"

int main(int argc, char** argv) {
    install_crash_report();
    return emulator_main(argc, argv);
}

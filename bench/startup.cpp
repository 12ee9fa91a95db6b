// Start-up time: from starting the qel program to its first presented
// frame, on a test BIOS that reports through a reserved instruction word
// as soon as the first frame has ended (its first vertical blank). Run it
// under a display server, e.g. `xvfb-run build/bench/bench_startup`.
//
// The program runs in a directory of its own with a qel.ini that names
// the BIOS, turns sound off and names the language; its output comes
// through a terminal so that each line arrives as it is printed.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

// Milliseconds from the start of the program to its report; negative when
// it never came within the limit.
double one_start(const std::string& program) {
    int terminal = -1;
    auto start = steady::now();
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        return -1;
    if (child == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    double ms = -1;
    while (steady::now() - start < std::chrono::seconds(10)) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(n));
        if (seen.find("illegal opcode fc000000") != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(steady::now() - start).count();
            break;
        }
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(terminal);
    if (ms < 0)
        std::fprintf(stderr, "no first frame; the program said:\n%s\n", seen.c_str());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    fs::path dir = fs::path(QEL_BENCH_DIR) / "startup_run";
    std::error_code error;
    fs::create_directories(dir, error);
    fs::path program = dir / "qel";
    fs::copy_file(QEL_PROGRAM, program, fs::copy_options::overwrite_existing, error);
    if (error) {
        std::fprintf(stderr, "cannot copy %s: %s\n", QEL_PROGRAM, error.message().c_str());
        return 1;
    }
    {
        std::ofstream ini(dir / "qel.ini");
        ini << "[BIOS]\nPS1=" << QEL_GUEST_DIR << "/bios_first_frame.bin\n"
            << "[Sound]\nDevice=ffffffffffffffffffffffffffffffff\n"
            << "[Language]\nCurrentLanguage=45006e0067006c00690073006800\n";  // "English": no first-run question
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        double ms = one_start(program.string());
        if (ms < 0)
            return 1;
        times.push_back(ms);
        std::printf("run %d: %.1f ms\n", i + 1, ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("start to first presented frame: best %.1f ms, median %.1f ms over %d runs\n", times.front(),
                times[times.size() / 2], runs);
    return 0;
}

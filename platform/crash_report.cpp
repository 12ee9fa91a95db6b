#include "platform/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr size_t alt_stack_size = 256 * 1024;
alignas(16) char alt_stack[alt_stack_size];

void say(const char* text) {
    size_t n = std::strlen(text);
    while (n) {
        ssize_t k = ::write(STDERR_FILENO, text, n);
        if (k <= 0)
            return;
        text += k;
        n -= static_cast<size_t>(k);
    }
}

void on_fatal_signal(int sig) {
    if (!debugger_attached()) {
        say("Fatal error: unhandled exception\n");
        void* frames[64];
        int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
    }
    // Default action: a fault repeats on return, anything else is raised
    // again and delivered once this handler ends.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

}  // namespace

bool debugger_attached() {
    // Only async-signal-safe calls: open, read, close and plain scanning.
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    size_t len = 0;
    for (;;) {
        ssize_t k = ::read(fd, buf + len, sizeof buf - 1 - len);
        if (k <= 0)
            break;
        len += static_cast<size_t>(k);
        if (len == sizeof buf - 1)
            break;
    }
    ::close(fd);
    buf[len] = 0;
    static constexpr char field[] = "TracerPid:";
    for (const char* p = buf; *p;) {
        if (std::strncmp(p, field, sizeof field - 1) == 0) {
            p += sizeof field - 1;
            while (*p == ' ' || *p == '\t')
                p++;
            return *p >= '1' && *p <= '9';
        }
        const char* nl = std::strchr(p, '\n');
        if (!nl)
            break;
        p = nl + 1;
    }
    return false;
}

void install_crash_report() {
    // backtrace() loads its unwinder on first use; do that now rather
    // than inside the handler.
    void* warm[1];
    ::backtrace(warm, 1);

    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = alt_stack_size;
    ::sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : fatal_signals)
        ::sigaction(sig, &sa, nullptr);
}

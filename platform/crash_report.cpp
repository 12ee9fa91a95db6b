#include "platform/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr size_t alt_stack_size = 256 * 1024;
alignas(16) char alt_stack[alt_stack_size];

// The chosen dump, and where small dumps go (set before any crash).
crash_dump_kind dump_kind = crash_dump_kind::none;
constexpr size_t max_folder = 1024;
char dump_folder[max_folder] = "";
constexpr size_t max_stack_bytes = 64 * 1024;

void say_to(int fd, const char* text, size_t n) {
    while (n) {
        ssize_t k = ::write(fd, text, n);
        if (k <= 0)
            return;
        text += k;
        n -= static_cast<size_t>(k);
    }
}
void say_to(int fd, const char* text) { say_to(fd, text, std::strlen(text)); }
void say(const char* text) { say_to(STDERR_FILENO, text, std::strlen(text)); }

// Digits without the C library's formatting (not safe in a handler).
void append_decimal(char* out, size_t room, unsigned long long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    size_t len = std::strlen(out);
    while (n && len + 1 < room)
        out[len++] = digits[--n];
    out[len] = 0;
}
void say_hex(int fd, unsigned long long v) {
    char text[19] = "0x";
    for (int i = 0; i < 16; ++i)
        text[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 15];
    say_to(fd, text, 18);
}
void say_decimal(int fd, unsigned long long v) {
    char text[24] = "";
    append_decimal(text, sizeof text, v);
    say_to(fd, text);
}

constexpr struct {
    const char* name;
    int index;
} registers[] = {
    {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
    {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
    {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
    {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL},
};

// A write straight to the kernel, for memory that may be unreadable (the
// kernel answers an error) and that a sanitizer's checks must not see.
ssize_t raw_write(int fd, const void* data, size_t n) { return ::syscall(SYS_write, fd, data, n); }

// The small dump: a text file but for the stack section, whose length its
// header gives.
void write_small_dump(int sig, const siginfo_t* info, const ucontext_t* context) {
    char path[max_folder + 64] = "";
    std::strcat(path, dump_folder);
    std::strcat(path, "qel.");
    append_decimal(path, sizeof path, static_cast<unsigned long long>(::getpid()));
    std::strcat(path, "-");
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    append_decimal(path, sizeof path, static_cast<unsigned long long>(now.tv_sec));
    std::strcat(path, ".dump");
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        say("minidump: couldn't create ");
        say(path);
        say("\n");
        return;
    }
    say_to(fd, "Qel crash dump\nsignal ");
    say_decimal(fd, static_cast<unsigned>(sig));
    say_to(fd, " code ");
    say_decimal(fd, static_cast<unsigned>(info ? info->si_code : 0));
    say_to(fd, "\naddress ");
    say_hex(fd, info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
    say_to(fd, "\npid ");
    say_decimal(fd, static_cast<unsigned long long>(::getpid()));
    say_to(fd, "\n\nregisters:\n");
    unsigned long long sp = 0;
    if (context) {
        for (const auto& r : registers) {
            unsigned long long v = static_cast<unsigned long long>(context->uc_mcontext.gregs[r.index]);
            say_to(fd, r.name);
            say_to(fd, " ");
            say_hex(fd, v);
            say_to(fd, "\n");
        }
        sp = static_cast<unsigned long long>(context->uc_mcontext.gregs[REG_RSP]);
    }
    say_to(fd, "\nbacktrace:\n");
    void* frames[64];
    int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, fd);

    // The stack from the stack pointer on, as far as it is readable: write
    // reports an unreadable page as an error rather than faulting. The
    // length is found first so that the header can give it.
    size_t length = 0;
    int probe = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    while (probe >= 0 && sp && length < max_stack_bytes) {
        size_t page = 4096 - ((sp + length) & 4095);
        if (raw_write(probe, reinterpret_cast<const void*>(sp + length), page) != static_cast<ssize_t>(page))
            break;
        length += page;
    }
    if (probe >= 0)
        ::close(probe);
    if (length > max_stack_bytes)
        length = max_stack_bytes;
    say_to(fd, "\nstack ");
    say_decimal(fd, length);
    say_to(fd, " bytes from ");
    say_hex(fd, sp);
    say_to(fd, ":\n");
    for (size_t done = 0; done < length;) {
        ssize_t k = raw_write(fd, reinterpret_cast<const char*>(sp) + done, length - done);
        if (k <= 0)
            break;
        done += static_cast<size_t>(k);
    }
    say_to(fd, "\n\nmaps:\n");
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buf[4096];
        ssize_t k;
        while ((k = ::read(maps, buf, sizeof buf)) > 0)
            say_to(fd, buf, static_cast<size_t>(k));
        ::close(maps);
    }
    ::close(fd);
    say("minidump: saved dump to ");
    say(path);
    say("\n");
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    if (!debugger_attached()) {
        say("Fatal error: unhandled exception\n");
        void* frames[64];
        int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
        if (dump_kind == crash_dump_kind::small)
            write_small_dump(sig, info, static_cast<const ucontext_t*>(context));
        else if (dump_kind == crash_dump_kind::full)
            say("minidump: the system writes a core dump\n");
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
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_ONSTACK | SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : fatal_signals)
        ::sigaction(sig, &sa, nullptr);
}

void set_crash_dump(crash_dump_kind kind, const char* folder) {
    dump_kind = kind;
    dump_folder[0] = 0;
    if (folder && *folder && std::strlen(folder) + 2 < max_folder) {
        std::strcpy(dump_folder, folder);
        if (dump_folder[std::strlen(dump_folder) - 1] != '/')
            std::strcat(dump_folder, "/");
    }
    if (kind == crash_dump_kind::full) {
        // As far as the hard limit allows; the kernel's core pattern names
        // the file.
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_CORE, &limit);
        }
    }
}

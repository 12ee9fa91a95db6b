#include "platform/crash_report.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

[[gnu::noinline]] int overflow_stack(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth >= 0)
        return overflow_stack(depth + 1) + frame[0];
    return 0;
}

// A real bad access, kept away from the sanitizers' own checks.
[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void write_through_null() {
    volatile int* volatile p = nullptr;
    *p = 1;
}

TEST(crash_report_death, fatal_signals_print_the_report_and_die_by_the_signal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* report = "Fatal error: unhandled exception\n.*\\[0x[0-9a-f]+\\]";
    EXPECT_EXIT((install_crash_report(), write_through_null()), testing::KilledBySignal(SIGSEGV), report);
    EXPECT_EXIT((install_crash_report(), std::abort()), testing::KilledBySignal(SIGABRT), report);
    EXPECT_EXIT((install_crash_report(), raise(SIGFPE)), testing::KilledBySignal(SIGFPE), report);
    EXPECT_EXIT((install_crash_report(), raise(SIGBUS)), testing::KilledBySignal(SIGBUS), report);
}

TEST(crash_report_death, stack_overflow_is_reported_from_the_spare_stack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((install_crash_report(), overflow_stack(0)), testing::KilledBySignal(SIGSEGV),
                "Fatal error: unhandled exception");
}

TEST(crash_report, no_debugger_in_a_plain_run) { EXPECT_FALSE(debugger_attached()); }

// A child traced by this process sees the tracer and crashes silently.
TEST(crash_report, silent_under_a_debugger) {
    int go[2], err[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(err), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(err[1], STDERR_FILENO);
        char byte;
        if (::read(go[0], &byte, 1) != 1)
            ::_exit(2);
        if (!debugger_attached())
            ::_exit(3);
        install_crash_report();
        ::raise(SIGSEGV);
        ::_exit(4);
    }
    ::close(err[1]);
    if (::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        GTEST_SKIP() << "cannot trace a child here";
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    for (;;) {
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!WIFSTOPPED(status))
            break;
        // Pass every signal on, as a debugger asked to continue would.
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
    }
    std::string output;
    char buf[256];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        output.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    ::close(go[0]);
    ::close(go[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(output, "");
}

}  // namespace

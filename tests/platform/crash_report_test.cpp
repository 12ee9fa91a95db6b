/*
 * Crashes child processes on purpose and checks what is left behind: the signal that ended the
 * child, its stderr text and the dump files in a scratch folder. The death tests install the
 * handler inside the child, so the test process keeps its own signal handling. The debugger case
 * forks by hand instead, because the parent has to trace the child and pass its signals on.
 */
#include "platform/crash_report.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"

namespace {

// The volatile 4096-byte frame makes each call use real stack, and adding frame[0] after the call
// keeps it from turning into a tail call that reuses one frame. Depth grows from 0, so the
// recursion goes on until the stack is gone: 8 MiB lasts for fewer than 2048 calls.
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
    // Setup and crash share one comma expression because both must happen in the child. A handler
    // that printed the report and then called exit would fail here, since death by the signal
    // itself is required.
    EXPECT_EXIT((install_crash_report(), write_through_null()), testing::KilledBySignal(SIGSEGV), report);
    EXPECT_EXIT((install_crash_report(), std::abort()), testing::KilledBySignal(SIGABRT), report);
    EXPECT_EXIT((install_crash_report(), raise(SIGFPE)), testing::KilledBySignal(SIGFPE), report);
    EXPECT_EXIT((install_crash_report(), raise(SIGBUS)), testing::KilledBySignal(SIGBUS), report);
}

TEST(crash_report_death, stack_overflow_is_reported_from_the_spare_stack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the normal stack used up, a handler can run only on an alternate signal stack; without
    // one the child would die with no report to match.
    EXPECT_EXIT((install_crash_report(), overflow_stack(0)), testing::KilledBySignal(SIGSEGV),
                "Fatal error: unhandled exception");
}

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void write_to_dead_address() {
    // A nonzero address lets the dump test tell a recorded fault address from a field left at
    // zero.
    volatile int* volatile p = reinterpret_cast<int*>(0xdead0);
    *p = 1;
}

std::vector<std::string> dumps_in(const scratch_dir& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".dump")
            found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(crash_report_death, a_small_dump_holds_the_fault_and_the_program_still_dies_by_the_signal) {
    // Forked children share the parent's scratch folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    scratch_dir dir;
    std::string folder = dir.path();
    auto crash = [&] {
        install_crash_report();
        set_crash_dump(crash_dump_kind::small, folder.c_str());
        write_to_dead_address();
    };
    EXPECT_EXIT(crash(), testing::KilledBySignal(SIGSEGV),
                "Fatal error: unhandled exception\n.*minidump: saved dump to .*qel\\.[0-9]+-[0-9]+\\.dump");
    // A second crash in the same second gets a name of its own.
    EXPECT_EXIT(crash(), testing::KilledBySignal(SIGSEGV), "minidump: saved dump to");
    std::vector<std::string> dumps = dumps_in(dir);
    ASSERT_EQ(dumps.size(), 2u);
    std::ifstream in(dumps[0], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string dump = text.str();
    EXPECT_EQ(dump.rfind("Qel crash dump\nsignal 11 ", 0), 0u);
    // 0xdead0 padded to 16 hex digits, with a newline on each side so that the whole line must
    // match.
    EXPECT_NE(dump.find("\naddress 0x00000000000dead0\n"), std::string::npos);
    EXPECT_NE(dump.find("\nrip 0x"), std::string::npos);
    EXPECT_NE(dump.find("\nbacktrace:\n"), std::string::npos);
    size_t stack = dump.find("\nstack ");
    ASSERT_NE(stack, std::string::npos);
    // Skips seven characters, the newline, the word and the blank, after which stoul reads the
    // decimal count up to the first non-digit.
    EXPECT_NE(std::stoul(dump.substr(stack + 7)), 0u);  // some stack bytes were readable
    EXPECT_NE(dump.find("\n\nmaps:\n"), std::string::npos);
    EXPECT_NE(dump.find("[stack]"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(dumps[0]).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

TEST(crash_report_death, no_dump_unless_chosen_and_full_dumps_lift_the_core_limit) {
    GTEST_FLAG_SET(death_test_style, "fast");
    scratch_dir dir;
    std::string folder = dir.path();
    EXPECT_EXIT((install_crash_report(), set_crash_dump(crash_dump_kind::none, folder.c_str()),
                 write_to_dead_address()),
                testing::KilledBySignal(SIGSEGV), "Fatal error: unhandled exception");
    EXPECT_TRUE(dumps_in(dir).empty());
    // The limit is checked without crashing, so that no core file is left behind.
    auto full = [] {
        struct rlimit limit {};
        getrlimit(RLIMIT_CORE, &limit);
        // Starts from a soft limit of 0 so that, where the hard limit is higher, equality at the
        // end has to come from set_crash_dump. The exit code carries the answer to the parent.
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &limit);
        set_crash_dump(crash_dump_kind::full, nullptr);
        getrlimit(RLIMIT_CORE, &limit);
        std::exit(limit.rlim_cur == limit.rlim_max ? 0 : 1);
    };
    EXPECT_EXIT(full(), testing::ExitedWithCode(0), "");
}

TEST(crash_report, no_debugger_in_a_plain_run) { EXPECT_FALSE(debugger_attached()); }

// A child traced by this process sees the tracer and crashes silently.
TEST(crash_report, silent_and_without_a_dump_under_a_debugger) {
    scratch_dir dir;
    std::string folder = dir.path();
    int go[2], err[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(err), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(err[1], STDERR_FILENO);
        char byte;
        // Without this wait the child could look for a debugger before the parent has attached.
        // Exit codes 2, 3 and 4 differ so that the final assertion shows which step went wrong.
        if (::read(go[0], &byte, 1) != 1)
            ::_exit(2);
        if (!debugger_attached())
            ::_exit(3);
        install_crash_report();
        set_crash_dump(crash_dump_kind::small, folder.c_str());
        ::raise(SIGSEGV);
        ::_exit(4);
    }
    ::close(err[1]);
    if (::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child had to be killed first: it holds its own copy of the write end of go, so its
        // read would never see the end of the pipe.
        GTEST_SKIP() << "cannot trace a child here";
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    // A traced child stops before a signal is delivered. Resuming with WSTOPSIG delivers it, so
    // SIGSEGV still kills; resuming with 0 would swallow it and the child would reach _exit(4).
    for (;;) {
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!WIFSTOPPED(status))
            break;
        // Pass every signal on, as a debugger asked to continue would.
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
    }
    std::string output;
    char buf[256];
    // read returns 0 only once no write end is open, which is why the parent closed its own err[1]
    // earlier; the child's copies went when it died.
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        output.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    ::close(go[0]);
    ::close(go[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(output, "");
    EXPECT_TRUE(dumps_in(dir).empty());
}

}  // namespace

// Assertions guard the program's own invariants only; guest behaviour
// never reaches one. A failure names the expression, file and line.
#pragma once

[[noreturn]] void qel_assert_failed(const char* expression, const char* file, int line);

#define QEL_ASSERT(expr) ((expr) ? (void)0 : qel_assert_failed(#expr, __FILE__, __LINE__))

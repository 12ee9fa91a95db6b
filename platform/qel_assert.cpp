/*
 * Reports a failed assertion on stderr and ends the process with abort, never returning.
 */
#include "platform/qel_assert.h"

#include <cstdio>
#include <cstdlib>

void qel_assert_failed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

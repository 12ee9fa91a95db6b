/* A C guest program: crt0 runs first, then main stores a known value. */
#include "guest.h"

static u32 counter;

int main(void) {
    for (int i = 0; i < 10; ++i)
        counter += i;
    IO32(0x80000100) = counter;
    return 0;
}

/* Polls the pad on connector 0 of SIO port 0 over and over, the way a
 * game reads its buttons once a frame.
 *   0x80000100: polls done
 *   0x80000104: the last answer: slot byte, id, 0x5a, buttons low, high
 *               (bytes 0-3 here, the high buttons byte at 0x80000108)
 */
#include "guest.h"

#define JOY_DATA IO8(0x1f801040)
#define JOY_CTRL IO16(0x1f80104a)

static u8 exchange(u8 out) {
    JOY_DATA = out;
    return JOY_DATA;
}

int main(void) {
    for (u32 polls = 1;; ++polls) {
        JOY_CTRL = 0x0003; /* connector 0 selected */
        u32 answer = exchange(0x01);
        answer |= (u32)exchange(0x42) << 8;
        answer |= (u32)exchange(0x00) << 16;
        answer |= (u32)exchange(0x00) << 24;
        IO32(0x80000108) = exchange(0x00);
        IO32(0x80000104) = answer;
        JOY_CTRL = 0;
        IO32(0x80000100) = polls;
    }
}

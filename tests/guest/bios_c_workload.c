/* A CPU-bound C workload for whole-machine timing: checksums, a sort and
 * a small matrix product, run from RAM (crt0 copies the code there with
 * the initialised data). When the rounds are done it stores its result
 * and reports the end through a reserved instruction word.
 *   0x80000100: 0x600d when done
 *   0x80000104: the combined result of every round
 */
#include "guest.h"

#define RAM_CODE __attribute__((noinline, section(".ram_text")))
#define ROUNDS 720

static u32 buffer[1024];
static s32 keys[256];
static s32 ma[8][8], mb[8][8], mc[8][8];

static u32 seed = 12345;

RAM_CODE static u32 next_random(void) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

RAM_CODE static u32 crc32(const u32* words, u32 count) {
    u32 crc = 0xffffffffu;
    for (u32 i = 0; i < count; ++i) {
        u32 w = words[i];
        for (int byte = 0; byte < 4; ++byte) {
            crc ^= w & 0xff;
            w >>= 8;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

RAM_CODE static u32 sort_keys(void) {
    for (int i = 0; i < 256; ++i)
        keys[i] = (s32)(next_random() & 0xffff) - 0x8000;
    for (int i = 1; i < 256; ++i) {
        s32 k = keys[i];
        int j = i - 1;
        while (j >= 0 && keys[j] > k) {
            keys[j + 1] = keys[j];
            --j;
        }
        keys[j + 1] = k;
    }
    return (u32)keys[0] ^ (u32)keys[128] ^ (u32)keys[255];
}

RAM_CODE static u32 matrix_product(void) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            ma[i][j] = (s32)(next_random() & 0xff) - 128;
            mb[i][j] = (s32)(next_random() & 0xff) - 128;
        }
    u32 sum = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            s32 acc = 0;
            for (int k = 0; k < 8; ++k)
                acc += ma[i][k] * mb[k][j];
            mc[i][j] = acc;
            sum += (u32)acc;
        }
    return sum;
}

RAM_CODE static u32 workload(void) {
    u32 result = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < 1024; ++i)
            buffer[i] = next_random();
        result += crc32(buffer, 256);
        result ^= sort_keys();
        result += matrix_product();
    }
    return result;
}

int main(void) {
    /* RAM is out of a jump's reach from ROM: call through a pointer. */
    u32 (*volatile run)(void) = workload;
    u32 result = run();
    IO32(0x80000104) = result;
    IO32(0x80000100) = 0x600d;
    __asm__ volatile(".word 0xfc000000"); /* reserved: the end report */
    for (;;)
        ;
}

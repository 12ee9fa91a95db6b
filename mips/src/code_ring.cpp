/*
 * Gets memory that generated code can be written to and run from, and emits the short machine code
 * sequences at its borders with C++. The write and run pointers and the descriptor that mapping
 * hands out go back unchanged to unmapping. The save and restore sequences mirror each other, so a
 * change to one needs the same change in the other.
 */
#include "mips/src/code_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include "mips/src/x64_emitter.h"
#include "platform/qel_assert.h"

bool map_code_ring(size_t size, bool dual_only, u8** write, u8** run, int* fd) {
    *write = *run = nullptr;
    *fd = -1;
    void* p = dual_only ? MAP_FAILED
                        : mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
        *write = *run = static_cast<u8*>(p);
        return true;
    }
    *fd = memfd_create("qel-recompiler", 0);
    // A failure from here on can leave *fd open with *write null. unmap_code_ring tests the two
    // separately, so it still closes the descriptor.
    if (*fd < 0 || ftruncate(*fd, static_cast<off_t>(size)) != 0)
        return false;
    void* w = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    void* x = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, *fd, 0);
    if (w == MAP_FAILED || x == MAP_FAILED) {
        if (w != MAP_FAILED)
            munmap(w, size);
        if (x != MAP_FAILED)
            munmap(x, size);
        return false;
    }
    *write = static_cast<u8*>(w);
    *run = static_cast<u8*>(x);
    return true;
}

void unmap_code_ring(u8* write, u8* run, int fd, size_t size) {
    if (write) {
        munmap(write, size);
        // With the single mapping both pointers are equal, and the range must be unmapped only
        // once.
        if (run != write)
            munmap(run, size);
    }
    if (fd >= 0)
        close(fd);
}

using namespace x64;

void emit_save_host_registers(emitter& e) {
    for (reg n : {rbx, rbp, r12, r13, r14, r15})
        e.add(op::push, r64(n));
    // The return address and six pushes take 56 bytes; 8 more make 64, a multiple of 16.
    e.add(op::sub, r64(rsp), imm(8));
}

void emit_restore_host_registers(emitter& e) {
    e.add(op::add, r64(rsp), imm(8));
    for (reg n : {r15, r14, r13, r12, rbp, rbx})
        e.add(op::pop, r64(n));
    e.add(op::ret);
}

size_t emit_veneer(u8* write, u64 run, size_t room, const void* function) {
    emitter e;
    e.reset(write, run, room);
    // The address goes through rax because a near jump reaches only 2 GB either way. As this is a
    // jump, the function returns straight to the veneer's caller.
    e.add(op::mov, r64(rax), imm(reinterpret_cast<s64>(function)));
    e.add(op::jmp, r64(rax));
    QEL_ASSERT(e.flush());
    return (e.size() + 15) & ~size_t(15);
}

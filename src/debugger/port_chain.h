// Hooks that the debugger chains in front of a memory block's handlers
// (memory breakpoints, the GPU view's store recorder). Each answers the
// chain query with the handler it replaced, so that any hook can be taken
// out wherever it stands, whoever hooked in after it.
#pragma once

#include <cstring>

#include "mips/src/mem_port.h"
#include "mips/src/mips_base.h"
#include "platform/types.h"

template <typename Port>
class chain_hook : public Port {
public:
    Port* chained() override { return previous; }
    Port* previous = nullptr;
};

// Puts the hook at the head of the chain (flag: the block's handler bit).
template <typename Port>
void hook_in(Port*& head, chain_hook<Port>& hook, u32& flags, u32 flag) {
    hook.previous = (flags & flag) ? head : nullptr;
    head = &hook;
    flags |= flag;
}

// Takes the hook out of the chain, wherever it stands in it.
template <typename Port>
void unhook(Port*& head, chain_hook<Port>& hook, u32& flags, u32 flag) {
    Port* before = nullptr;
    for (Port* p = head; p; before = p, p = p->chained()) {
        if (p != &hook)
            continue;
        if (!before)
            head = hook.previous;
        else if (auto* h = dynamic_cast<chain_hook<Port>*>(before))
            h->previous = hook.previous;
        break;
    }
    if (!head)
        flags &= ~flag;
}

// Hands a store on to the handler a hook replaced, or without one to the
// block's host bytes (inside the block only).
inline void pass_write(write_port* previous, memory_block* block, u32 a, u64 v, u32 width) {
    if (previous) {
        switch (width) {
        case 1: previous->write8(a, static_cast<u8>(v)); break;
        case 2: previous->write16(a, static_cast<u16>(v)); break;
        case 4: previous->write32(a, static_cast<u32>(v)); break;
        default: previous->write64(a, v); break;
        }
    } else if (block && block->host) {
        u32 offset = (a - block->addr) & block->mask;
        if (u64(offset) + width - 1 <= u64(block->mask))
            std::memcpy(block->host + offset, &v, width);
    }
}

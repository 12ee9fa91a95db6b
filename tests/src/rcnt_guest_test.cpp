// A guest program on the interpreter takes root-counter interrupts through
// the interrupt controller and the scheduler's run loop.
#include "src/rcnt.h"
#include "support/guest_bus.h"

namespace {

struct guest_machine : guest_bus_test {
    root_counters rcnt{false, intc};

    guest_machine() {
        map(0x1f801100, 0x1f80112f, rcnt);
        start();
    }
};

TEST_F(guest_machine, counter_interrupts_are_counted_by_the_guest_handler) {
    ASSERT_TRUE(load_program("rcnt_irq_count"));

    // A frame's worth of cycles at a time, as the frame driver runs it.
    for (int frame = 0; frame < 4 && word(0x80000108) != 0x600d; ++frame)
        run_r3000(564480);
    ASSERT_EQ(word(0x80000108), 0x600du);
    EXPECT_EQ(word(0x80000104), 5u);
    EXPECT_EQ(word(0x80000100), 5u);
    // Five targets of 1000 cycles passed; the program stopped soon after.
    EXPECT_EQ(rcnt.state_of(0).mode & 0xff, 0u);
    EXPECT_EQ(intc.i_stat & 0x10, 0u);
}

}  // namespace

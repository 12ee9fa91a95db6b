/*
 * Links the live devices into one intrusive list and walks it for whole-machine work: saving,
 * offering a loaded chunk around, finding an event target by id. Construction pushes at the head,
 * so walks run newest first. The resolver at the end gives the scheduler queues the same lookups
 * through an interface.
 */
#include "src/hw_device.h"

#include "src/scheduler.h"

hw_device* device_list = nullptr;
null_device_ports null_device;
open_bus_ports open_bus;

hw_device::hw_device() : next(device_list) { device_list = this; }

hw_device::~hw_device() {
    // Pending events must not outlive their target.
    event_port* self = this;
    // A device may have events in either queue, so both are swept.
    for (event_queue* q : {&ps1_queue, &ps2_queue}) {
        for (event_record* r = q->head_record(); r;) {
            // The successor is read first, since r may be freed below.
            event_record* next = r->next;
            if (r->target == self) {
                q->remove(r);
                free_event(r);
            }
            r = next;
        }
    }
    // Holding the address of the link lets one store unlink the head or a later node.
    for (hw_device** link = &device_list; *link; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            break;
        }
    }
}

void save_all_devices(state_writer& writer) {
    for (hw_device* d = device_list; d; d = d->next)
        (void)d->save_state(writer);
}

bool load_device_chunk(u32 tag, state_reader& reader) {
    for (hw_device* d = device_list; d; d = d->next)
        if (d->load_state(tag, reader))
            return true;
    return false;
}

hw_device* find_device(u32 id) {
    for (hw_device* d = device_list; d; d = d->next)
        if (d->id() == id)
            return d;
    return nullptr;
}

event_port* find_event_port(u32 id) {
    hw_device* d = find_device(id);
    return d ? static_cast<event_port*>(d) : nullptr;
}

void forget_all_device_events() {
    for (hw_device* d = device_list; d; d = d->next)
        d->forget_events();
}

namespace {
class list_resolver final : public event_target_resolver {
public:
    event_port* resolve(u32 id) override { return find_event_port(id); }
    void forget_events() override { forget_all_device_events(); }
};
list_resolver the_resolver;
}  // namespace

event_target_resolver& device_resolver = the_resolver;

// The machine's IEEE 1394 hardware built from a test bed: the buses, host controllers and units
// of the bed on the machine's clock, handed to the machine's 1394 bus stack (sim1394_stack) with
// one started host-controller device per bus.
//
//   sim::Machine machine;
//   jmnt::attachKernel(machine);
//   auto* buses = sim::bed::MachineBuses::build(machine, sim::units::BedDescription::standard());
//   // "\\.\1394BUS0" now takes IOCTL_IEEE1394_API_REQUEST; an added "JMDBUS" device becomes the
//   // device node "V1394\JMDBUS\<host EUI-64>" whose driver sends IRBs to the stack.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "sim/machine.h"
#include "sim1394/bus_stack.h"
#include "sim1394/clock_scheduler.h"
#include "simunits/testbed.h"

namespace sim::bed {

class MachineBuses final : public sim::ieee1394::BusStackHosts {
public:
    // Builds the bed's buses on the machine's clock and installs them in the bus stack (see
    // BusStackHosts::install). Null with *error set when the machine has buses already.
    static MachineBuses* build(sim::Machine& machine, const sim::units::BedDescription& description, std::string* error = nullptr);
    // The machine's buses, or null.
    static MachineBuses* of(sim::Machine& machine);

    MachineBuses(sim::Machine& machine, const sim::units::BedDescription& description);
    ~MachineBuses() override;

    sim::ClockScheduler& scheduler() { return scheduler_; }
    sim::units::TestBed& bed() { return bed_; }
    std::size_t busCount() const override { return bed_.busCount(); }
    sim::ieee1394::HostController& host(std::size_t bus = 0) override { return bed_.host(bus); }

    // A host controller card put in while the machine runs: a bus of its own (with the card's
    // units, none by default) under the lowest number no card holds, else the next; the card's
    // device node starts, its interface arrives and Services\1394ohci\Enum lists it. A card
    // without a unique id of its own gets the first one above the default host's that no other
    // card of the machine has (a number keeps its id when a card is put in there again). The bus
    // number.
    std::size_t addCard(sim::units::BedBus card = {});
    // The card taken out: its units unplugged and its host off the bus, then the surprise removal
    // of its device node with everything below it (the drivers on it see SURPRISE_REMOVAL, then
    // REMOVE_DEVICE once their handles have closed), waited for at most realTimeout. False with
    // *error set when the bus has no card, or the removal has not ended in that time (the devices
    // go when their last handle closes).
    bool removeCard(std::size_t bus, std::string* error = nullptr, std::chrono::nanoseconds realTimeout = std::chrono::seconds(10));

private:
    std::mutex cards_;  // one card change at a time
    sim::ClockScheduler scheduler_;
    sim::units::TestBed bed_;
};

}  // namespace sim::bed

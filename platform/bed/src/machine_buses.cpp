#include "simbed/machine_buses.h"

#include <memory>

namespace sim::bed {

MachineBuses::MachineBuses(sim::Machine& machine, const sim::units::BedDescription& description)
    : BusStackHosts(machine), scheduler_(machine.clock()), bed_(scheduler_, description)
{}

MachineBuses::~MachineBuses() = default;

MachineBuses* MachineBuses::of(sim::Machine& machine)
{
    return dynamic_cast<MachineBuses*>(sim::ieee1394::BusStackHosts::of(machine));
}

MachineBuses* MachineBuses::build(sim::Machine& machine, const sim::units::BedDescription& description, std::string* error)
{
    if (sim::ieee1394::BusStackHosts::of(machine)) {
        if (error) *error = "the machine has its 1394 buses already";
        return nullptr;
    }
    auto owned = std::make_unique<MachineBuses>(machine, description);
    MachineBuses* buses = owned.get();
    if (!sim::ieee1394::BusStackHosts::install(std::move(owned), error)) return nullptr;
    return buses;
}

}  // namespace sim::bed

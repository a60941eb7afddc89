/*
 * Joins a machine's 1394 cards to its bus hosts under shared bus numbers. build hands the object
 * to BusStackHosts, where of finds it again. addCard and removeCard hold one lock while they
 * change the bed first and the host second.
 */
#include "simbed/machine_buses.h"

#include <memory>

namespace sim::bed {

MachineBuses::MachineBuses(sim::Machine& machine, const sim::units::BedDescription& description)
    : BusStackHosts(machine), scheduler_(machine.clock()), bed_(scheduler_, description)
{}

MachineBuses::~MachineBuses() = default;

MachineBuses* MachineBuses::of(sim::Machine& machine)
{
    // Null when the machine has no hosts or has hosts of another type.
    return dynamic_cast<MachineBuses*>(sim::ieee1394::BusStackHosts::of(machine));
}

MachineBuses* MachineBuses::build(sim::Machine& machine, const sim::units::BedDescription& description, std::string* error)
{
    if (sim::ieee1394::BusStackHosts::of(machine)) {
        if (error) *error = "the machine has its 1394 buses already";
        return nullptr;
    }
    auto owned = std::make_unique<MachineBuses>(machine, description);
    // Taken before the move, which leaves owned empty.
    MachineBuses* buses = owned.get();
    if (!sim::ieee1394::BusStackHosts::install(std::move(owned), error)) return nullptr;
    return buses;
}

std::size_t MachineBuses::addCard(sim::units::BedBus card)
{
    std::lock_guard g(cards_);
    // Takes the lowest number with neither a card nor a lingering host, else busCount().
    std::size_t bus = 0;
    while (bus < bed_.busCount() && (bed_.present(bus) || !hostGone(bus))) ++bus;
    if (card.host.uniqueId == sim::ieee1394::HostConfig{}.uniqueId) {
        // The first id above the default host's (offset by the number) that no other card has.
        std::uint64_t id = card.host.uniqueId + bus;
        // Each clash restarts the scan, as the next id may belong to a bus already passed: for bus
        // 2, default+2 taken leads to default+3.
        for (bool taken = true; taken;) {
            taken = false;
            for (std::size_t i = 0; i < bed_.busCount(); ++i)
                if (i != bus && bed_.host(i).uniqueId() == id) taken = true;
            if (taken) ++id;
        }
        card.host.uniqueId = id;
    }
    (void)bed_.addBus(bus, card);
    (void)addHost(bus);
    return bus;
}

bool MachineBuses::removeCard(std::size_t bus, std::string* error, std::chrono::nanoseconds realTimeout)
{
    std::lock_guard g(cards_);
    if (!bed_.removeBus(bus)) {
        if (error) *error = "no card holds bus " + std::to_string(bus);
        return false;
    }
    // On failure here the card has already left the bed; addCard skips the number until hostGone.
    if (!removeHost(bus, realTimeout)) {
        if (error) *error = "the devices of bus " + std::to_string(bus) + " are still open; they go when their last handle closes";
        return false;
    }
    return true;
}

}  // namespace sim::bed

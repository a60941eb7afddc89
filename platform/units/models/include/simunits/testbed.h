// A test bed: buses, each with one host controller and its units. Described by a builder
// (BedDescription) or by a small text format:
//
//   # comment
//   host <name> [uid=<hex>] [response_us=<n>]
//   unit <name> <HT470DS|HT470R|TARVO> [uid=<hex>] [model_id=<hex>] [at=<node>] [boot_ms=<n>] [response_us=<n>]
//        [events=off] [tx_plugs=<1..3>] [sync_sources=<1..10>] [plug_groups=overlap] [never_running=<isp>]
//        [midi_plug=2] [tx_midi_ports=<1..8>] [odd=<bank_count|subspace_offset|layout_count|section_offset|plug_group_length|
//        channel_group_count|sync_list_count|channel_name_offset|nickname_offset>] [reset_fault=<busy|zero|stuck>]
//        [edit_ports=<1|2>] [zusc=<none|silent|wrong_echo|no_ack>] [clock=<internal_text|bus_current>]...
//
// zusc= (HT470 units) changes the connection manager's port: none leaves it out of the port table,
// silent never answers, wrong_echo echoes sets wrongly, no_ack never writes the message-id-2 word;
// clock= names the internal source with more text or makes the bus-synchronisation source current.
// tx_midi_ports= gives the unit's transmit block that many MIDI ports (its register spaces list them
// and its stream carries them); with more than two the connection manager counts it a large unit.
//
// Every `host` line starts a new bus; the `unit` lines after it plug into that bus, each
// into the node named by `at` (default: the node plugged in before it, a daisy chain).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim1394/host.h"
#include "simunits/models.h"
#include "simunits/transfer.h"

namespace sim::units {

struct BedUnit {
    std::string name;
    Model model = Model::HT470DS;
    std::uint64_t uniqueId = 0;  // 0: given one from the bed's chip-id sequence
    std::uint32_t modelId = 0;   // TARVO: which synthesizer; 0 = the family's first
    std::string at;              // node to plug into; empty = the one before
    Nanos bootDelay = 500 * kMillisecond;
    Nanos responseTime = 0;
    RegisterSpaceOptions registers;  // odd images and faults of the unit's register spaces
    std::uint32_t editPorts = 1;     // HT470 units: 2 adds a second "EDIT" port to the port table
    CommandOptions command;          // the connection manager's port and the clock sources
    ReceiveChecks receiveChecks;     // its own receive stream's (UnitConfig::receiveChecks)
};

struct BedBus {
    std::string hostName = "host";
    ieee1394::HostConfig host;
    std::vector<BedUnit> units;
};

struct BedDescription {
    std::vector<BedBus> buses;

    // One bus with one HT470DS and one HT470R.
    static BedDescription standard();
    // Reads the text format; false with a message naming the line on any error.
    static bool parse(std::string_view text, BedDescription& out, std::string* error = nullptr);
};

class TestBed {
public:
    // Builds every bus, plugs every node in and resets each bus once; the resets reach the
    // nodes when the scheduler next runs.
    TestBed(Scheduler& scheduler, const BedDescription& description);
    ~TestBed();

    // Bus numbers run from 0 to busCount() - 1; a number whose card was taken out is not present
    // until a card is put in there again. The objects of a number stay valid while the bed lives.
    std::size_t busCount() const;
    bool present(std::size_t i) const;
    ieee1394::Bus& bus(std::size_t i = 0);
    ieee1394::HostController& host(std::size_t i = 0);
    std::shared_ptr<ieee1394::HostController> hostPtr(std::size_t i = 0);
    std::vector<std::shared_ptr<Unit>> units(std::size_t i = 0) const;
    std::shared_ptr<Unit> unit(std::string_view name) const;
    // Every unit of the bed, whichever bus it is plugged into now (or none), in the order built.
    std::vector<std::shared_ptr<Unit>> allUnits() const;

    // A card put in while the bed runs: a new bus with its host controller and units under number
    // i, one not present or busCount() (a new number); the bus is reset once. False for any other i.
    bool addBus(std::size_t i, const BedBus& description);
    // The card taken out: its units unplugged (they power off and stay in the bed under their
    // names, so that they can be plugged into another bus) and its host controller off the bus.
    // The bus and host objects stay until the bed goes, since the bus model may be destroyed only
    // while nothing runs on its scheduler. False when the number is not present.
    bool removeBus(std::size_t i);

private:
    struct Built {
        std::unique_ptr<ieee1394::Bus> bus;
        std::shared_ptr<ieee1394::HostController> host;
        std::vector<std::shared_ptr<Unit>> units;
        bool present = true;
    };
    std::shared_ptr<Built> build(const BedBus& description);
    std::shared_ptr<Built> at(std::size_t i) const;

    Scheduler& scheduler_;
    mutable std::mutex m_;
    std::uint64_t chip_;
    std::vector<std::shared_ptr<Built>> buses_;
    std::vector<std::shared_ptr<Built>> retired_;  // taken out, their numbers given to other cards
    std::vector<std::pair<std::string, std::shared_ptr<Unit>>> names_;
};

}  // namespace sim::units

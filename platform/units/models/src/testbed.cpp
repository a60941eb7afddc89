/*
 * Turns a line-based text into a description of simulated IEEE 1394 buses, and builds from it the
 * buses, their hosts and the units plugged into them. parse checks each line and fills a
 * BedDescription; TestBed passes each bus in it to build, which creates the nodes, joins them into
 * a tree and resets the bus. Buses can be added and removed later by index. A removed bus keeps
 * its slot, and one that is replaced moves to retired_, so references handed out earlier stay
 * valid. m_ guards the lists of buses and names.
 */
#include "simunits/testbed.h"

#include <charconv>
#include <set>

namespace sim::units {

using namespace sim::ieee1394;

namespace {

constexpr std::uint64_t kFirstChipId = 0x0000470001ull;

// The whole string has to be a number: "12ms" fails because parsing stops at the m, and so do a
// minus sign, an empty string and a value beyond 64 bits. In base 16 a 0x prefix is optional. Use
// out only after true, since a failed call may have changed it.
bool parseNumber(std::string_view s, std::uint64_t& out, int base)
{
    if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && p == s.data() + s.size();
}

// The words are views into the line, so they last only as long as the text passed to parse.
// Counting '\r' as a blank lets files with CRLF line ends parse alike.
std::vector<std::string_view> split(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        // Blanks at the end of a line leave start at the end, which must not yield an empty word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Returns false so that callers can report and leave in one statement; error may be null.
bool fail(std::string* error, std::size_t line, const std::string& what)
{
    if (error) *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

// The register spaces' options of a unit line: events=off, tx_plugs=<1..3>, sync_sources=<1..10>,
// plug_groups=overlap, never_running=<isp index>, midi_plug=2, tx_midi_ports=<1..8>, odd=<image>,
// reset_fault=<fault>.
bool parseRegisterOption(std::string_view key, std::string_view value, RegisterSpaceOptions& o)
{
    std::uint64_t v = 0;
    // The comma makes each of these returns assign the option first and then yield true.
    if (key == "events" && value == "off") return o.eventWords = false, true;
    if (key == "tx_plugs" && parseNumber(value, v, 10) && v >= 1 && v <= 3) return o.transmitPlugs = std::uint32_t(v), true;
    if (key == "sync_sources" && parseNumber(value, v, 10) && v >= 1 && v <= 10) return o.syncSources = std::uint32_t(v), true;
    if (key == "plug_groups" && value == "overlap") return o.overlappingPlugGroups = true, true;
    if (key == "never_running" && parseNumber(value, v, 10) && v < 64) return o.neverRunningPlug = int(v), true;
    if (key == "midi_plug" && value == "2") return o.midiOnSecondPlug = true, true;
    if (key == "tx_midi_ports" && parseNumber(value, v, 10) && v >= 1 && v <= 8) return o.transmitMidiPorts = std::uint32_t(v), true;
    if (key == "odd") {
        static constexpr std::pair<std::string_view, OddImage> kOdd[] = {
            {"bank_count", OddImage::BankCount},
            {"subspace_offset", OddImage::SubSpaceOffset},
            {"layout_count", OddImage::LayoutCount},
            {"section_offset", OddImage::SectionOffset},
            {"plug_group_length", OddImage::PlugGroupLength},
            {"channel_group_count", OddImage::ChannelGroupCount},
            {"sync_list_count", OddImage::SyncListCount},
            {"channel_name_offset", OddImage::ChannelNameOffset},
            {"nickname_offset", OddImage::NicknameOffset},
        };
        for (const auto& [name, odd] : kOdd)
            if (value == name) return o.odd = odd, true;
    }
    if (key == "reset_fault") {
        if (value == "busy") return o.resetFault = ResetFault::AlwaysBusy, true;
        if (value == "zero") return o.resetFault = ResetFault::AlwaysZero, true;
        if (value == "stuck") return o.resetFault = ResetFault::StuckAfterRequest, true;
    }
    // Reached for an unknown key and also for a known key with a bad value. The options are then
    // unchanged, so parse can try the command options next and report the word if those refuse it
    // too.
    return false;
}

// The command options of a unit line: zusc=<none|silent|wrong_echo|no_ack> (HT470 units only),
// clock=<internal_text|bus_current>.
bool parseCommandOption(std::string_view key, std::string_view value, Model model, CommandOptions& o)
{
    // For a TARVO unit the key falls through to false, which parse reports as a bad setting.
    if (key == "zusc" && model != Model::TARVO) {
        if (value == "none") return o.port = false, true;
        if (value == "silent") return o.responder = CommandResponder::Silent, true;
        if (value == "wrong_echo") return o.responder = CommandResponder::WrongEcho, true;
        if (value == "no_ack") return o.responder = CommandResponder::NeverAcknowledges, true;
    }
    if (key == "clock") {
        if (value == "internal_text") return o.internalText = true, true;
        if (value == "bus_current") return o.busSourceCurrent = true, true;
    }
    return false;
}

}  // namespace


// One bus with an HT470DS and an HT470R. Everything not set here, such as ids and the node to plug
// into, keeps its default for build to resolve.
BedDescription BedDescription::standard()
{
    BedDescription d;
    BedBus bus;
    BedUnit ds;
    ds.name = "HT470DS";
    ds.model = Model::HT470DS;
    BedUnit r;
    r.name = "HT470R";
    r.model = Model::HT470R;
    bus.units = {ds, r};
    d.buses.push_back(bus);
    return d;
}

bool BedDescription::parse(std::string_view text, BedDescription& out, std::string* error)
{
    // Filled in locally and moved to out only at the end, so a failed parse leaves the caller's
    // description as it was.
    BedDescription d;
    // Hosts and units on all buses share one set of names, because units are later looked up by
    // name across the whole bed.
    std::set<std::string, std::less<>> names;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline leaves text empty, which ends the loop. Blank and comment
        // lines are skipped but still counted, so error messages carry the real line number.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        auto words = split(line);
        if (words.empty()) continue;
        std::string_view kind = words[0];
        // Checked before the kind, so a lone unknown word is reported as a missing name.
        if (words.size() < 2) return fail(error, lineNo, "a name is missing");
        std::string name(words[1]);
        if (name.size() > 64) return fail(error, lineNo, "name too long");
        if (!names.insert(name).second) return fail(error, lineNo, "name used twice: " + name);

        if (kind == "host") {
            BedBus bus;
            bus.hostName = name;
            // Keeps default host ids distinct: the first host has the default, the second the
            // default plus 1. A uid setting replaces the result.
            bus.host.uniqueId += d.buses.size();
            for (std::size_t i = 2; i < words.size(); ++i) {
                std::string_view w = words[i];
                std::size_t eq = w.find('=');
                // A word without '=' becomes the key with an empty value, which the settings below
                // refuse.
                std::string_view key = w.substr(0, eq), value = eq == std::string_view::npos ? "" : w.substr(eq + 1);
                std::uint64_t v;
                if (key == "uid" && parseNumber(value, v, 16) && v) bus.host.uniqueId = v;
                else if (key == "response_us" && parseNumber(value, v, 10) && v <= 1000000) bus.host.responseTime = v * kMicrosecond;
                else return fail(error, lineNo, "bad host setting: " + std::string(w));
            }
            d.buses.push_back(std::move(bus));
        } else if (kind == "unit") {
            if (d.buses.empty()) return fail(error, lineNo, "a unit before any host");
            BedBus& bus = d.buses.back();
            // With the host, 62 units make 63 nodes, the most an IEEE 1394 bus can hold.
            if (bus.units.size() >= 62) return fail(error, lineNo, "too many nodes on one bus");
            if (words.size() < 3) return fail(error, lineNo, "the model is missing");
            BedUnit u;
            u.name = name;
            // The model has to be known before the settings are read, since some of them are
            // accepted only for certain models.
            if (!modelFromName(words[2], u.model)) return fail(error, lineNo, "unknown model: " + std::string(words[2]));
            for (std::size_t i = 3; i < words.size(); ++i) {
                std::string_view w = words[i];
                std::size_t eq = w.find('=');
                std::string_view key = w.substr(0, eq), value = eq == std::string_view::npos ? "" : w.substr(eq + 1);
                std::uint64_t v;
                // Zero is refused because build takes a uniqueId of 0 to mean that it should
                // assign one.
                if (key == "uid" && parseNumber(value, v, 16) && v) {
                    u.uniqueId = v;
                } else if (key == "model_id" && parseNumber(value, v, 16) && u.model == Model::TARVO && isTarvoModelId(std::uint32_t(v))) {
                    u.modelId = std::uint32_t(v);
                } else if (key == "boot_ms" && parseNumber(value, v, 10) && v <= 60000) {
                    u.bootDelay = v * kMillisecond;
                } else if (key == "response_us" && parseNumber(value, v, 10) && v <= 1000000) {
                    u.responseTime = v * kMicrosecond;
                } else if (key == "edit_ports" && parseNumber(value, v, 10) && (v == 1 || v == 2) && u.model != Model::TARVO) {
                    u.editPorts = std::uint32_t(v);
                } else if (parseRegisterOption(key, value, u.registers) || parseCommandOption(key, value, u.model, u.command)) {
                } else if (key == "at" && !value.empty()) {
                    // Only the host and units on earlier lines count, and this unit is not in the
                    // list yet. A parent therefore precedes its children, loops cannot be
                    // described, and build can resolve names in one pass.
                    bool known = value == bus.hostName;
                    for (const auto& other : bus.units) known |= value == other.name;
                    if (!known) return fail(error, lineNo, "no such node on this bus: " + std::string(value));
                    u.at = std::string(value);
                } else {
                    return fail(error, lineNo, "bad unit setting: " + std::string(w));
                }
            }
            bus.units.push_back(std::move(u));
        } else {
            return fail(error, lineNo, "unknown line: " + std::string(kind));
        }
    }
    if (d.buses.empty()) return fail(error, lineNo, "no host");
    out = std::move(d);
    return true;
}

TestBed::TestBed(Scheduler& scheduler, const BedDescription& description) : scheduler_(scheduler), chip_(kFirstChipId)
{
    for (const BedBus& b : description.buses) buses_.push_back(build(b));
}

TestBed::~TestBed() = default;

// Changes chip_ and names_, so addBus calls it with m_ held; the constructor needs no lock because
// nobody else has the object yet.
std::shared_ptr<TestBed::Built> TestBed::build(const BedBus& b)
{
    auto built = std::make_shared<Built>();
    built->bus = std::make_unique<Bus>(scheduler_);
    built->host = HostController::create(*built->bus, b.host);
    built->host->plug(false);
    // The nodes plugged in so far by name, from which a unit's "at" is resolved. The plain
    // pointers stay valid because built owns the nodes.
    std::vector<std::pair<std::string, const Node*>> named{{b.hostName, built->host.get()}};
    for (const BedUnit& u : b.units) {
        ModelOptions o;
        o.bootDelay = u.bootDelay;
        o.responseTime = u.responseTime;
        if (u.modelId) o.tarvoModelId = u.modelId;
        // Only units without an id of their own use up a chip number: of three units where the
        // second has a uid, the first gets kFirstChipId and the third kFirstChipId + 1. The
        // counter runs on across buses, so one added later continues it.
        UnitConfig config = modelConfig(u.model, u.uniqueId ? u.uniqueId : uniqueIdOf(chip_++), o);
        config.name = u.name;
        config.receiveChecks = u.receiveChecks;
        auto unit = createModelUnit(scheduler_, u.model, std::move(config), u.registers);
        // Not every unit need have a transfer protocol, hence the test for null here and below.
        if (auto transfer = transferUnit(*unit)) transfer->setCommandOptions(u.command);
        if (u.editPorts == 2) {
            if (auto transfer = transferUnit(*unit)) {
                // The existing ports are copied, extended and set again, so the edit port joins
                // them instead of replacing them.
                auto ports = transfer->ports();
                ports.push_back({kPortEdit, 512});
                transfer->setPorts(std::move(ports));
            }
        }
        // Stays null when no "at" is given or when it names no node on this bus.
        const Node* parent = nullptr;
        for (const auto& [n, node] : named)
            if (!u.at.empty() && n == u.at) parent = node;
        unit->plug(*built->bus, parent, false);
        // Added after its own parent was looked up, so only later units can plug into this one.
        named.emplace_back(u.name, unit.get());
        built->units.push_back(unit);
        // This second reference keeps the unit reachable by name after its bus has been removed or
        // replaced.
        names_.emplace_back(u.name, unit);
    }
    // Done once, after the whole tree is in place.
    built->bus->resetBus();
    return built;
}

// Returns a shared reference, so the entry outlives the lock even if another thread replaces it
// meanwhile. An index out of range throws std::out_of_range.
std::shared_ptr<TestBed::Built> TestBed::at(std::size_t i) const
{
    std::lock_guard lock(m_);
    return buses_.at(i);
}

std::size_t TestBed::busCount() const
{
    std::lock_guard lock(m_);
    return buses_.size();
}

bool TestBed::present(std::size_t i) const
{
    std::lock_guard lock(m_);
    return i < buses_.size() && buses_[i]->present;
}

// The reference outlasts the temporary pointer because buses_ or retired_ still owns the bus.
Bus& TestBed::bus(std::size_t i)
{
    return *at(i)->bus;
}

HostController& TestBed::host(std::size_t i)
{
    return *at(i)->host;
}

std::shared_ptr<HostController> TestBed::hostPtr(std::size_t i)
{
    return at(i)->host;
}

std::vector<std::shared_ptr<Unit>> TestBed::units(std::size_t i) const
{
    return at(i)->units;
}

// Accepts the index just past the end or the slot of a removed bus. With two buses present, 2
// appends, 3 is refused, and 0 is refused until removeBus(0) has run.
bool TestBed::addBus(std::size_t i, const BedBus& description)
{
    std::lock_guard lock(m_);
    if (i > buses_.size() || (i < buses_.size() && buses_[i]->present)) return false;
    std::shared_ptr<Built> built = build(description);
    if (i == buses_.size()) {
        buses_.push_back(std::move(built));
    } else {
        // Moved aside, not destroyed, as callers may still hold references from bus() or host().
        retired_.push_back(std::move(buses_[i]));
        buses_[i] = std::move(built);
    }
    return true;
}

// Marks the bus as gone under the lock, so a second call returns false, then unplugs without it.
// The slot remains, which keeps the indexes of the other buses stable.
bool TestBed::removeBus(std::size_t i)
{
    std::shared_ptr<Built> built;
    {
        std::lock_guard lock(m_);
        if (i >= buses_.size() || !buses_[i]->present) return false;
        built = buses_[i];
        built->present = false;
    }
    // A unit that has since been plugged into another bus is left there.
    for (const auto& u : built->units)
        if (u->bus() == built->bus.get()) u->unplug();
    built->host->unplug();
    return true;
}

// Names are searched in the order the units were built, so the earliest one wins if a later addBus
// repeats a name. An unknown name gives null.
std::shared_ptr<Unit> TestBed::unit(std::string_view name) const
{
    std::lock_guard lock(m_);
    for (const auto& [n, u] : names_)
        if (n == name) return u;
    return nullptr;
}

// Includes units of buses that have been removed or replaced, since names_ keeps them.
std::vector<std::shared_ptr<Unit>> TestBed::allUnits() const
{
    std::lock_guard lock(m_);
    std::vector<std::shared_ptr<Unit>> all;
    for (const auto& [n, u] : names_) all.push_back(u);
    return all;
}

}  // namespace sim::units

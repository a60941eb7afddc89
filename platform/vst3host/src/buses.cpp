// The host's audio set-up (vst3host/buses.h).
#include "vst3host/buses.h"

#include "setupobjects.h"
#include "vst3host/mixer.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vst3host {

using namespace Quellmark;

namespace {

// An empty field between two tabs is kept as an empty text, but nothing follows a trailing tab:
// "a<TAB><TAB>b" gives three fields, "a<TAB>" only one. The field counts that load checks depend
// on this.
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) out.push_back(field);
    return out;
}

bool isRoomKind(const std::string& kind)
{
    return kind == "StudioChannel" || kind == "ControlRoomChannel" || kind == "HeadphoneChannel" || kind == "SpeakerOutChannel";
}

}  // namespace

tresult HostPort::queryInterface(const TUID iid, void** obj)
{
    return answer<HostPort, IHostAudioPort>(this, iid, obj);
}

tresult HostPort::setHidden(TBool hidden)
{
    hidden_ = hidden != 0;
    if (log_) log_->add("port \"" + name_ + "\" setHidden " + (hidden ? "1" : "0"));
    return kResultOk;
}

HostBus::HostBus(bool input, std::string name, std::vector<HostPort*> ports, std::string type, CallLog* log)
    : input_(input), name_(std::move(name)), type_(std::move(type)), log_(log)
{
    assign(ports);
}

HostBus::~HostBus()
{
    assign({});
    if (controller_) controller_->release();
}

// Takes the new references before dropping the old ones, so a port in both lists never falls to
// zero in between. A null entry is a speaker without a port and keeps its place.
void HostBus::assign(const std::vector<HostPort*>& ports)
{
    for (HostPort* p : ports)
        if (p) p->addRef();
    for (HostPort* p : ports_)
        if (p) p->release();
    ports_ = ports;
}

tresult HostBus::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // FUnknown is answered through the IHostChannelConfig base, the same cast HostSetup::bus uses,
    // so both give one pointer for one bus. The node, mixer channel and pane interfaces are
    // answered only while channel() holds.
    if (iidEqual(iid, IHostChannelConfig::iid) || iidEqual(iid, FUnknown::iid)) *obj = static_cast<IHostChannelConfig*>(this);
    else if (iidEqual(iid, IHostChannelMembers::iid)) *obj = static_cast<IHostChannelMembers*>(this);
    else if (channel() && iidEqual(iid, IHostNode::iid)) *obj = static_cast<IHostNode*>(this);
    else if (channel() && iidEqual(iid, IHostMixerChannel::iid)) *obj = static_cast<IHostMixerChannel*>(this);
    else if (channel() && iidEqual(iid, IHostChannelPane::iid)) *obj = static_cast<IHostChannelPane*>(this);
    if (!*obj) return kNoInterface;
    addRef();
    return kResultOk;
}

// An arrangement that was set wins. Otherwise it follows from the number of speakers, unconnected
// ones included: none gives 0, one gives 1, two or more give 3 (the two lowest bits).
uint64 HostBus::getArrangement()
{
    if (arranged_) return arrangement_;
    return ports_.size() >= 2 ? 3 : (ports_.empty() ? 0 : 1);
}

tresult HostBus::setArrangement(uint64 arrangement)
{
    if (channel()) return kResultFalse;
    std::size_t speakers = 0;
    // Each round clears the lowest set bit, so the loop runs once per speaker: 3 becomes 2, then
    // 0, which counts two.
    for (uint64 a = arrangement; a; a &= a - 1) ++speakers;
    arranged_ = true;
    arrangement_ = arrangement;
    // The speakers start unconnected, so any earlier routing is dropped and connect has to be
    // called again for each index.
    assign(std::vector<HostPort*>(speakers, nullptr));
    return kResultOk;
}

// A null port is never found, even though unconnected speakers are stored as null.
bool HostBus::hasPort(const HostPort* port) const
{
    return port && std::find(ports_.begin(), ports_.end(), port) != ports_.end();
}

tresult HostBus::connect(int32 index, IHostAudioPort* port)
{
    if (index < 0 || index >= getPortCount()) return kInvalidArgument;
    // No port: the speaker is left unconnected (how a routing is emptied).
    auto* own = static_cast<HostPort*>(port);
    // The new port is referenced before the old one is released, so connecting the same port again
    // is harmless. The cast above is unchecked: the port has to be a HostPort.
    if (own) own->addRef();
    if (ports_[static_cast<std::size_t>(index)]) ports_[static_cast<std::size_t>(index)]->release();
    ports_[static_cast<std::size_t>(index)] = own;
    return kResultOk;
}

// The pointer is lent without a reference. Null means either an index out of range or an
// unconnected speaker.
IHostAudioPort* HostBus::getPort(int32 index)
{
    return index >= 0 && index < getPortCount() ? ports_[static_cast<std::size_t>(index)] : nullptr;
}

IHostValue* HostBus::getMember(const char8* name)
{
    if (log_) log_->add("channel \"" + name_ + "\" getMember \"" + (name ? name : "") + "\" -> none");
    return nullptr;
}

tresult HostBus::fillConfig(IHostChannelConfig* config)
{
    // A null or foreign config comes out of the cast as null and is refused, as are the bus itself
    // and a target that is a channel.
    auto* target = dynamic_cast<HostBus*>(config);
    const bool ok = target && target != this && !target->channel();
    if (log_) log_->add("channel \"" + name_ + "\" fillConfig" + (ok ? "" : " -> refused"));
    if (!ok) return kInvalidArgument;
    // Forgets an arrangement set earlier, so that getArrangement follows the copied ports: a
    // config set to 3 and then filled from a one-port channel reports 1.
    target->arranged_ = false;
    target->assign(ports_);
    return kResultOk;
}

tresult HostBus::setController(IPlugController* controller)
{
    if (log_) log_->add("channel \"" + name_ + "\" setController");
    // Referenced before the old one is released, so setting the same controller again keeps it
    // alive. Null leaves the channel without a controller.
    if (controller) controller->addRef();
    if (controller_) controller_->release();
    controller_ = controller;
    return kResultOk;
}

tresult HostBus::clearController()
{
    if (log_) log_->add("channel \"" + name_ + "\" clearController");
    if (controller_) controller_->release();
    controller_ = nullptr;
    return kResultOk;
}

// One entry per speaker in speaker order, with an empty text for an unconnected one, so the
// positions match the indexes of connect and getPort.
std::vector<std::string> HostBus::portNames() const
{
    std::vector<std::string> out;
    for (HostPort* p : ports_) out.push_back(p ? p->name() : "");
    return out;
}

// A live view of the setup's ports: each call goes to the setup, so a later load or addPort shows
// through it. It holds a plain reference to the setup and must not be used after the setup is
// gone.
class PortsObject final : public IHostAudioPorts {
public:
    explicit PortsObject(const HostSetup& s) : s_(s) {}
    tresult queryInterface(const TUID iid, void** obj) override { return answer<PortsObject, IHostAudioPorts>(this, iid, obj); }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    int32 getPortCount() override { return s_.portCount(); }
    IHostAudioPort* getPort(int32 index) override { return s_.portAt(index); }

private:
    friend class Counted;
    ~PortsObject() = default;
    const HostSetup& s_;
    Counted refs_;
};

class HostTrack final : public IHostChannelPane {
public:
    explicit HostTrack(std::string name) : name_(std::move(name)) {}
    tresult queryInterface(const TUID iid, void** obj) override { return answer<HostTrack, IHostChannelPane>(this, iid, obj); }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    tresult setController(IPlugController* controller) override
    {
        if (controller) controller->addRef();
        if (controller_) controller_->release();
        controller_ = controller;
        return kResultOk;
    }
    tresult clearController() override { return setController(nullptr); }
    IPlugController* getController() override { return controller_; }

private:
    friend class Counted;
    ~HostTrack()
    {
        if (controller_) controller_->release();
    }
    std::string name_;
    IPlugController* controller_ = nullptr;
    Counted refs_;
};

HostSetup::HostSetup(CallLog* log) : log_(log), portsObject_(new PortsObject(*this)) {}

// clear moves the remaining buses to the retired list, so the loop releases each bus exactly once.
// The ports the buses still hold go with them.
HostSetup::~HostSetup()
{
    clear();
    for (HostBus* b : retired_) b->release();
    portsObject_->release();
}

// Buses are retired rather than released because bus() lends pointers without a reference; those
// stay valid until the setup is destroyed. Ports can be released here since buses hold their own
// references. No listener is told; that is left to the caller.
void HostSetup::clear()
{
    for (HostBus* b : buses_) retired_.push_back(b);
    for (HostBus* b : room_) retired_.push_back(b);
    for (HostPort* p : ports_) p->release();
    buses_.clear();
    room_.clear();
    ports_.clear();
}

bool HostSetup::load(const std::string& text, std::string* error)
{
    // The whole text is parsed into these lists before anything changes, so a refused line leaves
    // the present setup as it was. It also lets a bus line stand before the port lines it names.
    std::vector<std::pair<bool, std::string>> ports;
    struct Bus {
        bool input;
        std::string name;
        std::vector<std::string> ports;
        std::string room;  // the control-room kind, or empty for a bus
    };
    std::vector<Bus> buses;
    // Off unless a line turns it on; with several control-room lines the last one counts.
    bool roomOn = false;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in the error matches the text.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto f = splitTabs(line);
        const bool direction = f.size() >= 2 && (f[1] == "in" || f[1] == "out");
        if (f.size() == 3 && f[0] == "port" && direction && !f[2].empty()) {
            ports.emplace_back(f[1] == "in", f[2]);
        } else if ((f.size() == 4 || f.size() == 5) && f[0] == "bus" && direction && !f[2].empty()) {
            // The fields from the fourth on are the one or two port names; they are looked up only
            // after all ports exist.
            buses.push_back(Bus{f[1] == "in", f[2], std::vector<std::string>(f.begin() + 3, f.end()), {}});
        } else if ((f.size() == 4 || f.size() == 5) && f[0] == "room" && isRoomKind(f[1]) && !f[2].empty()) {
            buses.push_back(Bus{false, f[2], std::vector<std::string>(f.begin() + 3, f.end()), f[1]});
        } else if (f.size() == 2 && f[0] == "control-room" && (f[1] == "on" || f[1] == "off")) {
            roomOn = f[1] == "on";
        } else {
            if (error)
                *error = "line " + std::to_string(lineNo) +
                         ": expected \"port<TAB>in|out<TAB>NAME\", \"bus<TAB>in|out<TAB>NAME<TAB>PORT[<TAB>PORT]\", "
                         "\"room<TAB>KIND<TAB>NAME<TAB>PORT[<TAB>PORT]\" or \"control-room<TAB>on|off\"";
            return false;
        }
    }
    clear();
    for (const auto& [input, name] : ports) ports_.push_back(new HostPort(input, name, log_));
    controlRoomOn_ = roomOn;
    ++loads_;
    for (const Bus& b : buses) {
        if (b.room.empty()) {
            // A later line with the same direction and name replaces the earlier bus, since addBus
            // removes that one first.
            addBus(b.input, b.name, b.ports);
            continue;
        }
        std::vector<HostPort*> speakers;
        // Room channels look up output ports only; a name without a match becomes an unconnected
        // speaker. They are kept apart from the buses, so bus() does not find them.
        for (const std::string& n : b.ports) speakers.push_back(static_cast<HostPort*>(port(false, n)));
        room_.push_back(new HostBus(false, b.name, speakers, b.room, log_));
    }
    // Told even when the text had no bus lines, as clear has dropped the old buses and room
    // channels silently.
    if (busesChanged_) busesChanged_(nullptr);
    if (portsChanged_) portsChanged_(false);
    return true;
}

bool HostSetup::loadFile(const std::string& path, std::string* error)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = path + ": cannot be read";
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string why;
    if (!load(text, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

IHostAudioPort* HostSetup::port(bool input, const std::string& name) const
{
    for (HostPort* p : ports_)
        if (p->input() == input && p->name() == name) return p;
    return nullptr;
}

IHostAudioPort* HostSetup::portAt(int32 index) const
{
    return index >= 0 && index < portCount() ? ports_[static_cast<std::size_t>(index)] : nullptr;
}

FUnknown* HostSetup::bus(bool input, const std::string& name) const
{
    for (HostBus* b : buses_)
        if (b->input() == input && b->name() == name) return static_cast<IHostChannelConfig*>(b);
    return nullptr;
}

std::vector<std::string> HostSetup::busPorts(bool input, const std::string& name) const
{
    for (HostBus* b : buses_)
        if (b->input() == input && b->name() == name) return b->portNames();
    return {};
}

// Adds the bus at the end of the list. When it replaces one, the bus listener is told twice: first
// with the removed bus, then with null. Unknown port names leave their speakers unconnected.
void HostSetup::addBus(bool input, const std::string& name, const std::vector<std::string>& names)
{
    removeBus(input, name);
    std::vector<HostPort*> speakers;
    for (const std::string& n : names) speakers.push_back(static_cast<HostPort*>(port(input, n)));
    buses_.push_back(new HostBus(input, name, speakers, input ? "InputChannel" : "OutputChannel", log_));
    if (busesChanged_) busesChanged_(nullptr);
}

void HostSetup::removeBus(bool input, const std::string& name)
{
    for (auto it = buses_.begin(); it != buses_.end(); ++it)
        if ((*it)->input() == input && (*it)->name() == name) {
            HostBus* gone = *it;
            // The bus leaves the list before the listener runs, so a lookup from there no longer
            // finds it, while the retired list keeps the pointer passed valid. The loop must end
            // here because the erase invalidated the iterator.
            buses_.erase(it);
            retired_.push_back(gone);
            if (busesChanged_) busesChanged_(gone);
            return;
        }
}

void HostSetup::addPort(bool input, const std::string& name)
{
    ports_.push_back(new HostPort(input, name, log_));
    if (portsChanged_) portsChanged_(false);
}

bool HostSetup::setPortAvailable(bool input, const std::string& name, bool available)
{
    auto* p = static_cast<HostPort*>(port(input, name));
    if (!p) return false;
    p->setAvailable(available);
    // True tells the listener that only a port's availability changed; load and addPort pass false
    // because the list itself did.
    if (portsChanged_) portsChanged_(true);
    return true;
}

// Replaces both listeners; an empty function turns that notice off, as each call is guarded.
void HostSetup::setListener(std::function<void(HostBus*)> buses, std::function<void(bool)> ports)
{
    busesChanged_ = std::move(buses);
    portsChanged_ = std::move(ports);
}

// Every caller gets the same object with a reference of its own to release.
IHostAudioPorts* HostSetup::portsInterface()
{
    portsObject_->addRef();
    return portsObject_;
}

IHostChannelConfig* HostSetup::newChannelConfig()
{
    return new HostBus(false, "", {}, "", log_);
}

FUnknown* HostSetup::newTrack(const std::string& name)
{
    return static_cast<IHostChannelPane*>(new HostTrack(name));
}

}  // namespace vst3host

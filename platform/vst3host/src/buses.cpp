// The host's audio set-up (vst3host/buses.h).
#include "vst3host/buses.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vst3host {

using namespace Quellmark;

namespace {

template <class T>
class Counted {
public:
    uint32 up() { return ++refs_; }
    uint32 down(T* self)
    {
        const uint32 n = --refs_;
        if (n == 0) delete self;
        return n;
    }

private:
    std::atomic<uint32> refs_{1};
};

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) out.push_back(field);
    return out;
}

}  // namespace

class HostPort final : public IHostAudioPort {
public:
    HostPort(bool input, std::string name) : input_(input), name_(std::move(name)) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iidEqual(iid, IHostAudioPort::iid) && !iidEqual(iid, FUnknown::iid)) return kNoInterface;
        *obj = static_cast<IHostAudioPort*>(this);
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    tresult unused3() override { return kNotImplemented; }
    TBool isAudio() override { return 1; }
    TBool isSystem() override { return 1; }
    TBool isInput() override { return input_ ? 1 : 0; }
    const char8* getName() override { return name_.c_str(); }
    tresult unused8() override { return kNotImplemented; }
    tresult unused9() override { return kNotImplemented; }
    tresult unused10() override { return kNotImplemented; }
    TBool isAvailable() override { return 1; }
    tresult setHidden(TBool hidden) override
    {
        hidden_ = hidden != 0;
        return kResultOk;
    }
    bool input() const { return input_; }
    const std::string& name() const { return name_; }

private:
    friend class Counted<HostPort>;
    ~HostPort() = default;
    bool input_;
    std::string name_;
    bool hidden_ = false;
    Counted<HostPort> refs_;
};

// A bus, or a configuration not bound to one (no name): its speakers' ports.
class HostBus final : public IHostChannelConfig, public IHostChannelMembers {
public:
    HostBus(bool input, std::string name, std::vector<HostPort*> ports) : input_(input), name_(std::move(name)), ports_(std::move(ports))
    {
        for (HostPort* p : ports_)
            if (p) p->addRef();
    }
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (iidEqual(iid, IHostChannelConfig::iid) || iidEqual(iid, FUnknown::iid)) *obj = static_cast<IHostChannelConfig*>(this);
        else if (iidEqual(iid, IHostChannelMembers::iid)) *obj = static_cast<IHostChannelMembers*>(this);
        if (!*obj) return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    // A mono bus 1 (one speaker), a stereo bus 3 (left, right).
    uint64 getArrangement() override { return ports_.size() >= 2 ? 3 : (ports_.empty() ? 0 : 1); }
    int32 getPortCount() override { return static_cast<int32>(ports_.size()); }
    tresult unused5() override { return kNotImplemented; }
    tresult connect(int32 index, IHostAudioPort* port) override
    {
        if (index < 0 || index >= getPortCount() || !port) return kInvalidArgument;
        auto* own = static_cast<HostPort*>(port);
        own->addRef();
        if (ports_[static_cast<std::size_t>(index)]) ports_[static_cast<std::size_t>(index)]->release();
        ports_[static_cast<std::size_t>(index)] = own;
        return kResultOk;
    }
    IHostAudioPort* getPort(int32 index) override
    {
        return index >= 0 && index < getPortCount() ? ports_[static_cast<std::size_t>(index)] : nullptr;
    }
    tresult unused3() override { return kNotImplemented; }
    tresult unused4() override { return kNotImplemented; }
    tresult unused6() override { return kNotImplemented; }
    tresult unused7() override { return kNotImplemented; }
    tresult unused8() override { return kNotImplemented; }
    int32 getMemberCount() override { return getPortCount(); }
    FUnknown* getMember(int32 index) override { return getPort(index); }
    bool input() const { return input_; }
    const std::string& name() const { return name_; }
    std::vector<std::string> portNames() const
    {
        std::vector<std::string> out;
        for (HostPort* p : ports_) out.push_back(p ? p->name() : "");
        return out;
    }

private:
    friend class Counted<HostBus>;
    ~HostBus()
    {
        for (HostPort* p : ports_)
            if (p) p->release();
    }
    bool input_;
    std::string name_;
    std::vector<HostPort*> ports_;
    Counted<HostBus> refs_;
};

class PortsObject final : public IHostAudioPorts {
public:
    explicit PortsObject(const HostSetup& s) : s_(s) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iidEqual(iid, IHostAudioPorts::iid) && !iidEqual(iid, FUnknown::iid)) return kNoInterface;
        *obj = static_cast<IHostAudioPorts*>(this);
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    int32 getPortCount() override { return s_.portCount(); }
    IHostAudioPort* getPort(int32 index) override { return s_.portAt(index); }

private:
    friend class Counted<PortsObject>;
    ~PortsObject() = default;
    const HostSetup& s_;
    Counted<PortsObject> refs_;
};

class HostTrack final : public IHostChannelPane {
public:
    explicit HostTrack(std::string name) : name_(std::move(name)) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iidEqual(iid, IHostChannelPane::iid) && !iidEqual(iid, FUnknown::iid)) return kNoInterface;
        *obj = static_cast<IHostChannelPane*>(this);
        addRef();
        return kResultOk;
    }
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
    friend class Counted<HostTrack>;
    ~HostTrack()
    {
        if (controller_) controller_->release();
    }
    std::string name_;
    IPlugController* controller_ = nullptr;
    Counted<HostTrack> refs_;
};

HostSetup::HostSetup() = default;

HostSetup::~HostSetup()
{
    for (HostBus* b : buses_) b->release();
    for (HostPort* p : ports_) p->release();
}

bool HostSetup::load(const std::string& text, std::string* error)
{
    std::vector<std::pair<bool, std::string>> ports;
    struct Bus {
        bool input;
        std::string name;
        std::vector<std::string> ports;
    };
    std::vector<Bus> buses;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto f = splitTabs(line);
        const bool direction = f.size() >= 2 && (f[1] == "in" || f[1] == "out");
        if (f.size() == 3 && f[0] == "port" && direction && !f[2].empty()) {
            ports.emplace_back(f[1] == "in", f[2]);
        } else if ((f.size() == 4 || f.size() == 5) && f[0] == "bus" && direction && !f[2].empty()) {
            buses.push_back(Bus{f[1] == "in", f[2], std::vector<std::string>(f.begin() + 3, f.end())});
        } else {
            if (error)
                *error = "line " + std::to_string(lineNo) +
                         ": expected \"port<TAB>in|out<TAB>NAME\" or \"bus<TAB>in|out<TAB>NAME<TAB>PORT[<TAB>PORT]\"";
            return false;
        }
    }
    for (HostBus* b : buses_) b->release();
    for (HostPort* p : ports_) p->release();
    buses_.clear();
    ports_.clear();
    for (const auto& [input, name] : ports) ports_.push_back(new HostPort(input, name));
    for (const Bus& b : buses) addBus(b.input, b.name, b.ports);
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

void HostSetup::addBus(bool input, const std::string& name, const std::vector<std::string>& names)
{
    removeBus(input, name);
    std::vector<HostPort*> speakers;
    for (const std::string& n : names) speakers.push_back(static_cast<HostPort*>(port(input, n)));
    buses_.push_back(new HostBus(input, name, speakers));
}

void HostSetup::removeBus(bool input, const std::string& name)
{
    for (auto it = buses_.begin(); it != buses_.end(); ++it)
        if ((*it)->input() == input && (*it)->name() == name) {
            (*it)->release();
            buses_.erase(it);
            return;
        }
}

IHostAudioPorts* HostSetup::newPortsInterface()
{
    return new PortsObject(*this);
}

IHostChannelConfig* HostSetup::newChannelConfig()
{
    return new HostBus(false, "", {});
}

FUnknown* HostSetup::newTrack(const std::string& name)
{
    return static_cast<IHostChannelPane*>(new HostTrack(name));
}

}  // namespace vst3host

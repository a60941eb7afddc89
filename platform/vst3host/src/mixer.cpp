// The host's mixer model and the host objects around it (vst3host/mixer.h).
#include "vst3host/mixer.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "objects.h"
#include "setupobjects.h"
#include "vst3host/buses.h"
#include "vst3host/host.h"

namespace vst3host {

using namespace Quellmark;

// --- the call log --------------------------------------------------------------------------------

void CallLog::add(std::string text)
{
    // Only a run of equal texts is folded, because just the newest entry is compared. Adding "a",
    // "a", "b" to an empty log leaves "a" with count 2 and "b" with count 1, while "a", "b", "a"
    // leaves three entries.
    std::lock_guard<std::mutex> hold(lock_);
    if (!entries_.empty() && entries_.back().text == text) {
        // The repeated entry keeps its serial, so a caller that has already seen it isn't shown
        // the higher count by since().
        ++entries_.back().count;
        return;
    }
    entries_.push_back(Entry{++serial_, std::move(text), 1});
    // One entry goes in per call, so dropping one from the front is enough to hold the log at
    // kCallLogEntries. Serials of dropped entries are not used again.
    if (entries_.size() > kCallLogEntries) entries_.pop_front();
}

// Returns copies of the entries whose serial is strictly greater than the given one, oldest first.
// A caller can pass what lastSerial() gave it earlier to get just the entries added since then.
std::vector<CallLog::Entry> CallLog::since(std::uint64_t serial) const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Entry> out;
    for (const Entry& e : entries_)
        if (e.serial > serial) out.push_back(e);
    return out;
}

std::uint64_t CallLog::lastSerial() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return serial_;
}

// Compares the whole text, not a part of it. An entry that was pushed out by the size limit or
// removed by clear() is no longer found.
bool CallLog::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.text == text; });
}

// Leaves serial_ as it is, so a serial remembered before the clear still works with since()
// afterwards.
void CallLog::clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    entries_.clear();
}

namespace {

// Keeps a null pointer apart from an empty string in the log: null gives the bare word null, an
// empty string gives two quote marks.
std::string quoted(const char8* text)
{
    return text ? "\"" + std::string(text) + "\"" : std::string("null");
}

// The canonical identity of a host object (its FUnknown), or null.
FUnknown* identity(FUnknown* object)
{
    if (!object) return nullptr;
    void* unknown = nullptr;
    // An object with several interfaces can be reached through different FUnknown addresses, so
    // pointers are compared only after this query. If the query fails, the pointer passed in
    // serves as its own identity.
    if (object->queryInterface(FUnknown::iid, &unknown) != kResultOk || !unknown) return object;
    auto* self = static_cast<FUnknown*>(unknown);
    // The query added a reference, which is given back here. The result is therefore borrowed and
    // stays valid only while somebody else keeps the object alive.
    self->release();
    return self;
}

// A provider object of one interface over the model.
template <class Interface>
class ModelObject : public CountedObject<Interface> {
public:
    explicit ModelObject(HostMixer& m) : m_(m) {}

protected:
    // A plain reference with no ownership: the model has to outlive every provider object made
    // over it.
    HostMixer& m_;
};

}  // namespace

// --- values and nodes ----------------------------------------------------------------------------

class NodeValue final : public IHostValue {
public:
    // The owner's label is copied in, not looked up later, so a value that outlives its node can
    // still be logged under the right name.
    NodeValue(HostMixer& m, std::string owner, std::string name, int64 value)
        : m_(m), owner_(std::move(owner)), name_(std::move(name)), value_(value)
    {}
    tresult queryInterface(const TUID iid, void** obj) override { return answer<NodeValue, IHostValue>(this, iid, obj); }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    tresult unused3() override { return kNotImplemented; }
    tresult unused4() override { return kNotImplemented; }
    // The interface's read, which is logged. The model itself reads through value(), which leaves
    // no trace in the log.
    tresult getInt(int64& value) override
    {
        value = value_;
        m_.log().add(owner_ + " \"" + name_ + "\" getInt -> " + std::to_string(value_));
        return kResultOk;
    }
    tresult setInt(int64 value) override
    {
        // Logged before the change, so the entry comes ahead of whatever the dependents cause to
        // be logged when set() tells them. It is written even if the value turns out to be the
        // same.
        m_.log().add(owner_ + " \"" + name_ + "\" setInt " + std::to_string(value));
        set(value);
        return kResultOk;
    }
    // The host's change: the dependents are told when the value changes.
    void set(int64 value)
    {
        // Equal values stop here. This also ends the loop when a dependent answers an update by
        // writing the same value back.
        if (value == value_) return;
        // Stored before the notification, because a dependent may read the value from inside its
        // update call.
        value_ = value;
        m_.notify(this, kUpdateChanged);
    }
    int64 value() const { return value_; }
    const std::string& name() const { return name_; }

private:
    // The destructor is private, so the object can't live on the stack or be deleted from outside;
    // its life ends through release() and the counter.
    friend class Counted;
    ~NodeValue() = default;
    HostMixer& m_;
    std::string owner_;
    std::string name_;
    int64 value_;
    Counted refs_;
};

// A node of the tree: its type and name, its members, and children given by the model.
class TreeNode : public IHostNode {
public:
    // The children come from a function, not a stored list, so each question is answered from the
    // model's state at that moment. An empty function means a node without children.
    TreeNode(HostMixer& m, std::string type, std::string name, std::function<std::vector<IHostNode*>()> children)
        : m_(m), type_(std::move(type)), name_(std::move(name)), children_(std::move(children))
    {}
    tresult queryInterface(const TUID iid, void** obj) override { return answer<TreeNode, IHostNode>(this, iid, obj); }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    const char8* getTypeName() override { return type_.c_str(); }
    const char8* getDisplayName() override { return name_.c_str(); }
    tresult unused5() override { return kNotImplemented; }
    tresult unused6() override { return kNotImplemented; }
    tresult unused7() override { return kNotImplemented; }
    IHostValue* getMember(const char8* name) override
    {
        // A null name is looked up as an empty string but still logged as null.
        NodeValue* v = member(name ? name : "");
        m_.log().add(label() + " getMember " + quoted(name) + (v ? "" : " -> none"));
        // The caller gets a reference of its own and has to release it. The model's own lookup,
        // member(), adds none.
        if (v) v->addRef();
        return v;
    }
    tresult unused9() override { return kNotImplemented; }
    int32 getChildCount() override
    {
        // Built afresh here and again in getChild, so an index is good only as long as the model
        // doesn't change between the two calls.
        const auto c = children_ ? children_() : std::vector<IHostNode*>{};
        m_.log().add(label() + " getChildCount -> " + std::to_string(c.size()));
        return static_cast<int32>(c.size());
    }
    IHostNode* getChild(int32 index) override
    {
        const auto c = children_ ? children_() : std::vector<IHostNode*>{};
        m_.log().add(label() + " getChild");
        // A negative index or one past the end gives null. The child is handed out without an
        // added reference, unlike the value from getMember.
        return index >= 0 && index < static_cast<int32>(c.size()) ? c[static_cast<std::size_t>(index)] : nullptr;
    }

    // The node keeps the reference that comes with the new value and gives it back in its
    // destructor. Names are not checked for duplicates; member() returns the first match.
    void addMember(const std::string& name, int64 value) { members_.push_back(new NodeValue(m_, label(), name, value)); }
    NodeValue* member(const std::string& name) const
    {
        for (NodeValue* v : members_)
            if (v->name() == name) return v;
        return nullptr;
    }
    const std::vector<NodeValue*>& members() const { return members_; }
    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }
    std::vector<IHostNode*> children() const { return children_ ? children_() : std::vector<IHostNode*>{}; }
    std::string label() const { return type_ + " \"" + name_ + "\""; }

protected:
    virtual ~TreeNode()
    {
        // Gives back only the node's own references. A value that a caller still holds from
        // getMember lives on until that caller releases it.
        for (NodeValue* v : members_) v->release();
    }
    HostMixer& m_;

private:
    std::string type_;
    std::string name_;
    std::function<std::vector<IHostNode*>()> children_;
    std::vector<NodeValue*> members_;
    friend class Counted;
    Counted refs_;
};

// A track: its members, its streams and its input (an input bus or a member port of one).
class TrackNode final : public TreeNode, public IHostTrackConfig, public IHostTrackInput {
public:
    // Passes no child function, so a track is a leaf of the tree. The stream count is kept in
    // streams_ for fillConfig as well as shown as a member.
    TrackNode(HostMixer& m, const std::string& name, int32 streams) : TreeNode(m, "AudioChannel", name, nullptr), streams_(streams)
    {
        addMember("inputBus", 0);
        addMember("selected", 0);
        // The member's name is the translated text at the moment the track is made. A translation
        // set later doesn't rename it.
        addMember(m.streamsName(), streams);
    }
    // Answers for the two interfaces that TreeNode doesn't know and leaves the rest to it. Each
    // cast picks the matching base, since the bases sit at different addresses within the object.
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (iidEqual(iid, IHostTrackConfig::iid)) *obj = static_cast<IHostTrackConfig*>(this);
        else if (iidEqual(iid, IHostTrackInput::iid)) *obj = static_cast<IHostTrackInput*>(this);
        else return TreeNode::queryInterface(iid, obj);
        addRef();
        return kResultOk;
    }
    // All the bases declare addRef and release. These overrides send them to the single counter in
    // TreeNode, so references taken through any interface are counted together.
    uint32 addRef() override { return TreeNode::addRef(); }
    uint32 release() override { return TreeNode::release(); }
    // Writes the track's input into a configuration supplied by the caller. The target has to be a
    // HostBus that is not a channel; a bus that is part of the mixer is refused, so its ports
    // can't be overwritten this way.
    tresult fillConfig(IHostChannelConfig* config) override
    {
        auto* target = dynamic_cast<HostBus*>(config);
        const bool ok = target && !target->channel();
        m_.log().add(label() + " fillConfig" + (ok ? "" : " -> refused"));
        if (!ok) return kInvalidArgument;
        std::vector<HostPort*> ports(static_cast<std::size_t>(streams_), nullptr);
        if (port_) ports[0] = port_;
        // Runs only when the track is fed from a whole bus. Ports are matched by position and the
        // shorter side decides: two streams on a one-port bus give that port and a null, one
        // stream on a two-port bus gives the first port alone.
        for (std::size_t i = 0; bus_ && !port_ && i < ports.size() && i < bus_->ports().size(); ++i) ports[i] = bus_->ports()[i];
        target->assign(ports);
        return kResultOk;
    }
    tresult setInputBus(FUnknown* busOrMember) override
    {
        // Null is refused here, although feedFrom takes it as "no input". Only the host side,
        // through setTrackInput, can clear a track's input.
        const bool ok = busOrMember && feedFrom(busOrMember);
        // Written after feedFrom because the text uses the new bus_ and port_. Entries caused by
        // the inputBus update therefore come before this one.
        m_.log().add(label() + " setInputBus" +
                     (ok ? " \"" + bus_->name() + "\"" + (port_ ? " member \"" + port_->name() + "\"" : "") : " -> refused"));
        return ok ? kResultOk : kInvalidArgument;
    }
    TBool isInputBus(FUnknown* channel) override
    {
        auto* c = dynamic_cast<HostBus*>(channel);
        // The check for c keeps a null or foreign object from matching a track that has no input,
        // where bus_ is null too.
        return c && c == bus_ ? 1 : 0;
    }
    // The track fed from an input bus or a member (port) of one; null: from nothing.
    bool feedFrom(FUnknown* object)
    {
        HostBus* bus = object ? dynamic_cast<HostBus*>(object) : nullptr;
        HostPort* port = nullptr;
        if (object && !bus) {
            port = dynamic_cast<HostPort*>(object);
            if (!port || !port->input()) return false;
            // A port doesn't know its bus, so the buses are searched in set-up order. If several
            // input buses share the port, the first one is taken.
            for (HostBus* b : m_.setup().buses())
                if (b->input() && b->hasPort(port)) {
                    bus = b;
                    break;
                }
        }
        // The bus must be both a channel and an input; otherwise the track keeps its old input. A
        // null object skips this test and goes on to clear the input.
        if (object && (!bus || !bus->channel() || !bus->input())) return false;
        // The new references are taken before the old ones are dropped. Feeding the track from the
        // bus it already has would otherwise risk releasing the last reference in between.
        if (bus) bus->addRef();
        if (port) port->addRef();
        if (bus_) bus_->release();
        if (port_) port_->release();
        bus_ = bus;
        port_ = port;
        // Done last, so a dependent told of the change already finds the new bus and port. Moving
        // from one member to another of the same bus leaves the number equal, and then nobody is
        // told.
        member("inputBus")->set(bus ? m_.inputBusNumber(bus->name()) : 0);
        return true;
    }
    const HostBus* bus() const { return bus_; }
    const HostPort* port() const { return port_; }

private:
    ~TrackNode() override
    {
        if (bus_) bus_->release();
        if (port_) port_->release();
    }
    int32 streams_;
    HostBus* bus_ = nullptr;
    HostPort* port_ = nullptr;
};

// "VST Mixer": makes input buses.
class MixerNode final : public TreeNode, public IHostBusFactory {
public:
    using TreeNode::TreeNode;
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iidEqual(iid, IHostBusFactory::iid)) return TreeNode::queryInterface(iid, obj);
        *obj = static_cast<IHostBusFactory*>(this);
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return TreeNode::addRef(); }
    uint32 release() override { return TreeNode::release(); }
    // Makes an input bus from a configuration that is not itself a channel. It needs kind 1, a
    // non-empty name and at least one port, and each port must be present and an input. The third
    // argument is ignored.
    FUnknown* createBus(int32 kind, const char8* name, const char8*, IHostChannelConfig* config) override
    {
        auto* source = dynamic_cast<HostBus*>(config);
        bool ok = kind == 1 && name && *name && source && !source->channel() && !source->ports().empty();
        std::vector<std::string> ports;
        // On a call already refused the loop runs over an empty list, so source is not touched
        // when it is null.
        for (const HostPort* p : ok ? source->ports() : std::vector<HostPort*>{}) {
            ok = ok && p && p->input();
            if (p) ports.push_back(p->name());
        }
        std::string unique = name ? name : "";
        // A taken name gets a number from 2 upwards: with "In" and "In (2)" present the new bus
        // becomes "In (3)". Only input buses are compared, so an output bus may carry the same
        // name.
        for (int n = 2; ok && m_.channel(true, unique); ++n) unique = std::string(name) + " (" + std::to_string(n) + ")";
        m_.log().add("createBus " + std::to_string(kind) + " " + quoted(name) + (ok ? " -> \"" + unique + "\"" : " -> refused"));
        if (!ok) return nullptr;
        m_.setup().addBus(true, unique, ports);
        // The new bus is fetched by its name, which works because the name was just made unique
        // among the inputs. The reference added next belongs to the caller.
        auto* bus = dynamic_cast<HostBus*>(m_.channel(true, unique));
        bus->addRef();
        return bus->unknown();
    }

private:
    ~MixerNode() override = default;
};

// --- the provider's objects ----------------------------------------------------------------------

namespace {

class UpdateHandlerObject final : public ModelObject<IUpdateHandler> {
public:
    using ModelObject::ModelObject;
    tresult addDependent(FUnknown* object, IDependent* dependent) override { return m_.addDependent(object, dependent); }
    tresult removeDependent(FUnknown* object, IDependent* dependent) override { return m_.removeDependent(object, dependent); }
    // Lets a caller send any message for any object through the same notify() that the model uses.
    // A null object is refused before anything is logged.
    tresult triggerUpdates(FUnknown* object, int32 message) override
    {
        if (!object) return kInvalidArgument;
        m_.log().add("triggerUpdates " + std::to_string(message));
        m_.notify(object, message);
        return kResultOk;
    }
};

class DirectoryObject final : public ModelObject<IHostNodeDirectory> {
public:
    using ModelObject::ModelObject;
    tresult unused3() override { return kNotImplemented; }
    tresult unused4() override { return kNotImplemented; }
    tresult unused5() override { return kNotImplemented; }
    IHostNode* findNode(const char8* name, int32 flags) override
    {
        IHostNode* node = name ? m_.findNode(name) : nullptr;
        m_.log().add("findNode " + quoted(name) + " " + std::to_string(flags) + (node ? "" : " -> none"));
        // The model's findNode returns a borrowed node, so the caller's reference is added here.
        // The flags are logged and have no other effect.
        if (node) node->addRef();
        return node;
    }
};

class AsioDriversObject final : public ModelObject<IHostAsioDrivers> {
public:
    using ModelObject::ModelObject;
    tresult select(const char8* name, int32 flags) override
    {
        const tresult r = name ? m_.select(name) : kInvalidArgument;
        m_.log().add("asio select " + quoted(name) + " " + std::to_string(flags) + (r == kResultOk ? "" : " -> refused"));
        return r;
    }
    const char8* getCurrentName() override
    {
        // Kept in a member because the caller gets a raw pointer into it. The pointer holds until
        // the next getCurrentName on this object.
        current_ = m_.masterDriver();
        m_.log().add("asio getCurrentName -> " + quoted(current_.c_str()));
        return current_.c_str();
    }
    int32 getCount() override
    {
        names_ = HostMixer::asioDriverNames();
        m_.log().add("asio getCount -> " + std::to_string(names_.size()));
        return static_cast<int32>(names_.size());
    }
    const char8* getName(int32 index) override
    {
        // The registry is read again on each call, so the list may differ from the one getCount
        // saw. The names live in names_, and a pointer returned from here holds until the next
        // getCount or getName on this object.
        names_ = HostMixer::asioDriverNames();
        const bool in = index >= 0 && index < static_cast<int32>(names_.size());
        m_.log().add("asio getName " + std::to_string(index) + " -> " +
                     (in ? quoted(names_[static_cast<std::size_t>(index)].c_str()) : "null"));
        return in ? names_[static_cast<std::size_t>(index)].c_str() : nullptr;
    }

private:
    std::string current_;
    std::vector<std::string> names_;
};

class ApplicationStateObject final : public ModelObject<IHostApplicationState> {
public:
    using ModelObject::ModelObject;
    tresult unused3() override { return kNotImplemented; }
    tresult unused4() override { return kNotImplemented; }
    tresult unused5() override { return kNotImplemented; }
    tresult unused6() override { return kNotImplemented; }
    tresult unused7() override { return kNotImplemented; }
    tresult unused8() override { return kNotImplemented; }
    tresult unused9() override { return kNotImplemented; }
    tresult unused10() override { return kNotImplemented; }
    tresult unused11() override { return kNotImplemented; }
    tresult unused12() override { return kNotImplemented; }
    tresult unused13() override { return kNotImplemented; }
    tresult unused14() override { return kNotImplemented; }
    TBool canTerminate() override
    {
        const bool can = m_.canTerminate();
        m_.log().add(std::string("canTerminate -> ") + (can ? "1" : "0"));
        return can ? 1 : 0;
    }
};

class DeviceRegistryObject final : public ModelObject<IHostDeviceRegistry> {
public:
    using ModelObject::ModelObject;
    tresult unused3() override { return kNotImplemented; }
    tresult unused4() override { return kNotImplemented; }
    tresult unused5() override { return kNotImplemented; }
    tresult unused6() override { return kNotImplemented; }
    int64 registerDevice(const TUID classId, int32 arg1, int32 arg2) override
    {
        // A null class id gives handle 0 and registers nothing, but the call is still logged. The
        // two number arguments go to the log only.
        const int64 handle = classId ? m_.registerDevice(classId) : 0;
        m_.log().add("registerDevice " + std::to_string(arg1) + " " + std::to_string(arg2) + " -> " + std::to_string(handle));
        return handle;
    }
    tresult unused8() override { return kNotImplemented; }
    tresult unregisterDevice(int64 handle) override
    {
        const tresult r = m_.unregisterDevice(handle);
        m_.log().add("unregisterDevice " + std::to_string(handle) + (r == kResultOk ? "" : " -> refused"));
        return r;
    }
};

class IdleManagerObject final : public ModelObject<IHostIdleManager> {
public:
    using ModelObject::ModelObject;
    tresult unused3() override { return kNotImplemented; }
    // Forwarded without logging, because the model's own method writes the entry; the same holds
    // for removal.
    tresult addIdleHandler(IIdleHandler* handler) override { return m_.addIdleHandler(handler); }
    tresult removeIdleHandler(IIdleHandler* handler) override { return m_.removeIdleHandler(handler); }
    tresult unused6() override { return kNotImplemented; }
    tresult unused7() override { return kNotImplemented; }
    tresult unused8() override { return kNotImplemented; }
    tresult unused9() override { return kNotImplemented; }
    tresult unused10() override { return kNotImplemented; }
    tresult unused11() override { return kNotImplemented; }
    tresult unused12() override { return kNotImplemented; }
    tresult unused13() override { return kNotImplemented; }
    // Not logged: the extension asks at every idle call.
    int64 currentTime() override { return machineTimeNs() / 1'000'000; }
};

class InputSelectionObject final : public ModelObject<IHostInputSelection> {
public:
    using ModelObject::ModelObject;
    tresult unused3() override { return kNotImplemented; }
    tresult unused4() override { return kNotImplemented; }
    tresult unused5() override { return kNotImplemented; }
    tresult unused6() override { return kNotImplemented; }
    int32 check() override
    {
        // The answer reads like an error code: 0 when input selection is allowed, 1 when it is
        // not. This is the reverse of canTerminate, where 1 means yes.
        const int32 r = m_.inputSelectionAllowed() ? 0 : 1;
        m_.log().add("inputSelection check -> " + std::to_string(r));
        return r;
    }
};

}  // namespace

std::string hexOf(const TUID id)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        // The cast matters where char is signed: a byte of 0x80 or more would turn negative and
        // index before the digit table. The byte 0x3A becomes "3A", and 16 bytes give 32
        // characters in memory order.
        const auto b = static_cast<unsigned char>(id[i]);
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// --- the model -----------------------------------------------------------------------------------

HostMixer::HostMixer(HostSetup& setup, CallLog& log) : setup_(setup), log_(log)
{
    // The functions capture this and look at the members only when asked for children, so the
    // order in which the nodes are created doesn't matter. The model must stay at one address as
    // long as they exist.
    channels_ = new TreeNode(*this, "Channels", "Channels", [this] { return mixerChannels(); });
    mixer_ = new MixerNode(*this, "Mixer", "VST Mixer", [this] { return std::vector<IHostNode*>{channels_}; });
    roomChannels_ = new TreeNode(*this, "Channels", "Control Room Channels", [this] { return roomChannels(); });
    room_ = new TreeNode(*this, "ControlRoom", "VST Control Room", [this] { return std::vector<IHostNode*>{roomChannels_}; });
    // The member says "disabled", so it holds the reverse of the set-up's flag.
    room_->addMember("disableControlRoom", setup_.controlRoomOn() ? 0 : 1);
    room_->addMember("outputSelect", 0);
    // Connected last, since the callbacks use mixer_ and room_. The flag of the second callback
    // picks the message: true for a port's state, false for a changed set of ports.
    setup_.setListener([this](HostBus* removed) { busesChanged(removed); },
                       [this](bool state) { portsChanged(state ? kUpdatePortState : kUpdatePortsChanged); });
}

HostMixer::~HostMixer()
{
    // Disconnected first, so a change in the set-up can't call into a model whose nodes are being
    // released.
    setup_.setListener(nullptr, nullptr);
    for (TrackNode* t : tracks_) t->release();
    for (TrackNode* t : retiredTracks_) t->release();
    for (TreeNode* n : {mixer_, channels_, room_, roomChannels_}) n->release();
}

// Makes a new object for each request and hands it to the caller, so two requests for one
// interface give two separate objects. All of them work on this one model. An unknown id leaves
// *obj null.
tresult HostMixer::getObject(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (iidEqual(iid, IUpdateHandler::iid)) *obj = static_cast<IUpdateHandler*>(new UpdateHandlerObject(*this));
    else if (iidEqual(iid, IHostNodeDirectory::iid)) *obj = static_cast<IHostNodeDirectory*>(new DirectoryObject(*this));
    else if (iidEqual(iid, IHostAsioDrivers::iid)) *obj = static_cast<IHostAsioDrivers*>(new AsioDriversObject(*this));
    else if (iidEqual(iid, IHostApplicationState::iid)) *obj = static_cast<IHostApplicationState*>(new ApplicationStateObject(*this));
    else if (iidEqual(iid, IHostDeviceRegistry::iid)) *obj = static_cast<IHostDeviceRegistry*>(new DeviceRegistryObject(*this));
    else if (iidEqual(iid, IHostIdleManager::iid)) *obj = static_cast<IHostIdleManager*>(new IdleManagerObject(*this));
    else if (iidEqual(iid, IHostInputSelection::iid)) *obj = static_cast<IHostInputSelection*>(new InputSelectionObject(*this));
    return *obj ? kResultOk : kNoInterface;
}

std::string HostMixer::streamsName() const
{
    // Without a translator, or when it returns null, the untranslated text is used.
    const char8* t = translate_ ? translate_(kStreamsText) : nullptr;
    return t ? t : kStreamsText;
}


// Lists the buses first and then the tracks, each in the model's order. The pointers are borrowed;
// the cast picks one base of classes that have several.
std::vector<IHostNode*> HostMixer::mixerChannels() const
{
    std::vector<IHostNode*> out;
    for (HostBus* b : setup_.buses()) out.push_back(static_cast<IHostNode*>(b));
    for (TrackNode* t : tracks_) out.push_back(static_cast<IHostNode*>(t));
    return out;
}

std::vector<IHostNode*> HostMixer::roomChannels() const
{
    std::vector<IHostNode*> out;
    for (HostBus* b : setup_.roomChannels()) out.push_back(static_cast<IHostNode*>(b));
    return out;
}

// Knows only the two root nodes, by exact name. Everything below them is reached through their
// children.
IHostNode* HostMixer::findNode(const std::string& name) const
{
    if (name == mixer_->name()) return mixer_;
    if (name == room_->name()) return room_;
    return nullptr;
}

void HostMixer::busesChanged(HostBus* removed)
{
    if (setup_.loads() != loads_) {  // a new set-up: the control room as it says
        loads_ = setup_.loads();
        setControlRoom(setup_.controlRoomOn());
    }
    // The removed bus is announced before the mixer's change, so dependents can let go of it
    // before they read the tree again. It has to be alive still at this point, as its identity is
    // queried.
    if (removed) notify(removed->unknown(), kUpdateGoingAway);
    notify(mixer_, kUpdateChanged);
}

void HostMixer::addTrack(const std::string& name, int32 streams)
{
    // A track of the same name is replaced, which keeps names unique for track(). In that case the
    // mixer's dependents are told twice, once by the removal and once below.
    removeTrack(name);
    tracks_.push_back(new TrackNode(*this, name, streams));
    notify(mixer_, kUpdateChanged);
}

bool HostMixer::removeTrack(const std::string& name)
{
    for (auto it = tracks_.begin(); it != tracks_.end(); ++it) {
        if ((*it)->name() != name) continue;
        TrackNode* gone = *it;
        // Taken out of the list before anyone is told, so a dependent that walks the tree during
        // its update no longer meets the track.
        tracks_.erase(it);
        // Not released until the model is destroyed. Callers may still hold the borrowed pointer
        // that getChild gave them.
        retiredTracks_.push_back(gone);
        // The members go first and the track after them, each under its own identity, because a
        // dependent may watch a single value and not the track.
        for (NodeValue* v : gone->members()) notify(v, kUpdateGoingAway);
        notify(static_cast<IHostNode*>(gone), kUpdateGoingAway);
        notify(mixer_, kUpdateChanged);
        return true;
    }
    return false;
}

IHostNode* HostMixer::track(const std::string& name) const
{
    for (TrackNode* t : tracks_)
        if (t->name() == name) return static_cast<IHostNode*>(t);
    return nullptr;
}

// The direction is part of the key: an input and an output bus of one name are told apart here.
IHostNode* HostMixer::channel(bool input, const std::string& name) const
{
    for (HostBus* b : setup_.buses())
        if (b->input() == input && b->name() == name) return b;
    return nullptr;
}

bool HostMixer::selectTrack(const std::string& name, bool selected)
{
    // The cast down is valid because track() returns nothing but TrackNode objects or null.
    auto* t = static_cast<TrackNode*>(track(name));
    if (!t) return false;
    t->member("selected")->set(selected ? 1 : 0);
    return true;
}

// Counts the input buses alone, from 1. With output "Main" and inputs "A" and "B", in that order,
// "B" is number 2. An unknown name gives 0, the value that also stands for a track fed from
// nothing.
int64 HostMixer::inputBusNumber(const std::string& bus) const
{
    int64 n = 0;
    for (HostBus* b : setup_.buses()) {
        if (!b->input()) continue;
        ++n;
        if (b->name() == bus) return n;
    }
    return 0;
}

bool HostMixer::setTrackInput(const std::string& name, const std::string& bus)
{
    auto* t = static_cast<TrackNode*>(track(name));
    IHostNode* channel = bus.empty() ? nullptr : this->channel(true, bus);
    // An empty bus name clears the input, while a name that isn't found is an error and leaves the
    // track as it was.
    if (!t || (!bus.empty() && !channel)) return false;
    return t->feedFrom(channel);
}

std::string HostMixer::trackInput(const std::string& name) const
{
    // An unknown track and a track without input both give an empty string. A track fed from one
    // port of "In" gives the bus name followed by member and the port's name in quotes.
    auto* t = static_cast<TrackNode*>(track(name));
    if (!t || !t->bus()) return {};
    return t->bus()->name() + (t->port() ? " member \"" + t->port()->name() + "\"" : "");
}

void HostMixer::setControlRoom(bool on)
{
    room_->member("disableControlRoom")->set(on ? 0 : 1);
}

void HostMixer::setOutputSelect(int64 index)
{
    room_->member("outputSelect")->set(index);
}

// The host's own change: the name isn't checked against the installed drivers, and the dependents
// are told even if it stays the same. select() does the checking for calls from outside.
void HostMixer::setMasterDriver(const std::string& name)
{
    master_ = name;
    portsChanged(kUpdateDriverChanged);
}

tresult HostMixer::select(const std::string& name)
{
    const auto names = asioDriverNames();
    // The name must match an installed driver exactly, and refuseSelect_ turns down every name. A
    // refusal changes nothing and tells nobody.
    if (refuseSelect_ || std::find(names.begin(), names.end(), name) == names.end()) return kResultFalse;
    setMasterDriver(name);
    return kResultOk;
}

std::vector<std::string> HostMixer::asioDriverNames()
{
    std::vector<std::string> out;
    HKEY key = nullptr;
    // If the key is missing or can't be opened, the list is empty and there is nothing to close.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioDriverKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        char name[256] = {};
        // Set anew on each pass, because the call takes the buffer's size in it and returns the
        // length of the name without the terminator.
        DWORD size = sizeof(name);
        // Any failure ends the loop, the normal end of the list included, so what was read up to
        // then is returned.
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, size);
    }
    RegCloseKey(key);
    return out;
}

FUnknown* HostMixer::portsObject() const
{
    IHostAudioPorts* ports = setup_.portsInterface();
    FUnknown* self = identity(ports);
    // Gives back the reference that came with portsInterface. The identity returned is borrowed,
    // like that of identity() itself.
    ports->release();
    return self;
}

void HostMixer::portsChanged(int32 message)
{
    notify(portsObject(), message);
}

tresult HostMixer::addDependent(FUnknown* object, IDependent* dependent)
{
    // Dependents are filed under the object's identity, so it doesn't matter through which
    // interface the object is passed in here or later in notify. No reference is added to the
    // object or the dependent, so a dependent must remove itself before it goes away.
    FUnknown* self = identity(object);
    tresult r = kResultOk;
    if (!self || !dependent) {
        r = kInvalidArgument;
    } else {
        std::lock_guard<std::mutex> hold(dependentsLock_);
        const auto entry = std::make_pair(self, dependent);
        // Only the same pair is refused. One dependent may watch many objects, and one object may
        // have many dependents.
        if (std::find(dependents_.begin(), dependents_.end(), entry) != dependents_.end()) r = kResultFalse;
        else dependents_.push_back(entry);
    }
    log_.add("addDependent" + std::string(r == kResultOk ? "" : " -> refused"));
    return r;
}

tresult HostMixer::removeDependent(FUnknown* object, IDependent* dependent)
{
    // Null arguments need no check of their own: addDependent never stores them, so the search
    // fails and the answer is kResultFalse.
    FUnknown* self = identity(object);
    tresult r = kResultFalse;
    {
        std::lock_guard<std::mutex> hold(dependentsLock_);
        const auto it = std::find(dependents_.begin(), dependents_.end(), std::make_pair(self, dependent));
        if (it != dependents_.end()) {
            dependents_.erase(it);
            r = kResultOk;
        }
    }
    log_.add("removeDependent" + std::string(r == kResultOk ? "" : " -> refused"));
    return r;
}

void HostMixer::notify(FUnknown* object, int32 message)
{
    FUnknown* self = identity(object);
    // The recipients are collected under the lock but called without it. An update may add or
    // remove dependents, and that would deadlock on this non-recursive mutex if it were still
    // held.
    std::vector<IDependent*> told;
    {
        std::lock_guard<std::mutex> hold(dependentsLock_);
        for (const auto& [o, d] : dependents_)
            if (o == self) told.push_back(d);
    }
    for (IDependent* d : told) {
        {
            std::lock_guard<std::mutex> hold(dependentsLock_);
            // Looks again before each call, so a dependent removed by an earlier update in the
            // same round is skipped. One that is added during the round waits for the next
            // notification.
            if (std::find(dependents_.begin(), dependents_.end(), std::make_pair(self, d)) == dependents_.end()) continue;
        }
        d->update(self, message);
    }
}

std::size_t HostMixer::dependentsOf(FUnknown* object) const
{
    // Found before the lock is taken, since it calls into the object.
    FUnknown* self = identity(object);
    std::lock_guard<std::mutex> hold(dependentsLock_);
    return static_cast<std::size_t>(std::count_if(dependents_.begin(), dependents_.end(), [&](const auto& e) { return e.first == self; }));
}

std::size_t HostMixer::dependents() const
{
    std::lock_guard<std::mutex> hold(dependentsLock_);
    return dependents_.size();
}

int64 HostMixer::registerDevice(const TUID classId)
{
    // Handles only count up and are not given out again after unregisterDevice. Registering one
    // class twice makes two entries, each with its own handle.
    Device d{hexOf(classId), nextHandle_++};
    devices_.push_back(d);
    return d.handle;
}

tresult HostMixer::unregisterDevice(int64 handle)
{
    const auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.handle == handle; });
    if (it == devices_.end()) return kResultFalse;
    devices_.erase(it);
    return kResultOk;
}

// Stores the bare pointer without a reference and refuses a handler that is already listed. The
// list has no lock, so adding, removing and runIdle belong on one thread.
tresult HostMixer::addIdleHandler(IIdleHandler* handler)
{
    tresult r = kResultOk;
    if (!handler) r = kInvalidArgument;
    else if (std::find(idle_.begin(), idle_.end(), handler) != idle_.end()) r = kResultFalse;
    else idle_.push_back(handler);
    log_.add("addIdleHandler" + std::string(r == kResultOk ? "" : " -> refused"));
    return r;
}

tresult HostMixer::removeIdleHandler(IIdleHandler* handler)
{
    const auto it = std::find(idle_.begin(), idle_.end(), handler);
    const tresult r = it == idle_.end() ? kResultFalse : kResultOk;
    if (it != idle_.end()) idle_.erase(it);
    log_.add("removeIdleHandler" + std::string(r == kResultOk ? "" : " -> refused"));
    return r;
}

// Runs the given number of idle rounds and returns how many calls were really made. Two handlers
// and three rounds give 6; if the first removes the second during round one, the result is 3.
int HostMixer::runIdle(int times)
{
    int calls = 0;
    for (int i = 0; i < times; ++i) {
        // A copy is walked because onIdle may change the list. A handler added during a round gets
        // its first call in the next one.
        const auto handlers = idle_;
        for (IIdleHandler* h : handlers) {
            if (std::find(idle_.begin(), idle_.end(), h) == idle_.end()) continue;  // removed meanwhile
            h->onIdle();
            ++calls;
        }
    }
    return calls;
}

// Writes the whole model as text for a person to read. It uses value() and the lists directly
// instead of the interfaces, so describing the model adds nothing to the call log.
std::string HostMixer::describe() const
{
    std::ostringstream out;
    auto ports = [](HostBus* b) {
        std::string s;
        // The separator goes before every name but the first, so ports L and R come out as "L",
        // "R" with the quotes, and an empty list becomes the words no ports.
        for (const std::string& p : b->portNames()) s += (s.empty() ? "" : ", ") + ("\"" + p + "\"");
        return s.empty() ? std::string("no ports") : s;
    };
    out << "mixer \"" << mixer_->name() << "\"\n  \"" << channels_->name() << "\"\n";
    for (HostBus* b : setup_.buses())
        out << "    " << b->type() << " \"" << b->name() << "\": " << ports(b) << (b->hasController() ? ", pane set" : "") << "\n";
    for (TrackNode* t : tracks_) {
        out << "    AudioChannel \"" << t->name() << "\":";
        // Each member is written as its name and number, so a selected track on the first input
        // bus shows inputBus 1 selected 1 and then its streams.
        for (NodeValue* v : t->members()) out << " " << v->name() << " " << v->value();
        if (t->bus()) out << ", fed from \"" << t->bus()->name() << "\"" << (t->port() ? " member \"" + t->port()->name() + "\"" : "");
        out << "\n";
    }
    out << "control room \"" << room_->name() << "\":";
    for (NodeValue* v : room_->members()) out << " " << v->name() << " " << v->value();
    out << "\n";
    for (HostBus* b : setup_.roomChannels()) out << "    " << b->type() << " \"" << b->name() << "\": " << ports(b) << "\n";
    out << "ports:\n";
    for (int32 i = 0; i < setup_.portCount(); ++i) {
        auto* p = static_cast<HostPort*>(setup_.portAt(i));
        out << "  " << (p->input() ? "in " : "out") << " \"" << p->name() << "\"" << (p->available() ? "" : " unavailable")
            << (p->hidden() ? " hidden" : "") << "\n";
    }
    out << "master driver: " << (master_.empty() ? "none" : "\"" + master_ + "\"") << "\n";
    out << "hardware devices:";
    if (devices_.empty()) out << " none";
    // The class is shown as the 32 hex digits stored by registerDevice, next to the handle that
    // unregisterDevice expects.
    for (const Device& d : devices_) out << " " << d.classId << " (handle " << d.handle << ")";
    out << "\n";
    return out.str();
}

}  // namespace vst3host

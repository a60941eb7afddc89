// The set-up's host objects, shared by the set-up (buses.cpp) and the mixer model (mixer.cpp): the
// audio ports, and the buses, each a channel configuration and, as a mixer or control-room channel,
// a node of the host's tree with its pane site.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "vst3host/hostintegration.h"

namespace vst3host {

class CallLog;

using Quellmark::char8;
using Quellmark::int32;
using Quellmark::tresult;
using Quellmark::uint32;
using Quellmark::uint64;

// A reference count whose last release deletes its object.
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

class HostPort final : public Quellmark::IHostAudioPort {
public:
    HostPort(bool input, std::string name, CallLog* log) : input_(input), name_(std::move(name)), log_(log) {}
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    tresult unused3() override { return Quellmark::kNotImplemented; }
    Quellmark::TBool isAudio() override { return 1; }
    Quellmark::TBool isSystem() override { return 1; }
    Quellmark::TBool isInput() override { return input_ ? 1 : 0; }
    const char8* getName() override { return name_.c_str(); }
    tresult unused8() override { return Quellmark::kNotImplemented; }
    tresult unused9() override { return Quellmark::kNotImplemented; }
    tresult unused10() override { return Quellmark::kNotImplemented; }
    Quellmark::TBool isAvailable() override { return available_ ? 1 : 0; }
    tresult setHidden(Quellmark::TBool hidden) override;
    bool input() const { return input_; }
    const std::string& name() const { return name_; }
    bool hidden() const { return hidden_; }
    bool available() const { return available_; }
    void setAvailable(bool available) { available_ = available; }

private:
    friend class Counted<HostPort>;
    ~HostPort() = default;
    bool input_;
    std::string name_;
    CallLog* log_;
    std::atomic<bool> hidden_{false};
    std::atomic<bool> available_{true};
    Counted<HostPort> refs_;
};

// A bus or a control-room channel (type: "InputChannel", "OutputChannel" or the control room's
// kind), or, without a type, a configuration the provider made for a caller to fill. Only a
// channel answers IHostNode, IHostMixerChannel and IHostChannelPane.
class HostBus final : public Quellmark::IHostChannelConfig,
                      public Quellmark::IHostChannelMembers,
                      public Quellmark::IHostNode,
                      public Quellmark::IHostMixerChannel,
                      public Quellmark::IHostChannelPane {
public:
    HostBus(bool input, std::string name, std::vector<HostPort*> ports, std::string type, CallLog* log);
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    Quellmark::FUnknown* unknown() { return static_cast<Quellmark::IHostChannelConfig*>(this); }

    // IHostChannelConfig: a mono bus 1 (one speaker), a stereo bus 3 (left, right).
    uint64 getArrangement() override;
    int32 getPortCount() override { return static_cast<int32>(ports_.size()); }
    tresult unused5() override { return Quellmark::kNotImplemented; }
    tresult connect(int32 index, Quellmark::IHostAudioPort* port) override;
    Quellmark::IHostAudioPort* getPort(int32 index) override;
    // IHostChannelMembers
    tresult unused3() override { return Quellmark::kNotImplemented; }
    tresult unused4() override { return Quellmark::kNotImplemented; }
    tresult unused6() override { return Quellmark::kNotImplemented; }
    tresult unused7() override { return Quellmark::kNotImplemented; }
    tresult unused8() override { return Quellmark::kNotImplemented; }
    int32 getMemberCount() override { return getPortCount(); }
    Quellmark::FUnknown* getMember(int32 index) override { return getPort(index); }
    // IHostNode: no members, no children.
    const char8* getTypeName() override { return type_.c_str(); }
    const char8* getDisplayName() override { return name_.c_str(); }
    Quellmark::IHostValue* getMember(const char8* name) override;
    tresult unused9() override { return Quellmark::kNotImplemented; }
    int32 getChildCount() override { return 0; }
    Quellmark::IHostNode* getChild(int32) override { return nullptr; }
    // IHostMixerChannel
    Quellmark::TBool isInput() override { return input_ ? 1 : 0; }
    tresult fillConfig(Quellmark::IHostChannelConfig* config) override;
    // IHostChannelPane
    tresult setController(Quellmark::IPlugController* controller) override;
    tresult clearController() override;
    Quellmark::IPlugController* getController() override { return controller_; }

    bool input() const { return input_; }
    bool channel() const { return !type_.empty(); }
    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }
    std::vector<std::string> portNames() const;
    bool hasController() const { return controller_ != nullptr; }

private:
    friend class Counted<HostBus>;
    ~HostBus();
    void assign(const std::vector<HostPort*>& ports);
    bool input_;
    std::string name_;
    std::vector<HostPort*> ports_;
    std::string type_;
    CallLog* log_;
    Quellmark::IPlugController* controller_ = nullptr;
    Counted<HostBus> refs_;
};

}  // namespace vst3host

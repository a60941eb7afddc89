// The co-brand host's audio set-up as the stand-in keeps it: the audio ports of the ASIO driver
// (kind "audio", group "system"), the host's input and output buses with their channel
// configurations (IHostChannelConfig, the speakers' ports; IHostChannelMembers, the ports as
// members), and track objects with their pane site (IHostChannelPane). The set-up comes from a
// host set-up file of the stand-in's own (--setup FILE; default-setup.txt in the program's data
// folder), one record a line, fields separated by tabs:
//   port <in|out> <NAME>
//   bus <in|out> <NAME> <PORT>[ <PORT>]      a bus and the ports of its speakers (one or two)
//   room <KIND> <NAME> <PORT>[ <PORT>]       a control-room channel on output ports; KIND is
//                                            StudioChannel, ControlRoomChannel, HeadphoneChannel
//                                            or SpeakerOutChannel
//   control-room <on|off>                    the control room's state at the start (default off)
// Lines starting with '#' and empty lines are skipped; a damaged file is refused with its line. A
// bus's port that the set-up does not list is a missing port. The stand-in does not reach the ASIO
// stand-in: the ports are the file's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vst3host/hostintegration.h"

namespace vst3host {

using Quellmark::char8;
using Quellmark::int32;
using Quellmark::tresult;
using Quellmark::uint32;

class HostPort;
class HostBus;
class HostTrack;

class CallLog;

class HostSetup {
public:
    // The set-up's objects log the extension's calls to log, when one is given.
    explicit HostSetup(CallLog* log = nullptr);
    ~HostSetup();
    HostSetup(const HostSetup&) = delete;
    HostSetup& operator=(const HostSetup&) = delete;
    // Replaces the set-up; false with the reason (and the set-up unchanged) for a damaged text.
    bool load(const std::string& text, std::string* error = nullptr);
    bool loadFile(const std::string& path, std::string* error = nullptr);
    // The ports and buses (owned by the set-up; no reference added).
    Quellmark::IHostAudioPort* port(bool input, const std::string& name) const;
    Quellmark::FUnknown* bus(bool input, const std::string& name) const;
    int32 portCount() const { return static_cast<int32>(ports_.size()); }
    Quellmark::IHostAudioPort* portAt(int32 index) const;
    // The names of the ports a bus's speakers are connected to, in order.
    std::vector<std::string> busPorts(bool input, const std::string& name) const;
    // Adds or removes a bus (a test's host changing its buses). A removed bus stays allocated
    // until the set-up ends (the host's tree hands out its channels without a reference).
    void addBus(bool input, const std::string& name, const std::vector<std::string>& ports);
    void removeBus(bool input, const std::string& name);
    // The buses (mixer channels) and control-room channels in set-up order.
    const std::vector<HostBus*>& buses() const { return buses_; }
    const std::vector<HostBus*>& roomChannels() const { return room_; }
    bool controlRoomOn() const { return controlRoomOn_; }
    // How many set-ups were loaded.
    int32 loads() const { return loads_; }
    // Adds a port (a test's driver gaining a channel) or makes one available or not; false for a
    // port the set-up does not list.
    void addPort(bool input, const std::string& name);
    bool setPortAvailable(bool input, const std::string& name, bool available);
    // Told after the buses changed (removed: the bus that went, or null), and after the ports
    // changed (state: only a port's availability).
    void setListener(std::function<void(HostBus* removed)> buses, std::function<void(bool state)> ports);
    // The set-up's one IHostAudioPorts (one reference added: the host's update messages name it),
    // and a new channel configuration not bound to a bus (one reference).
    Quellmark::IHostAudioPorts* portsInterface();
    Quellmark::IHostChannelConfig* newChannelConfig();
    // A new track object with its pane site (one reference).
    Quellmark::FUnknown* newTrack(const std::string& name);

private:
    void clear();
    CallLog* log_;
    std::vector<HostPort*> ports_;
    std::vector<HostBus*> buses_;
    std::vector<HostBus*> room_;
    std::vector<HostBus*> retired_;
    bool controlRoomOn_ = false;
    int32 loads_ = 0;
    Quellmark::IHostAudioPorts* portsObject_ = nullptr;
    std::function<void(HostBus*)> busesChanged_;
    std::function<void(bool)> portsChanged_;
};

}  // namespace vst3host

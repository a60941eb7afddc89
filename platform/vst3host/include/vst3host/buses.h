// The co-brand host's audio set-up as the stand-in keeps it: the audio ports of the ASIO driver
// (kind "audio", group "system"), the host's input and output buses with their channel
// configurations (IHostChannelConfig, the speakers' ports; IHostChannelMembers, the ports as
// members), and track objects with their pane site (IHostChannelPane). The set-up comes from a
// host set-up file of the stand-in's own (--setup FILE; default-setup.txt in the program's data
// folder), one record a line, fields separated by tabs:
//   port <in|out> <NAME>
//   bus <in|out> <NAME> <PORT>[ <PORT>]      a bus and the ports of its speakers (one or two)
// Lines starting with '#' and empty lines are skipped; a damaged file is refused with its line. A
// bus's port that the set-up does not list is a missing port. The stand-in does not reach the ASIO
// stand-in: the ports are the file's.
#pragma once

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

class HostSetup {
public:
    HostSetup();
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
    // Adds or removes a bus (a test's host changing its buses).
    void addBus(bool input, const std::string& name, const std::vector<std::string>& ports);
    void removeBus(bool input, const std::string& name);
    // A new IHostAudioPorts over the ports, and a new channel configuration not bound to a bus
    // (one reference each).
    Quellmark::IHostAudioPorts* newPortsInterface();
    Quellmark::IHostChannelConfig* newChannelConfig();
    // A new track object with its pane site (one reference).
    Quellmark::FUnknown* newTrack(const std::string& name);

private:
    std::vector<HostPort*> ports_;
    std::vector<HostBus*> buses_;
};

}  // namespace vst3host

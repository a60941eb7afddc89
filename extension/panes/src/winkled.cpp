// The units' input LEDs following the host's selected tracks, the period thread that re-sends
// them, and a unit's input choice routed to the selected tracks (htpanes/winkled.h).
#include "htpanes/winkled.h"

#include <cstdio>
#include <cstring>

#include "htext/attributes.h"
#include "htpanes/wixrho.h"

namespace Quellmark {

namespace {

// Units past the third get no LED message and their tracks are passed over in follow.
constexpr int32 kMaxUnits = 3;

// Asks the host for an object by its interface id. The result comes with a reference for the
// caller to release, or is null without a provider or when the host refuses.
template <class I>
I* hostObject(IHostObjectProvider* provider)
{
    if (!provider) return nullptr;
    void* out = nullptr;
    if (provider->getObject(I::iid, &out) != kResultOk) return nullptr;
    return static_cast<I*>(out);
}

// Whether two pointers are one host object (their FUnknown identities agree).
bool sameObject(FUnknown* a, FUnknown* b)
{
    if (!a || !b) return false;
    if (a == b) return true;
    FUnknown* ia = queried<FUnknown>(a);
    FUnknown* ib = queried<FUnknown>(b);
    // The two addresses are compared while both references are still held.
    const bool same = ia && ia == ib;
    if (ia) ia->release();
    if (ib) ib->release();
    return same;
}

// With five units it gives 3, with two it gives 2.
int32 unitsToWalk(WIX_RHO& io)
{
    const int32 n = io.unitCount();
    return n < kMaxUnits ? n : kMaxUnits;
}

// The speaker arrangement and name of a new input bus of count channels.
struct BusKind {
    // In the cases below the value has as many bits set as there are channels: 51 is 110011 in
    // binary, four bits for four channels.
    uint64 arrangement;
    const char8* name;
};

BusKind busKind(int32 count)
{
    switch (count) {
    case 1:
        return {0x80000, "Mono In"};
    case 2:
        return {3, "Stereo In"};
    case 4:
        return {51, "Quadro In"};
    case 5:
        return {55, "5.0 In"};
    case 6:
        return {63, "5.0 In"};
    default:
        return {0, ""};
    }
}

}  // namespace

// The three pointers are stored without adding references, so the objects must outlive this one.
CWinkLED::CWinkLED(WIX_RHO* io, IHostObjectProvider* provider, CZuDriverLib* driver) : io_(io), provider_(provider), driver_(driver) {}

// Counts the channel's ports, or gives 0 when it has no configuration. The configuration is
// released before returning.
int32 CWinkLED::getChannelCount(FUnknown* channel)
{
    if (!io_) return 0;
    IHostChannelConfig* config = io_->configOf(channel);
    if (!config) return 0;
    const int32 n = config->getPortCount();
    config->release();
    return n;
}

bool CWinkLED::maySend()
{
    // Without a driver the unit count is not asked; with one, at least one unit must be present.
    return io_ && io_->isReady() && io_->trackCount() > 0 && !io_->isTerminated() && (!driver_ || driver_->status().unitCount >= 1);
}

// Sends under the track list's lock, as the period thread and follow both do. The conditions are
// checked after the lock is taken, so they and the sending see the same state.
void CWinkLED::requestSend(bool allOff)
{
    if (!io_ || !io_->trackParamListLock()) return;
    FGuard guard(*io_->trackParamListLock());
    if (maySend()) send(allOff);
}

void CWinkLED::send(bool allOff)
{
    if (!io_ || !io_->trackParamListLock()) return;
    // requestSend and follow already hold this lock when they call, so it has to allow being taken
    // again by the same thread.
    FGuard guard(*io_->trackParamListLock());
    const int32 n = unitsToWalk(*io_);
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* u = io_->unit(i);
        // The unit's lock is taken inside the track list's, as in follow. Taking them in the other
        // order elsewhere could deadlock.
        FGuard unitGuard(u->lock());
        if (allOff) (void)u->prepareSettingRequest();               // the all-off message becomes the unit's own
        (void)sendSysEx(*u, u->settingRequest(), kLedMessageSize);  // a unit that misses one gets the next period's
    }
}

// Turns the ports of the track's bound input into LED bits and the ordinal of their unit. Ports
// with the indices 2 and 3 on unit 0 give the mask 12 and the unit 0. Ports of different units
// give an empty mask, with the unit of the first port found.
bool CWinkLED::trackInputMask(TArray<FUnknown*>& inputs, CTrackParam& track, uint32* mask, int32* unit)
{
    *mask = 0;
    *unit = -1;
    // The bound input is a bare pointer that may outlast the host's object, so it is looked up in
    // the current list before it is used.
    if (!track.boundInput || inputs.find(track.boundInput) < 0) {
        track.boundInput = nullptr;
        return false;
    }
    IHostChannelConfig* config = io_->configOf(track.boundInput);
    if (!config) return false;
    uint32 bits = 0;
    int32 first = -1;
    bool oneUnit = true;
    const int32 n = config->getPortCount();
    for (int32 i = 0; i < n; ++i) {
        IHostAudioPort* port = config->getPort(i);
        const char8* name = port ? port->getName() : nullptr;
        int32 ordinal = -1;
        const int32 index = name ? driver_->findChannelByName(name, &ordinal) : -1;
        if (index < 0) continue;
        if (first < 0) first = ordinal;
        else if (ordinal != first) oneUnit = false;
        // The mask has 32 bits, and a shift by 32 or more is undefined.
        if (index < 32) bits |= 1u << index;
    }
    config->release();
    *mask = oneUnit ? bits : 0;
    *unit = first;
    return true;
}

// Brings the LED messages in line with the host's selected tracks. The messages are cleared, each
// track's input is matched to a unit, its LED state is moved on and written into that unit's
// message, and at the end the result is sent at once or left to the period thread.
void CWinkLED::follow()
{
    if (!io_ || !driver_ || !provider_ || !io_->trackParamListLock()) return;
    FGuard guard(*io_->trackParamListLock());
    // 1. Every unit's LED message starts from all off; a lit one is noted.
    bool lit = false;
    const int32 n = unitsToWalk(*io_);
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* u = io_->unit(i);
        FGuard unitGuard(u->lock());
        // The call stands on the left so that it runs for every unit; with lit first, a lit unit
        // would stop the later ones from being cleared.
        lit = u->prepareSettingRequest() || lit;
    }
    const bool active = io_->isReady() && driver_->status().unitCount >= 1 && io_->trackCount() > 0;
    if (!active) {
        // The all-off message goes out only if something was lit, so repeated calls while inactive
        // do not keep sending.
        if (lit) send(true);
        return;
    }
    IHostIdleManager* idle = hostObject<IHostIdleManager>(provider_);
    // Kept as an unsigned 32-bit number, so that now - winkStart stays right when the clock wraps:
    // a start at 4294967290 and a present time of 4 differ by 10.
    const uint32 now = idle ? static_cast<uint32>(idle->currentTime()) : 0;
    if (idle) idle->release();
    TArray<FUnknown*> inputs{16};
    io_->collectHostDevices(inputs, 1);
    // busy is set mostly by tracks with nothing new to show, and a single one keeps the call below
    // from sending at once. The LEDs then change with the period thread's next message.
    bool busy = false;
    bool changed = false;
    for (int32 t = 0; t < io_->trackCount(); ++t) {
        CTrackParam& track = *io_->track(t);
        if (track.boundInput && inputs.find(track.boundInput) < 0) track.boundInput = nullptr;
        if (!track.boundInput) (void)io_->bindTrackInput(inputs, track);
        if (track.boundInput) {
            uint32 mask = 0;
            int32 unit = -1;
            (void)trackInputMask(inputs, track, &mask, &unit);
            // A changed input clears done, so a selected track winks again for its new input. A
            // wink already running goes on.
            if (mask != track.inputMask || unit != track.unitOrdinal) {
                track.inputMask = mask;
                track.unitOrdinal = unit;
                if (track.ledState != kLedWinking) track.done = 0;
                busy = true;
                changed = true;
            }
        }
        // The track has no unit, or one beyond those whose messages were cleared above.
        if (track.unitOrdinal < 0 || track.unitOrdinal >= n) continue;
        CVekDevInfo* u = io_->unit(track.unitOrdinal);
        FGuard unitGuard(u->lock());
        int64 selected = 0;
        if (track.selected && track.boundInput && track.selected->getInt(selected) == kResultOk) {
            // A newly selected track winks for kWinkMs, then becomes lit with done set, and done
            // keeps it from winking again while it stays selected. Deselecting clears done, so the
            // next selection winks anew.
            if (selected != 0) {
                if (track.ledState == kLedWinking) {
                    if (now - track.winkStart < kWinkMs) {
                        busy = true;
                    } else {
                        track.ledState = kLedLit;
                        track.done = 1;
                    }
                } else if (track.done) {
                    busy = true;
                } else {
                    track.ledState = kLedWinking;
                    track.winkStart = now;
                }
            } else {
                track.done = 0;
                // Starting or ending a state is news worth sending; a track that is already lit
                // has none and counts as busy.
                if (track.ledState == kLedWinking || (track.ledState == kLedOff && track.inputMask != 0)) track.ledState = kLedLit;
                else busy = true;
            }
            uint8* leds = u->settingChannels();
            for (uint32 b = 0; b < kLedInputs; ++b) {
                if (!(track.inputMask & (1u << b))) continue;
                // Several tracks may share an input. Winking overwrites lit, and lit does not
                // overwrite winking, so the order of the tracks does not matter.
                if (track.ledState == kLedWinking) leds[b] = static_cast<uint8>(kLedWinking);
                else if (track.ledState == kLedLit && leds[b] != kLedWinking) leds[b] = static_cast<uint8>(kLedLit);
            }
        } else {
            // Without a bound input or a readable selection the track starts over, and its bits
            // stay off in the cleared message.
            track.ledState = kLedOff;
            track.done = 0;
            if (!track.boundInput) track.inputMask = 0;
            busy = true;
        }
        changed = true;
    }
    if (changed && !busy) requestSend(false);
}

// --- the unit's input choice -----------------------------------------------------------------------

int32 CWinkLED::streamCount(CTrackParam& track)
{
    // Reads the track's "Streams" member, which busForTrack takes as the number of channels
    // wanted. It gives 0 when the member is not there or not readable.
    IHostNode* node = queried<IHostNode>(track.channel);
    if (!node) return 0;
    const char8* name = "Streams";
    IHostLocalizer* localizer = hostObject<IHostLocalizer>(provider_);
    if (localizer)
        if (const char8* translated = localizer->translate("Streams")) name = translated;
    IHostValue* member = node->getMember(name);
    // Released only after the lookup, because name may point into the localizer's text.
    if (localizer) localizer->release();
    node->release();
    if (!member) return 0;
    int64 streams = 0;
    if (member->getInt(streams) != kResultOk) streams = 0;
    member->release();
    return static_cast<int32>(streams);
}

// Looks for a bus of one or two ports that already carries input g. The result is borrowed from
// the list, without a reference.
FUnknown* CWinkLED::findInputBus(TArray<FUnknown*>& inputs, int32 g)
{
    char8 name[CZuDriverLib::kDisplayNameLength + 1] = {};
    int32 ordinal = -1;
    if (!driver_->channelDisplayName(g, name, &ordinal)) return nullptr;
    for (int32 i = 0; i < inputs.count(); ++i) {
        IHostChannelConfig* config = io_->configOf(inputs.at(i));
        if (!config) continue;
        const int32 n = config->getPortCount();
        int32 at = -1;
        // The search looks at the first two ports; wider buses are ruled out just below.
        for (int32 p = 0; p < n && p < 2 && at < 0; ++p)
            if (IHostAudioPort* port = config->getPort(p); port && port->getName() && std::strcmp(port->getName(), name) == 0) at = p;
        if (n > 2 || at < 0) {
            config->release();
            continue;
        }
        bool fits = true;
        if (n == 2) {
            IHostAudioPort* other = config->getPort(1 - at);
            int32 otherOrdinal = -1;
            int32 thisOrdinal = -1;
            const int32 otherIndex = other && other->getName() ? driver_->findChannelByName(other->getName(), &otherOrdinal) : -1;
            const int32 thisIndex = driver_->findChannelByName(name, &thisOrdinal);
            // A pair counts only if its inputs are neighbours on one unit, in either order: 4 with
            // 5 fits, 4 with 6 does not.
            fits = otherIndex >= 0 && thisIndex >= 0 && otherOrdinal == thisOrdinal &&
                   (otherIndex - thisIndex == 1 || thisIndex - otherIndex == 1);
        }
        config->release();
        // The first bus that carries the name decides, and no later one is tried.
        return fits ? inputs.at(i) : nullptr;
    }
    return nullptr;
}

// Makes a bus from count inputs in a row, starting at g. It gives up if one has no name, lies on
// another unit or already feeds a bus. The new bus comes with a reference for the caller.
FUnknown* CWinkLED::createInputBus(TArray<FUnknown*>& inputs, int32 g, int32 count)
{
    // The upper limit is the size of names.
    if (count < 1 || count > 6) return nullptr;
    char8 names[6][CZuDriverLib::kDisplayNameLength + 1] = {};
    int32 unit = -1;
    for (int32 i = 0; i < count; ++i) {
        int32 ordinal = -1;
        if (!driver_->channelDisplayName(g + i, names[i], &ordinal)) return nullptr;
        if (i == 0) unit = ordinal;
        else if (ordinal != unit) return nullptr;
        // An input that feeds a bus already makes no second one.
        for (int32 d = 0; d < inputs.count(); ++d) {
            IHostChannelConfig* config = io_->configOf(inputs.at(d));
            if (!config) continue;
            bool taken = false;
            for (int32 p = 0; p < config->getPortCount() && !taken; ++p)
                if (IHostAudioPort* port = config->getPort(p); port && port->getName()) taken = std::strcmp(port->getName(), names[i]) == 0;
            config->release();
            if (taken) return nullptr;
        }
    }
    const BusKind kind = busKind(count);
    IHostChannelConfig* config = hostObject<IHostChannelConfig>(provider_);
    if (!config) return nullptr;
    IHostAudioPorts* ports = hostObject<IHostAudioPorts>(provider_);
    FUnknown* bus = nullptr;
    if (ports && config->setArrangement(kind.arrangement) == kResultOk) {
        int32 assigned = 0;
        const int32 n = ports->getPortCount();
        for (int32 i = 0; i < n && assigned < count; ++i) {
            IHostAudioPort* port = ports->getPort(i);
            if (!port || !port->isInput() || !port->isAudio() || !port->isSystem() || !port->getName()) continue;
            // The ports are matched in a single pass, so the host has to list them in the order of
            // names.
            if (std::strcmp(port->getName(), names[assigned]) != 0) continue;
            if (config->connect(assigned, port) == kResultOk) ++assigned;
        }
        // A bus is made only when all its speakers found their port.
        if (assigned == count)
            if (IHostNode* mixer = io_->mixerNode())
                if (IHostBusFactory* factory = queried<IHostBusFactory>(mixer)) {
                    bus = factory->createBus(1, kind.name, "", config);
                    factory->release();
                }
    }
    if (ports) ports->release();
    config->release();
    return bus;
}

// Finds or makes the bus for a track of one or two streams and returns it with a reference, or
// null. c may be moved to the start of a pair, which the caller sees; the change to g stays local.
FUnknown* CWinkLED::busForTrack(CTrackParam& track, int32 u, int32& c, int32 g, int32* busCount, int32* streams)
{
    const int32 s = streamCount(track);
    *streams = s;
    if (s != 1 && s != 2) return nullptr;
    TArray<FUnknown*> inputs{16};
    io_->collectHostDevices(inputs, 1);
    FUnknown* bus = findInputBus(inputs, g);
    if (bus) {
        // findInputBus lends its result, so a reference is added to match the path that makes a
        // bus.
        bus->addRef();
    } else {
        // A new stereo bus starts on an even channel. A choice of channel 5 moves c to 4, and the
        // bus takes 4 and 5.
        if (s == 2 && (c % 2) == 1) {
            c -= 1;
            if (!driver_->firstChannelOfUnit(u, c, &g)) return nullptr;
        }
        // The new bus as the host's channel list holds it (the tracks' bound inputs are those).
        if (FUnknown* made = createInputBus(inputs, g, s)) {
            io_->collectHostDevices(inputs, 1);
            for (int32 i = 0; i < inputs.count() && !bus; ++i)
                if (sameObject(inputs.at(i), made)) bus = inputs.at(i);
            if (bus) bus->addRef();
            made->release();
        }
    }
    if (bus) *busCount = getChannelCount(bus);
    return bus;
}

// Sets the track's input to the bus, or to one member of it when the track has fewer channels.
// Only a one-channel track can take a member; other narrower tracks are refused.
bool CWinkLED::routeTrackInput(CTrackParam& track, FUnknown* bus, int32 c)
{
    IHostTrackConfig* trackConfig = queried<IHostTrackConfig>(track.channel);
    IHostTrackInput* trackInput = queried<IHostTrackInput>(track.channel);
    IHostChannelConfig* busConfig = io_->configOf(bus);
    IHostChannelConfig* own = hostObject<IHostChannelConfig>(provider_);
    bool ok = false;
    if (trackConfig && trackInput && busConfig && own && trackConfig->fillConfig(own) == kResultOk) {
        const int32 trackChannels = own->getPortCount();
        const int32 busChannels = busConfig->getPortCount();
        FUnknown* source = bus;
        IHostChannelMembers* members = nullptr;
        if (trackChannels < busChannels) {
            source = nullptr;
            // The bus's members are its single speakers: a one-channel track takes the one of
            // the unit's chosen side.
            members = queried<IHostChannelMembers>(bus);
            if (members && trackChannels == 1) {
                // Odd channels are the second side: channel 5 takes member 1, channel 4 member 0.
                const int32 index = (c % 2) == 1 ? 1 : 0;
                if (index < members->getMemberCount()) source = members->getMember(index);
            }
        }
        ok = source && trackInput->setInputBus(source) == kResultOk;
        // The members are released after setInputBus, since source may have come from them.
        if (members) members->release();
        // The whole bus is remembered even when a member was set, because follow looks for the
        // bound input in the host's list of inputs.
        if (ok) track.boundInput = bus;
    }
    if (own) own->release();
    if (busConfig) busConfig->release();
    if (trackInput) trackInput->release();
    if (trackConfig) trackConfig->release();
    return ok;
}

// Routes the input chosen on a unit to the selected tracks. The first selected track that yields a
// bus settles it for the others, and each of them then takes the whole bus or one side.
void CWinkLED::onUnitInputSelect(int32 u, int32 c)
{
    if (!io_ || !driver_ || !provider_ || !io_->trackParamListLock()) return;
    FGuard guard(*io_->trackParamListLock());
    if (!io_->isReady() || io_->trackCount() == 0) return;
    IHostInputSelection* gate = hostObject<IHostInputSelection>(provider_);
    if (!gate) return;
    // The host can hold the choice back: anything but 0 from check leaves the tracks as they are.
    const bool allowed = gate->check() == 0;
    gate->release();
    if (!allowed) return;
    int32 g = 0;
    if (!driver_->firstChannelOfUnit(u, c, &g)) return;
    FUnknown* bus = nullptr;
    int32 used = c;
    int32 busCount = 0;
    int32 leadStreams = 0;
    const auto isSelected = [](CTrackParam& t) {
        int64 v = 0;
        return t.selected && t.selected->getInt(v) == kResultOk && v != 0;
    };
    for (int32 t = 0; t < io_->trackCount() && !bus; ++t) {
        CTrackParam& track = *io_->track(t);
        if (!isSelected(track)) continue;
        // Reset for each track, since busForTrack may have moved it for the one before.
        used = c;
        bus = busForTrack(track, u, used, g, &busCount, &leadStreams);
    }
    if (!bus) return;
    // Holds when the channel was not moved or the leading track fills the whole bus. For a stereo
    // lead and channel 5, used is 4, but 2 streams on a bus of 2 ports let it go on.
    if (used == c || leadStreams == busCount) {
        IHostChannelConfig* config = io_->configOf(bus);
        for (int32 t = 0; t < io_->trackCount(); ++t) {
            CTrackParam& track = *io_->track(t);
            if (!isSelected(track)) continue;
            // A track narrower than the bus gets the channel as chosen, so that its parity picks
            // the side: with channel 5 and a stereo bus, a mono track takes the second member.
            const int32 channel = streamCount(track) < busCount ? c : used;
            if (!routeTrackInput(track, bus, channel)) continue;
            uint32 mask = 0;
            for (int32 p = 0; config && p < config->getPortCount(); ++p) {
                IHostAudioPort* port = config->getPort(p);
                int32 ordinal = -1;
                const int32 index = port && port->getName() ? driver_->findChannelByNameOfKind(1, port->getName(), &ordinal) : -1;
                if (index >= 0 && index < 32) mask |= 1u << index;
            }
            track.inputMask = mask;
            track.unitOrdinal = u;
        }
        if (config) config->release();
    }
    // Gives back the reference that busForTrack added.
    bus->release();
}

// --- the period thread -----------------------------------------------------------------------------

FWinkLEDThread::FWinkLEDThread(WIX_RHO* io) : FThread("FThread"), io_(io) {}

// The semaphore's count ends the wait in run at once instead of after the current period. A thread
// that was not started counts as stopped.
bool FWinkLEDThread::stop(uint32 ms)
{
    if (!isStarted()) return true;
    (void)semaphore_.release();  // a thread already at its end needs no count
    return join(ms);
}

uint32 FWinkLEDThread::run()
{
    // The wait is both timer and stop signal: a timeout sends the LED messages again, a count ends
    // the loop. winkLed is fetched on each round, so a round without one sends nothing.
    while (!semaphore_.wait(static_cast<int32>(periodMs_)))
        if (CWinkLED* wink = io_ ? io_->winkLed() : nullptr) wink->requestSend(false);
    return 0;
}

}  // namespace Quellmark

// The stand-in host's mixer model as the host extension reaches it through the provider: the
// object tree with its channels, tracks and control room, the update messages each change of the
// host tells, the ASIO driver list and its select, the device registry, the application state, the
// idle manager on the machine's clock, and the log of the calls made.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/testing.h"
#include "vst3host/testing/hostbed.h"

namespace {

using namespace Quellmark;
using vst3host::testing::HostBed;

// Drives the mixer model from two sides: HostBed changes it as the host's user would, and the
// interfaces fetched from the provider read and change it as an extension would. This text sets up
// the ports, the buses and control-room channels that name those ports, and the switch of the
// control room. The fixture fetches the node directory and the update handler, and Recorder
// objects registered with the handler note which object told what, in order. Objects from the
// provider, findNode, getMember and queries are released by the tests, while nodes from getChild
// are only borrowed.
constexpr const char* kSetup =
    "port\tin\tDesk In 1\nport\tin\tDesk In 2\nport\tin\tDesk In 3\n"
    "port\tout\tDesk Out 1\nport\tout\tDesk Out 2\nport\tout\tDesk Out 3\nport\tout\tDesk Out 4\n"
    "bus\tin\tIn 1/2\tDesk In 1\tDesk In 2\n"
    "bus\tin\tIn 3\tDesk In 3\n"
    "bus\tout\tOut 1/2\tDesk Out 1\tDesk Out 2\n"
    "room\tStudioChannel\tStudio\tDesk Out 3\tDesk Out 4\n"
    "room\tControlRoomChannel\tControl Room\tDesk Out 1\tDesk Out 2\n"
    "room\tSpeakerOutChannel\tMain\tDesk Out 1\tDesk Out 2\n"
    "room\tHeadphoneChannel\tPhones\tDesk Out 3\tDesk Out 4\n"
    "room\tSpeakerOutChannel\tAlt\tDesk Out 3\tDesk Out 4\n"
    "control-room\ton\n";

// Asks an object for another of its interfaces. The result carries a reference that the caller
// must release; a null object or a missing interface gives null, so calls can be chained without a
// check.
template <class I>
I* query(FUnknown* object)
{
    void* obj = nullptr;
    if (!object || object->queryInterface(I::iid, &obj) != kResultOk) return nullptr;
    return static_cast<I*>(obj);
}

// The same for an object of the provider, reached through the bed's context. The caller releases
// the result, whether the provider made a new object or handed out a shared one.
template <class I>
I* provided(HostBed& bed)
{
    void* obj = nullptr;
    if (bed.context().getObject(I::iid, &obj) != kResultOk) return nullptr;
    return static_cast<I*>(obj);
}

// A dependent that records what it is told (the object's FUnknown and the message); it can remove
// itself, or another dependent, on being told.
struct Recorder final : IDependent {
    std::vector<std::pair<FUnknown*, int32>> told;
    // Must be set before removeOnUpdate is, since update uses it without a check.
    IUpdateHandler* handler = nullptr;
    // The object from which a dependent is removed during update; null means that nothing is
    // removed.
    FUnknown* removeOnUpdate = nullptr;
    // The dependent to be removed, with null standing for this recorder itself.
    IDependent* whom = nullptr;
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    void update(FUnknown* changed, int32 message) override
    {
        // Noted before the removal, so the call that removes is itself recorded. The object is
        // kept as a bare pointer for comparison and is not called.
        told.emplace_back(changed, message);
        if (removeOnUpdate) (void)handler->removeDependent(removeOnUpdate, whom ? whom : this);
    }
};

// Two interface pointers of one object may differ, but its FUnknown is the same whichever
// interface is asked. The reference is given back at once, so the result serves for comparison and
// does not keep the object alive.
FUnknown* unknownOf(FUnknown* object)
{
    auto* self = query<FUnknown>(object);
    if (self) self->release();
    return self;
}

struct Mixer : ::testing::Test {
    // Declared first because the two members below are fetched from it, and members are
    // initialised in the order of their declaration. It is also destroyed last, after TearDown has
    // released them.
    HostBed bed{kSetup};
    IHostNodeDirectory* directory = provided<IHostNodeDirectory>(bed);
    IUpdateHandler* updates = provided<IUpdateHandler>(bed);
    void TearDown() override
    {
        if (directory) directory->release();
        if (updates) updates->release();
    }
    // A child by its display name among "VST Mixer"/"Channels".
    IHostNode* mixerChannel(const std::string& name)
    {
        IHostNode* mixer = directory->findNode("VST Mixer", 0);
        IHostNode* channels = mixer ? mixer->getChild(0) : nullptr;
        IHostNode* found = nullptr;
        // The loop does not stop at a match, so of two channels with the same name the later one
        // would be returned.
        for (int32 i = 0; channels && i < channels->getChildCount(); ++i)
            if (name == channels->getChild(i)->getDisplayName()) found = channels->getChild(i);
        // Only the mixer from findNode is released. The channel is returned without a reference of
        // its own: it belongs to the tree, and the caller must not release it.
        if (mixer) mixer->release();
        return found;
    }
};

TEST_F(Mixer, TheTreeHoldsTheBusesChannelsTheTracksAndTheControlRoom)
{
    ASSERT_NE(directory, nullptr);
    // Names are compared exactly: one space at the end is enough to miss the node.
    EXPECT_EQ(directory->findNode("VST Mixer ", 0), nullptr);
    EXPECT_EQ(directory->findNode(nullptr, 0), nullptr);
    bed.addTrack("Audio 01");
    IHostNode* mixer = directory->findNode("VST Mixer", 0);
    ASSERT_NE(mixer, nullptr);
    EXPECT_STREQ(mixer->getTypeName(), "Mixer");
    ASSERT_EQ(mixer->getChildCount(), 1);
    IHostNode* channels = mixer->getChild(0);
    EXPECT_STREQ(channels->getTypeName(), "Channels");
    EXPECT_EQ(mixer->getChild(1), nullptr);

    // The buses' channels in set-up order, then the tracks.
    struct Row {
        const char* type;
        const char* name;
        int input;  // -1: no mixer channel
        std::vector<std::string> ports;
    };
    const Row rows[] = {
        {"InputChannel", "In 1/2", 1, {"Desk In 1", "Desk In 2"}},
        {"InputChannel", "In 3", 1, {"Desk In 3"}},
        {"OutputChannel", "Out 1/2", 0, {"Desk Out 1", "Desk Out 2"}},
        {"AudioChannel", "Audio 01", -1, {}},
    };
    ASSERT_EQ(channels->getChildCount(), 4);
    for (int32 i = 0; i < 4; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        IHostNode* c = channels->getChild(i);
        EXPECT_STREQ(c->getTypeName(), r.type);
        EXPECT_STREQ(c->getDisplayName(), r.name);
        auto* m = query<IHostMixerChannel>(c);
        // A track is listed among the channels but has no mixer channel interface, and the row's
        // -1 stands for that.
        ASSERT_EQ(m != nullptr, r.input >= 0);
        auto* pane = query<IHostChannelPane>(c);
        EXPECT_EQ(pane != nullptr, r.input >= 0);  // a mixer channel has its pane site
        if (pane) pane->release();
        if (!m) continue;
        EXPECT_EQ(m->isInput(), r.input);
        auto* config = provided<IHostChannelConfig>(bed);
        ASSERT_EQ(m->fillConfig(config), kResultOk);
        ASSERT_EQ(config->getPortCount(), static_cast<int32>(r.ports.size()));
        // Two ports give 3 and one port gives 1, that is, one low bit for each port in these rows.
        EXPECT_EQ(config->getArrangement(), r.ports.size() == 2 ? 3u : 1u);
        for (int32 p = 0; p < config->getPortCount(); ++p) EXPECT_EQ(config->getPort(p)->getName(), r.ports[p]);
        // Only a configuration the provider made is filled.
        auto* own = query<IHostChannelConfig>(c);
        // The channel answers the configuration interface itself, so own has the right type and is
        // refused all the same. Having the interface is not enough for a target.
        EXPECT_EQ(m->fillConfig(own), kInvalidArgument);
        EXPECT_EQ(m->fillConfig(nullptr), kInvalidArgument);
        own->release();
        config->release();
        m->release();
    }
    // A track's members; no others.
    IHostNode* track = channels->getChild(3);
    for (const char* name : {"inputBus", "selected"}) {
        IHostValue* v = track->getMember(name);
        ASSERT_NE(v, nullptr) << name;
        // Starts at -1 so that the 0 of a new track, not selected and without an input bus, must
        // come from getInt.
        int64 value = -1;
        EXPECT_EQ(v->getInt(value), kResultOk);
        EXPECT_EQ(value, 0);
        v->release();
    }
    EXPECT_EQ(track->getMember("Streams "), nullptr);
    mixer->release();

    // The control room: its members, its first child holding the control-room channels.
    IHostNode* room = directory->findNode("VST Control Room", 0);
    ASSERT_NE(room, nullptr);
    EXPECT_STREQ(room->getTypeName(), "ControlRoom");
    IHostValue* disable = room->getMember("disableControlRoom");
    IHostValue* select = room->getMember("outputSelect");
    ASSERT_TRUE(disable && select);
    int64 value = -1;
    ASSERT_EQ(disable->getInt(value), kResultOk);
    // The member says disabled, the set-up says on, so the sense is reversed: on reads as 0.
    EXPECT_EQ(value, 0);  // "control-room on"
    // The member was fetched before this change, and reading it afterwards gives 1: a member is a
    // live view of the model.
    bed.mixer().setOutputSelect(1);
    ASSERT_EQ(select->getInt(value), kResultOk);
    EXPECT_EQ(value, 1);
    ASSERT_GE(room->getChildCount(), 1);
    IHostNode* section = room->getChild(0);
    std::vector<std::string> kinds, speakers;
    for (int32 i = 0; i < section->getChildCount(); ++i) {
        IHostNode* c = section->getChild(i);
        kinds.push_back(c->getTypeName());
        // outputSelect counts the speaker channels alone, so their names are gathered apart. Alt
        // is the fifth child of the section but the second speaker, and so has the number 1.
        if (kinds.back() == "SpeakerOutChannel") speakers.push_back(c->getDisplayName());
        auto* m = query<IHostMixerChannel>(c);
        ASSERT_NE(m, nullptr);
        // Channels of the control room, the studio's included, are outputs.
        EXPECT_EQ(m->isInput(), 0);
        m->release();
    }
    // The order is that of the set-up lines, with the headphones between the two speakers;
    // channels are not grouped by type.
    EXPECT_EQ(kinds, (std::vector<std::string>{"StudioChannel", "ControlRoomChannel", "SpeakerOutChannel", "HeadphoneChannel",
                                               "SpeakerOutChannel"}));
    EXPECT_EQ(speakers, (std::vector<std::string>{"Main", "Alt"}));  // outputSelect 1 names "Alt"
    disable->release();
    select->release();
    room->release();
}

// One recorder listens to eight objects while a table of changes is played, and each change must
// tell exactly the listed messages in the listed order. A change that alters nothing, or that is
// refused, must tell nothing.
TEST_F(Mixer, EveryChangeTellsItsDependentsOnce)
{
    bed.addTrack("Audio 01");
    IHostNode* mixer = directory->findNode("VST Mixer", 0);
    IHostNode* room = directory->findNode("VST Control Room", 0);
    IHostNode* track = mixerChannel("Audio 01");
    ASSERT_TRUE(mixer && room && track);
    IHostValue* selected = track->getMember("selected");
    IHostValue* inputBus = track->getMember("inputBus");
    IHostValue* disable = room->getMember("disableControlRoom");
    auto* ports = provided<IHostAudioPorts>(bed);
    IHostNode* in3 = mixerChannel("In 3");
    auto* asio = provided<IHostAsioDrivers>(bed);
    // The driver is listed before the recorder is registered, since select accepts only names in
    // the list and the cases below are to start from a settled state.
    ASSERT_TRUE(bed.listAsioDriver("Jemora Quellmark FW ASIO"));

    struct Watched {
        const char* what;
        FUnknown* object;
    };
    const std::vector<Watched> watched = {{"mixer", mixer},       {"room", room},       {"track", track}, {"selected", selected},
                                          {"inputBus", inputBus}, {"disable", disable}, {"ports", ports}, {"In 3", in3}};
    Recorder r;
    // The same recorder for each object, so that the order of messages between different objects
    // is kept in one list.
    for (const Watched& w : watched) ASSERT_EQ(updates->addDependent(w.object, &r), kResultOk) << w.what;

    struct Case {
        const char* change;
        std::function<void()> act;
        std::vector<std::pair<const char*, int32>> told;  // in order
        // -1 means that the value is not checked after this case, as for the later ones where the
        // track's state is not the matter.
        int64 selectedAfter = -1, inputBusAfter = -1;
    };
    // The cases run in order on one model and build on each other: selecting again needs the first
    // selection, and In 3 has to feed the track before it is removed. In 3 is the second input bus
    // of the set-up and reads as 2, where a new track reads 0. On a removal the things that go
    // tell first, members before their track, and the mixer last.
    const std::vector<Case> cases = {
        {"select the track", [&] { bed.selectTrack("Audio 01"); }, {{"selected", kUpdateChanged}}, 1},
        {"select it again", [&] { bed.selectTrack("Audio 01"); }, {}, 1},
        {"feed it from In 3", [&] { bed.setTrackInput("Audio 01", "In 3"); }, {{"inputBus", kUpdateChanged}}, 1, 2},
        {"an unknown bus", [&] { EXPECT_FALSE(bed.setTrackInput("Audio 01", "In 9")); }, {}, 1, 2},
        {"the control room off", [&] { bed.mixer().setControlRoom(false); }, {{"disable", kUpdateChanged}}},
        {"a bus added",
         [&] {
             // The new channel cannot have a dependent yet, so the mixer above it is the one to
             // tell of the addition.
             bed.addChannel(false, "Out 3/4", {"Desk Out 3", "Desk Out 4"});
         },
         {{"mixer", kUpdateChanged}}},
        {"a bus removed", [&] { bed.removeChannel(true, "In 3"); }, {{"In 3", kUpdateGoingAway}, {"mixer", kUpdateChanged}}},
        {"the user picks a driver", [&] { bed.setMasterDriver("Other ASIO"); }, {{"ports", kUpdateDriverChanged}}},
        {"the extension selects one",
         [&] { EXPECT_EQ(asio->select("Jemora Quellmark FW ASIO", 0), kResultOk); },
         {{"ports", kUpdateDriverChanged}}},
        {"a name not listed", [&] { EXPECT_EQ(asio->select("Not Listed", 0), kResultFalse); }, {}},
        {"a port added", [&] { bed.setup().addPort(true, "Desk In 4"); }, {{"ports", kUpdatePortsChanged}}},
        {"a port unavailable", [&] { EXPECT_TRUE(bed.setup().setPortAvailable(true, "Desk In 1", false)); }, {{"ports", kUpdatePortState}}},
        {"a track removed",
         [&] { EXPECT_TRUE(bed.mixer().removeTrack("Audio 01")); },
         {{"inputBus", kUpdateGoingAway}, {"selected", kUpdateGoingAway}, {"track", kUpdateGoingAway}, {"mixer", kUpdateChanged}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Cleared before the change, so that only the messages of this case are compared.
        r.told.clear();
        c.act();
        std::vector<std::pair<std::string, int32>> got, want;
        for (const auto& [object, message] : r.told) {
            // Stays a question mark when the sender is none of the watched objects, which makes
            // the comparison fail with a readable name in place of a pointer.
            std::string name = "?";
            for (const Watched& w : watched)
                if (unknownOf(w.object) == object) name = w.what;
            got.emplace_back(name, message);
        }
        for (const auto& [name, message] : c.told) want.emplace_back(name, message);
        EXPECT_EQ(got, want);
        int64 v = -1;
        if (c.selectedAfter >= 0) {
            EXPECT_TRUE(selected->getInt(v) == kResultOk && v == c.selectedAfter);
        }
        if (c.inputBusAfter >= 0) {
            EXPECT_TRUE(inputBus->getInt(v) == kResultOk && v == c.inputBusAfter);
        }
    }
    // The last accepted choice stands: the extension's select replaced the user's Other ASIO, and
    // the name not listed changed nothing.
    EXPECT_EQ(bed.mixer().masterDriver(), "Jemora Quellmark FW ASIO");

    // Objects that said they were going away are in this list too, and their removal must still
    // succeed: the message does not end the registration, the dependent has to.
    for (const Watched& w : watched) EXPECT_EQ(updates->removeDependent(w.object, &r), kResultOk) << w.what;
    EXPECT_EQ(bed.mixer().dependents(), 0u);
    // In 3 and the track are left out because they came from getChild, without a reference to give
    // back.
    for (FUnknown* o : std::vector<FUnknown*>{selected, inputBus, disable, ports, mixer, room}) o->release();
    asio->release();
}

TEST_F(Mixer, DependentsAreComparedByTheObjectAndMayLeaveWhileBeingTold)
{
    // Two getObject calls give the same ports object: a dependent of one is told through the other.
    auto* ports = provided<IHostAudioPorts>(bed);
    auto* again = provided<IHostAudioPorts>(bed);
    ASSERT_EQ(unknownOf(ports), unknownOf(again));
    Recorder first, second;
    EXPECT_EQ(updates->addDependent(ports, &first), kResultOk);
    EXPECT_EQ(updates->addDependent(again, &first), kResultFalse);  // once per object
    EXPECT_EQ(updates->addDependent(again, &second), kResultOk);
    EXPECT_EQ(updates->addDependent(nullptr, &second), kInvalidArgument);
    EXPECT_EQ(updates->addDependent(ports, nullptr), kInvalidArgument);
    // Two and not three: the second attempt with first, made through the other pointer, was
    // refused.
    EXPECT_EQ(bed.mixer().dependentsOf(ports), 2u);
    // The first removes the second while it is told: the second is not told any more.
    first.handler = updates;
    first.removeOnUpdate = ports;
    first.whom = &second;
    // Triggered through the other pointer with a number of the test's own. The dependents are told
    // in the order they were added, so first is told, removes second, and the handler must notice
    // this before it goes on.
    ASSERT_EQ(updates->triggerUpdates(again, 101), kResultOk);
    EXPECT_EQ(first.told.size(), 1u);
    EXPECT_TRUE(second.told.empty());
    // Already removed during the update, so there is nothing left to remove.
    EXPECT_EQ(updates->removeDependent(ports, &second), kResultFalse);
    EXPECT_EQ(updates->removeDependent(ports, &first), kResultOk);
    EXPECT_EQ(updates->triggerUpdates(nullptr, 1), kInvalidArgument);
    ports->release();
    again->release();
}

TEST_F(Mixer, TheAsioDriverListIsTheRegistrysAndASelectMayBeRefused)
{
    auto* asio = provided<IHostAsioDrivers>(bed);
    ASSERT_NE(asio, nullptr);
    // The registry may list drivers before the test adds its own, so counts are compared with this
    // one and not with fixed numbers.
    const int32 before = asio->getCount();
    ASSERT_TRUE(bed.listAsioDriver("Zeta ASIO"));
    ASSERT_TRUE(bed.listAsioDriver("Jemora Quellmark FW ASIO"));
    ASSERT_EQ(asio->getCount(), before + 2);
    std::vector<std::string> names;
    for (int32 i = 0; i < asio->getCount(); ++i) names.push_back(asio->getName(i));
    // Looked up by name, because the test does not rely on where in the list a new driver appears.
    EXPECT_NE(std::find(names.begin(), names.end(), "Zeta ASIO"), names.end());
    EXPECT_EQ(asio->getName(asio->getCount()), nullptr);
    EXPECT_EQ(asio->getName(-1), nullptr);
    // Before a driver is selected the current name is an empty text, not null.
    EXPECT_STREQ(asio->getCurrentName(), "");
    EXPECT_EQ(asio->select("Jemora Quellmark FW ASIO", 0), kResultOk);
    EXPECT_STREQ(asio->getCurrentName(), "Jemora Quellmark FW ASIO");
    // Makes the host refuse even a driver that is listed. The extension must expect this, and the
    // driver selected before has to remain the current one.
    bed.mixer().refuseSelect(true);
    EXPECT_EQ(asio->select("Zeta ASIO", 0), kResultFalse);
    EXPECT_STREQ(asio->getCurrentName(), "Jemora Quellmark FW ASIO");
    bed.mixer().refuseSelect(false);
    // Asked after refusals were switched off again, so this answer is due to the null name alone.
    EXPECT_EQ(asio->select(nullptr, 0), kInvalidArgument);
    // A name the registry no longer lists cannot be selected.
    ASSERT_TRUE(bed.unlistAsioDriver("Zeta ASIO"));
    EXPECT_EQ(asio->select("Zeta ASIO", 0), kResultFalse);
    EXPECT_EQ(asio->getCount(), before + 1);
    // The log writes down the arguments and the outcome, so refused calls can be found in it as
    // well.
    EXPECT_TRUE(bed.called("asio select \"Zeta ASIO\" 0 -> refused"));
    asio->release();
}

TEST_F(Mixer, DevicesApplicationStateAndIdleTime)
{
    auto* registry = provided<IHostDeviceRegistry>(bed);
    auto* state = provided<IHostApplicationState>(bed);
    auto* idle = provided<IHostIdleManager>(bed);
    ASSERT_TRUE(registry && state && idle);

    const unsigned char cls[16] = {0x41, 0xEF, 0x8D, 0x99, 0x69, 0x12, 0x7C, 0x4F, 0xB3, 0xDE, 0x4E, 0x8A, 0x9C, 0xFB, 0x3A, 0x8C};
    const int64 handle = registry->registerDevice(reinterpret_cast<const char8*>(cls), 0, 0);
    // A handle is never 0 for a registered device, because 0 is how registerDevice reports a
    // failure, as the next line shows.
    EXPECT_NE(handle, 0);
    EXPECT_EQ(registry->registerDevice(nullptr, 0, 0), 0);
    ASSERT_EQ(bed.mixer().devices().size(), 1u);
    // The text form writes the bytes in the order in which they lie in memory, the first one,
    // 0x41, as 41.
    EXPECT_EQ(bed.mixer().devices()[0].classId, "41EF8D9969127C4FB3DE4E8A9CFB3A8C");
    EXPECT_EQ(registry->unregisterDevice(handle), kResultOk);
    // A handle is good for one removal; the second is refused and appears in the log, which is
    // checked at the end.
    EXPECT_EQ(registry->unregisterDevice(handle), kResultFalse);
    EXPECT_TRUE(bed.mixer().devices().empty());

    EXPECT_EQ(state->canTerminate(), 1);
    bed.mixer().setCanTerminate(false);
    EXPECT_EQ(state->canTerminate(), 0);

    struct Handler final : IIdleHandler {
        int calls = 0;
        IHostIdleManager* manager = nullptr;
        tresult queryInterface(const TUID, void**) override { return kNoInterface; }
        uint32 addRef() override { return 1; }
        uint32 release() override { return 1; }
        void onIdle() override
        {
            // The handler takes itself out while the manager is calling it, so the manager's walk
            // over its handlers must bear a change of the list.
            if (++calls == 2) (void)manager->removeIdleHandler(this);  // leaves during its call
        }
    } h;
    h.manager = idle;
    EXPECT_EQ(idle->addIdleHandler(&h), kResultOk);
    EXPECT_EQ(idle->addIdleHandler(&h), kResultFalse);
    EXPECT_EQ(idle->addIdleHandler(nullptr), kInvalidArgument);
    // The result counts the calls made and not the rounds: the handler is called in the first two
    // rounds, leaves in the second, and the third finds no handler.
    EXPECT_EQ(bed.idle(3), 2);
    EXPECT_EQ(h.calls, 2);
    EXPECT_EQ(idle->removeIdleHandler(&h), kResultFalse);

    // The idle manager's time is the machine's clock in milliseconds.
    sim::ManualClock clock;
    // From here on time moves only by advance. The idle manager was fetched before this clock was
    // made, so it must look up the time anew at each call.
    const int64 t0 = idle->currentTime();
    // The clock counts in nanoseconds, so dividing by a million gives milliseconds, with the
    // remainder cut off.
    EXPECT_EQ(t0, clock.now() / 1'000'000);
    clock.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(idle->currentTime(), t0 + 2000);  // stands still until the clock moves
    // One and a half milliseconds move the whole milliseconds by 1 or 2, depending on the fraction
    // the clock had: from 0.2 it reaches 1.7 and shows 1, from 0.6 it reaches 2.1 and shows 2. The
    // result is therefore compared with the clock and not with t0.
    clock.advance(std::chrono::microseconds(1500));
    EXPECT_EQ(idle->currentTime(), clock.now() / 1'000'000);

    EXPECT_TRUE(bed.called("canTerminate -> 0"));
    EXPECT_TRUE(bed.called("unregisterDevice " + std::to_string(handle) + " -> refused"));
    registry->release();
    state->release();
    idle->release();
}

TEST_F(Mixer, TheCallLogCountsARepeatedCallOnce)
{
    // The fixture has already fetched objects through the provider, and whatever that logged must
    // not be counted here.
    bed.clearCalls();
    IHostNode* mixer = directory->findNode("VST Mixer", 0);
    IHostNode* channels = mixer->getChild(0);
    // The index is not part of the logged text, so these three calls for different children are
    // the same call to the log and become one entry with a count of 3.
    for (int i = 0; i < 3; ++i) (void)channels->getChild(i);
    (void)directory->findNode("Nothing", 0);
    const auto entries = bed.integration().calls().since(0);
    // Six calls make four entries: the search for the mixer, its getChild, the three getChild
    // calls of the channels together, and the search that finds nothing.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].text, "findNode \"VST Mixer\" 0");
    EXPECT_EQ(entries[1].text, "Mixer \"VST Mixer\" getChild");
    EXPECT_EQ(entries[2].text, "Channels \"Channels\" getChild");
    EXPECT_EQ(entries[2].count, 3u);
    EXPECT_EQ(entries[3].text, "findNode \"Nothing\" 0 -> none");
    // since leaves out the entry whose serial is given: after the third entry only the failed
    // search remains. Starting with 0, as above, gives the whole log.
    EXPECT_EQ(bed.integration().calls().since(entries[2].serial).size(), 1u);
    mixer->release();
}

}  // namespace

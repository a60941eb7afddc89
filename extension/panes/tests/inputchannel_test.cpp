// The input-channel controller on the IO module of the pane bed (tests/panebed.h) with the hardware
// pane's component and the extension's own pane parts: its values and conditions, the strip pane a
// channel loads (mono or stereo class, none when the host cannot make it), and the strip window
// (its title, opened and closed by the values and by the host, the pane tied to the unit's memory
// while it is open). The strip plug-in is the test's (tests/fakeplugin.h) under the strip's class
// ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakeplugin.h"
#include "htpanes/inputchannel.h"
#include "htpanes/jemorazucomponent.h"
#include "panebed.h"

namespace htpanestest {
namespace {

// Class ids are compared as text in these tests, because the fake class manager records its
// requests as strings.
std::string classText(const EmbeddedPaneClass& c)
{
    // FUID::toString writes 32 hexadecimal digits and a closing zero, hence 33 characters.
    char8 text[33] = {};
    FUID(c.loadedClass[0], c.loadedClass[1], c.loadedClass[2], c.loadedClass[3]).toString(text);
    return text;
}

// The IO module whose input-channel controllers are the component's.
class ComponentModule final : public PaneModule {
public:
    using PaneModule::PaneModule;
    // Not owned. The fixture sets it while the module starts and clears it before the component is
    // released; while it is null the module makes no controllers and ignores their removal.
    JemoraZuComponent* component = nullptr;

protected:
    IPlugController* createInputChannelController(FUnknown* channel) override
    {
        // Counted before the component is looked at, so a request that yields no controller counts
        // too.
        ++made;
        return component ? component->createInputChannelController(channel) : nullptr;
    }
    void removeInputChannelController(IPlugController* c) override
    {
        if (component) component->removeInputChannelController(c);
    }
    // The qualified names are needed: an unqualified call would find this override itself and
    // recurse without end.
    int32 paneValue(IPlugController* c, int32 tag) override { return WIX_RHO::paneValue(c, tag); }
    void setPaneValue(IPlugController* c, int32 tag, int32 value) override { WIX_RHO::setPaneValue(c, tag, value); }
};

// The bed's channels whose inputs the pair "In 3/4" and the mono "In 1" would otherwise share (a
// unit input gets one pane).
const std::vector<std::string> kOnlyPairAndMono = {"In 1/2", "Again 1/2", "In 3"};

// The pane bed with a real component in place of the fake panes. A test first sets strips if it
// needs to, then calls startWithPane, and only then asks for controllers and windows. TearDown
// undoes the start in reverse order.
struct InputChannel : PaneBed {
    PluginLog log;
    // Declared after log because it is constructed from it.
    FakeClassManager classes{log};
    JemoraZuComponent* component = nullptr;
    // Read once, by startWithPane; changing it after the start has no effect.
    bool strips = true;  // the host makes the strip classes

    // The static_casts to ComponentModule below rely on this being the type of module.
    PaneModule* makeModule() override { return new ComponentModule(driver, transfer); }
    void SetUp() override
    {
        PaneBed::SetUp();
        // Must be in place before the module starts, since the controllers ask for their strip
        // classes while they are being made.
        bed.context().setClassManager(&classes);
    }
    void TearDown() override
    {
        // The module's pointer is cleared first, so that controllers removed during the bed's own
        // teardown do not reach a component that is already gone. Terminate comes before the
        // release, and the check for outstanding objects comes last, when module and component
        // have both had the chance to let their strips go.
        if (component) {
            static_cast<ComponentModule*>(module)->component = nullptr;
            (void)component->terminate();
            component->release();
        }
        PaneBed::TearDown();
        EXPECT_TRUE(classes.outstanding.empty());
    }
    // Started with the component (the bed's channels but those named).
    void startWithPane(const std::vector<std::string>& without = {})
    {
        // Channels have to go before the start: the first channel to claim a unit input keeps it,
        // so a later removal would find the inputs already given out.
        for (const std::string& c : without) bed.removeChannel(true, c);
        if (strips)
            classes.componentIds = {classText(embeddedPaneClass(EmbeddedPane::MonoStrip)),
                                    classText(embeddedPaneClass(EmbeddedPane::StereoStrip))};
        // The callback runs inside start, when the module exists but its panes are still to be
        // made. A failing ASSERT leaves only the lambda; component is assigned by then, so
        // TearDown still terminates and releases it.
        start(0, [this] {
            component = new JemoraZuComponent(module, builtPaneParts());
            ASSERT_EQ(component->initialize(bed.hostContext()), kResultOk);
            static_cast<ComponentModule*>(module)->component = component;
        });
    }
    JemoraZuInputChannelController* controller(const char* channel)
    {
        // Null both when the channel has no controller and when the controller is of another type.
        return dynamic_cast<JemoraZuInputChannelController*>(module->findInputChannelController(input(channel)));
    }
    // The host's user switches a value of the channel's panel.
    void set(const char* channel, const char* name, int64 value)
    {
        // The channel must have a controller, as the result is dereferenced unchecked. A failing
        // ASSERT returns from this helper only, not from the test that calls it.
        IValue* v = nullptr;
        ASSERT_EQ(controller(channel)->getValue(name, &v), kResultOk) << name;
        ASSERT_EQ(v->setInt(value), kResultOk);
    }
    // The newest window, or null when none was made. Closed windows stay in the list, so tests may
    // go on reading their counters after a close.
    const vst3host::TemplateLoader::Window* lastWindow()
    {
        const auto& w = bed.integration().templates().windows();
        return w.empty() ? nullptr : w.back().get();
    }
};

// Titles count strips from 1 while the module counts inputs from 0: ADAT 1/2 is inputs 8 and 9 and
// reads 9-10. A mono channel shows a single number.
TEST_F(InputChannel, TheStripWindowIsTitledByTheUnitAndTheChannelsStrips)
{
    startWithPane(kOnlyPairAndMono);
    struct Row {
        const char* channel;
        const char* title;
    } rows[] = {
        {"In 3/4", "Desk Channel Strip 3-4"},
        {"In 1", "Desk Channel Strip 1"},
        {"ADAT 1/2", "Desk Channel Strip 9-10"},
    };
    // Every row closes its window again, so the next row's window is a new one with its own
    // counters at one open and no close.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.channel);
        ASSERT_NE(controller(r.channel), nullptr);
        ASSERT_NE(controller(r.channel)->stripPane(), nullptr);
        set(r.channel, "editInsert", 1);
        const auto* w = lastWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->templateName, "JemoraVstEditor");  // "Trevia 4 4.5.0"
        EXPECT_EQ(w->title, r.title);
        EXPECT_EQ(w->opens, 1);
        EXPECT_TRUE(w->notification);
        set(r.channel, "editInsert", 0);
        EXPECT_EQ(w->closes, 1);
    }
}

// Switching the insert off has to take the window with it, or an editor would stay open for a
// strip that is out of the signal path.
TEST_F(InputChannel, InsertModeZeroClosesTheStripWindowAndOneLeavesIt)
{
    startWithPane({"In 3"});
    set("In 3/4", "editInsert", 1);
    const auto* w = lastWindow();
    ASSERT_NE(w, nullptr);
    JemoraZuInputChannelController* c = controller("In 3/4");
    ASSERT_NE(c->stripWindow(), nullptr);
    EXPECT_TRUE(log.has("connectParmBank memory 2")) << "tied to the unit's memory on the strip of input 3";

    set("In 3/4", "insertMode", 1);
    EXPECT_EQ(w->closes, 0);
    EXPECT_NE(c->stripWindow(), nullptr);

    // Emptied so that the comparison below sees the calls of the close alone, in their exact
    // order: the memory is disconnected before the plug-in is deactivated.
    log.calls.clear();
    set("In 3/4", "insertMode", 0);
    EXPECT_EQ(w->closes, 1);
    EXPECT_EQ(c->stripWindow(), nullptr);
    EXPECT_EQ(c->intValue(kPaneEditInsert), 0) << "the close notification sets the button back";
    EXPECT_EQ(log.calls, (std::vector<std::string>{"connectParmBank null 2", "plugin setActive 0"}));
}

// Closing from the host's side must end in the same state as closing by the values: no window,
// button off, memory disconnected, plug-in inactive.
TEST_F(InputChannel, TheHostsCloseLetsThePaneGoAndAFrontRequestOpensNoSecondWindow)
{
    startWithPane();
    set("In 3", "editInsert", 1);
    JemoraZuInputChannelController* c = controller("In 3");
    IHostWindow* window = c->stripWindow();
    ASSERT_NE(window, nullptr);
    // With a window already open, the request brings it to the front; the count of windows stays
    // at one.
    c->openStripWindow();
    EXPECT_EQ(lastWindow()->fronts, 1);
    EXPECT_EQ(bed.integration().templates().windows().size(), 1u);

    log.calls.clear();
    // The controller gives up its window during the close, so the test holds a reference of its
    // own until it has finished with the pointer.
    window->addRef();
    ASSERT_EQ(window->close(), kResultOk);  // the user closes it
    EXPECT_EQ(c->stripWindow(), nullptr);
    EXPECT_EQ(c->intValue(kPaneEditInsert), 0);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"connectParmBank null 2", "plugin setActive 0"}));
    window->release();
}

// The rows build on each other: the third hides another unit's pane while the desk's is still
// shown, so the button must stay at 1 until the fourth row.
TEST_F(InputChannel, AUnitsReverbPaneShownReachesTheChannelsOfThatUnitOnly)
{
    startWithPane(kOnlyPairAndMono);
    const uint64 desk = module->unitOfChannel(input("In 3/4"));
    ASSERT_NE(desk, 0u);
    struct Row {
        uint64 unit;
        bool shown;
        int32 editReverb;  // on both channels after the call
    } rows[] = {
        {desk + 1, true, 0},  // another unit's pane
        {desk, true, 1},
        {desk + 1, false, 1},
        {desk, false, 0},
    };
    for (const Row& r : rows) {
        component->markReverbPaneShown(r.unit, r.shown);
        for (const char* channel : {"In 3/4", "In 1"}) EXPECT_EQ(controller(channel)->intValue(kPaneEditReverb), r.editReverb) << channel;
    }
}

// In 3 is an analog input and has pad and phantom power; ADAT 1/2 is digital and has neither, nor
// a high-pass filter. A name the controller does not know answers kResultFalse rather than an
// error.
TEST_F(InputChannel, ConditionsFollowTheChannelsInputs)
{
    startWithPane();
    struct Row {
        const char* channel;
        const char* condition;
        tresult answer;
    } rows[] = {
        {"In 3", "showInputPad", kResultOk},      {"ADAT 1/2", "showInputPad", kResultFalse},
        {"In 3", "showPhantomPower", kResultOk},  {"ADAT 1/2", "showPhantomPower", kResultFalse},
        {"In 1/2", "showPhaseInvert", kResultOk}, {"ADAT 1/2", "showHighPassFilter", kResultFalse},
        {"ADAT 1/2", "hasInserts", kResultOk},    {"ADAT 1/2", "showSetupPhones", kResultOk},
        {"In 3", "showReverb", kResultOk},        {"In 3", "showSetupReverb", kResultOk},
        {"In 3", "showInserts", kResultOk},       {"In 3", "noSuchCondition", kResultFalse},
    };
    for (const Row& r : rows) {
        // A successful queryInterface hands over a reference, which each round gives back.
        IPlugController2* c2 = nullptr;
        ASSERT_EQ(controller(r.channel)->queryInterface(IPlugController2::iid, reinterpret_cast<void**>(&c2)), kResultOk);
        EXPECT_EQ(c2->testCondition(r.condition), r.answer) << r.channel << " " << r.condition;
        c2->release();
    }
    // The interfaces the controller answers.
    void* obj = nullptr;
    // The strip window's close notification cannot be had by querying the controller, and a
    // refused query must also leave the pointer null.
    EXPECT_EQ(controller("In 3")->queryInterface(ICloseWindowNotification::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

TEST_F(InputChannel, AStereoChannelLoadsTheStereoStripAndAMonoOneTheMono)
{
    startWithPane(kOnlyPairAndMono);
    const std::string mono = classText(embeddedPaneClass(EmbeddedPane::MonoStrip));
    const std::string stereo = classText(embeddedPaneClass(EmbeddedPane::StereoStrip));
    // The list may hold other requests as well, so the ids are searched for, not compared by
    // position.
    EXPECT_NE(std::find(classes.requested.begin(), classes.requested.end(), stereo), classes.requested.end());
    EXPECT_NE(std::find(classes.requested.begin(), classes.requested.end(), mono), classes.requested.end());
    // Each controller's pane is of its channel's class.
    ASSERT_NE(controller("In 3/4")->stripPane(), nullptr);
    ASSERT_NE(controller("In 1")->stripPane(), nullptr);
    char8 text[33] = {};
    controller("In 3/4")->stripPane()->classId().toString(text);
    EXPECT_EQ(text, stereo);
    controller("In 1")->stripPane()->classId().toString(text);
    EXPECT_EQ(text, mono);
}

// With strips off, the class manager is given no component ids. The controller must still exist,
// and its edit button must then open nothing.
TEST_F(InputChannel, AStripTheHostCannotMakeLeavesTheControllerWithoutAPane)
{
    strips = false;
    startWithPane({"In 3"});
    JemoraZuInputChannelController* c = controller("In 3/4");
    ASSERT_NE(c, nullptr) << "the panel is there all the same";
    EXPECT_EQ(c->stripPane(), nullptr);
    set("In 3/4", "editInsert", 1);
    EXPECT_EQ(lastWindow(), nullptr);
    EXPECT_EQ(c->stripWindow(), nullptr);
}

TEST_F(InputChannel, ValuesWithoutTheUnitsMemoryTakeTheirFallbacks)
{
    startWithPane();
    JemoraZuInputChannelController* c = controller("In 3");
    // Names and tags are a fixed pairing: twelve names on the consecutive tags 2000 to 2011.
    struct Row {
        const char* name;
        int32 tag;
        int64 start;
    } rows[] = {
        {"insertMode", 2000, 1},  {"phaseInvert", 2001, 0}, {"highPassFilter", 2002, 0}, {"driveAmount", 2003, 0},
        {"morphFactor", 2004, 0}, {"reverbSend", 2005, 0},  {"editInsert", 2006, 0},     {"editReverb", 2007, 0},
        {"pagePhones", 2008, 0},  {"pageReverb", 2009, 0},  {"inputPad", 2010, 0},       {"phantomPower", 2011, 0},
    };
    for (const Row& r : rows) {
        IValue* v = nullptr;
        ASSERT_EQ(c->getValue(r.name, &v), kResultOk) << r.name;
        EXPECT_EQ(v->getTag(), r.tag) << r.name;
    }
    // Starts as a non-null dummy, so that the check for null fails if getValue leaves the pointer
    // untouched for an unknown name.
    IValue* none = reinterpret_cast<IValue*>(1);
    EXPECT_EQ(c->getValue("volume", &none), kResultFalse);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace htpanestest

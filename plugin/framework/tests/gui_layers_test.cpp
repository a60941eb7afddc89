// The layered editors and the descriptor-driven factory, on the recording platform layer.
#include "gui_fixture.h"
#include "jframework/gui_buttons.h"
#include "jframework/gui_dials.h"
#include "jframework/gui_layers.h"
#include "jframework/gui_sliders.h"
#include "jframework/gui_textedit.h"

namespace jframework::testing {
namespace {

// Checks how the layered editors build and switch their layers and turn JControlDesc tables into
// widgets. LayerEditor adds a scriptable panel to either editor base: openLayers stores the build
// callback, open runs it through createPanel, and the test inspects the result. Each test keeps
// its LayerEditor on the stack and shares the fixture's host and platform with it, so the editor
// closes itself before TearDown counts the live objects.
template <typename Base>
class LayerEditor : public Base {
public:
    explicit LayerEditor(JEditorWrapper* host) : Base(host) {}
    // Closes while this class and its members still exist; once the base destructor runs, virtual
    // calls no longer reach the overrides here.
    ~LayerEditor() override { this->close(); }
    void createPanel() override
    {
        // Calling an empty std::function throws, so an editor without a callback gets an empty
        // panel instead.
        if (build) build(*this);
    }
    // Keeps the bare pointer, not the data behind it, so a test must keep that data alive while it
    // looks at customs.
    void onCustomNotify(int32 kind, void* data) override { customs.emplace_back(kind, data); }

    std::function<void(LayerEditor&)> build;
    std::vector<std::pair<int32, void*>> customs;
};

class Layers : public GuiBed {
protected:
    void SetUp() override
    {
        GuiBed::SetUp();
        // The sizes matter: a layer made from a bitmap takes its bounds from it, so the tests
        // expect 200 by 100 from back_a and 300 by 120 from wide.
        platform.addBitmap("back_a", 200, 100);
        platform.addBitmap("back_b", 200, 100);
        platform.addBitmap("wide", 300, 120);
    }
    // Does for any layered editor what GuiBed::open does for the fixture's own. Callers spell out
    // E, because a lambda cannot be deduced as a std::function parameter.
    template <typename E>
    void openLayers(E& e, std::function<void(E&)> build)
    {
        e.build = std::move(build);
        e.open({0, 0});
        host.edits.clear();
    }
    static JControlDesc desc(int32 type, int32 tag, JRect r, int32 kind = 0)
    {
        // The braces zero every field, so a test sets only those it cares about.
        JControlDesc d{};
        d.type = type;
        d.tag = tag;
        d.kind = kind;
        d.x = r.left;
        d.y = r.top;
        d.width = r.width();
        d.height = r.height();
        return d;
    }
};

TEST_F(Layers, SetLayerABackgroundMakesTheLayerAndLaterResizesItsBackground)
{
    LayerEditor<JOldGuiEditor> e(&host);
    // No createLayerA comes first: setting the background alone must make the layer, sized to the
    // bitmap.
    openLayers<LayerEditor<JOldGuiEditor>>(e, [](auto& ed) { ed.setLayerABackground("back_a"); });
    ASSERT_NE(e.getLayerA(), nullptr);
    EXPECT_NE(dynamic_cast<JOffscreenView*>(e.getLayerA()), nullptr);
    EXPECT_EQ(e.getLayerA()->getBounds(), (JRect{0, 0, 200, 100}));
    EXPECT_EQ(e.getLayerA()->getParent(), e.getRootView());
    EXPECT_EQ(static_cast<JView*>(e.getLayerA())->childAt(0), e.getLayerABackground()) << "the background is the first child";
    int32 w = 0, h = 0;
    e.getSize(&w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    // With the layer in place, the same call swaps the bitmap and resizes the existing background.
    e.setLayerABackground("wide");
    EXPECT_EQ(e.getLayerABackground()->getBounds(), (JRect{0, 0, 300, 120}));
    JBackInfo look{};
    e.getLayerABackground()->getBackground().getActiveInfo(&look);
    EXPECT_STREQ(look.bitmap->getName(), "wide");
    e.setLayerAInactiveBackground("back_b");
    // Reuses look, which getInactiveInfo refills; the inactive picture is kept apart from the
    // active one set above.
    e.getLayerABackground()->getBackground().getInactiveInfo(&look);
    EXPECT_STREQ(look.bitmap->getName(), "back_b");
    // An explicit size overrides the bitmap's 300 by 120 for both the layer and its background.
    e.setSize(320, 140);
    EXPECT_EQ(e.getLayerA()->getBounds(), (JRect{0, 0, 320, 140}));
    EXPECT_EQ(e.getLayerABackground()->getBounds(), (JRect{0, 0, 320, 140}));
    e.close();
    // Closing destroys the panel, so the getters must return null and not pointers to deleted
    // views.
    EXPECT_EQ(e.getLayerA(), nullptr);
    EXPECT_EQ(e.getLayerABackground(), nullptr);
}

TEST_F(Layers, ShowLayerBHidesLayerAAndItsControlsFromInput)
{
    LayerEditor<JOldGuiEditor> e(&host);
    JControl* a = nullptr;
    JControl* b = nullptr;
    openLayers<LayerEditor<JOldGuiEditor>>(e, [&](auto& ed) {
        ed.createLayerA("back_a");
        ed.createLayerB("back_b");
        // Both buttons have the same rectangle and tag, so only the visible layer can decide which
        // one a press finds.
        a = ed.addControlToLayerA(new JOnOffButton(&ed, {10, 10, 30, 30}, kTestBypass));
        b = ed.addControlToLayerB(new JOnOffButton(&ed, {10, 10, 30, 30}, kTestBypass));
    });
    EXPECT_TRUE(e.getLayerA()->isVisible());
    EXPECT_TRUE(e.getLayerB()->isVisible()) << "both show until one is chosen";
    e.showLayerB();
    EXPECT_FALSE(e.getLayerA()->isVisible());
    EXPECT_TRUE(e.getLayerB()->isVisible());
    // Loads the scripted event behind jevent with the same position and button that are passed to
    // e directly below.
    at({15, 15}, kButtonLeft, 0);
    EXPECT_EQ(e.findPaneAt(&jevent, {15, 15}, kButtonLeft, 0, now), b);
    e.onMouseDown(&jevent, {15, 15}, kButtonLeft, 0, now);
    EXPECT_EQ(e.getLastInputPane(), b);
    e.showLayerA();
    EXPECT_EQ(e.findPaneAt(&jevent, {15, 15}, kButtonLeft, 0, now), a);
    EXPECT_FALSE(e.getLayerB()->isVisible());
}

TEST_F(Layers, CustomNotificationsArriveWithTheNumberSent)
{
    LayerEditor<JOldGuiEditor> e(&host);
    openLayers<LayerEditor<JOldGuiEditor>>(e, [](auto& ed) { ed.createLayerA("back_a"); });
    int data = 0;
    // The handler receives 5, the number without kNotifyCustomBase. The answer is false even
    // though the notification was delivered, so the result does not tell whether it arrived.
    EXPECT_FALSE(e.onNotify(kNotifyCustomBase + 5, &data));
    ASSERT_EQ(e.customs.size(), 1u);
    EXPECT_EQ(e.customs[0], (std::pair<int32, void*>{5, &data}));
}

TEST_F(Layers, DescriptorsCreateAndConfigureTheirWidgets)
{
    LayerEditor<JOldGuiEditor> e(&host);
    // The two entries of type 12 share the tag kTestMode and must merge into one multi-button. The
    // type 18 entry shares kTestMix with the slider but makes nothing.
    JControlDesc table[7] = {
        desc(0, kNoTag, {0, 0, 200, 100}),     desc(6, kTestGain, {10, 10, 40, 40}),  desc(18, kTestMix, {0, 0, 10, 10}),
        desc(12, kTestMode, {50, 10, 70, 30}), desc(12, kTestMode, {70, 10, 90, 30}), desc(2, 1, {100, 0, 110, 60}, 1),
        desc(9, kTestMix, {120, 0, 130, 60}),
    };
    table[0].bitmap = "back_a";
    table[1].bitmap = "strip.png";
    table[1].framesOrMode = 11;
    // The hit size counts from the dial's top left corner at (10, 10): 10 + 20 and 10 + 10 give
    // the rectangle {10, 10, 30, 20} checked below.
    table[1].hitWidth = 20;
    table[1].hitHeight = 10;
    table[1].dialStart = 20;
    table[1].dialEnd = 340;
    table[1].dialCentreX = 15;
    table[1].dialCentreY = 16;
    table[1].dialAngleFlagChoice = 1;
    table[1].backColorUsed = 1;
    // Makes this entry the second member of the multi-button; table[3] keeps position 0.
    table[4].multiButtonPosition = 1;
    table[6].sliderDirection = 2;
    table[6].knobWidth = 10;
    table[6].knobHeight = 6;
    openLayers<LayerEditor<JOldGuiEditor>>(e, [&](auto& ed) { ed.createControls(table, 7); });

    ASSERT_NE(e.getLayerA(), nullptr) << "type 0 makes layer A";
    EXPECT_EQ(e.getLayerA()->getBounds(), (JRect{0, 0, 200, 100}));
    // Layer A's background, the dial, the multi-button and the slider; the meter; nothing for type 18.
    EXPECT_EQ(e.controlCount(), 4);
    EXPECT_EQ(e.meterCount(), 1);
    auto* dial = dynamic_cast<JAnimDial*>(e.findControl(kTestGain));
    ASSERT_NE(dial, nullptr);
    EXPECT_EQ(dial->getParent(), e.getLayerA());
    EXPECT_EQ(dial->getHitRect(), (JRect{10, 10, 30, 20})) << "in the parent's coordinates";
    EXPECT_EQ(dial->getAngleStart(), 20);
    EXPECT_EQ(dial->getAngleEnd(), 340);
    EXPECT_EQ(dial->getCentre(), (JPoint{15, 16}));
    EXPECT_EQ(dial->getAngleFlags(), kAngleCounterClockwise);
    JAnimInfo film{};
    dial->getFilmstrip().getActiveInfo(&film);
    EXPECT_EQ(film.frameCount, 11);
    // 40 - 10 gives 30. Dividing the 400 pixel strip by its 11 frames would give about 36, so the
    // frame height does not come from the bitmap.
    EXPECT_EQ(film.frameHeight, 30) << "the descriptor's height";
    JBackInfo back{};
    dial->getBackground().getActiveInfo(&back);
    EXPECT_EQ(back.kind, kBackColor);

    // Searches all controls instead of using findControl, which would not reveal a second
    // multi-button with the same tag.
    int multis = 0;
    for (int32 i = 0; i < e.controlCount(); ++i)
        if (auto* m = dynamic_cast<JMultiButton*>(e.controlAt(i))) {
            ++multis;
            EXPECT_EQ(m->memberCount(), 2);
            EXPECT_EQ(m->getTag(), kTestMode);
        }
    EXPECT_EQ(multis, 1);
    // Finding the slider under kTestMix also confirms that the type 18 entry with that tag left no
    // control.
    auto* slider = dynamic_cast<JAnimSlider*>(e.findControl(kTestMix));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->getOrientation(), 6);
    JRect knob{};
    slider->getKnobRect(&knob);
    EXPECT_EQ(knob.width(), 10);
}

TEST_F(Layers, BadDescriptorsCreateNothingOrHarmlessControls)
{
    LayerEditor<JOldGuiEditor> e(&host);
    // Mixes types that make nothing with known types that carry unknown tags, empty or negative
    // sizes, a missing bitmap and a negative frame count.
    JControlDesc table[] = {
        desc(18, 0, {0, 0, 10, 10}),       desc(-1, 0, {0, 0, 10, 10}),          desc(1000, 0, {0, 0, 10, 10}),
        desc(6, 9999, {0, 0, -20, -20}),   desc(14, -77, {5, 5, 0, 0}),          desc(12, 12345, {0, 0, -5, 10}),
        desc(13, kTestGain, {0, 0, 0, 0}), desc(5, kTestBypass, {0, 0, 10, 10}), desc(2, 99, {0, 0, 1, 1}, 1),
    };
    table[6].bitmap = "missing";
    table[7].framesOrMode = -5;
    openLayers<LayerEditor<JOldGuiEditor>>(e, [&](auto& ed) {
        ed.createLayerA("back_a");
        ed.createControls(table, static_cast<int32>(std::size(table)));
        // A null table must be ignored even though the count says 5.
        ed.createControls(nullptr, 5);
    });
    // The one is layer A's background. The five come from types 6, 14, 12, 13 and 5; type 2 makes
    // a meter, which controlCount leaves out.
    EXPECT_EQ(e.controlCount(), 1 + 5);
    draw();
    idle({3, 3});
    EXPECT_FALSE(down({3, 3}));
    up({3, 3});
    EXPECT_TRUE(e.isOpen());
}

TEST_F(Layers, TheHoverEditorGathersValueTextsInOneView)
{
    LayerEditor<JOldHoverGuiEditor> e(&host);
    // The two value texts share one rectangle and differ only in their tag. The dial repeats
    // kTestGain, so that tag names two controls.
    JControlDesc table[] = {desc(14, kTestGain, {0, 80, 100, 95}, 2), desc(14, kTestDrive, {0, 80, 100, 95}, 2),
                            desc(6, kTestGain, {10, 10, 40, 40})};
    openLayers<LayerEditor<JOldHoverGuiEditor>>(e, [&](auto& ed) {
        ed.createLayerA("back_a");
        ed.createControls(table, 3);
        ed.addControlToLayerAHover(new JOnOffButton(&ed, {50, 10, 70, 30}, kTestBypass));
    });
    // For this editor createLayerA makes a JHoverView, which holds a normal and a hover view; the
    // checks below tell which of the two each child went to.
    auto* layer = dynamic_cast<JHoverView*>(e.getLayerA());
    ASSERT_NE(layer, nullptr);
    JMultiTextView* texts = e.getTextView();
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(texts->getChildCount(), 2) << "one view for both";
    EXPECT_EQ(texts->getParent(), layer->getHoverView());
    EXPECT_EQ(texts->getBounds(), e.getLayerA()->getBounds());
    // The text's entry stands before the dial's in the table, and the lookup returns the text.
    EXPECT_EQ(e.findControl(kTestGain)->getParent(), texts);
    EXPECT_EQ(e.getLayerABackground()->getParent(), layer->getNormalView());
    EXPECT_EQ(e.findControl(kTestBypass)->getParent(), layer->getHoverView());
    e.close();
    // The shared text view goes with the panel, so its pointer must be cleared as well.
    EXPECT_EQ(e.getTextView(), nullptr);
}

}  // namespace
}  // namespace jframework::testing

// The stand-in's picture of a template window and what a window records of its template's names:
// a small skin of the test's own (a background, a three-frame knob strip, tab faces) drawn from a
// controller of the test's, its pixels read at the views' places; the names a controller does not
// answer; the text a value shows.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qtwin/fonts.h"
#include "vst3host/hostservices.h"
#include "vst3host/integration.h"
#include "vst3host/render.h"
#include "vst3host/skinfile.h"

namespace {

using namespace Quellmark;
using vst3host::kSkinStored;
using vst3host::Skin;
using vst3host::SkinContainer;

// The pictures need a Qt GUI application with the project's faces; one for the whole program.
void pictureApplication()
{
    static QGuiApplication* app = [] {
        static int argc = 1;
        static char name[] = "vst3host_tests";
        static char* argv[] = {name, nullptr};
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
        (void)qtwin::isolateFontconfig();  // before the application: only the project's faces
        auto* a = new QGuiApplication(argc, argv);
        EXPECT_TRUE(qtwin::installFonts());
        return a;
    }();
    (void)app;
}

std::string png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

const QColor kBack(0x50, 0x50, 0x50);
const QColor kFrames[3] = {QColor(0xFF, 0, 0), QColor(0, 0xFF, 0), QColor(0, 0, 0xFF)};
const QColor kOffFace(0, 0, 0x80), kOnFace(0xFF, 0xFF, 0);

// The panel: the knob at 0,0; an alternative at 10,0 showing the knob (0) or nothing (1); the
// knob at 20,0 while "shown" holds; the sub-controller "unit0"'s knob at 30,0; below, two tabs of
// the 40-wide tab template in views half as wide, the right one drawn first (a tab drawn past its
// view would cover the other).
const char* const kPanelXml = R"(<Skin>
  <Resources><Bitmap name="bmBack" url="back.png"/><Bitmap name="fsKnob" url="knob.png" frames="3"/></Resources>
  <Templates>
    <Template name="Panel" size="40,20" background="bmBack">
      <Knob value="level" bitmap="fsKnob" rect="0,0,10,10"/>
      <Alternative value="sel" rect="10,0,10,10">
        <Knob value="level" bitmap="fsKnob" rect="0,0,10,10"/>
        <View rect="0,0,10,10"/>
      </Alternative>
      <Knob value="level" bitmap="fsKnob" rect="20,0,10,10" condition="shown"/>
      <SubController name="unit0" rect="30,0,10,10"><Knob value="level" bitmap="fsKnob" rect="0,0,10,10"/></SubController>
      <View template="Tab" rect="20,10,20,10" value="tab" title=""/>
      <View template="Tab" rect="0,10,20,10" value="tab2" title=""/>
    </Template>
    <Template name="Tab" size="40,10">
      <Switch value="$value" title="$title" rect="0,0,40,10" offFace="#000080" offText="#000080" onFace="#FFFF00" onText="#FFFF00"/>
    </Template>
  </Templates>
</Skin>)";

Skin panelSkin()
{
    QImage back(40, 20, QImage::Format_RGB32);
    back.fill(kBack);
    QImage strip(10, 30, QImage::Format_RGB32);
    for (int f = 0; f < 3; ++f)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) strip.setPixelColor(x, f * 10 + y, kFrames[f]);
    SkinContainer c;
    c.members = {{"skin.xml", kSkinStored, kPanelXml}, {"back.png", kSkinStored, png(back)}, {"knob.png", kSkinStored, png(strip)}};
    Skin skin;
    std::string error;
    EXPECT_TRUE(vst3host::readSkin(c, &skin, &error)) << error;
    skin.container = c;
    return skin;
}

// A controller of the test's: its values by name, the conditions that hold, its sub-controllers.
class Controller final : public IPlugController, public IPlugController2, public IPlugController3 {
public:
    explicit Controller(bool conditions = true) : conditions_(conditions) {}
    ~Controller()
    {
        for (auto& [name, v] : values) v->release();
    }
    IValue* add(const char* name, int64 maximum)
    {
        IValue* v = vst3host::newHostValue(kIntValueKind);
        EXPECT_EQ(v->setMaximum(maximum), kResultOk);
        values[name] = v;
        return v;
    }
    tresult queryInterface(const TUID iid, void** obj) override
    {
        *obj = nullptr;
        if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPlugController::iid)) *obj = static_cast<IPlugController*>(this);
        else if (conditions_ && iidEqual(iid, IPlugController2::iid)) *obj = static_cast<IPlugController2*>(this);
        else if (iidEqual(iid, IPlugController3::iid)) *obj = static_cast<IPlugController3*>(this);
        return *obj ? kResultOk : kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult getValue(const char8* name, IValue** value) override
    {
        const auto at = values.find(name);
        *value = at == values.end() ? nullptr : at->second;
        return *value ? kResultOk : kResultFalse;
    }
    tresult valueChanged(IValue*, int32) override { return kResultOk; }
    tresult testCondition(const char8* name) override { return holding.count(name) ? kResultOk : kResultFalse; }
    tresult getSubController(const char8* name, IPlugController** controller) override
    {
        const auto at = subs.find(name);
        *controller = at == subs.end() ? nullptr : at->second;
        return *controller ? kResultOk : kResultFalse;
    }

    std::map<std::string, IValue*> values;
    std::set<std::string> holding;
    std::map<std::string, IPlugController*> subs;

private:
    bool conditions_;
};

TEST(Render, DrawsTheTemplateFromTheControllersValues)
{
    pictureApplication();
    const Skin skin = panelSkin();
    ASSERT_EQ(skin.templates.size(), 2u);
    Controller unit;
    IValue* unitLevel = unit.add("level", 2);
    struct Case {
        const char* what;
        int64 level, sel, unitLevel, tab;
        bool shown, withUnit;
        QColor at0, at10, at20, at30, tabFace;
    } cases[] = {
        {"all at their minimum", 0, 0, 0, 0, true, true, kFrames[0], kFrames[0], kFrames[0], kFrames[0], kOffFace},
        {"the knob's frames by the value's place", 1, 0, 2, 1, true, true, kFrames[1], kFrames[1], kFrames[1], kFrames[2], kOnFace},
        {"the range's end", 2, 0, 1, 0, true, true, kFrames[2], kFrames[2], kFrames[2], kFrames[1], kOffFace},
        {"the alternative's second child", 2, 1, 0, 0, true, true, kFrames[2], kBack, kFrames[2], kFrames[0], kOffFace},
        {"a condition that does not hold", 1, 0, 0, 0, false, true, kFrames[1], kFrames[1], kBack, kFrames[0], kOffFace},
        {"no sub-controller", 1, 0, 0, 0, true, false, kFrames[1], kFrames[1], kFrames[1], kBack, kOffFace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Controller panel;
        ASSERT_EQ(panel.add("level", 2)->setInt(c.level), kResultOk);
        ASSERT_EQ(panel.add("sel", 1)->setInt(c.sel), kResultOk);
        ASSERT_EQ(panel.add("tab", 1)->setInt(c.tab), kResultOk);
        ASSERT_EQ(panel.add("tab2", 1)->setInt(0), kResultOk);
        ASSERT_EQ(unitLevel->setInt(c.unitLevel), kResultOk);
        if (c.shown) panel.holding.insert("shown");
        if (c.withUnit) panel.subs["unit0"] = &unit;
        QImage picture;
        std::string error;
        ASSERT_TRUE(vst3host::renderTemplate(skin, "Panel", &panel, &picture, &error)) << error;
        ASSERT_EQ(picture.size(), QSize(40, 20));
        EXPECT_EQ(picture.pixelColor(5, 5), c.at0);
        EXPECT_EQ(picture.pixelColor(15, 5), c.at10);
        EXPECT_EQ(picture.pixelColor(25, 5), c.at20);
        EXPECT_EQ(picture.pixelColor(35, 5), c.at30);
        EXPECT_EQ(picture.pixelColor(21, 11), c.tabFace);  // the faces' corners, away from the titles
        EXPECT_EQ(picture.pixelColor(39, 19), c.tabFace);
        EXPECT_EQ(picture.pixelColor(1, 11), kOffFace);
    }
    // Refused with the reason: a template the skin does not declare, a picture it cannot decode.
    QImage picture;
    std::string error;
    EXPECT_FALSE(vst3host::renderTemplate(skin, "Missing", nullptr, &picture, &error));
    EXPECT_EQ(error, "no template Missing");
    Skin broken = skin;
    broken.container.members[2].bytes = "PNG";
    EXPECT_FALSE(vst3host::renderTemplate(broken, "Panel", nullptr, &picture, &error));
    EXPECT_EQ(error, "picture fsKnob: knob.png cannot be decoded");
}

// The names a window's controller does not answer, recorded when the window is made: values and
// conditions (a controller without conditions answers none) by template and scope, and the
// sub-controllers that are not there (whatever is inside them is not looked at).
TEST(Render, AWindowRecordsTheNamesItsControllerDoesNotAnswer)
{
    const Skin skin = panelSkin();
    struct Case {
        const char* what;
        bool conditions, withUnit, unitLevel;
        std::vector<std::string> unresolved, absent;
    } cases[] = {
        {"everything answered", true, true, true, {}, {}},
        {"no conditions", false, true, true, {"condition shown in Panel"}, {}},
        {"the sub-controller's value missing", true, true, false, {"value level in Panel under unit0"}, {}},
        {"no sub-controller", true, false, false, {}, {"unit0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Controller unit;
        if (c.unitLevel) unit.add("level", 2);
        Controller panel(c.conditions);
        panel.add("level", 2);
        panel.add("sel", 1);
        panel.add("tab", 1);
        panel.add("tab2", 1);
        if (c.withUnit) panel.subs["unit0"] = &unit;
        const vst3host::SkinResolution r = vst3host::resolveSkinNames(skin, "Panel", &panel);
        std::vector<std::string> unresolved;
        for (const vst3host::SkinName& n : r.unresolved)
            unresolved.push_back(std::string(n.kind == vst3host::SkinName::Kind::Value ? "value " : "condition ") + n.name + " in " +
                                 n.templateName + (n.scope.empty() ? "" : " under " + n.scope));
        EXPECT_EQ(unresolved, c.unresolved);
        EXPECT_EQ(r.absentSubControllers, c.absent);
    }
    // A value missing from the window's own controller.
    Controller bare;
    bare.add("level", 2);
    const vst3host::SkinResolution r = vst3host::resolveSkinNames(skin, "Panel", &bare);
    ASSERT_EQ(r.unresolved.size(), 3u);
    EXPECT_EQ(r.unresolved[0].name, "sel");
    EXPECT_EQ(r.unresolved[1].name, "tab");
    EXPECT_EQ(r.unresolved[2].name, "tab2");
    EXPECT_EQ(r.absentSubControllers, std::vector<std::string>{"unit0"});
}

// The text conversion that answers a text, else the list entry, else the integer.
class Decibels final : public IValueStringRepresentation {
public:
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 addRef() override { return 2; }
    uint32 release() override { return 1; }
    tresult valueToString(const FVariant* value, IHostString* text) override
    {
        if (!value || !text || value->getInt() == 0) return kResultFalse;  // 0 has no text here
        const std::u16string t = u"-" + std::u16string(1, static_cast<char16_t>(u'0' + value->getInt())) + u" dB";
        return text->setText16(reinterpret_cast<const char16*>(t.c_str()));
    }
    tresult stringToValue(IValue*, const FVariant*) override { return kResultFalse; }
};

TEST(Render, AValueShowsItsConversionsTextElseItsEntryElseItsNumber)
{
    IValue* list = vst3host::newHostValue(kListValueKind);
    void* obj = nullptr;
    ASSERT_EQ(list->queryInterface(IValueList::iid, &obj), kResultOk);
    auto* entries = static_cast<IValueList*>(obj);
    ASSERT_EQ(entries->append("Hall"), kResultOk);
    ASSERT_EQ(entries->append("Room"), kResultOk);
    entries->release();
    ASSERT_EQ(list->setInt(1), kResultOk);
    EXPECT_EQ(vst3host::shownText(list), "Room");
    IValue* number = vst3host::newHostValue(kIntValueKind);
    ASSERT_EQ(number->setMaximum(9), kResultOk);
    ASSERT_EQ(number->setInt(3), kResultOk);
    EXPECT_EQ(vst3host::shownText(number), "3");
    Decibels texts;
    ASSERT_EQ(number->queryInterface(IValueRepresentation::iid, &obj), kResultOk);
    ASSERT_EQ(static_cast<IValueRepresentation*>(obj)->setStringRepresentation(&texts), kResultOk);
    static_cast<IValueRepresentation*>(obj)->release();
    EXPECT_EQ(vst3host::shownText(number), "-3 dB");
    ASSERT_EQ(number->setInt(0), kResultOk);
    EXPECT_EQ(vst3host::shownText(number), "0") << "a number without a text shows itself";
    EXPECT_EQ(vst3host::shownText(nullptr), "");
    EXPECT_EQ(number->release(), 0u);
    EXPECT_EQ(list->release(), 0u);
}

}  // namespace

// The hardware pane as the stand-in host draws it from the built skin (tests/hwpanebed.h): the
// skin's names all answered by the pane's controllers (the two unit alternatives beyond the three
// controllers aside), and the pages of an HT470DS and the Settings page of an HT470R against the
// reference pictures in references/ (qtwin::testing::compareWithReference).
// The IO module's headers before Qt's, whose "slots" macro they would meet.
#include "hwpanebed.h"

#include <QGuiApplication>
#include <QImage>
#include <jmbase/buildpaths.h>
#include <parmbank/param_table.h>

#include <string>
#include <vector>

#include "qtwin/fonts.h"
#include "qtwin/testing.h"
#include "vst3host/render.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;
using namespace parmbank;

// The pictures need a Qt GUI application with the project's faces; one for the whole program.
void pictureApplication()
{
    static QGuiApplication* app = [] {
        static int argc = 1;
        static char name[] = "htpanes_tests";
        static char* argv[] = {name, nullptr};
        (void)qtwin::isolateFontconfig();  // before the application: only the project's faces
        auto* a = new QGuiApplication(argc, argv);
        EXPECT_TRUE(qtwin::installFonts());
        return a;
    }();
    (void)app;
}

struct HwPictures : HwBed {
    void SetUp() override
    {
        pictureApplication();
        HwBed::SetUp();
    }
    QImage picture()
    {
        vst3host::TemplateLoader::Window* w = lastWindow();
        EXPECT_NE(w, nullptr);
        QImage image;
        std::string error;
        EXPECT_TRUE(w && vst3host::renderWindow(templates(), *w, &image, &error)) << error;
        return image;
    }
};

const qtwin::testing::TextRegions kTabs = {{QStringLiteral("page tabs"), QRect(0, 205, 304, 24)}};
const qtwin::testing::TextRegions kTabsAndUnits = {{QStringLiteral("page tabs"), QRect(0, 205, 304, 24)},
                                                   {QStringLiteral("unit tabs"), QRect(304, 205, 96, 24)}};

TEST_F(HwPictures, TheBuiltSkinLeavesNothingUnresolved)
{
    start({hwUnit(kHt470ds, "HT470DS"), hwUnit(kHt470r, "HT470R")});
    pane()->openEditor();
    vst3host::TemplateLoader::Window* w = lastWindow();
    ASSERT_NE(w, nullptr);
    std::string unresolved;
    for (const vst3host::SkinName& n : w->resolution.unresolved) unresolved += n.name + " in " + n.templateName + " (" + n.scope + ")\n";
    EXPECT_EQ(unresolved, "");
    EXPECT_EQ(w->resolution.absentSubControllers, (std::vector<std::string>{"hardware3", "hardware4"}));
}

TEST_F(HwPictures, TheHt470dsPagesLookAsTheirReferences)
{
    start({hwUnit(kHt470ds, "HT470DS")});
    pane()->openEditor();
    // Values off their starts, so that the pictures show them.
    ASSERT_EQ(value(0, "phonesSource0")->setInt(1), kResultOk);
    ASSERT_EQ(value(0, "phonesLevel0")->setInt(60), kResultOk);
    ASSERT_EQ(value(0, "phonesSource1")->setInt(8), kResultOk);  // muted
    ASSERT_EQ(value(0, "reverbDestination")->setInt(2), kResultOk);
    ASSERT_EQ(value(0, "reverbLevel1")->setInt(100), kResultOk);
    ASSERT_EQ(value(0, "masterLevelAnalog1")->setInt(80), kResultOk);
    ASSERT_EQ(value(0, "masterLevelMeter")->setInt(1), kResultOk);
    for (int i = 0; i < 4 && module->deferredCallCount() > 0; ++i) module->onIdle();  // the rows the knobs select
    const char* names[] = {"ht470ds-headphones.png", "ht470ds-reverb-routing.png", "ht470ds-master-levels.png", "ht470ds-settings.png"};
    for (int32 page = 0; page < 4; ++page) {
        SCOPED_TRACE(names[page]);
        ASSERT_EQ(paneValue(("pageSelect" + std::to_string(page)).c_str())->setInt(1), kResultOk);
        const QImage image = picture();
        EXPECT_EQ(image.size(), QSize(400, 229));
        EXPECT_TRUE(qtwin::testing::compareWithReference(image, QString::fromLatin1(names[page]), kTabs));
    }
}

// The rack beside a desk, its tab switched on: the unit tabs show too.
TEST_F(HwPictures, TheHt470rSettingsPageLooksAsItsReference)
{
    start({hwUnit(kHt470ds, "HT470DS"), hwUnit(kHt470r, "HT470R")});
    pane()->openPage(3, 0);
    ASSERT_EQ(paneValue("hardwareSelect1")->setInt(1), kResultOk);
    ASSERT_TRUE(pane()->windowOpen());
    EXPECT_EQ(value(1, "switchSettings")->getInt(), 1);
    EXPECT_TRUE(qtwin::testing::compareWithReference(picture(), QStringLiteral("ht470r-settings.png"), kTabsAndUnits));
}

}  // namespace

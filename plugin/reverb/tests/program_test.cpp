// The modules through the program vst3host (the build's bin/vst3, where the host layer's service
// module sits in test trees): list and info of the three builds, and the hall's editor picture as a
// person takes it with --screenshot.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <QImage>
#include <QString>

#include <fstream>
#include <string>
#include <vector>

#include "quellmark/pluginfactory.h"
#include "quellmark/testing/modules.h"
#include "vst3host/testing/program.h"

namespace {

using Outcome = vst3host::testing::ProgramOutcome;

class ReverbProgram : public vst3host::testing::ProgramTest {
protected:
    ReverbProgram() : ProgramTest(VST3HOST_EXE, "jreverb_program") {}
};

TEST_F(ReverbProgram, ListAndInfoOfTheThreeBuilds)
{
    struct Case {
        const char* module;
        Quellmark::PluginBuild build;
        const char* name;
    };
    for (const Case& c :
         {Case{AULIX_MODULE, Quellmark::PluginBuild::Aulix, "ORB-Z Hall"}, Case{AURON_MODULE, Quellmark::PluginBuild::Auron, "ORB-Z Room"},
          Case{LAMIS_MODULE, Quellmark::PluginBuild::Lamis, "ORB-Z Plate"}}) {
        SCOPED_TRACE(c.name);
        const Outcome list = run({"list", c.module});
        ASSERT_EQ(list.code, 0) << list.err;
        EXPECT_TRUE(Quellmark::testing::listsBuildClasses(list.out, c.build, c.name));

        const Outcome info = run({"info", c.module});
        ASSERT_EQ(info.code, 0) << info.err;
        EXPECT_EQ(vst3host::testing::infoParameterIds(info.out), (std::vector<long>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << info.out;
        EXPECT_NE(info.out.find("  0: \"Reverb Time\", units \"s\""), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("Graph Select"), std::string::npos) << info.out;
    }
}

// The picture a person takes: the panel's size, the variant's name in the display.
TEST_F(ReverbProgram, EditorScreenshot)
{
    const std::string picture = dir + "hall.png";
    const Outcome r = run({"editor", "ORB-Z Hall", "--idle", "100", "--screenshot", picture});
    ASSERT_EQ(r.code, 0) << r.err;
    const QImage shot(QString::fromStdString(picture));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.width(), 312);
    EXPECT_EQ(shot.height(), 166);
    // Unbound, the plug-in stands alone: the overlay covers the panel.
    const QImage overlay =
        QImage(QString::fromUtf8(JREVERB_ART_DIR) + QStringLiteral("/DXRV_BAK_AVE.PNG")).convertToFormat(QImage::Format_ARGB32);
    int same = 0;
    for (int y = 0; y < 166; ++y)
        for (int x = 0; x < 312; ++x) same += (shot.pixel(x, y) & 0xFFFFFF) == (overlay.pixel(x, y) & 0xFFFFFF) ? 1 : 0;
    EXPECT_EQ(same, 312 * 166);
}

}  // namespace

// The windows the render tool draws, built in process on the ParmBank server and the offline
// system, held against their reference pictures (rewrite them with JM_REWRITE_REFERENCES=1 after
// looking at the new ones).
#include "fixture.h"
#include "mixer/effectwindow.h"
#include "mixer/infosection.h"
#include "mixer/setuppage.h"
#include "mixer/strips.h"
#include "mixer/zudevwidget.h"
#include "rhodsp.h"
#include "toolkit/combobox.h"
#include "toolkit/labels.h"
#include "window_render.h"

using namespace toolkit;

namespace {

using namespace mixer::testing;
using qtwin::testing::TextRegions;

// The text regions of the mixer window in digital-I/O mode 0 (and masked); the HT470R's strips
// sit 20 pixels lower (no effect row), the sections of mode 4 elsewhere.
TextRegions mixerTexts(int strips)
{
    // Only the channel names use strips as an offset (81 + 20 = 101). For the send, pan, fader and
    // reverb rows any nonzero value picks a second position 45 pixels higher, such as 252 - 45 =
    // 207 for the send levels. The scene and tab regions are the same for both.
    return {
        {QStringLiteral("scene number and name"), QRect(88, 5, 195, 15)},
        {QStringLiteral("channel names"), QRect(71, 81 + strips, 800, 15)},
        {QStringLiteral("send level texts"), QRect(71, strips ? 207 : 252, 800, 12)},
        {QStringLiteral("pan texts"), QRect(71, strips ? 256 : 301, 800, 13)},
        {QStringLiteral("fader value texts"), QRect(71, strips ? 423 : 468, 800, 20)},
        {QStringLiteral("output tab names"), QRect(919, 45, 67, 380)},
        {QStringLiteral("reverb name and type"), QRect(828, strips ? 155 : 200, 88, strips ? 32 : 30)},
    };
}
// The regions from x 71 to 71 + 352 = 423 cover what stands left of the ADAT strips in this mode.
// The fader value texts therefore start at 423 here, not at 71 as in mixerTexts.
const TextRegions kMode4Texts = {
    {QStringLiteral("scene number and name"), QRect(88, 5, 195, 15)},
    {QStringLiteral("channel names"), QRect(71, 81, 800, 15)},
    {QStringLiteral("FX SEND"), QRect(71, 95, 352, 13)},
    {QStringLiteral("VELORA / ORB-Z"), QRect(71, 142, 352, 16)},
    {QStringLiteral("FX RETURN"), QRect(71, 262, 352, 14)},
    {QStringLiteral("EXT FX MODE and EXT FX"), QRect(423, 254, 447, 16)},
    {QStringLiteral("reverb type"), QRect(336, 172, 42, 18)},
    {QStringLiteral("fader value texts"), QRect(423, 468, 447, 20)},
    {QStringLiteral("output tab names"), QRect(919, 45, 67, 220)},
};

// The names and fader value texts of the input strips, in order.
QStringList inputStripTexts(QWidget* widget)
{
    QStringList out;
    auto* mixer = qobject_cast<ZuDevWidget*>(widget);
    // A widget of another type gives an empty list, which fails the comparison with the sixteen
    // expected entries instead of passing unnoticed.
    if (!mixer) return out;
    for (BaseStrip* strip : mixer->strips()) {
        auto* pair = qobject_cast<InputPairStrip*>(strip);
        // The list holds strips of other kinds too; they are passed over, and each input pair adds
        // two entries, the half with index 0 first.
        if (!pair) continue;
        for (int i = 0; i < 2; ++i) out << pair->half(i).name->text() + QLatin1Char('=') + pair->half(i).faderText->shownText();
    }
    return out;
}

QStringList expectedInputStripTexts()
{
    // The order counts, because the two lists are compared entry by entry: "MIC 1=0.00" to "MIC
    // 8=0.00", then the ADAT names.
    QStringList out;
    for (int i = 1; i <= 8; ++i) out << QStringLiteral("MIC %1=0.00").arg(i);
    for (int i = 1; i <= 8; ++i) out << QStringLiteral("ADAT %1=0.00").arg(i);
    return out;
}

TEST(WindowRender, WindowsMatchTheirReferences)
{
    struct Case {
        const char* reference;
        QStringList arguments;
        TextRegions texts;
        // The texts the picture shows, read from the window (none: not checked here).
        std::function<void(QWidget*)> checkTexts;
    };
    const auto stripTexts = [](QWidget* w) { EXPECT_EQ(inputStripTexts(w), expectedInputStripTexts()); };
    // The ASSERT lines in these lambdas leave only the lambda, so after such a failure the loop
    // below still goes on to the next case.
    const auto sceneText = [](QWidget* w) {
        auto* info = w->findChild<InfoSectionView*>();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->sceneList()->currentIndex(), 1);
        EXPECT_EQ(info->sceneList()->itemText(1), QStringLiteral("---"));
    };
    const auto setupTexts = [](QWidget* w) {
        auto* page = qobject_cast<DeviceSetupWidget*>(w);
        ASSERT_NE(page, nullptr);
        // Checked first because the at() calls below need these entries to exist; the third combo
        // box's text is not compared.
        ASSERT_EQ(page->combos().size(), 3);
        EXPECT_EQ(page->combos().at(0)->itemText(page->combos().at(0)->currentIndex()), QStringLiteral("ADAT"));
        EXPECT_EQ(page->combos().at(1)->itemText(page->combos().at(1)->currentIndex()), QStringLiteral("Mic/Line Input"));
    };
#if MIXER_HT470R
    // The 20 passed to mixerTexts selects the layout without the effect row.
    const Case cases[] = {
        {"window-ht470r.png",
         {"--view", "mixer", "--model", "1"},
         mixerTexts(20),
         [&](QWidget* w) {
             stripTexts(w);
             sceneText(w);
         }},
        {"window-ht470r-setup.png", {"--view", "setup", "--model", "1"}, setupPageTexts(), setupTexts},
    };
#else
    const Case cases[] = {
        {"window-ht470ds-mode0-out12.png",
         {"--view", "mixer", "--tab", "0", "--inputs", "3"},
         mixerTexts(0),
         [&](QWidget* w) {
             stripTexts(w);
             sceneText(w);
         }},
        {"window-ht470ds-mode4-extfx2.png", {"--view", "mixer", "--dio", "4", "--ext-fx", "2", "--tab", "10"}, kMode4Texts, sceneText},
        {"window-ht470ds-masked.png", {"--view", "mixer", "--masked"}, mixerTexts(0), stripTexts},
        {"window-setup.png", {"--view", "setup"}, setupPageTexts(), setupTexts},
        {"window-effect-strip.png",
         {"--view", "effect", "--kind", "1", "--channel", "2", "--set", "3:2=1", "--set", "3:3=1"},
         effectWindowTexts(QRect(200, 165, 180, 45)),
         [](QWidget* w) {
             auto* effect = qobject_cast<EffectWindow*>(w);
             ASSERT_NE(effect, nullptr);
             ComboBoxController* channels = effect->channelCombo();
             // Channels count from 0 on the command line and from 1 in the names, so "--channel 2"
             // shows as MIC 3.
             EXPECT_EQ(channels->itemText(channels->currentIndex()), QStringLiteral("MIC 3"));
             ASSERT_NE(effect->current(), nullptr);
             // The label is read as a Qt property, so the editor's class need not be known here; a
             // missing property reads as an empty string and fails the comparison.
             EXPECT_EQ(effect->current()->editor->property("label").toString(), QStringLiteral("CHANNEL STRIP A"));
         }},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        mixer::RenderOptions options;
        QString error;
        // A failed ASSERT here or on the window ends the whole test, leaving the later cases
        // unrun, while a picture that differs only marks a failure and the loop continues.
        ASSERT_TRUE(mixer::parseRenderArguments(c.arguments, &options, &error)) << error.toStdString();
        // Declared before the window so that it is destroyed after it, and made anew so that no
        // case sees the host of the one before.
        OfflineHost host;
        auto window = buildWindow(options, host, &error);
        ASSERT_NE(window, nullptr) << error.toStdString();
        EXPECT_TRUE(qtwin::testing::compareWithReference(renderWindow(window.get()), QString::fromLatin1(c.reference), c.texts));
        // Runs on the live widget after the picture is taken, so nothing the check does can alter
        // the compared image.
        if (c.checkTexts) c.checkTexts(window->widget());
    }
}

// The mixer window of the other model is not this build's.
TEST(WindowRender, TheOtherModelsWindowIsRefused)
{
    mixer::RenderOptions options;
    QString error;
    // Asks for the model number this build does not have. MIXER_HT470R is used as a C++ value
    // here, so it must be defined as a number in both builds; the #if above alone would accept it
    // undefined. The arguments themselves must parse, so that the refusal comes from buildWindow.
    ASSERT_TRUE(mixer::parseRenderArguments({"--view", "mixer", "--model", MIXER_HT470R ? "2" : "1"}, &options, &error));
    OfflineHost host;
    EXPECT_EQ(buildWindow(options, host, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace

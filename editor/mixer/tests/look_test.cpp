// The skin the build draws, the shared look, the settings helpers and the timer seam.
#include <QFontInfo>
#include <QPointer>

#include <windows.h>
#include <winreg.h>

#include "../skin/pictures.h"
#include "fixture.h"
#include "mixer/base.h"
#include "mixer/look.h"
#include "mixer/scenememory.h"
#include "qtwin/fonts.h"
#include "qtwin/text.h"

using namespace toolkit;

namespace {

using namespace mixer::testing;

// Table-driven: each row names a picture with its size and its grid of columns and rows. A picture
// added to the table is covered without a change here.
TEST(Skin, EveryPictureOfTheTableIsAResourceOfItsSize)
{
    mixer::registerMixerTypes();
    for (const mixer::skin::Picture& p : mixer::skin::kPictures) {
        // The name goes in with its length, so the lookup does not rely on a terminating zero.
        const QString name = QStringLiteral(":/images/") + QString::fromLatin1(p.name.data(), static_cast<qsizetype>(p.name.size()));
        const QImage image(name);
        // Stops the test at the first missing picture: a null image has size 0 x 0, so the checks
        // below would only repeat the failure.
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_EQ(image.size(), QSize(p.width, p.height)) << name.toStdString();
        // The grid must divide the picture evenly, otherwise the cells of the states would be cut
        // at fractional pixels.
        EXPECT_EQ(p.width % p.columns, 0) << name.toStdString();
        EXPECT_EQ(p.height % p.rows, 0) << name.toStdString();
    }
    // The states of a button differ: the "on" row is not the "off" row.
    const QImage mute(QStringLiteral(":/images/rho_nsw_m.png"));
    // Rows are 15 pixels high here, so the second state starts at y = 15. QImage compares pixel
    // contents.
    EXPECT_NE(mute.copy(0, 0, 16, 15), mute.copy(0, 15, 16, 15));
}

TEST(SharedLook, PicturesAndFontsAfterLoading)
{
    QWidget widget;
    mixer::registerMixerTypes();
    mixer::loadSharedLook(&widget);
    const mixer::SharedLook& l = mixer::sharedLook();
    for (const QImage* i : {&l.knobSmallOrbz, &l.knobLargeOrbz, &l.knobSmallPan, &l.knobLargePan, &l.knobSmallDrive, &l.knobLargeDrive,
                            &l.knobSmallMof, &l.knobLargeMof, &l.logoVlr, &l.backVlr, &l.backVlrOff, &l.knobSmallTimeReturn,
                            &l.knobLargeTimeReturn, &l.knobSmallHeadphone, &l.knobLargeHeadphone})
        EXPECT_FALSE(i->isNull());
    EXPECT_EQ(l.knobLargeHeadphone.size(), l.knobLargeDrive.size()) << "the drive knob's large picture";
    // QFontInfo reports the face actually matched, not the one asked for, so a face that is not
    // installed shows up as another family.
    EXPECT_EQ(QFontInfo(l.font15Condensed).family(), QStringLiteral("DejaVu Sans Condensed"));
    EXPECT_EQ(QFontInfo(l.font8Expanded).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_TRUE(QFontInfo(l.font10Bold).bold());
    EXPECT_EQ(l.mixerDarkColor, QColor(46, 46, 46));
    // split keeps empty parts, so the count is the number of commas plus one: 11 entries mean ten
    // commas, and a stray trailing comma would fail the test.
    EXPECT_EQ(mixer::outputTabList().split(',').size(), 11);
    EXPECT_EQ(mixer::extFxModeList().split(',').size(), 4);
    EXPECT_EQ(mixer::effectInputList(), QStringLiteral("Mic/Line Input,Digital Input"));
}

// Walks one setting through absent, 0, 1 and removed. isDriverUseOff takes no settings object, and
// its answer must follow each write at once.
TEST(SharedHelpers, TheDriverSettingOfTheEditorsStore)
{
    MySettings settings;
    EXPECT_FALSE(isDriverUseOff()) << "absent: the driver is used";
    ASSERT_TRUE(settings.setValue(QStringLiteral("useDriver"), 0));
    EXPECT_TRUE(isDriverUseOff());
    ASSERT_TRUE(settings.setValue(QStringLiteral("useDriver"), 1));
    EXPECT_FALSE(isDriverUseOff());
    // Leaves the setting absent again, which the first expectation here and the checks of the next
    // test need.
    settings.remove(QStringLiteral("useDriver"));
    EXPECT_TRUE(settings.registryPath().contains(QStringLiteral("Jemora")));
}

// Every setting the mixer reads, stored as the other type than the one it writes (a text for a
// number, a number for a text) or as bytes, reads as absent: "useDriver", "AutoStore", the effect
// windows' places and the working folders.
TEST(SharedHelpers, SettingsOfAnotherTypeReadAsAbsent)
{
    MySettings settings;
    // An ASSERT needs a function returning void, and a failure in it leaves only this lambda: the
    // calling test goes on.
    const auto writeBytes = [&](const QString& key) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, qtwin::wideText(settings.registryPath()), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        // Four bytes are also the size of a REG_DWORD, so only the value's type tells this from a
        // stored number 0.
        const BYTE bytes[4] = {0, 0, 0, 0};
        ASSERT_EQ(RegSetValueExW(k, qtwin::wideText(key), 0, REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
        RegCloseKey(k);
    };
    const struct {
        const char* key;
        QVariant stored;  // invalid: four bytes of REG_BINARY
        bool number;      // read as a number (else as a text)
    } cases[] = {
        {"useDriver", QStringLiteral("0"), true},   {"useDriver", QVariant(), true},
        {"AutoStore", QStringLiteral("1"), true},   {"FX/ChStrip/x", QStringLiteral("100"), true},
        {"FX/ORBZ/y", QStringLiteral("abc"), true}, {"WorkingFolder", 5, false},
        {"FX/ChStrip/WorkingFolder", 1, false},     {"WorkingFolder", QVariant(), false},
    };
    // The same three checks follow every case, so a value of the wrong type must not disturb the
    // other settings either.
    for (const auto& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        SCOPED_TRACE(key.toStdString() + " = " + c.stored.toString().toStdString());
        if (c.stored.isValid()) {
            ASSERT_TRUE(settings.setValue(key, c.stored));
        } else {
            writeBytes(key);
        }
        if (c.number) {
            // 77 is the fallback passed in and matches none of the stored values, so getting it
            // back proves the stored value was not converted.
            EXPECT_EQ(settingInt(settings, key, 77), 77);
        } else EXPECT_EQ(settingText(settings, key), QString());
        // A text "0" converted to a number would switch the driver off here.
        EXPECT_FALSE(isDriverUseOff());
        EXPECT_EQ(SceneMemory::workingFolder(), documentsFolderPath());
        // Removed on each turn, because the same key comes back later with another type and the
        // checks above need the other settings absent.
        settings.remove(key);
    }
    settings.remove(QStringLiteral("FX"));
}

// The clock is moved by hand: 199 ms, then 1 ms, then 500 ms, so the 200 ms shot is pinned to its
// exact moment without waiting.
TEST(TimerSeam, SingleShotsFireOnTheGuiClockUnlessTheirContextIsGone)
{
    int fired = 0;
    QObject context;
    auto* gone = new QObject;
    mixer::singleShot(200, &context, [&] { ++fired; });
    // Adds 10 instead of 1, so a wrong total shows which of the two callbacks ran.
    mixer::singleShot(100, gone, [&] { fired += 10; });
    delete gone;
    qtwin::testing::advanceGui(std::chrono::milliseconds(199));
    EXPECT_EQ(fired, 0);
    qtwin::testing::advanceGui(std::chrono::milliseconds(1));
    processEvents();
    EXPECT_EQ(fired, 1);
    // At 700 ms in all, a repeating 200 ms timer would have fired three times; the total must stay
    // at 1.
    qtwin::testing::advanceGui(std::chrono::milliseconds(500));
    processEvents();
    EXPECT_EQ(fired, 1);
}

}  // namespace

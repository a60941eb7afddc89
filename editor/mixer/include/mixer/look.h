// The look every strip and section shares: the knob pictures, the logo and effect backgrounds,
// six pixel fonts and the dark colour (filled by each main mixer widget, loadSharedLook), the
// popup knobs' value-text rectangles and colours, and the mixer's fixed choice lists. Also the one
// timer seam of the mixer's single-shot timers, on the GUI time (tests fire them by advancing it).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>

class QObject;
class QWidget;
namespace toolkit {
class PopupDialController;
class PopupMenuBoxController;
}  // namespace toolkit

namespace mixer {

// True in the reverb-only model's build (HT470R): the strips lose their effect areas and move up.
bool reverbOnlyBuild();

struct SharedLook {
    QImage knobSmallOrbz, knobLargeOrbz, knobSmallPan, knobLargePan, knobSmallDrive, knobLargeDrive, knobSmallMof, knobLargeMof;
    QImage logoVlr, backVlr, backVlrOff, knobSmallTimeReturn, knobLargeTimeReturn, knobSmallHeadphone, knobLargeHeadphone;
    QFont font7Bold, font7Regular, font8Expanded, font8Regular, font10Bold, font15Condensed;
    QColor mixerDarkColor{46, 46, 46};
    bool loaded = false;
};

// The process-wide look: empty images and default fonts until the first loadSharedLook.
SharedLook& sharedLook();
// Loads the pictures (in their listed order) and makes the fonts for widget (makePixelFont).
void loadSharedLook(QWidget* widget);
// Loads it for widget unless a widget has loaded it before (the strips built on their own).
void ensureSharedLook(QWidget* widget);

// The strips' colours and the popup knobs' value-text rectangles.
inline const QColor kLabelGrey{153, 153, 153};
inline const QColor kDisabledText{102, 102, 102};
inline const QColor kPopupCyan{0, 255, 255};
inline const QRect kPanTextRect{QPoint(33, 67), QPoint(75, 76)};
inline const QRect kOrbzTextRect{QPoint(33, 68), QPoint(75, 77)};
inline const QRect kDriveTextRect{QPoint(33, 70), QPoint(75, 79)};
inline const QRect kTimeTextRect{QPoint(33, 75), QPoint(75, 84)};

enum class Knob { Pan, Orbz, Drive, Morph, TimeReturn, Headphone, ExtDrive };
// A popup knob of the strips in rect with the shared pictures and colours of its kind.
toolkit::PopupDialController* makeKnob(QWidget* owner, const QRect& rect, Knob kind);
// The effect assignment and reverb type menus: three items drawn on the item picture.
toolkit::PopupMenuBoxController* makeItemMenu(QWidget* owner, const QRect& rect, const QStringList& items);

// The fixed lists (split at commas).
QString outputTabList();     // tabs 0 to 10
QString effectInputList();   // SysCompEqPatchMode 0 and 1
QString extFxModeList();     // SysExtFxMode 0 to 3 ("ORB-Z" alone in the HT470R build)
QStringList firmwareRows();  // "Boot", "Main", "IEEE 1394"
inline constexpr const char* kPresetExtension = ".vstpreset";
inline constexpr const char* kSceneExtension = ".hte";

// Runs fn once after ms on the GUI time, unless context is gone by then (the timer is its child).
void singleShot(int ms, QObject* context, std::function<void()> fn);

}  // namespace mixer

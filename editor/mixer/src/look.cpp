// The shared look, the choice lists and the timer seam (mixer/look.h).
#include "mixer/look.h"

#include <QPointer>

#include "qtwin/guitime.h"
#include "toolkit/menubox.h"
#include "toolkit/popupdial.h"
#include "toolkit/utilities.h"

using namespace toolkit;

namespace mixer {

// The answer is fixed when the program is compiled, so callers can test it while building controls
// and again in their slots and get the same result.
bool reverbOnlyBuild()
{
    return MIXER_HT470R != 0;
}

// The object is created on the first call and shared by everyone, returned by reference so that
// loadSharedLook can fill it in place. Until that has run, its pictures and fonts are not loaded.
SharedLook& sharedLook()
{
    static SharedLook look;
    return look;
}

// Loads everything again on each call, without looking at the loaded flag; ensureSharedLook is the
// call that loads only once. The widget is needed only for making the fonts.
void loadSharedLook(QWidget* widget)
{
    SharedLook& l = sharedLook();
    const auto image = [](const char* name) { return loadSkin(QStringLiteral(":/images/") + QLatin1String(name)); };
    l.knobSmallOrbz = image("rho_knb_s_orbz.png");
    l.knobLargeOrbz = image("rho_knb_l_orbz.png");
    l.knobSmallPan = image("rho_knb_s_pan.png");
    l.knobLargePan = image("rho_knb_l_pan.png");
    l.knobSmallDrive = image("rho_knb_s_drive.png");
    l.knobLargeDrive = image("rho_knb_l_drive.png");
    l.knobSmallMof = image("rho_knb_s_mof.png");
    l.knobLargeMof = image("rho_knb_l_mof.png");
    l.logoVlr = image("rho_logo_vlr.png");
    l.backVlr = image("rho_bak_vlr.png");
    l.backVlrOff = image("rho_bak_vlr_off.png");
    l.knobSmallTimeReturn = image("rho_knb_ss_time_rtn.png");
    l.knobLargeTimeReturn = image("rho_knb_l_time_rtn.png");
    l.knobSmallHeadphone = image("rho_knb_s_hp.png");
    l.knobLargeHeadphone = image("rho_knb_l_drive.png");  // no large headphone picture: the drive knob's
    l.font7Bold = makePixelFont(widget, QStringLiteral("Jemora KRT7 Bold"), 7);
    l.font7Regular = makePixelFont(widget, QStringLiteral("Jemora KRT7 Regular"), 7);
    l.font8Expanded = makePixelFont(widget, QStringLiteral("Jemora KRT8 Expanded"), 8);
    l.font8Regular = makePixelFont(widget, QStringLiteral("Jemora KRT8 Regluar"), 8);
    l.font10Bold = makePixelFont(widget, QStringLiteral("Jemora KRT10 Bold"), 10);
    l.font15Condensed = makePixelFont(widget, QStringLiteral("Jemora KRT15 Condensed"), 15);
    l.mixerDarkColor = QColor(46, 46, 46);
    // Set last, once the pictures, fonts and colour are in place, so that ensureSharedLook does
    // not load them again.
    l.loaded = true;
}

void ensureSharedLook(QWidget* widget)
{
    if (!sharedLook().loaded) loadSharedLook(widget);
}

PopupDialController* makeKnob(QWidget* owner, const QRect& rect, Knob kind)
{
    // Must come before the picture pointers are taken, since a knob may be the first thing to need
    // the shared look.
    ensureSharedLook(owner);
    const SharedLook& l = sharedLook();
    // The defaults describe a knob with the pan pictures, values 0 to 127 and angles from -150 to
    // 150. Each case overrides only what differs, so a new kind without its own pictures would
    // look like the pan knob.
    const QImage* small = &l.knobSmallPan;
    const QImage* large = &l.knobLargePan;
    QRect text = kPanTextRect;
    bool disabledColumn = false;
    int lo = 0, hi = 127;
    double from = -150, to = 150;
    QColor second(Qt::white);
    QString caption;
    switch (kind) {
    case Knob::Pan:
        // Range and angles are both symmetric, so the middle value 0 goes with the middle angle 0.
        lo = -16, hi = 16, from = -90, to = 90;
        break;
    case Knob::Orbz:
        // Orbz and Headphone are the kinds that ask for the disabled column. The strips do disable
        // their Orbz knobs, in updateOrbexSend.
        small = &l.knobSmallOrbz, large = &l.knobLargeOrbz, text = kOrbzTextRect, disabledColumn = true;
        break;
    case Knob::Drive:
        small = &l.knobSmallDrive, large = &l.knobLargeDrive, text = kDriveTextRect, hi = 200, caption = QStringLiteral("Drive");
        break;
    case Knob::ExtDrive:
        // Differs from Knob::Drive only in where the value text goes.
        small = &l.knobSmallDrive, large = &l.knobLargeDrive, text = kTimeTextRect, hi = 200, caption = QStringLiteral("Drive");
        break;
    case Knob::Morph:
        // Morph passes a null text rectangle and an invalid second colour instead of the usual
        // ones.
        small = &l.knobSmallMof, large = &l.knobLargeMof, text = QRect(), hi = 120, from = -120, to = 120, second = QColor();
        caption = QStringLiteral("Morph");
        break;
    case Knob::TimeReturn:
        small = &l.knobSmallTimeReturn, large = &l.knobLargeTimeReturn, text = kTimeTextRect;
        break;
    case Knob::Headphone:
        small = &l.knobSmallHeadphone, large = &l.knobLargeHeadphone, text = kDriveTextRect, disabledColumn = true, hi = 100;
        break;
    }
    auto* knob = new PopupDialController(owner, rect, *small, *large, disabledColumn, text);
    knob->setRange(lo, hi);
    knob->setDegrees(from, to);
    knob->setFont(l.font8Expanded);
    knob->valueTextColor = kPopupCyan;
    knob->openingValueTextColor = second;
    knob->setText(caption);
    return knob;
}

PopupMenuBoxController* makeItemMenu(QWidget* owner, const QRect& rect, const QStringList& items)
{
    ensureSharedLook(owner);
    auto* menu = new PopupMenuBoxController(owner, rect, QSize(120, 53));
    // Rows are 16 pixels apart and QRect includes both corner points, so each is 15 pixels high
    // with a 1 pixel gap. Row 2 spans y 35 to 49 and fits the 53 pixel popup; a fourth row would
    // end at 65, beyond it.
    for (int i = 0; i < items.size(); ++i)
        menu->addMenuItem(items[i], QRect(QPoint(3, 3 + 16 * i), QPoint(116, 17 + 16 * i)),
                          QStringLiteral(":/images/rho_effect_assign_popup_item_bgnd.png"));
    menu->textAlignment = 0x84;
    menu->setFont(sharedLook().font8Expanded);
    menu->faceColor = QColor(Qt::black);
    menu->faceTextColor = QColor(Qt::white);
    // An alpha of 127 out of 255 makes the popup's black background about half transparent.
    menu->popupBackgroundColor = QColor(0, 0, 0, 127);
    menu->popupTextColor = kLabelGrey;
    menu->popupSelectedTextColor = QColor(Qt::white);
    return menu;
}

QString outputTabList()
{
    // Entries are told apart by position, so the repeated S/PDIF matters: it fills positions 8 and
    // 9, counted from 0, and keeps EXT FX at 10.
    return QStringLiteral("OUT 1-2,OUT 3-4,OUT 5-6,OUT 7-8,ADAT 1-2,ADAT 3-4,ADAT 5-6,ADAT 7-8,S/PDIF,S/PDIF,EXT FX");
}

QString effectInputList()
{
    return QStringLiteral("Mic/Line Input,Digital Input");
}

QString extFxModeList()
{
    if (reverbOnlyBuild()) return QStringLiteral("ORB-Z");
    // Counted from 0, entries 2 and 3 are the ones with ORB-Z, matching the two SysExtFxMode
    // values that updateOrbexSend checks for MIC strips.
    return QStringLiteral("8 x Mono,4 x Stereo,6 x Mono + ORB-Z,3 x Stereo + ORB-Z");
}

QStringList firmwareRows()
{
    return {QStringLiteral("Boot"), QStringLiteral("Main"), QStringLiteral("IEEE 1394")};
}

namespace {

// A GuiTimer that runs its function once and deletes itself.
class OneShot : public qtwin::GuiTimer {
public:
    OneShot(QObject* context, std::function<void()> fn) : qtwin::GuiTimer(context), context_(context), fn_(std::move(fn))
    {
        setSingleShot(true);
        connect(this, &qtwin::GuiTimer::timeout, this, [this] {
            // The QPointer turns null when the context is destroyed, so the function cannot run on
            // behalf of an object that is gone. A null context from the start means the function
            // is never run.
            if (context_) fn_();
            // Deletion is deferred to the event loop, because the timer is still inside its own
            // timeout signal here.
            deleteLater();
        });
    }

private:
    QPointer<QObject> context_;
    std::function<void()> fn_;
};

}  // namespace

void singleShot(int ms, QObject* context, std::function<void()> fn)
{
    // The pointer need not be kept: the timer deletes itself after firing.
    auto* timer = new OneShot(context, std::move(fn));
    timer->start(ms);
}

}  // namespace mixer

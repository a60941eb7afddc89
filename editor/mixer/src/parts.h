// Builders the strips and views share: picture names, inclusive rectangles, labels and value
// texts in the mixer's look, and the bus-send controls every bus-send strip has.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include "mixer/look.h"
#include "toolkit/buttons.h"
#include "toolkit/fader.h"
#include "toolkit/labels.h"
#include "toolkit/menubox.h"
#include "toolkit/meter.h"
#include "toolkit/popupdial.h"

namespace toolkit {
class AbstractControllerWidget;
}  // namespace toolkit

namespace mixer::parts {

inline QString image(const char* name)
{
    return QStringLiteral(":/images/") + QLatin1String(name);
}
// (left, top)-(right, bottom), both corners inside.
inline QRect box(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}
// The shift of the controls from the send knob down in the reverb-only build (65 pixels up).
inline int lowerShift()
{
    return reverbOnlyBuild() ? -65 : 0;
}
inline int stripHeight()
{
    return reverbOnlyBuild() ? 419 : 459;
}

// Every builder appends the control to owner's list.
toolkit::LabelController* picture(toolkit::AbstractControllerWidget* owner, QPoint at, const char* name);
// A centred label in font8Expanded.
toolkit::LabelController* label(toolkit::AbstractControllerWidget* owner, const QRect& rect, const QString& text,
                                const QColor& colour = kLabelGrey);
// A centred white value text in font8Expanded; greyDisabled draws it grey (102) while disabled.
toolkit::TextSliderController* valueText(toolkit::AbstractControllerWidget* owner, const QRect& rect, int min, int max, bool greyDisabled);
toolkit::SimpleToggleButtonController* simpleToggle(toolkit::AbstractControllerWidget* owner, QPoint at, const char* name,
                                                    bool inverted = false);
toolkit::ToggleButtonController* toggle(toolkit::AbstractControllerWidget* owner, QPoint at, const char* name, bool twoColumns = false);
toolkit::FaderController* fader(toolkit::AbstractControllerWidget* owner, QPoint at, const char* cap = "rho_fader.png");
toolkit::MeterController* meter(toolkit::AbstractControllerWidget* owner, QPoint at, quint16 meterId, IModelService* service,
                                bool large = false);
toolkit::PopupDialController* knob(toolkit::AbstractControllerWidget* owner, const QRect& rect, Knob kind);
toolkit::PopupMenuBoxController* itemMenu(toolkit::AbstractControllerWidget* owner, const QRect& rect, const QStringList& items);
// Binds control to (paramId, channel) of bank.
template <class C>
C* bound(C* control, int paramId, int channel, IZuParmBank* bank)
{
    control->setParameter(static_cast<quint16>(paramId), static_cast<quint16>(channel), bank);
    return control;
}
// Sets the visible flag and repaints.
void showControl(toolkit::AbstractController* control, bool shown);
void enableControl(toolkit::AbstractController* control, bool enabled);
// Sets a toggle's checked state with its signals blocked.
void setCheckedSilently(toolkit::ToggleButtonController* button, bool checked);
// The strip's background picture as its palette brush, with automatic filling.
void setBackground(QWidget* widget, const char* name);
// The model service of bank (a reference the caller releases), null when it has none.
IModelService* modelServiceOf(IZuParmBank* bank);

}  // namespace mixer::parts

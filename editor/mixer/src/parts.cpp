// Builders shared by the strips and views (parts.h).
#include "parts.h"

#include <QPalette>
#include <QPixmap>

using namespace toolkit;

namespace mixer::parts {

LabelController* picture(AbstractControllerWidget* owner, QPoint at, const char* name)
{
    auto* l = new LabelController(owner, at, image(name), false);
    owner->addController(l);
    return l;
}

LabelController* label(AbstractControllerWidget* owner, const QRect& rect, const QString& text, const QColor& colour)
{
    // The shared look has to exist before its font is taken from sharedLook() below.
    ensureSharedLook(owner);
    auto* l = new LabelController(owner, rect);
    l->setText(text);
    l->setFont(sharedLook().font8Expanded);
    l->textColor = colour;
    // 0x84 is the value of Qt::AlignCenter, so the text is centred both ways.
    l->alignment = 0x84;
    owner->addController(l);
    return l;
}

TextSliderController* valueText(AbstractControllerWidget* owner, const QRect& rect, int min, int max, bool greyDisabled)
{
    ensureSharedLook(owner);
    auto* t = new TextSliderController(owner, rect);
    t->fallbackMinimum = min;
    t->fallbackMaximum = max;
    t->setFont(sharedLook().font8Expanded);
    t->textColor = QColor(Qt::white);
    t->alignment = 0x84;
    // Without greyDisabled the control keeps its own default colour for the inactive state.
    if (greyDisabled) t->inactiveTextColor = kDisabledText;
    owner->addController(t);
    return t;
}

SimpleToggleButtonController* simpleToggle(AbstractControllerWidget* owner, QPoint at, const char* name, bool inverted)
{
    auto* b = new SimpleToggleButtonController(owner, at, image(name));
    b->setInverted(inverted);
    owner->addController(b);
    return b;
}

ToggleButtonController* toggle(AbstractControllerWidget* owner, QPoint at, const char* name, bool twoColumns)
{
    auto* b = new ToggleButtonController(owner, at, image(name), twoColumns);
    owner->addController(b);
    return b;
}

FaderController* fader(AbstractControllerWidget* owner, QPoint at, const char* cap)
{
    auto* f = new FaderController(owner, at, image("rho_bak_fader.png"), image(cap));
    owner->addController(f);
    return f;
}

MeterController* meter(AbstractControllerWidget* owner, QPoint at, quint16 meterId, IModelService* service, bool large)
{
    // Only the large meters have separate pictures for the reverb-only build; the small ones look
    // the same in both.
    const bool r2 = large && reverbOnlyBuild();
    const char* lit = large ? (r2 ? "rho2_led_l_on.png" : "rho_led_l_on.png") : "rho_led_s_on.png";
    const char* unlit = large ? (r2 ? "rho2_led_l_off.png" : "rho_led_l_off.png") : "rho_led_s_off.png";
    auto* m = new MeterController(owner, at, image(lit), image(unlit), large ? 4 : 2);
    owner->addController(m);
    // With a null service the meter is still created and listed but is not attached to a source.
    if (service) m->attachMeter(meterId, service);
    return m;
}

PopupDialController* knob(AbstractControllerWidget* owner, const QRect& rect, Knob kind)
{
    PopupDialController* k = makeKnob(owner, rect, kind);
    owner->addController(k);
    return k;
}

PopupMenuBoxController* itemMenu(AbstractControllerWidget* owner, const QRect& rect, const QStringList& items)
{
    PopupMenuBoxController* m = makeItemMenu(owner, rect, items);
    owner->addController(m);
    return m;
}

void showControl(AbstractController* control, bool shown)
{
    if (!control) return;
    // The first update marks the area while the control still has its old visibility, the second
    // after the change, so both hiding and showing are repainted.
    control->update();
    control->setVisible(shown);
    control->update();
}

void enableControl(AbstractController* control, bool enabled)
{
    if (!control) return;
    control->setEnabled(enabled);
    control->update();
}

void setCheckedSilently(ToggleButtonController* button, bool checked)
{
    if (!button) return;
    // The previous blocking state is kept and put back, so a caller that had already blocked the
    // signals finds them still blocked.
    const bool blocked = button->blockSignals(true);
    button->setChecked(checked);
    button->blockSignals(blocked);
}

void setBackground(QWidget* widget, const char* name)
{
    QPalette p = widget->palette();
    // The brush is set for the role this widget really uses as background. A pixmap brush repeats
    // when the widget is larger than the picture.
    p.setBrush(QPalette::All, widget->backgroundRole(), QBrush(QPixmap(image(name))));
    widget->setPalette(p);
    // Without automatic filling Qt would not paint the palette brush of a child widget.
    widget->setAutoFillBackground(true);
}

IModelService* modelServiceOf(IZuParmBank* bank)
{
    IModelService* service = nullptr;
    // Only S_OK counts as success. On success QueryInterface has added a reference, which the
    // strips give back in their destructors; a null bank or a failed query returns null and leaves
    // nothing to release.
    if (!bank || bank->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&service)) != S_OK) return nullptr;
    return service;
}

}  // namespace mixer::parts

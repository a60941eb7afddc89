// Controls and their listener.
#include <cmath>
#include <cstring>

#include "fenestra/frame.h"
#include "fenestra/views.h"

namespace Fenestra {

int32 CControlListener::controlModifierClicked(CControl*, int32)
{
    return 0;
}

void CControlListener::controlBeginEdit(CControl*) {}

void CControlListener::controlEndEdit(CControl*) {}

CControl::CControl(const CRect& size, CControlListener* listener, int32 tag, CBitmap* background)
    : CView(size), listener_(listener), tag_(tag)
{
    setBackground(background);
}

// The copy reports to the same listener under the same tag. It takes oldValue_ as well, so a value
// change still pending in the source is pending in the copy too.
CControl::CControl(const CControl& other)
    : CView(other),
      listener_(other.listener_),
      tag_(other.tag_),
      oldValue_(other.oldValue_),
      defaultValue_(other.defaultValue_),
      value_(other.value_),
      minimum_(other.minimum_),
      maximum_(other.maximum_),
      wheelIncrement_(other.wheelIncrement_)
{}

// A value change stays pending until setDirty(false) copies value_ into oldValue_. NaN on either
// side counts as dirty even after that copy.
bool CControl::isDirty() const
{
    if (std::isnan(value_) || std::isnan(oldValue_) || value_ != oldValue_) return true;
    return CView::isDirty();
}

void CControl::setDirty(bool state)
{
    CView::setDirty(state);
    // Marks the value as changed by making oldValue_ differ from it: -1 normally, but 0 when the
    // value is itself -1.
    if (state) oldValue_ = value_ != -1.0f ? -1.0f : 0.0f;
    else oldValue_ = value_;
}

bool CControl::isTypeOf(const char* type) const
{
    return type && (std::strcmp(type, "CControl") == 0 || CView::isTypeOf(type));
}

void CControl::doIdleStuff()
{
    if (frame_) frame_->doIdleStuff();
}

void CControl::setValue(float value)
{
    // Stores the value as given; keeping it in range is a separate call to clampValue, and the
    // listener is not told.
    value_ = value;
}

float CControl::getValue() const
{
    return value_;
}

void CControl::setMinimum(float value)
{
    minimum_ = value;
}

float CControl::getMinimum() const
{
    return minimum_;
}

void CControl::setMaximum(float value)
{
    maximum_ = value;
}

float CControl::getMaximum() const
{
    return maximum_;
}

void CControl::setOldValue(float value)
{
    oldValue_ = value;
}

float CControl::getOldValue() const
{
    return oldValue_;
}

void CControl::setDefaultValue(float value)
{
    defaultValue_ = value;
}

float CControl::getDefaultValue() const
{
    return defaultValue_;
}

void CControl::clampValue()
{
    if (value_ > maximum_) value_ = maximum_;
    else if (value_ < minimum_) value_ = minimum_;
}

bool CControl::checkDefaultClick(int32 buttons)
{
    // The whole mask has to match, so Control and the left button together with a further modifier
    // is not a default click.
    if (buttons != (kControl | kLButton)) return false;
    beginEdit();
    value_ = getDefaultValue();
    // isDirty also covers the view's own dirty state, so the listener can be called even when the
    // value already was the default.
    if (isDirty() && listener_) listener_->valueChanged(this);
    endEdit();
    return true;
}

void CControl::setTag(int32 tag)
{
    tag_ = tag;
}

int32 CControl::getTag() const
{
    return tag_;
}

void CControl::beginEdit()
{
    // The listener hears of the edit before the frame takes the focus and the tag; endEdit goes
    // the other way round, so the listener's calls enclose the frame's.
    if (listener_) listener_->controlBeginEdit(this);
    if (frame_) {
        frame_->setFocusView(this);
        frame_->beginEdit(tag_);
    }
}

void CControl::endEdit()
{
    if (frame_) frame_->endEdit(tag_);
    if (listener_) listener_->controlEndEdit(this);
}

CControlListener* CControl::getListener() const
{
    return listener_;
}

void CControl::setListener(CControlListener* listener)
{
    listener_ = listener;
}

void CControl::setBackgroundOffset(const CPoint& offset)
{
    backgroundOffset_ = offset;
}

void CControl::alignBackgroundOffset()
{
    backgroundOffset_ = size_.topLeft();
}

void CControl::setWheelIncrement(float increment)
{
    wheelIncrement_ = increment;
}

float CControl::getWheelIncrement() const
{
    return wheelIncrement_;
}

}  // namespace Fenestra

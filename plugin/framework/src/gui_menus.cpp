#include "jframework/gui_menus.h"

#include "jframework/gui_editor.h"

namespace JFRAMEWORK_NAMESPACE {

JMatrixMenu::JMatrixMenu(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag), imp_(nullptr)
{
    JEditorWrapper* host = editor ? editor->getHost() : nullptr;
    imp_ = host ? host->createMatrixMenuImp() : nullptr;
    if (imp_) imp_->setOwner(this);
}

JMatrixMenu::~JMatrixMenu()
{
    delete imp_;
}

bool JMatrixMenu::onFocusRequest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    return imp_ ? imp_->popup(event, point, buttons, modifiers, time) : false;
}

bool JMatrixMenu::onFocusLost(bool accepted)
{
    if (!imp_) return false;
    const bool answer = imp_->finishPopup(accepted);
    if (accepted) {
        broadcastValue(getTag(), stepToNormalized(getSelection(), getStep()));
        setDirty(true);
    }
    return answer;
}

void JMatrixMenu::updateFromStorage(int32 tag)
{
    JParameterStorageBase* storage = getParameterStorage();
    if (imp_ && tagMatches(tag, getTag()) && boundToParameter()) {
        const int32 own = getTag();
        const int32 n = storage->getValueNameCount(own);
        imp_->removeAllItems();
        imp_->reserveItems(n);
        for (int32 i = 0; i < n; ++i) {
            char name[kTextBufferSize] = {};
            storage->getValueName(own, i, name, kMaxTextLength);
            imp_->addItem(name);
        }
    }
    JControl::updateFromStorage(tag);
}

void JMatrixMenu::setValue(float value)
{
    JControl::setValue(value);
    const int32 index = normalizedToStep(value, getStep());
    setSelection(index);
    checkOnly(index);
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
float JMatrixMenu::offsetValue(float normalized, int32 steps)
{
    const float scale = 1.0f;
    if (getSelection() < 0) steps += steps > 0 ? -1 : steps < 0 ? 1 : 0;
    if (boundToParameter()) return JControl::offsetValue(normalized, steps);
#else
float JMatrixMenu::offsetValue(float normalized, int32 steps, float scale)
{
    if (getSelection() < 0) steps += steps > 0 ? -1 : steps < 0 ? 1 : 0;
    if (boundToParameter()) return JControl::offsetValue(normalized, steps, scale);
#endif
    const float step = getStep();
    const float target =
        static_cast<float>(normalizedToStep(normalized, step)) + static_cast<float>(truncToInt32(static_cast<float>(steps) * scale));
    return clampNormalized(step * (target + 0.5f));
}

bool JMatrixMenu::insertItem(int32 index, const char* text)
{
    return imp_ && imp_->insertItem(index, text);
}

bool JMatrixMenu::addItem(const char* text)
{
    return imp_ && imp_->addItem(text);
}

bool JMatrixMenu::removeItem(int32 index)
{
    return imp_ && imp_->removeItem(index);
}

bool JMatrixMenu::removeAllItems()
{
    return imp_ && imp_->removeAllItems();
}

int32 JMatrixMenu::getItemCount()
{
    return imp_ ? imp_->getItemCount() : 0;
}

void JMatrixMenu::setSelection(int32 index)
{
    if (!imp_ || index == imp_->getSelection()) return;
    imp_->setSelection(index);
    setDirty(true);
}

int32 JMatrixMenu::getSelection()
{
    return imp_ ? imp_->getSelection() : -1;
}

void JMatrixMenu::setRowsPerColumn(int32 rows)
{
    if (imp_) imp_->setRowsPerColumn(rows);
}

int32 JMatrixMenu::getRowsPerColumn()
{
    return imp_ ? imp_->getRowsPerColumn() : 0;
}

void JMatrixMenu::setPlacement(int32 placement)
{
    if (imp_) imp_->setPlacement(placement);
}

int32 JMatrixMenu::getPlacement()
{
    return imp_ ? imp_->getPlacement() : kPlaceBottomRight;
}

bool JMatrixMenu::setSelectedItemText(const char* text)
{
    return imp_ && imp_->setSelectedItemText(text);
}

bool JMatrixMenu::getSelectedItemText(char* buffer, int32 length)
{
    return imp_ && imp_->getSelectedItemText(buffer, length);
}

bool JMatrixMenu::setItemText(int32 index, const char* text)
{
    return imp_ && imp_->setItemText(index, text);
}

bool JMatrixMenu::getItemText(int32 index, char* buffer, int32 length)
{
    return imp_ && imp_->getItemText(index, buffer, length);
}

void JMatrixMenu::setChecked(int32 index, bool checked)
{
    if (imp_) imp_->setChecked(index, checked);
}

void JMatrixMenu::setAllChecked(bool checked)
{
    if (imp_) imp_->setAllChecked(checked);
}

void JMatrixMenu::checkOnly(int32 index)
{
    if (imp_) imp_->checkOnly(index);
}

bool JMatrixMenu::isChecked(int32 index)
{
    return imp_ && imp_->isChecked(index);
}

void JMatrixMenu::setEnabled(int32 index, bool enabled)
{
    if (imp_) imp_->setEnabled(index, enabled);
}

void JMatrixMenu::setAllEnabled(bool enabled)
{
    if (imp_) imp_->setAllEnabled(enabled);
}

bool JMatrixMenu::isEnabled(int32 index)
{
    return imp_ && imp_->isEnabled(index);
}

void JDrawMatrixMenu::getDisplayText(char* buffer, int32 length)
{
    if (boundToParameter()) {
        formatValue(getValue(), buffer, length);
        return;
    }
    if (!getSelectedItemText(buffer, length)) copyGetterText(buffer, length, "");
}

void JDrawMatrixMenu::drawActive(JCanvas* canvas, uint32 time)
{
    char text[kTextBufferSize] = {};
    getDisplayText(text, kMaxTextLength);
    back_.drawActive(canvas, time, getDrawRect());
    textLook_.drawActive(canvas, time, getDrawRect(), text);
}

void JDrawMatrixMenu::drawInactive(JCanvas* canvas, uint32 time)
{
    char text[kTextBufferSize] = {};
    getDisplayText(text, kMaxTextLength);
    back_.drawInactive(canvas, time, getDrawRect());
    textLook_.drawInactive(canvas, time, getDrawRect(), text);
}

void JAnimMatrixMenu::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    anim_.drawActive(canvas, time, getDrawRect(), getSelection());
}

void JAnimMatrixMenu::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    anim_.drawInactive(canvas, time, getDrawRect(), getSelection());
}

}  // namespace JFRAMEWORK_NAMESPACE

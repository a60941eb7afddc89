/*
 * Holds the state of a popup matrix menu: a list of text items with checked and enabled flags, one
 * selected index, a column layout and a placement. Item indexes are checked before use, so a bad
 * one is refused, ignored or, on insertion, turned into an append. The last method works out where
 * the popup should appear by asking the owner for its rectangle and origin. setOwner therefore has
 * to run before positions relative to the control can be computed.
 */
#include "jframework/gui_seam.h"

#include <cstring>

#include "jframework/gui_menus.h"

namespace JFRAMEWORK_NAMESPACE {

namespace {

// Gives each new item the same start, unchecked and enabled; other states are set afterwards by
// index.
JMatrixMenuItem makeItem(const char* text)
{
    JMatrixMenuItem item{};
    copyTextField(item.text, text);
    item.checked = 0;
    item.enabled = 1;
    return item;
}

}  // namespace

void JMatrixMenuImp::setOwner(JMatrixMenu* owner)
{
    owner_ = owner;
}

// An index naming an existing item puts the new one before it; any other index appends. With three
// items, 1 inserts between the first and second, while 3 or -1 adds a fourth at the end. A full
// menu refuses both.
bool JMatrixMenuImp::insertItem(int32 index, const char* text)
{
    if (items_.size() >= static_cast<std::size_t>(kMaxItems)) return false;
    if (valid(index)) items_.insert(items_.begin() + index, makeItem(text));
    else items_.push_back(makeItem(text));
    return true;
}

bool JMatrixMenuImp::addItem(const char* text)
{
    return insertItem(getItemCount(), text);
}

bool JMatrixMenuImp::removeItem(int32 index)
{
    if (!valid(index)) return false;
    items_.erase(items_.begin() + index);
    return true;
}

bool JMatrixMenuImp::removeAllItems()
{
    items_.clear();
    return true;
}

void JMatrixMenuImp::reserveItems(int32 count)
{
    if (count > 0 && count <= kMaxItems) items_.reserve(static_cast<std::size_t>(count));
}

int32 JMatrixMenuImp::getItemCount()
{
    return static_cast<int32>(items_.size());
}

void JMatrixMenuImp::setSelection(int32 index)
{
    // -1 stands for no selection, and an index that names no item resets to it. The selected-text
    // calls pass this value on and return false for it.
    selection_ = valid(index) ? index : -1;
}

int32 JMatrixMenuImp::getSelection()
{
    return selection_;
}

void JMatrixMenuImp::setRowsPerColumn(int32 rows)
{
    rowsPerColumn_ = rows;
}

int32 JMatrixMenuImp::getRowsPerColumn()
{
    return rowsPerColumn_;
}

void JMatrixMenuImp::setPlacement(int32 placement)
{
    placement_ = placement;
}

int32 JMatrixMenuImp::getPlacement()
{
    return placement_;
}

bool JMatrixMenuImp::setSelectedItemText(const char* text)
{
    return setItemText(selection_, text);
}

bool JMatrixMenuImp::getSelectedItemText(char* buffer, int32 length)
{
    return getItemText(selection_, buffer, length);
}

bool JMatrixMenuImp::setItemText(int32 index, const char* text)
{
    if (!valid(index)) return false;
    copyTextField(items_[static_cast<std::size_t>(index)].text, text);
    return true;
}

bool JMatrixMenuImp::getItemText(int32 index, char* buffer, int32 length)
{
    if (!valid(index)) return false;
    copyGetterText(buffer, length, items_[static_cast<std::size_t>(index)].text);
    return true;
}

void JMatrixMenuImp::setChecked(int32 index, bool checked)
{
    if (valid(index)) items_[static_cast<std::size_t>(index)].checked = checked ? 1 : 0;
}

void JMatrixMenuImp::setAllChecked(bool checked)
{
    for (JMatrixMenuItem& item : items_) item.checked = checked ? 1 : 0;
}

void JMatrixMenuImp::checkOnly(int32 index)
{
    // An index matching no item leaves the whole menu unchecked.
    for (std::size_t i = 0; i < items_.size(); ++i) items_[i].checked = static_cast<int32>(i) == index ? 1 : 0;
}

bool JMatrixMenuImp::isChecked(int32 index)
{
    return valid(index) && items_[static_cast<std::size_t>(index)].checked != 0;
}

void JMatrixMenuImp::setEnabled(int32 index, bool enabled)
{
    if (valid(index)) items_[static_cast<std::size_t>(index)].enabled = enabled ? 1 : 0;
}

void JMatrixMenuImp::setAllEnabled(bool enabled)
{
    for (JMatrixMenuItem& item : items_) item.enabled = enabled ? 1 : 0;
}

bool JMatrixMenuImp::isEnabled(int32 index)
{
    return valid(index) && items_[static_cast<std::size_t>(index)].enabled != 0;
}

void JMatrixMenuImp::computePopupPosition(const JPoint& click, JPoint* out)
{
    if (!out) return;
    if (!owner_) {
        *out = click;
        return;
    }
    // The hit rect is local to the owner's parent, so the corner is picked in those coordinates
    // and the absolute origin is added at the end. A rect of {10, 20, 110, 40} with origin {5, 5}
    // gives {15, 45} for bottom left and {65, 25} for top centre.
    const JRect r = owner_->getHitRect();
    const JPoint o = owner_->getAbsoluteOrigin();
    switch (placement_) {
    case kPlaceTopLeft:
        *out = {r.left, r.top};
        break;
    case kPlaceBottomLeft:
        *out = {r.left, r.bottom};
        break;
    case kPlaceTopRight:
        *out = {r.right, r.top};
        break;
    case kPlaceBottomRight:
        *out = {r.right, r.bottom};
        break;
    case kPlaceTopCentre:
        *out = {(r.left + r.right) / 2, r.top};
        break;
    case kPlaceBottomCentre:
        *out = {(r.left + r.right) / 2, r.bottom};
        break;
    default:
        *out = click;  // the click point, local to the owner's parent like the hit rect
        break;
    }
    out->x += o.x;
    out->y += o.y;
}

}  // namespace JFRAMEWORK_NAMESPACE

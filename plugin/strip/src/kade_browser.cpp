/*
 * Shows a browser of folders and presets as one control and turns mouse, wheel and key input into
 * scrolling, cursor moves and a final choice. The rows come from the manager's select list, which
 * has to be rebuilt after a folder opens or closes. Three pieces of state tie the methods
 * together: first_ is the topmost visible row, the cursor is the highlighted entry, and pressed_
 * is the element being held. A press sets pressed_, moves repeat or drag while it is held, and the
 * release acts on it. The manager's selection stays as it was until choosePreset() runs; choosing
 * and cancelling both end in the same broadcast.
 */
#include "jstrip/kade_browser.h"

#include <algorithm>
#include <new>

namespace JSTRIP_NAMESPACE {

using namespace JFRAMEWORK_NAMESPACE;

JDAX_FileDialog::JDAX_FileDialog(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag) {}

// Returns null when the allocation fails. The icon, the element rectangles and the thumb style are
// set by separate calls afterwards.
JDAX_FileDialog* JDAX_FileDialog::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* background)
{
    auto* d = new (std::nothrow) JDAX_FileDialog(editor, bounds, tag);
    if (d) d->setBackground(background);
    return d;
}

// The size of iconRect is the size of one icon frame, while its left and top shift the icon within
// a row. drawList() expects the expanded picture directly below the collapsed one.
void JDAX_FileDialog::setFolderIcon(JBitmap* bitmap, const JRect& iconRect, int32 frames, int32 indent)
{
    iconBitmap_ = bitmap;
    iconRect_ = iconRect;
    iconFrames_ = frames;
    indent_ = indent;
}

void JDAX_FileDialog::setElement(int32 index, JBitmap* bitmap, int32 frames, const JRect& rect)
{
    if (index < 0 || index >= kElementCount) return;
    elements_[index] = {bitmap, frames, rect};
}

void JDAX_FileDialog::setThumbStyle(int32 insetX, int32 insetY, uint8 red, uint8 green, uint8 blue)
{
    thumbInsetX_ = insetX;
    thumbInsetY_ = insetY;
    thumbColour_ = {red, green, blue};
}

int32 JDAX_FileDialog::rowCount()
{
    return manager_ ? static_cast<int32>(manager_->getSelectList().size()) : 0;
}

// Height of the painted part of a row, rounded down. drawList() adds one pixel between rows, so a
// list 209 pixels high with 10 visible rows gives 20 here and a step of 21.
int32 JDAX_FileDialog::rowHeight()
{
    return visibleRows_ > 0 ? elements_[kList].rect.height() / visibleRows_ : 0;
}

// Distance between rows for hit testing, rounded to nearest: 209 / 10 = 20.9 becomes 21. It is 0
// without visible rows, and onListPress() checks that before dividing.
int32 JDAX_FileDialog::rowPitch()
{
    return visibleRows_ > 0 ? static_cast<int32>(static_cast<double>(elements_[kList].rect.height()) / visibleRows_ + 0.5) : 0;
}

// Searches the current rows, not the whole tree, so an entry without a row gives -1.
int32 JDAX_FileDialog::indexOf(KADE_Data* entry)
{
    if (!entry || !manager_) return -1;
    const auto& rows = manager_->getSelectList();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->getData() == entry) return static_cast<int32>(i);
    return -1;
}

// Null for a row outside the list. The key and mouse handlers rely on this and pass in unchecked
// row numbers.
KADE_Data* JDAX_FileDialog::entryAt(int32 row)
{
    if (!manager_ || row < 0 || row >= rowCount()) return nullptr;
    return manager_->getSelectList()[static_cast<std::size_t>(row)]->getData();
}

// ---- showing, cursor, folders

void JDAX_FileDialog::show()
{
    if (isVisible()) return;
    // Both ways of closing send the same broadcast, so this flag is what tells a choice from a
    // cancel. It must start out false at each showing.
    accepted_ = false;
    syncSelection();
    JControl::show();
    setDirty(true);
}

// Puts the cursor on the manager's selection. A collapsed parent folder is opened first, because
// scrollToCursor() can find the preset only once the rebuilt list has a row for it.
void JDAX_FileDialog::syncSelection()
{
    KADE_Data* selected = manager_ ? manager_->getSelected() : nullptr;
    setCursor(selected);
    if (selected && !selected->isFolder()) {
        KADE_Data* folder = findFolderOf(selected);
        if (folder && !folder->isExpanded()) {
            folder->setExpanded(true);
            manager_->rebuild();
        }
    }
    scrollToCursor();
}

// At most one of the two pointers is set. The OK button depends on that: a cursor on a folder
// leaves cursorPreset_ null, so there is nothing to choose.
void JDAX_FileDialog::setCursor(KADE_Data* entry)
{
    cursorFolder_ = cursorPreset_ = nullptr;
    if (!entry) return;
    if (entry->isFolder()) cursorFolder_ = entry;
    else cursorPreset_ = entry;
}

// Looks one level deep, at the direct children of top-level folders. A preset at the top level has
// no folder and gives null.
KADE_Data* JDAX_FileDialog::findFolderOf(KADE_Data* entry)
{
    if (!manager_ || !entry) return nullptr;
    for (const auto& top : manager_->entries()) {
        if (!top->isFolder()) continue;
        for (const auto& child : top->getChildren())
            if (child.get() == entry) return top.get();
    }
    return nullptr;
}

void JDAX_FileDialog::toggleFolder(KADE_Data* folder, bool redraw)
{
    if (!folder || !folder->isFolder() || !manager_) return;
    folder->setExpanded(!folder->isExpanded());
    manager_->rebuild();
    const int32 n = rowCount();
    // The row count has changed, so first_ may lie too far down. With 10 visible rows and first_
    // at 20, closing a folder that leaves 22 rows moves first_ to 12. When the rows no longer fill
    // the view, scrollToBottom() does nothing and the next line resets first_ to 0.
    if (first_ + visibleRows_ >= n) (void)scrollToBottom();
    if (n < visibleRows_) (void)scrollToTop();
    if (redraw) setDirty(true);
}

// True when the cursor stands on the preset that is already selected. OK, Enter and a double-click
// then have nothing to do.
bool JDAX_FileDialog::isSelectionCurrent()
{
    KADE_Data* selected = manager_ ? manager_->getSelected() : nullptr;
    return selected && !selected->isFolder() && selected == cursorPreset_;
}

void JDAX_FileDialog::choosePreset(KADE_Data* entry)
{
    if (!entry || entry->isFolder()) return;
    if (!manager_) return;
    // The selection and accepted_ are set before the broadcast, so a listener finds both up to
    // date.
    manager_->setSelected(entry);
    accepted_ = true;
    notifyClosed();
}

void JDAX_FileDialog::notifyClosed()
{
    broadcastValue(getTag(), 0.0f);
}

// ---- scrolling

bool JDAX_FileDialog::scrollBy(int32 rows)
{
    const int32 n = rowCount();
    // A list shorter than the view cannot scroll. The test also keeps the upper limit of the clamp
    // below from going negative, as std::clamp needs low <= high.
    if (n < visibleRows_) return false;
    // With 30 rows and 10 visible, first_ runs from 0 to 20: a step of 5 from 18 stops at 20, and
    // the next one returns false so that callers skip the redraw.
    const int32 next = std::clamp(first_ + rows, 0, n - visibleRows_);
    if (next == first_) return false;
    first_ = next;
    return true;
}

bool JDAX_FileDialog::scrollToTop()
{
    if (first_ == 0) return false;
    first_ = 0;
    return true;
}

bool JDAX_FileDialog::scrollToBottom()
{
    const int32 n = rowCount();
    if (n < visibleRows_) return false;
    first_ = n - visibleRows_;
    return true;
}

// Leaves the view alone when the cursor row is already visible or does not exist. Otherwise the
// row is placed near the middle: with 10 visible of 30 rows, row 12 gives first_ = 7, and row 25
// is held at 20.
void JDAX_FileDialog::scrollToCursor()
{
    const int32 row = indexOf(getCursor());
    if (row < 0 || (row >= first_ && row < first_ + visibleRows_)) return;
    first_ = std::max(0, std::min(row - visibleRows_ / 2, rowCount() - visibleRows_));
}

// ---- drawing

void JDAX_FileDialog::drawActive(JCanvas* canvas, uint32)
{
    if (!canvas) return;
    if (background_) canvas->drawBitmap(background_, getDrawRect(), {0, 0});
    drawList(canvas);
    drawElements(canvas);
}

void JDAX_FileDialog::drawList(JCanvas* canvas)
{
    if (!canvas || !manager_ || visibleRows_ <= 0) return;
    const JRect l = elements_[kList].rect;
    const int32 h = rowHeight();
    const int32 iconW = iconRect_.width(), iconH = iconRect_.height();
    const int32 x0 = l.left + iconW + indent_;
    canvas->setColor(textColour_, 255);
    const auto& rows = manager_->getSelectList();
    KADE_Data* cursor = getCursor();
    for (int32 k = 0; k < visibleRows_ && first_ + k < static_cast<int32>(rows.size()); ++k) {
        const KADE_Select& row = *rows[static_cast<std::size_t>(first_ + k)];
        KADE_Data* entry = row.getData();
        const int32 top = l.top + k * (h + 1);
        const bool folder = entry->isFolder();
        canvas->setFont("Arial", folder ? fontSize_ + 1 : fontSize_, folder ? kFontBold : 0);
        if (entry == cursor) {
            // The text colour is restored after the bar is filled, since the names of this row and
            // the following ones are drawn with the current colour.
            canvas->setColor(cursorColour_, 255);
            canvas->fillRect({l.left, top, l.right, top + h});
            canvas->setColor(textColour_, 255);
        }
        if (folder && iconBitmap_) {
            // Centres the icon in the row and then applies its own offset. For a row height of 20
            // and an icon from 1 to 11 this is (20 + 1 - 11) / 2 + 1 = 6 pixels below the row top.
            const int32 iconTop = top + (h + iconRect_.top - iconRect_.bottom) / 2 + iconRect_.top;
            const int32 x = l.left + indent_ / 2;
            canvas->drawBitmap(iconBitmap_, {x + iconRect_.left, iconTop, x + iconRect_.right, iconTop + iconH},
                               {0, entry->isExpanded() ? iconH : 0});
        }
        canvas->drawText(entry->getName(), {x0 + row.getDepth() * (indent_ / 2 + fontSize_ - 1), top, l.right, top + h},
                         kAlignLeft | kAlignVCenter);
    }
}

void JDAX_FileDialog::drawElements(JCanvas* canvas)
{
    if (!canvas) return;
    for (int32 i = 0; i < kElementCount; ++i) {
        const ElementInfo& e = elements_[i];
        if (i == kTrack) {
            // Recomputed at each draw because scrolling and folder changes move the thumb. The
            // mouse handlers test against the thumb_ left behind here.
            updateThumb();
            canvas->setColor(thumbColour_, 255);
            canvas->fillRect(
                {thumb_.left + thumbInsetX_, thumb_.top + thumbInsetY_, thumb_.right - thumbInsetX_, thumb_.bottom - thumbInsetY_});
            continue;
        }
        if (!e.bitmap) continue;
        const int32 h = e.rect.height();
        int32 y = 0;
        // OK shows its last frame while pressed, the first when there is nothing new to choose,
        // and the second when a different preset is under the cursor. With 3 frames of height 20
        // that is 40, 0 or 20. Other elements have a released and a pressed frame.
        if (i == kOk) y = pressed_ == kOk ? (e.frames - 1) * h : (isSelectionCurrent() || !cursorPreset_) ? 0 : h;
        else y = pressed_ == i ? h : 0;
        canvas->drawBitmap(e.bitmap, e.rect, {0, y});
    }
}

void JDAX_FileDialog::updateThumb()
{
    const int32 n = rowCount(), r = visibleRows_;
    const JRect t = elements_[kTrack].rect;
    if (r >= n) {
        thumb_ = t;
        return;
    }
    // The thumb takes the visible share of the track but at least 7 pixels. A track of 200 with 10
    // of 50 rows visible gives 40, leaving 160 free, so first_ = 20 puts it at 20 * 160 / 40 = 80.
    // The early return above keeps n - r above zero.
    const int32 height = std::max(7, static_cast<int32>(static_cast<double>(t.height()) / n * r));
    const int32 free = t.height() - height;
    const int32 offset = std::clamp(static_cast<int32>(static_cast<double>(first_) * free / (n - r)), 0, std::max(free, 0));
    thumb_ = {t.left, t.top + offset, t.right, t.top + offset + height};
}

// ---- mouse

bool JDAX_FileDialog::elementContains(int32 index, const JPoint& point)
{
    return (index == kThumb ? thumb_ : elements_[index].rect).contains(point);
}

uint32 JDAX_FileDialog::repeatDelay() const
{
    // The clock starts 500 ms after the press: the first repeat comes then, the second 500 ms
    // after it, the others every 150 ms.
    return repeatCount_ < 0 ? 0 : repeatCount_ < 1 ? kSecondRepeat : kRepeat;
}

// Counts from -1 to 0 to 1 and stays there, which is how repeatDelay() picks its interval. A count
// still at -1 tells onMouseUp() that no repeat has happened.
void JDAX_FileDialog::noteRepeat(uint32 time)
{
    repeatClock_ = time;
    repeatCount_ = std::min(repeatCount_ + 1, 1);
}

bool JDAX_FileDialog::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    pressPoint_ = lastPoint_ = point;
    firstAtPress_ = first_;
    repeatCount_ = -1;
    // The clock is set ahead of the present, so the onMouseMove() call at the end of this method
    // sees a negative elapsed time and does not repeat at once.
    repeatClock_ = time + kFirstRepeat;
    pressed_ = -1;
    if (buttons & kButtonLeft) {
        // The first hit in index order wins, so the numbering decides between overlapping
        // rectangles such as the thumb and its track.
        for (int32 i = 0; i < kElementCount; ++i)
            if (elementContains(i, point)) {
                pressed_ = i;
                break;
            }
        const int32 n = rowCount();
        switch (pressed_) {
        case kList:
            return onListPress(event, point, buttons, modifiers, time);
        case kThumb:
            if (visibleRows_ >= n) pressed_ = -1;
            break;
        case kTrack:
            // The paging direction is fixed at the press. onScrollDrag() later stops once the
            // thumb reaches the pointer instead of turning back.
            pageStep_ = point.y < thumb_.top ? -visibleRows_ : point.y >= thumb_.bottom ? visibleRows_ : 0;
            break;
        case kOk:
            if (!cursorPreset_ || isSelectionCurrent()) pressed_ = -1;
            setDirty(true);
            break;
        case kCancel:
        case kTop:
        case kBottom:
        case kRowUp:
        case kRowDown:
            setDirty(true);
            break;
        default:
            break;
        }
    }
    (void)onMouseMove(event, point, buttons, modifiers, time);
    return true;
}

bool JDAX_FileDialog::onListPress(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const JRect l = elements_[kList].rect;
    const int32 p = rowPitch();
    if (p > 0) {
        // With the list top at 40, a pitch of 21 and first_ = 5, a click at y = 90 gives 5 + 50 /
        // 21 = row 7.
        const int32 row = first_ + (point.y - l.top) / p;
        KADE_Data* entry = entryAt(row);
        const int32 rowTop = l.top + (row - first_) * p;
        const int32 iconPart = l.left + iconRect_.width() + indent_;
        if (entry && (buttons & kButtonDoubleClick)) {
            setCursor(entry);
            if (entry->isFolder()) {
                // A double-click opens or closes a folder on its name only. The icon part to the
                // left already reacts to a plain click.
                if (point.x >= iconPart + 1 && point.x < l.right && point.y >= rowTop && point.y < rowTop + p) toggleFolder(entry, false);
            } else {
                // Treated as a release of the OK button, so onMouseUp() makes the choice. If the
                // preset is already selected, -1 makes that call do nothing but clean up.
                pressed_ = isSelectionCurrent() ? -1 : kOk;
                (void)onMouseUp(event, point, buttons, modifiers, time);
            }
        } else if (entry && (buttons & kButtonLeft)) {
            setCursor(entry);
            if (entry->isFolder() && JRect{l.left, rowTop, iconPart, rowTop + p}.contains(point)) toggleFolder(entry, false);
        }
    }
    setDirty(true);
    return true;
}

bool JDAX_FileDialog::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (pressed_ < 0) return true;
    if (point == lastPoint_) {
        // The signed difference stays correct when the millisecond counter wraps, and is negative
        // while repeatClock_ still lies ahead.
        const bool due = static_cast<int32>(time - repeatClock_) >= static_cast<int32>(repeatDelay());
        if ((pressed_ == kRowUp || pressed_ == kRowDown) && due && scrollBy(pressed_ == kRowUp ? -1 : 1)) {
            setDirty(true);
            noteRepeat(time);
        } else if (pressed_ == kTrack && due) {
            noteRepeat(time);
            (void)onScrollDrag(event, point, buttons, modifiers, time);
        }
        return true;
    }
    // Dragging comes before the test below because it moves thumb_ along with the pointer. Testing
    // the old position first would end a fast drag.
    if (pressed_ == kThumb) (void)onScrollDrag(event, point, buttons, modifiers, time);
    if (pressed_ >= 0 && pressed_ != kTrack && !elementContains(pressed_, point)) {
        // Leaving an element cancels the press: with pressed_ cleared, onMouseUp() resets the
        // state without acting. The track is exempt.
        pressed_ = -1;
        (void)onMouseUp(event, point, buttons, modifiers, time);
        return true;
    }
    lastPoint_ = point;
    return true;
}

bool JDAX_FileDialog::onScrollDrag(JEvent*, const JPoint& point, int32, int32, uint32)
{
    const int32 n = rowCount(), r = visibleRows_;
    if (pressed_ == kTrack) {
        if (pageStep_ < 0 && point.y < thumb_.top) {
            first_ += pageStep_;
            if (first_ < 0) {
                first_ = 0;
                // Dropping the press at either end of the list stops further paging while the
                // button is still held.
                pressed_ = -1;
            }
        } else if (pageStep_ > 0 && point.y >= thumb_.bottom) {
            first_ += pageStep_;
            if (first_ + r > n) {
                first_ = std::max(n - r, 0);
                pressed_ = -1;
            }
        }
    } else if (pressed_ == kThumb && point.y != lastPoint_.y) {
        const int32 travel = elements_[kTrack].rect.height() - thumb_.height();
        // Converts pixels to rows from the point of the press, so rounding does not add up over
        // many moves. With 160 pixels of travel for 40 hidden rows, a drag of 20 pixels moves 5
        // rows from firstAtPress_.
        const int32 moved = travel > 0 ? static_cast<int32>(static_cast<double>(point.y - pressPoint_.y) * (n - r) / travel) : 0;
        first_ = std::clamp(moved + firstAtPress_, 0, std::max(n - r, 0));
        lastPoint_ = point;
        updateThumb();
    }
    setDirty(true);
    return true;
}

bool JDAX_FileDialog::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    const int32 pressed = pressed_;
    pressed_ = -1;
    switch (pressed) {
    case kOk:
        choosePreset(getSelectedPreset());
        break;
    case kCancel:
        notifyClosed();
        break;
    case kTop:
        (void)scrollToTop();
        break;
    case kBottom:
        (void)scrollToBottom();
        break;
    case kRowUp:
    case kRowDown:
        // A held button has already scrolled by repeating, so the release adds a step only after a
        // short click.
        if (repeatCount_ < 0) (void)scrollBy(pressed == kRowUp ? -1 : 1);
        break;
    case kTrack:
        if (repeatCount_ < 0) {
            // Set again for this one call, because onScrollDrag() picks its branch by pressed_.
            pressed_ = kTrack;
            (void)onScrollDrag(event, point, buttons, modifiers, time);
            pressed_ = -1;
        }
        break;
    default:
        break;
    }
    pressPoint_ = lastPoint_ = {0, 0};
    firstAtPress_ = 0;
    setDirty(true);
    return false;
}

bool JDAX_FileDialog::onMouseWheel(JEvent*, const JPoint& point, int32 delta, int32)
{
    if (!elements_[kList].rect.contains(point) && !elements_[kTrack].rect.contains(point)) return false;
    // A positive delta moves towards the top of the list, hence the sign change.
    const bool changed = scrollBy(-delta);
    if (changed) setDirty(true);
    return changed;
}

// ---- keys

bool JDAX_FileDialog::onKeyDown(JEvent*, int32, int32, int32 key, uint32)
{
    if (key == kKeyEscape) {
        notifyClosed();
        return true;
    }
    KADE_Data* cursor = getCursor();
    const int32 row = indexOf(cursor);
    if (!cursor || row < 0) return false;
    const int32 r = visibleRows_;
    int32 move = 0;
    bool page = false;
    if (key == kKeyPageDown && r > 0) move = r, page = true;
    else if (key == kKeyPageUp && r > 0) move = -r, page = true;
    else if (key == kKeyDown) move = 1;
    else if (key == kKeyUp) move = -1;
    if (move != 0) {
        const int32 target = row + move;
        if (KADE_Data* entry = entryAt(target)) {
            setCursor(entry);
            // Scrolls just far enough to show the new row: with first_ = 0 and 10 visible rows,
            // moving to row 10 scrolls by 1.
            if (target < first_) (void)scrollBy(target - first_);
            else if (target >= first_ + r) (void)scrollBy(target - first_ - r + 1);
        } else if (page) {
            // A page step beyond the list lands on the first or last row. A single step beyond it
            // leaves the cursor where it is, though the key still counts as handled.
            setCursor(entryAt(move < 0 ? 0 : rowCount() - 1));
            scrollToCursor();
        }
        setDirty(true);
        return true;
    }
    if (cursor->isFolder()) {
        if ((key == kKeyLeft && cursor->isExpanded()) || (key == kKeyRight && !cursor->isExpanded())) toggleFolder(cursor, true);
        return key == kKeyLeft || key == kKeyRight;
    }
    if (key == kKeyEnter || key == kKeyReturn) {
        if (!isSelectionCurrent()) choosePreset(cursor);
        return true;
    }
    return false;
}

}  // namespace JSTRIP_NAMESPACE

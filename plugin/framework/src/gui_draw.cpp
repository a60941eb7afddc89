/*
 * Draws backgrounds, text, knobs, bitmap fonts and filmstrips from stored looks, and builds
 * passive picture controls on top of them. Each style keeps one look for the active state and one
 * for the inactive state; the setters fill a look and mark it as usable, and drawLook skips a look
 * that was not set or lacks what it needs. Bitmap fonts and filmstrips work by computing the
 * source position of a cell inside one larger bitmap. The frame helpers turn a normalized value
 * into the index that a filmstrip expects.
 */
#include "jframework/gui_draw.h"

#include <cstring>
#include <new>

#include "jframework/gui_view.h"

namespace JFRAMEWORK_NAMESPACE {

// --- Styles ---------------------------------------------------------------------------------------

void JDrawBack::setActiveBitmap(JBitmap* bitmap, const JPoint& source)
{
    // The kind decides what is drawn, so a colour set earlier may stay in the look without effect.
    active_.kind = kBackBitmap;
    active_.bitmap = bitmap;
    active_.source = source;
}

void JDrawBack::setInactiveBitmap(JBitmap* bitmap, const JPoint& source)
{
    inactive_.kind = kBackBitmap;
    inactive_.bitmap = bitmap;
    inactive_.source = source;
}

void JDrawBack::setActiveColor(const JColor& color)
{
    active_.kind = kBackColor;
    active_.color = color;
}

void JDrawBack::setInactiveColor(const JColor& color)
{
    inactive_.kind = kBackColor;
    inactive_.color = color;
}

// A look of bitmap kind with a null bitmap draws nothing; it does not fall back to the colour.
void JDrawBack::drawLook(const JBackInfo& look, JCanvas* canvas, const JRect& rect)
{
    if (!canvas) return;
    if (look.kind == kBackBitmap && look.bitmap) {
        canvas->drawBitmap(look.bitmap, rect, look.source);
    } else if (look.kind == kBackColor) {
        canvas->setColor(look.color, 255);
        canvas->fillRect(rect);
    }
}

void JDrawText::setActiveText(const JColor& color, int32 alignment, int32 fontIndex, int32 fontStyle)
{
    active_ = {1, color, alignment, fontIndex, fontStyle};
}

void JDrawText::setInactiveText(const JColor& color, int32 alignment, int32 fontIndex, int32 fontStyle)
{
    inactive_ = {1, color, alignment, fontIndex, fontStyle};
}

void JDrawText::drawLook(const JTextInfo& look, JCanvas* canvas, const JRect& rect, const char* text)
{
    if (!canvas || look.valid != 1) return;
    canvas->setColor(look.color, 255);
    // Only the table's indexes reach the surface.
    const int32 index = look.fontIndex >= 0 && look.fontIndex <= 4 ? look.fontIndex : 2;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // This build's canvas has no font table: the table's face and size by name.
    canvas->setFont("Arial", kFontTableSizes[index], look.fontStyle);
#else
    canvas->setFontByIndex(index, look.fontStyle);
#endif
    // The text goes through a fixed-size buffer, which bounds what reaches the canvas however long
    // the caller's string is.
    char bounded[kTextBufferSize];
    copyTextField(bounded, text);
    canvas->drawText(bounded, rect, look.alignment);
}

void JDrawKnob::setActiveKnob(JBitmap* bitmap, const JPoint& source)
{
    active_ = {1, bitmap, source};
}

void JDrawKnob::setInactiveKnob(JBitmap* bitmap, const JPoint& source)
{
    inactive_ = {1, bitmap, source};
}

void JDrawKnob::drawLook(const JKnobInfo& look, JCanvas* canvas, const JRect& knob)
{
    if (canvas && look.kind == 1 && look.bitmap) canvas->drawBitmap(look.bitmap, knob, look.source);
}

namespace {

// The bitmap fonts' first glyph position for n glyphs of w x h in rect.
JPoint glyphStart(const JRect& rect, int32 alignment, int32 n, int32 w, int32 h)
{
    // Left alignment wins when several horizontal flags are set. Otherwise the text ends at the
    // right edge, and centring halves that offset: 5 glyphs of width 8 in 0 to 100 start at 60 for
    // right and at 30 for centre. Text wider than the rectangle then starts left of it.
    int32 x = rect.left;
    if (!(alignment & kAlignLeft)) {
        x = rect.right - n * w;
        if (alignment & kAlignHCenter) x = (x + rect.left) / 2;
    }
    int32 y = rect.top;
    // The vertical flags follow the same scheme, for one line of height h.
    if (!(alignment & kAlignTop)) {
        y = rect.bottom - h;
        if (alignment & kAlignVCenter) y = (y + rect.top) / 2;
    }
    return {x, y};
}

}  // namespace

// The glyph list is copied into the look, so the caller's string may go away afterwards. Its order
// has to match the order of the cells in the bitmap, from top to bottom.
void JDrawFont::setActiveFont(JBitmap* bitmap, const char* glyphs, int32 glyphWidth, int32 glyphHeight, int32 alignment,
                              const JPoint& offset)
{
    active_.valid = 1;
    active_.bitmap = bitmap;
    copyTextField(active_.glyphs, glyphs);
    active_.glyphWidth = glyphWidth;
    active_.glyphHeight = glyphHeight;
    active_.alignment = alignment;
    active_.offset = offset;
}

void JDrawFont::setInactiveFont(JBitmap* bitmap, const char* glyphs, int32 glyphWidth, int32 glyphHeight, int32 alignment,
                                const JPoint& offset)
{
    inactive_.valid = 1;
    inactive_.bitmap = bitmap;
    copyTextField(inactive_.glyphs, glyphs);
    inactive_.glyphWidth = glyphWidth;
    inactive_.glyphHeight = glyphHeight;
    inactive_.alignment = alignment;
    inactive_.offset = offset;
}

// Cells are stacked vertically in the order of the glyph list. With the list 0123456789 and a
// height of 12, the character 7 has index 7 and is taken from 84 below the offset.
void JDrawFont::drawLook(const JFontInfo& look, JCanvas* canvas, const JRect& rect, const char* text)
{
    if (!canvas || look.valid != 1 || !look.bitmap || !text) return;
    const int32 w = look.glyphWidth;
    const int32 h = look.glyphHeight;
    const int32 n = static_cast<int32>(boundedLength(text, kMaxTextLength));
    JPoint at = glyphStart(rect, look.alignment, n, w, h);
    // Searching just the counted characters keeps the terminator from matching.
    const std::size_t glyphCount = boundedLength(look.glyphs, kMaxTextLength);
    for (int32 i = 0; i < n; ++i) {
        const void* found = std::memchr(look.glyphs, text[i], glyphCount);
        // A character that is not in the list is drawn as the first glyph, so the text keeps its
        // width.
        const int32 index = found ? static_cast<int32>(static_cast<const char*>(found) - look.glyphs) : 0;
        canvas->drawBitmap(look.bitmap, {at.x, at.y, at.x + w, at.y + h}, {look.offset.x, look.offset.y + index * h});
        at.x += w;
    }
}

void JDrawAsciiFont::setActiveFont(JBitmap* bitmap, int32 glyphWidth, int32 glyphHeight, int32 alignment, const JPoint& offset)
{
    active_ = {1, bitmap, glyphWidth, glyphHeight, alignment, offset};
}

void JDrawAsciiFont::setInactiveFont(JBitmap* bitmap, int32 glyphWidth, int32 glyphHeight, int32 alignment, const JPoint& offset)
{
    inactive_ = {1, bitmap, glyphWidth, glyphHeight, alignment, offset};
}

// The bitmap is a grid of 16 rows, filled column by column in character code order. For A, code
// 65, the column is 4 and the row is 1, so cells of 8 by 12 start at 32, 12 from the offset.
void JDrawAsciiFont::drawLook(const JAsciiFontInfo& look, JCanvas* canvas, const JRect& rect, const char* text)
{
    if (!canvas || look.valid != 1 || !look.bitmap || !text) return;
    const int32 w = look.glyphWidth;
    const int32 h = look.glyphHeight;
    const int32 n = static_cast<int32>(boundedLength(text, kMaxTextLength));
    JPoint at = glyphStart(rect, look.alignment, n, w, h);
    for (int32 i = 0; i < n; ++i) {
        // Without the unsigned cast, codes above 127 could turn negative where char is signed and
        // point outside the grid.
        const int32 c = static_cast<uint8>(text[i]);
        canvas->drawBitmap(look.bitmap, {at.x, at.y, at.x + w, at.y + h}, {look.offset.x + (c / 16) * w, look.offset.y + (c % 16) * h});
        at.x += w;
    }
}

void JDrawAnim::setActiveFilmstrip(JBitmap* bitmap, int32 frameCount, int32 frameHeight, const JPoint& offset)
{
    active_ = {1, bitmap, frameCount, frameHeight, offset};
}

void JDrawAnim::setInactiveFilmstrip(JBitmap* bitmap, int32 frameCount, int32 frameHeight, const JPoint& offset)
{
    inactive_ = {1, bitmap, frameCount, frameHeight, offset};
}

// Frames are stacked vertically. The index is clamped, so callers may pass one that is out of
// range: frame 9 of 5 frames of height 40 draws frame 4, at 160.
void JDrawAnim::drawLook(const JAnimInfo& look, JCanvas* canvas, const JRect& rect, int32 frame)
{
    if (!canvas || look.valid != 1 || !look.bitmap) return;
    const int32 last = look.frameCount > 1 ? look.frameCount - 1 : 0;
    const int32 index = frame < 0 ? 0 : frame > last ? last : frame;
    // A frame height of 0 means that each frame is as tall as the target rectangle.
    const int32 height = look.frameHeight != 0 ? look.frameHeight : rect.height();
    canvas->drawBitmap(look.bitmap, rect, {look.offset.x, look.offset.y + index * height});
}

// Rounds to the nearest frame, so the first and last frames cover half as much of the value range
// as the others. With 5 frames, 0.5 gives 2.5, cut to 2, and 1 gives 4.
int32 nearestFrame(float value, int32 frames)
{
    return truncToInt32(value * static_cast<float>(frames - 1) + 0.5f);
}

// Splits the value range into equal parts. With 4 frames, 0.5 gives 2, while 1 would give 4 and is
// lowered to 3. A count of 0 gives -1, which JDrawAnim::drawLook raises to 0.
int32 truncatedFrame(float value, int32 frames)
{
    const int32 frame = truncToInt32(value * static_cast<float>(frames));
    return frame > frames - 1 ? frames - 1 : frame;
}

// --- Pictures -------------------------------------------------------------------------------------

JPicture::JPicture(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag)
{
    // Pictures display and take no mouse input.
    setMouseEnabled(false);
}

// Returns null when the allocation fails, so the caller has to check before using the picture.
JBitmapPicture* JBitmapPicture::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* bitmap, const JPoint& source)
{
    auto* picture = new (std::nothrow) JBitmapPicture(editor, bounds, tag);
    if (picture) picture->back_.setActiveBitmap(bitmap, source);
    return picture;
}

void JBitmapPicture::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
}

void JBitmapPicture::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
}

JAnimPicture* JAnimPicture::create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* bitmap, int32 frameCount, int32 frameHeight,
                                   const JPoint& offset)
{
    auto* picture = new (std::nothrow) JAnimPicture(editor, bounds, tag);
    if (picture) picture->anim_.setActiveFilmstrip(bitmap, frameCount, frameHeight, offset);
    return picture;
}

// The background goes first because the frame is painted over it. The step index is used directly
// as the frame number, without scaling by the frame count; drawLook clamps a step beyond the last
// frame.
void JAnimPicture::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    anim_.drawActive(canvas, time, getDrawRect(), getStepIndex());
}

void JAnimPicture::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    anim_.drawInactive(canvas, time, getDrawRect(), getStepIndex());
}

}  // namespace JFRAMEWORK_NAMESPACE

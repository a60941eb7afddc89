// Draw styles and pictures. Controls draw through small style objects, each holding an active and
// an inactive look (all zero at first, so a new style draws nothing): JDrawBack (a bitmap block or
// a flat colour), JDrawText (a system-font text), JDrawKnob (a bitmap block in a moving rect),
// JDrawFont (a bitmap font with a glyph table), JDrawAsciiFont (a 16 x 16 ASCII glyph grid) and
// JDrawAnim (one frame of a vertical filmstrip). Looks refer to bitmaps of the editor's cache.
// The pictures are display-only controls.
#pragma once

#include "jframework/gui_pane.h"

namespace JFRAMEWORK_NAMESPACE {

class JBitmap;

enum JBackKind : int32 {
    kBackNothing = 0,
    kBackBitmap = 1,
    kBackColor = 2,
};

struct JBackInfo {
    int32 kind;
    JBitmap* bitmap;
    JPoint source;
    JColor color;
};

struct JTextInfo {
    int32 valid;
    JColor color;
    int32 alignment;  // as JCanvas::drawText
    int32 fontIndex;  // 0..4, as setFontByIndex
    int32 fontStyle;
};

struct JKnobInfo {
    int32 kind;
    JBitmap* bitmap;
    JPoint source;
};

// Bitmap-font alignment: bit 0 left, bit 1 centred, else right; bit 3 top, bit 4 centred, else
// bottom (bit 0 wins over bit 1, bit 3 over bit 4).
struct JFontInfo {
    int32 valid;
    JBitmap* bitmap;
    char glyphs[kTextBufferSize];  // the characters in the order of their glyphs (one column)
    int32 glyphWidth;
    int32 glyphHeight;
    int32 alignment;
    JPoint offset;
};

struct JAsciiFontInfo {
    int32 valid;
    JBitmap* bitmap;
    int32 glyphWidth;
    int32 glyphHeight;
    int32 alignment;
    JPoint offset;
};

struct JAnimInfo {
    int32 valid;
    JBitmap* bitmap;
    int32 frameCount;   // at least 1 (fewer draw as one frame)
    int32 frameHeight;  // 0: the height of the rect drawn
    JPoint offset;
};

// The two looks every style holds.
template <typename Info>
class JDrawLooks {
public:
    JDrawLooks() = default;
    virtual ~JDrawLooks() = default;
    JDrawLooks(const JDrawLooks&) = delete;
    JDrawLooks& operator=(const JDrawLooks&) = delete;

    virtual void setActiveInfo(const Info& info) { active_ = info; }
    virtual void setInactiveInfo(const Info& info) { inactive_ = info; }
    virtual void getActiveInfo(Info* out) { *out = active_; }
    virtual void getInactiveInfo(Info* out) { *out = inactive_; }

protected:
    Info active_{};
    Info inactive_{};
};

class JDrawBack : public JDrawLooks<JBackInfo> {
public:
    virtual void setActiveBitmap(JBitmap* bitmap, const JPoint& source);
    virtual void setInactiveBitmap(JBitmap* bitmap, const JPoint& source);
    virtual void setActiveColor(const JColor& color);
    virtual void setInactiveColor(const JColor& color);
    virtual void disableActive() { active_.kind = kBackNothing; }
    virtual void useActiveBitmap() { active_.kind = kBackBitmap; }
    virtual void useActiveColor() { active_.kind = kBackColor; }
    virtual void disableInactive() { inactive_.kind = kBackNothing; }
    virtual void useInactiveBitmap() { inactive_.kind = kBackBitmap; }
    virtual void useInactiveColor() { inactive_.kind = kBackColor; }
    virtual void drawActive(JCanvas* canvas, uint32 /*time*/, const JRect& rect) { drawLook(active_, canvas, rect); }
    virtual void drawInactive(JCanvas* canvas, uint32 /*time*/, const JRect& rect) { drawLook(inactive_, canvas, rect); }

private:
    static void drawLook(const JBackInfo& look, JCanvas* canvas, const JRect& rect);
};

class JDrawText : public JDrawLooks<JTextInfo> {
public:
    virtual void setActiveText(const JColor& color, int32 alignment, int32 fontIndex, int32 fontStyle);
    virtual void setInactiveText(const JColor& color, int32 alignment, int32 fontIndex, int32 fontStyle);
    virtual void disableActive() { active_.valid = 0; }
    virtual void enableActive() { active_.valid = 1; }
    virtual void disableInactive() { inactive_.valid = 0; }
    virtual void enableInactive() { inactive_.valid = 1; }
    virtual void drawActive(JCanvas* canvas, uint32 /*time*/, const JRect& rect, const char* text)
    {
        drawLook(active_, canvas, rect, text);
    }
    virtual void drawInactive(JCanvas* canvas, uint32 /*time*/, const JRect& rect, const char* text)
    {
        drawLook(inactive_, canvas, rect, text);
    }

private:
    static void drawLook(const JTextInfo& look, JCanvas* canvas, const JRect& rect, const char* text);
};

class JDrawKnob : public JDrawLooks<JKnobInfo> {
public:
    virtual void setActiveKnob(JBitmap* bitmap, const JPoint& source);
    virtual void setInactiveKnob(JBitmap* bitmap, const JPoint& source);
    virtual void disableActive() { active_.kind = 0; }
    virtual void enableActive() { active_.kind = 1; }
    virtual void disableInactive() { inactive_.kind = 0; }
    virtual void enableInactive() { inactive_.kind = 1; }
    virtual void drawActive(JCanvas* canvas, uint32 /*time*/, const JRect& knob) { drawLook(active_, canvas, knob); }
    virtual void drawInactive(JCanvas* canvas, uint32 /*time*/, const JRect& knob) { drawLook(inactive_, canvas, knob); }

private:
    static void drawLook(const JKnobInfo& look, JCanvas* canvas, const JRect& knob);
};

class JDrawFont : public JDrawLooks<JFontInfo> {
public:
    virtual void setActiveFont(JBitmap* bitmap, const char* glyphs, int32 glyphWidth, int32 glyphHeight, int32 alignment,
                               const JPoint& offset);
    virtual void setInactiveFont(JBitmap* bitmap, const char* glyphs, int32 glyphWidth, int32 glyphHeight, int32 alignment,
                                 const JPoint& offset);
    virtual void disableActive() { active_.valid = 0; }
    virtual void enableActive() { active_.valid = 1; }
    virtual void disableInactive() { inactive_.valid = 0; }
    virtual void enableInactive() { inactive_.valid = 1; }
    virtual void drawActive(JCanvas* canvas, uint32 /*time*/, const JRect& rect, const char* text)
    {
        drawLook(active_, canvas, rect, text);
    }
    virtual void drawInactive(JCanvas* canvas, uint32 /*time*/, const JRect& rect, const char* text)
    {
        drawLook(inactive_, canvas, rect, text);
    }

private:
    static void drawLook(const JFontInfo& look, JCanvas* canvas, const JRect& rect, const char* text);
};

class JDrawAsciiFont : public JDrawLooks<JAsciiFontInfo> {
public:
    virtual void setActiveFont(JBitmap* bitmap, int32 glyphWidth, int32 glyphHeight, int32 alignment, const JPoint& offset);
    virtual void setInactiveFont(JBitmap* bitmap, int32 glyphWidth, int32 glyphHeight, int32 alignment, const JPoint& offset);
    virtual void disableActive() { active_.valid = 0; }
    virtual void enableActive() { active_.valid = 1; }
    virtual void disableInactive() { inactive_.valid = 0; }
    virtual void enableInactive() { inactive_.valid = 1; }
    virtual void drawActive(JCanvas* canvas, uint32 /*time*/, const JRect& rect, const char* text)
    {
        drawLook(active_, canvas, rect, text);
    }
    virtual void drawInactive(JCanvas* canvas, uint32 /*time*/, const JRect& rect, const char* text)
    {
        drawLook(inactive_, canvas, rect, text);
    }

private:
    static void drawLook(const JAsciiFontInfo& look, JCanvas* canvas, const JRect& rect, const char* text);
};

class JDrawAnim : public JDrawLooks<JAnimInfo> {
public:
    virtual void setActiveFilmstrip(JBitmap* bitmap, int32 frameCount, int32 frameHeight, const JPoint& offset);
    virtual void setInactiveFilmstrip(JBitmap* bitmap, int32 frameCount, int32 frameHeight, const JPoint& offset);
    virtual void disableActive() { active_.valid = 0; }
    virtual void enableActive() { active_.valid = 1; }
    virtual void disableInactive() { inactive_.valid = 0; }
    virtual void enableInactive() { inactive_.valid = 1; }
    virtual void drawActive(JCanvas* canvas, uint32 /*time*/, const JRect& rect, int32 frame) { drawLook(active_, canvas, rect, frame); }
    virtual void drawInactive(JCanvas* canvas, uint32 /*time*/, const JRect& rect, int32 frame)
    {
        drawLook(inactive_, canvas, rect, frame);
    }

    // The frame count of a look (at least 1).
    int32 activeFrameCount() const { return active_.frameCount > 1 ? active_.frameCount : 1; }
    int32 inactiveFrameCount() const { return inactive_.frameCount > 1 ? inactive_.frameCount : 1; }

private:
    static void drawLook(const JAnimInfo& look, JCanvas* canvas, const JRect& rect, int32 frame);
};

// Frame choices of the controls (N = the look's frame count): the nearest frame with both ends
// reachable, and value x N truncated and clamped to N - 1.
int32 nearestFrame(float value, int32 frames);
int32 truncatedFrame(float value, int32 frames);

// A display-only control (mouse input off).
class JPicture : public JControl {
public:
    JPicture(JGuiEditor* editor, const JRect& bounds, int32 tag);
};

class JBitmapPicture : public JPicture {
public:
    JBitmapPicture(JGuiEditor* editor, const JRect& bounds, int32 tag) : JPicture(editor, bounds, tag) {}
    // Null when allocation fails.
    static JBitmapPicture* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* bitmap, const JPoint& source);

    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;

    JDrawBack& getBackground() { return back_; }

private:
    JDrawBack back_;
};

class JAnimPicture : public JPicture {
public:
    JAnimPicture(JGuiEditor* editor, const JRect& bounds, int32 tag) : JPicture(editor, bounds, tag) {}
    static JAnimPicture* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* bitmap, int32 frameCount, int32 frameHeight,
                                const JPoint& offset);

    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;

    JDrawBack& getBackground() { return back_; }
    JDrawAnim& getFilmstrip() { return anim_; }

private:
    JDrawBack back_;
    JDrawAnim anim_;
};

}  // namespace JFRAMEWORK_NAMESPACE

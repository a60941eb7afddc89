/*
 * Holds one set of editor fonts for the process, filled by makeEditorFonts and read through
 * editorFonts, and builds the event that carries a driver notification.
 */
#include "editorcommon.h"

#include "toolkit/utilities.h"

using namespace toolkit;

namespace htEditor {

namespace {

EditorFonts gFonts;

}  // namespace

// The ids are copied because the event is handled after the caller's array may be gone; null ids
// give an empty list whatever count says.
CustomEvent::CustomEvent(quint32 flags, const quint64* ids, quint32 count, quint32 value, quint32 extra)
    : QEvent(kEventDriverNotification), flags_(flags), ids_(ids ? ids : nullptr, ids ? ids + count : nullptr), value_(value), extra_(extra)
{}

const EditorFonts& editorFonts()
{
    return gFonts;
}

void makeEditorFonts(QWidget* widget)
{
    gFonts.boldSmall = makePixelFont(widget, QStringLiteral("Jemora KRT7 Bold"), 7);
    gFonts.regularSmall = makePixelFont(widget, QStringLiteral("Jemora KRT7 Regular"), 7);
    gFonts.expanded = makePixelFont(widget, QStringLiteral("Jemora KRT8 Expanded"), 8);
    gFonts.regular = makePixelFont(widget, QStringLiteral("Jemora KRT8 Regluar"), 8);
    gFonts.boldLarge = makePixelFont(widget, QStringLiteral("Jemora KRT10 Bold"), 10);
}

}  // namespace htEditor

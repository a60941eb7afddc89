// The stand-in host's picture of a template window: a read skin's template drawn as the host shows
// it from the controller's values (library vst3host; Qt's painter, text in the project's faces,
// qtwin/fonts.h, so a QGuiApplication with the fonts installed must exist).
//
// What is drawn: the template's background picture; views at their rects inside their parents;
// an Alternative shows the child its value's integer selects (a matrix value's: its selected row),
// a SubController its views over the controller's sub-controller of that name (nothing when there
// is none), a View another template (its value and title standing for "$value" and "$title";
// drawn inside the View's rect, the template's views that reach its right or bottom edge reaching
// the rect's) or its own children; a view with a condition that does not hold is not drawn. Knobs show their
// strip's frame for the value's place in its range; option menus the list entry of the value; value
// boxes the value's text through its text conversion (else its list entry or number) with the unit;
// matrices their columns' titles and the rows the definition gives (check marks, texts; the
// selected row marked; the rows that fit); switches their picture or the tab faces the skin names,
// check boxes, labels (bright or dimmed), pictures; a plug-in view a frame with its name. A value
// disabled through its display state is drawn dimmed.
#pragma once

#include <QImage>
#include <string>

#include "vst3host/hostservices.h"

namespace vst3host {

// The template's window at its size; false with the reason for a template the skin does not
// declare or a picture its container cannot decode.
bool renderTemplate(const Skin& skin, const std::string& templateName, Quellmark::IPlugController* controller, QImage* out,
                    std::string* error = nullptr);
// A window the loader made, drawn from its controller (false when its template came from a table,
// or its window closed).
bool renderWindow(TemplateLoader& loader, const TemplateLoader::Window& window, QImage* out, std::string* error = nullptr);

}  // namespace vst3host

// The pictures of the strip panel that the tests hold against their references and the render
// tool (fxeditor_render) writes: the panel mono and stereo at the unit's values, at an edited set
// of values, with the preset browser open and with a value's inline field open, each on a new panel
// bound to a simulated HT470DS.
#pragma once

#include <QImage>

#include <vector>

#include "fxstrip/testing/strip_panel.h"
#include "parmbank/testing/unit_bed.h"

namespace fxstrip::testing {

struct StripScene {
    const char* name;  // the picture's name: "fx_strip_<name>.png"
    bool stereo;
    bool edited;  // the edited set (editedValues) instead of the unit's present values
    enum Action { kRest, kBrowserOpen, kInlineFieldOpen } action;
};

// Every scene, in the order the tool writes them.
const std::vector<StripScene>& stripScenes();

// One parameter of the edited set: its index and a place in its range (0..1).
struct SceneValue {
    jframework_fx::int32 index;
    float position;
};
const std::vector<SceneValue>& editedValues();

// Writes values into the unit on the panel's channel as another client of its memory does and
// hands them to the panel; false when the panel did not take them all.
bool setUnitValues(parmbank::testing::UnitBed& bed, IZuParmBank* memory, StripPanel& panel, const std::vector<SceneValue>& values);
// The same with the unit's defaults of every mapped parameter.
bool setUnitDefaults(parmbank::testing::UnitBed& bed, IZuParmBank* memory, StripPanel& panel);

// The scene on a new panel of the memory (channel 0) from the unit's defaults, as the widget shows
// it (inline fields included); a null image when the panel does not open or the scene cannot be
// set up.
QImage renderScene(parmbank::testing::UnitBed& bed, IZuParmBank* memory, const StripScene& scene);

}  // namespace fxstrip::testing

// The VST3 plug-ins' strip panel (jstrip on the plug-ins' framework and its GDI+ layer) rendered
// in a window of the test machine, for holding the effect editors' panel against it. A header
// free of the framework: this program's own sources are of the effect-editor build.
#pragma once

#include <QImage>

#include "parmbank/izuparmbank.h"

namespace fxstrip::testing {

// The mono panel of the plug-ins' build bound to the memory on channel 0 and active, after its
// idle ticks; a null image when it does not open.
QImage renderVst3StripPanel(IZuParmBank* memory);

}  // namespace fxstrip::testing

// The strip's side of the framework's build constant: the strip's sources build twice, into the
// VST3 plug-ins' library (namespace jstrip, on jframework) and into the effect editors' library
// (JFRAMEWORK_EFFECT_EDITOR_BUILD=1: namespace jstrip_fx, on jframework_fx), so that both copies can
// live in one process. `jf` names the framework of the build in either.
#pragma once

#include "jframework/framework_build.h"

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
#define JSTRIP_NAMESPACE jstrip_fx
#else
#define JSTRIP_NAMESPACE jstrip
#endif

namespace JSTRIP_NAMESPACE {
namespace jf = JFRAMEWORK_NAMESPACE;
}  // namespace JSTRIP_NAMESPACE

// The reverb's side of the framework's build constant: the reverb's sources build twice, into the
// VST3 plug-ins' library (namespace jreverb, on jframework and the strip's jstrip) and into the
// effect editors' (JFRAMEWORK_EFFECT_EDITOR_BUILD=1: namespace jreverb_fx, on jframework_fx and
// jstrip_fx), so that both copies can live in one process. Inside the namespace `jf` names the
// build's framework and `js` its strip library (jstrip/strip_build.h).
#pragma once

#include "jframework/framework_build.h"
#include "jstrip/strip_build.h"

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
#define JREVERB_NAMESPACE jreverb_fx
#else
#define JREVERB_NAMESPACE jreverb
#endif

namespace JREVERB_NAMESPACE {
namespace jf = JFRAMEWORK_NAMESPACE;
namespace js = JSTRIP_NAMESPACE;
}  // namespace JREVERB_NAMESPACE

// A test build of the transfer library (JMDASYNC_TEST_HOOKS, the jmdasync_probed variant) calls a
// hook at chosen steps, so that a test can hold the calling thread there while it acts on the port
// from other threads: a window of a few instructions becomes one the test opens and closes. The
// shipped library has no hook and no export; the steps cost nothing there.
#pragma once

#include <jmbase/export.h>
#include <jmbase/types.h>

namespace jmdasync {

enum class ProbeStep : ULONG {
    OutputSawAStop,  // Output found a stop of the send side under way and is about to wait for its end
};
using ProbeHook = void (*)(ProbeStep step, void* context);

}  // namespace jmdasync

// Sets the hook of the probed steps (null: none); it runs on the thread that reached the step.
extern "C" JM_EXPORT void jmdasyncProbeSetHook(jmdasync::ProbeHook hook, void* context);

#ifdef JMDASYNC_TEST_HOOKS
namespace jmdasync {
void probeStep(ProbeStep step);
}  // namespace jmdasync
#define JMDASYNC_PROBE_STEP(step) ::jmdasync::probeStep(::jmdasync::ProbeStep::step)
#else
#define JMDASYNC_PROBE_STEP(step) ((void)0)
#endif

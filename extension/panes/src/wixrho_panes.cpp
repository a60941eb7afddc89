// The IO module's side of the hardware pane (htpanes/wixrho.h): it makes the setup model and the
// pane, and its hooks hand the units', channels' and projects' changes to them.
#include <parmbank/param_table.h>

#include <cstdio>
#include <new>

#include "htpanes/hwcontroller.h"
#include "htpanes/hwsetup.h"
#include "htpanes/jemorazucomponent.h"
#include "htpanes/parmcache.h"
#include "htpanes/wixrho.h"

namespace Quellmark {

using namespace parmbank;

PaneParts* WIX_RHO::paneParts()
{
    return builtPaneParts();
}

// The setup model and the pane are each made only while missing, so a repeated call changes
// nothing. The model comes first and outlives the pane: without it no pane is made, and
// endHardwarePane leaves it in place.
void WIX_RHO::startHardwarePane(FUnknown* context)
{
    if (!hwSetup_) hwSetup_ = new (std::nothrow) CHWSetup(this);
    if (!hwSetup_ || pane_) return;
    pane_ = new (std::nothrow) JemoraZuComponent(this, paneParts());
    // A host that gives no template loader or refuses the skin shows no pane; the module runs on.
    if (pane_) (void)pane_->initialize(context);
}

void WIX_RHO::endHardwarePane()
{
    if (!pane_) return;
    // The member still points at the pane while terminate runs and is cleared before the release,
    // so a hook that comes later finds null and does nothing.
    JemoraZuComponent* pane = pane_;
    (void)pane->terminate();  // its end cannot be refused
    pane_ = nullptr;
    pane->release();
}

bool WIX_RHO::queueRefreshRequest(bool reload, uint64 unitId)
{
    // One waiting request is enough: while one stands in the list a further one is refused, even
    // for another unit or with a different reload flag. A request that was added belongs to the
    // list.
    if (refreshRequests_.count() > 0) return false;
    auto* request = new (std::nothrow) RefreshRequest{reload, unitId};
    if (!request) return false;
    if (refreshRequests_.add(request)) return true;
    delete request;  // without memory the request is not made
    return false;
}

void WIX_RHO::rebuildSetupModel()
{
    collectHostDevices();
    rebuildHwSetup();
}

int32 WIX_RHO::hardwarePanePage()
{
    // The page is counted from kPageHeadphones, so that tag itself gives 0. Without a pane, or
    // when its state cannot be read, the answer is 0 as well.
    int32 tag = 0;
    if (!pane_ || !pane_->getPaneState(nullptr, 0, &tag)) return 0;
    return tag - kPageHeadphones;
}

const char8* WIX_RHO::hardwarePaneName()
{
    // The text lives in a member buffer, so the pointer stays valid after the return but the next
    // call overwrites it. It is emptied again when the pane gives no state, which keeps partly
    // written text from showing.
    paneUnitName_[0] = 0;
    if (pane_ && !pane_->getPaneState(paneUnitName_, static_cast<int32>(sizeof paneUnitName_), nullptr)) paneUnitName_[0] = 0;
    return paneUnitName_;
}

// --- the hooks ---------------------------------------------------------------------------------------

bool WIX_RHO::hardwarePaneExists()
{
    return pane_ != nullptr;
}

void WIX_RHO::refreshHardwarePane()
{
    if (!pane_) return;
    // Units that are gone are dropped before the pane closes and resets. It is not opened again
    // here; redrawHardwarePane does that.
    pane_->dropAbsentUnits();
    pane_->closeAndReset();
}

void WIX_RHO::redrawHardwarePane()
{
    if (pane_) pane_->reopen();
}

void WIX_RHO::refreshUnitController(uint64 unitId, bool reload)
{
    if (!pane_) return;
    // On a reload the reverb pane goes first, then the controller is refreshed as on a plain
    // refresh, and last the unit's settings are pushed and its reverb destination is read into the
    // setup model.
    if (reload) pane_->reloadReverbPane(pane_->findHardwareController(unitId));
    pane_->refreshHardwareController(unitId);
    if (!reload) return;
    pane_->pushUnitSettings(unitId);
    if (CVekDevInfo* u = findUnit(unitId); u && hwSetup_) hwSetup_->readReverbDestination(u);
}

IPlugController* WIX_RHO::createInputChannelController(FUnknown* channel)
{
    return pane_ ? pane_->createInputChannelController(channel) : nullptr;
}

void WIX_RHO::removeInputChannelController(IPlugController* controller)
{
    if (pane_) pane_->removeInputChannelController(controller);
}

bool WIX_RHO::reverbPaneShown(CVekDevInfo* u)
{
    return hardwareControllerFlag(u);
}

void WIX_RHO::rebuildHwSetup()
{
    if (hwSetup_) hwSetup_->rebuild();
    // The flag is set even when there is no setup model to rebuild.
    hardwarePaneRebuilt_ = true;
}

bool WIX_RHO::hwSetupChannelModelChanged()
{
    return hwSetup_ && hwSetup_->outputsChanged();
}

// The unit's hardware controller (null without the pane or for a unit it does not serve).
static JemoraZuHardwareInstanceController* controllerOf(JemoraZuComponent* pane, CVekDevInfo* u)
{
    return pane && u ? pane->findHardwareController(unitIdOf(*u)) : nullptr;
}

void WIX_RHO::giveHardwareController(CVekDevInfo* u, int32 paramId, int32 value)
{
    // The three mode parameters have setters of their own on the controller; each other id goes to
    // onUnitParameter with its value. For a unit without a controller the value is dropped.
    JemoraZuHardwareInstanceController* c = controllerOf(pane_, u);
    if (!c) return;
    if (paramId == SysDioPatchMode) c->setIoModeFromUnit(value);
    else if (paramId == SysCompEqPatchMode) c->setVeloraFromUnit(value);
    else if (paramId == SysExtFxMode) c->setExternalTypeFromUnit(value);
    else c->onUnitParameter(paramId, value);
}

bool WIX_RHO::hasHardwareController(CVekDevInfo* u)
{
    return controllerOf(pane_, u) != nullptr;
}

void WIX_RHO::headphoneSourceReset(CVekDevInfo* u, int32 phones)
{
    // The list shows the first entry, which the source went back to.
    if (JemoraZuHardwareInstanceController* c = controllerOf(pane_, u))
        if (IValue* source = c->values() ? c->values()->getValueByTag(kPhonesSourceTag + phones) : nullptr) (void)source->setIntSilently(0);
}

FUnknown* WIX_RHO::hwSetupChannel(uint64 unitId)
{
    return hwSetup_ ? hwSetup_->controlRoomChannelOf(unitId) : nullptr;
}

bool WIX_RHO::hardwarePaneOpen()
{
    return pane_ && pane_->windowOpen();
}

void WIX_RHO::selectHardwarePaneUnit(int32 position)
{
    if (pane_) pane_->selectUnitAt(position);
}

void WIX_RHO::showHardwarePanePage(int32 pageTag)
{
    if (pane_) pane_->setCurrentPage(pageTag);
}

bool WIX_RHO::hardwareControllerFlag(CVekDevInfo* u)
{
    // A unit without a controller answers false, the same as one whose reverb window is closed.
    JemoraZuHardwareInstanceController* c = controllerOf(pane_, u);
    return c && c->reverbWindowOpen();
}

void WIX_RHO::refreshControllerReverb(CVekDevInfo* u)
{
    if (JemoraZuHardwareInstanceController* c = controllerOf(pane_, u)) c->refreshReverbFromUnit();
}

void WIX_RHO::hwSetupTakeReverbType(CVekDevInfo* u)
{
    // The type is read from the unit at the time of the call, so the unit must already hold the
    // new one.
    if (hwSetup_ && u) hwSetup_->applyReverbType(u, u->reverbType());
}

void WIX_RHO::hwSetupRefreshEntry(CVekDevInfo* u)
{
    if (hwSetup_ && u) hwSetup_->readReverbDestination(u);
}

void WIX_RHO::hwSetupPrepareExternalFx(CVekDevInfo* u)
{
    if (hwSetup_ && u) hwSetup_->clearChannelFxSends(unitIdOf(*u));
}

void WIX_RHO::runDeferredCall(const DeferredCall& call)
{
    // A controller queued before a reset may be gone.
    if (pane_ && pane_->ownsHardwareController(call.controller)) call.controller->selectMatrixRow(call.first, call.second);
}

}  // namespace Quellmark

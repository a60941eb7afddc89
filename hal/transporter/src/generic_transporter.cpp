/*
 * Keeps a register model of one bus node and runs unit-level operations on it. Attach adds the
 * device callback, loads the model through access_, and may then move channels between transmit
 * plugs. Operations work under a nestable command lock. A space-changed word from the unit only
 * sets pending_; whoever holds the lock outermost, or the callback itself when the lock is free,
 * then reloads the model. Successful loads reached from Attach, a pending word, Reinitialize or a
 * layout change raise the generation. Methods that use model_ after testing just IsAttached rely
 * on an attached transporter having a model.
 */
#include "haltransporter/generic_transporter.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <string_view>

namespace haltransporter {

using namespace lib1394;
using halmodel::SpeedCodeToMbps;
using halmodel::Trace;

namespace {

// These two window positions hold offsets, not the spaces themselves: the quadlet read there is
// added to kRegisterWindowBase to find the space.
constexpr ULONG64 kDirectoryNodeController = kRegisterWindowBase + 0x10;
constexpr ULONG64 kDirectoryNodeApplication = kRegisterWindowBase + 0x18;
// Inside the node application space, this quadlet gives the request register's offset, counted
// from the start of that space and not from the window base.
constexpr ULONG kRequestOffsetAt = 12;
constexpr ULONG kApplicationStatusAt = 16;
constexpr ULONG kResetGuardAt = 0x18;

// Without a record, or with a payload of zero, blocks are limited to 4 bytes, one quadlet, so the
// retrying access always gets a usable size.
ULONG maxBlockOf(C1394NodeRecord* record)
{
    return record && record->maxPayload ? record->maxPayload : 4;
}

}  // namespace

// --- Construction -----------------------------------------------------------------------------

CGenericTransporter::CGenericTransporter(C1394Bus* bus, C1394NodeRecord* record, void* context)
    : CTransporter(bus, record, context), retrying_(node_, maxBlockOf(record))
{
    // The link speed of the node's bus options.
    speedCode_ = rom().busOptions & 7;
    // speedCode_ keeps the low three bits, 0 to 7. maxSpeed_ holds the same limit in Mbps, the
    // unit in which SetPlugSpeed compares it.
    maxSpeed_ = SpeedCodeToMbps(speedCode_);
    try {
        model_ = std::make_unique<halmodel::CRegisterModel>();
    } catch (const std::bad_alloc&) {
        // A constructor has no status to return, so running out of memory leaves as a thrown
        // ULONG; code that constructs a transporter must be ready to catch that type.
        throw ULONG(FWERR_OUT_OF_MEMORY);
    }
}

CGenericTransporter::~CGenericTransporter()
{
    // A word arriving now must not load into freed spaces: the callback goes first, waiting for
    // one that runs, and the spaces after it.
    EndUnitWords();
    // A plain guard rather than the command lock's enter and leave, since leaving would look for a
    // pending reload while the model is being torn down.
    std::lock_guard hold(lock_);
    pending_ = false;
    ReleaseSpaces();
}

void CGenericTransporter::EndUnitWords()
{
    (void)RemoveCallback(&CB_InterruptByDevice, this);  // not added: nothing to remove
    if (C1394Device::IsOpen()) (void)Close();           // teardown: a failed detach changes nothing here
}

// --- The command lock ---------------------------------------------------------------------------

void CGenericTransporter::enter()
{
    // depth_ changes only while lock_ is held, so it needs no protection of its own. It tells the
    // outermost holder from nested ones.
    lock_.lock();
    ++depth_;
}

// A true result must be paired with leaveCommand. On false nothing was taken and depth_ is
// unchanged.
bool CGenericTransporter::tryEnterCommand()
{
    if (!lock_.try_lock()) return false;
    ++depth_;
    return true;
}

void CGenericTransporter::leaveCommand()
{
    // Remembered in a local because depth_ may belong to another thread once the lock is released.
    const bool outermost = depth_ == 1;
    if (outermost) runPendingLocked();
    --depth_;
    lock_.unlock();
    // A word can arrive between the last look under the lock and the unlock. Its callback fails to
    // get the lock and returns, so this second look is what picks the word up.
    if (outermost) runPending();
}

void CGenericTransporter::runPendingLocked()
{
    // The flag is cleared before the load, so a word arriving during the load sets it again and
    // causes another pass. A failed load leaves the generation alone and is not repeated until
    // another word comes.
    while (pending_.exchange(false))
        if (LoadRegisterSpace() == FWERR_SUCCESS) IncrementGeneration();
}

// Uses try_lock so that the callback does not wait behind a running command: if the lock is taken,
// its holder finds pending_ set when it leaves.
void CGenericTransporter::runPending()
{
    // A word that came while the lock was held after the holder's last look.
    while (pending_.load() && lock_.try_lock()) {
        // With the depth at 1 here, a hold taken inside the load is at depth 2 and its release
        // does not start another round of pending work.
        ++depth_;
        runPendingLocked();
        --depth_;
        lock_.unlock();
    }
}

// --- Retrying register access -------------------------------------------------------------------

ULONG CGenericTransporter::Node::ReadQuadlet(ULONG lo, ULONG hi, ULONG* value)
{
    // The qualified name calls the base class's version directly, without virtual dispatch; the
    // same holds for the other three accesses.
    return t_.C1394Device::ReadQuadlet(lo, hi, value);
}
ULONG CGenericTransporter::Node::ReadBlock(ULONG lo, ULONG hi, ULONG* length, void* buffer)
{
    return t_.C1394Device::ReadBlock(lo, hi, length, buffer);
}
ULONG CGenericTransporter::Node::WriteQuadlet(ULONG lo, ULONG hi, ULONG value)
{
    return t_.C1394Device::WriteQuadlet(lo, hi, value);
}
ULONG CGenericTransporter::Node::WriteBlock(ULONG lo, ULONG hi, ULONG* length, const void* data)
{
    return t_.C1394Device::WriteBlock(lo, hi, length, data);
}

// retrying_ was built over node_, so these wrappers reach the device through the Node methods
// above.
ULONG CGenericTransporter::ReadQuadletWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* value)
{
    return retrying_.ReadQuadletWithRetry(offsetLow, offsetHigh, value);
}
ULONG CGenericTransporter::ReadBlockWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer)
{
    return retrying_.ReadBlockWithRetry(offsetLow, offsetHigh, length, buffer);
}
ULONG CGenericTransporter::ReadBlockWithRetryBody(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer)
{
    return retrying_.ReadBlockWithRetryBody(offsetLow, offsetHigh, length, buffer);
}
ULONG CGenericTransporter::WriteQuadletWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG value)
{
    return retrying_.WriteQuadletWithRetry(offsetLow, offsetHigh, value);
}
ULONG CGenericTransporter::WriteBlockWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data)
{
    return retrying_.WriteBlockWithRetry(offsetLow, offsetHigh, length, data);
}
ULONG CGenericTransporter::WriteBlockWithRetryBody(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data)
{
    return retrying_.WriteBlockWithRetryBody(offsetLow, offsetHigh, length, data);
}

// --- The model's life cycle ---------------------------------------------------------------------

ULONG CGenericTransporter::Attach()
{
    Hold hold(*this);
    ULONG status = CTransporter::Attach();
    if (status != FWERR_SUCCESS) return status;
    // Added before the load, so a change the unit reports while the spaces are being read is noted
    // in pending_ and handled once the lock is released. FWERR_NOT_INITIALIZED is tolerated and
    // attaching goes on without the callback.
    status = AddCallback(&CB_InterruptByDevice, this);
    if (status != FWERR_SUCCESS && status != FWERR_NOT_INITIALIZED) {
        (void)CTransporter::Detach();
        return status;
    }
    status = LoadRegisterSpace();
    if (status != FWERR_SUCCESS) {
        (void)CTransporter::Detach();
        return status;
    }
    IncrementGeneration();
    // The transmit plugs that carry channels: with two of them the class-128 channels go to the
    // first; any other number but one moves them to the second.
    ULONG plugs = 0;
    const ULONG countStatus = GetPlugCount(0, &plugs);
    // A failed count gives 0 usable plugs, which ends in the call that moves channels with a true
    // argument.
    ULONG usable = countStatus == FWERR_SUCCESS ? plugs : 0;
    if (countStatus == FWERR_SUCCESS && plugs > 1) {
        for (ULONG i = 0; i < plugs; ++i) {
            ULONG pcm = 0, midi = 0;
            (void)GetPlugChannelCount(0, i, ULONG(halmodel::kClassIec60958), &pcm);  // a class the plug lacks counts 0
            (void)GetPlugChannelCount(0, i, ULONG(halmodel::kClassMidi), &midi);
            // Plugs with neither class do not count. With three plugs of which one is empty,
            // usable drops from 3 to 2 and the argument below is false; with two empty it is 1 and
            // nothing is moved. A single plug is not examined and counts as usable.
            if (pcm == 0 && midi == 0) --usable;
        }
    }
    if (usable == 1) return countStatus;
    return MoveChannelsBetweenPlugs(usable != 2);
}

ULONG CGenericTransporter::Detach()
{
    return CTransporter::Detach();
}

// Reads two atomics without the command lock, so it can be asked while a command is running.
bool CGenericTransporter::IsBusy()
{
    return loads_.load() != 0 || pending_.load();
}

ULONG CGenericTransporter::LoadRegisterSpace()
{
    // Counted before the lock is requested, so a load still waiting for the lock already shows as
    // busy. The inner block releases the lock before the count drops again.
    ++loads_;
    ULONG status;
    {
        Hold hold(*this);
        status = model_ ? model_->Load(access_) : FWERR_NOT_INITIALIZED;
        // Connections and banks are built from the loaded model, so each step runs only if the one
        // before succeeded, and the first failure is returned. Raising the generation is left to
        // the callers.
        if (status == FWERR_SUCCESS) status = BuildConnections();
        if (status == FWERR_SUCCESS) status = SetupBanks();
    }
    --loads_;
    return status;
}

void CGenericTransporter::ReleaseSpaces()
{
    model_.reset();
}

void CGenericTransporter::PlaceSpaces()
{
    if (model_) model_->PlaceSpaces();
}

ULONG CGenericTransporter::BuildConnections()
{
    return model_ ? model_->BuildConnections() : FWERR_NOT_INITIALIZED;
}

ULONG CGenericTransporter::SetupBanks()
{
    return model_ ? model_->SetupBanks(access_) : FWERR_NOT_INITIALIZED;
}

void CGenericTransporter::CB_InterruptByDevice(ULONG word, void* transporter)
{
    // The message number is the top four bits: a word of 0x30000001 gives 3.
    const ULONG id = word >> 28;
    Trace("CGenericTransporter::CB_InterruptByDevice MsgID:%d \n");
    if (id != kMessageSpaceChanged || !transporter) return;
    auto* self = static_cast<CGenericTransporter*>(transporter);
    // Set before trying the lock; in the other order a word meeting a busy lock would be lost.
    self->pending_ = true;
    self->runPending();
}

void CGenericTransporter::IncrementGeneration()
{
    CTransporter::IncrementGeneration();
}

// --- Unit-level operations ----------------------------------------------------------------------

ULONG CGenericTransporter::GetDeviceString(ULONG type, char* text)
{
    if (!text) return FWERR_INVALID_PARAMETER;
    // Emptied before anything else can fail, so a caller that ignores the status still finds a
    // terminated string.
    text[0] = 0;
    if (type != kStringNickname && type != kStringFixedName) return CTransporter::GetDeviceString(type, text);
    Hold hold(*this);
    if (!model_) return FWERR_NOT_INITIALIZED;
    // Zeroed and one byte longer than kNameTextSize, which leaves a terminator behind a name of
    // full length.
    char name[halmodel::kNameTextSize + 1] = {};
    if (type == kStringNickname) model_->nodeController().GetName1(name);
    else model_->nodeController().GetName2(name);
    CopyDeviceString(text, name);
    return FWERR_SUCCESS;
}

ULONG CGenericTransporter::SetDeviceString(ULONG type, const char* text)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    if (type != kStringNickname || !text) return FWERR_INVALID_PARAMETER;
    Hold hold(*this);
    // strnlen stops at kDeviceStringLength, so longer text is cut there and unterminated text is
    // not read beyond it.
    const ULONG status = model_->nodeController().SetName1(std::string_view(text, strnlen(text, kDeviceStringLength)), access_);
    if (status == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::GetMaxSpeed(ULONG* mbits)
{
    if (!mbits) return FWERR_INVALID_PARAMETER;
    *mbits = maxSpeed_;
    return FWERR_SUCCESS;
}

ULONG CGenericTransporter::GetNodeControllerValue(ULONG* value)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    if (!value) return FWERR_INVALID_PARAMETER;
    Hold hold(*this);
    // No access_ is passed, so this answers from the loaded model, whereas ReadSelection in
    // GetNodeControllerInfo is given access to the unit.
    return model_->nodeController().GetValueFlag(value);
}

ULONG CGenericTransporter::SetNodeControllerValue(ULONG value)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    return model_->nodeController().SetValue(value, access_);
}

ULONG CGenericTransporter::SelectNodeControllerValue(ULONG value)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    const ULONG status = model_->nodeController().SelectValue(value, access_);
    // The selection counts as a change of the unit's state and raises the generation;
    // SetNodeControllerValue does not.
    if (status == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::GetNodeControllerInfo(ULONG* value)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    Hold hold(*this);
    return model_->nodeController().ReadSelection(value, access_);
}

ULONG CGenericTransporter::Reinitialize(ULONG code, ULONG a, ULONG b)
{
    (void)a;
    (void)b;
    if (code != kReinitializeReload) return FWERR_NOT_SUPPORTED;
    Hold hold(*this);
    const ULONG status = LoadRegisterSpace();
    if (status == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::QueryResetState(ULONG in, ULONG* out)
{
    (void)in;
    (void)out;
    return FWERR_NOT_SUPPORTED;
}

ULONG CGenericTransporter::GetPlugLayout(ULONG* current, ULONG* count)
{
    if (!current || !count) return FWERR_INVALID_PARAMETER;
    Hold hold(*this);
    if (!model_) return FWERR_NOT_INITIALIZED;
    const ULONG status = model_->nodeController().GetLayoutIndex(current);
    if (status == FWERR_SUCCESS) *count = model_->core().GetLayoutCount();
    return status;
}

ULONG CGenericTransporter::SetPlugLayout(ULONG index)
{
    Hold hold(*this);
    if (!model_) return FWERR_NOT_INITIALIZED;
    if (index >= model_->core().GetLayoutCount()) return FWERR_INVALID_PARAMETER;
    ULONG current = 0;
    ULONG status = model_->nodeController().GetLayoutIndex(&current);
    if (status != FWERR_SUCCESS) return status;
    // Choosing the layout already in force writes nothing, reloads nothing and keeps the
    // generation.
    if (index == current) return FWERR_SUCCESS;
    status = model_->nodeController().SetLayoutIndex(index, access_);
    // The unit takes the index first and the model follows, so a refused write leaves the model on
    // the old layout. Selecting before the reload keeps the model in step even if the reload
    // fails.
    if (status != FWERR_SUCCESS) return status;
    (void)model_->core().SelectLayout(index);
    // The reload's failure is not the operation's: the layout is set on the unit.
    if (LoadRegisterSpace() == FWERR_SUCCESS) IncrementGeneration();
    return FWERR_SUCCESS;
}

// Finds the request register, asks for the reset and waits until the unit reads 1 again, then
// writes the reset guard, waits a limited time for a new bus generation and detaches. After
// success the transporter must be attached again.
ULONG CGenericTransporter::RequestUnitReset(ULONG flag1, ULONG flag2)
{
    if (flag1 && flag2) return FWERR_INVALID_PARAMETER;
    Hold hold(*this);
    // Where the node application space lies, its request register inside it.
    std::uint8_t be[4] = {};
    ULONG length = 4;
    ULONG status = ReadBlockWithRetry(ULONG(kDirectoryNodeApplication), ULONG(kDirectoryNodeApplication >> 32), &length, be);
    if (status != FWERR_SUCCESS) return status;
    // The block arrives with the high byte first: 00 00 10 00 becomes 0x1000, whatever the host's
    // byte order.
    const ULONG a = (ULONG(be[0]) << 24) | (ULONG(be[1]) << 16) | (ULONG(be[2]) << 8) | be[3];
    const ULONG64 space = kRegisterWindowBase + a;
    ULONG r = 0, applicationStatus = 0;
    if ((status = ReadQuadletWithRetry(ULONG(space + kRequestOffsetAt), ULONG((space + kRequestOffsetAt) >> 32), &r)) != FWERR_SUCCESS)
        return status;
    if ((status = ReadQuadletWithRetry(ULONG(space + kApplicationStatusAt), ULONG((space + kApplicationStatusAt) >> 32),
                                       &applicationStatus)) != FWERR_SUCCESS)
        return status;
    const ULONG64 request = space + r;
    auto readRequest = [&](ULONG* value) { return ReadQuadletWithRetry(ULONG(request), ULONG(request >> 32), value); };
    ULONG state = 0;
    if ((status = readRequest(&state)) != FWERR_SUCCESS) return status;
    // Only a register reading 1 lets the request go on; 2 means a request is already being
    // prepared.
    if (state == 2) return FWERR_BUSY;
    if (state == 0) return FWERR_REGISTRY;
    if (state != 1) return FWERR_NOT_FOUND;

    const std::uint8_t fsrq[4] = {'F', 'S', 'R', 'Q'};
    length = 4;
    if ((status = WriteBlockWithRetry(ULONG(request), ULONG(request >> 32), &length, fsrq)) != FWERR_SUCCESS) return status;
    // The unit reads 2 while it prepares the reset; bounded, since a unit may stay there.
    for (ULONG waited = 0;;) {
        // Read before sleeping, so a unit that is already done costs no delay.
        if ((status = readRequest(&state)) != FWERR_SUCCESS) return status;
        if (state != 2) break;
        if (waited >= kRequestPollLimitMs) return FWERR_BUSY;
        Sleep(kRequestPollMs);
        waited += kRequestPollMs;
    }
    if (state == 0) return FWERR_REGISTRY;
    if (state != 1) return FWERR_NOT_FOUND;

    ULONG n = 0;
    if ((status = ReadQuadletWithRetry(ULONG(kDirectoryNodeController), ULONG(kDirectoryNodeController >> 32), &n)) != FWERR_SUCCESS)
        return status;
    ULONG generation = 0;
    // Taken before the guard is written: read afterwards, it might already be the new generation,
    // and the loop below would see no change.
    const bool haveGeneration = GetParent()->GetBusGeneration(&generation) == FWERR_SUCCESS;
    const ULONG64 guard = kRegisterWindowBase + n + kResetGuardAt;
    if ((status = WriteQuadletWithRetry(ULONG(guard), ULONG(guard >> 32), kResetGuard)) != FWERR_SUCCESS) return status;
    IncrementGeneration();
    if (haveGeneration) {
        // Waits at most kResetPolls times kResetPollMs. Running out of polls is not an error, and
        // a failed query counts as no change yet.
        for (ULONG i = 0; i < kResetPolls; ++i) {
            Sleep(kResetPollMs);
            ULONG now = 0;
            if (GetParent()->GetBusGeneration(&now) == FWERR_SUCCESS && now != generation) break;
        }
    }
    (void)CTransporter::Detach();
    return FWERR_SUCCESS;
}

}  // namespace haltransporter

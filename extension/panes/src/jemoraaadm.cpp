// The host's direct monitoring for the family's units (htpanes/jemoraaadm.h).
#include "htpanes/jemoraaadm.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "htext/extension.h"
#include "htext/zudriverlib.h"
#include "htpanes/wixrho.h"
#include "parmbank/izuparmbank.h"
#include "parmbank/param_table.h"

namespace Quellmark {

namespace {

// The monitored ports are the port-name table's but its end marker "External FX"; a name is looked
// up whole.
constexpr int32 kMonitorPortCount = 20;
// Index of the left port of each S/PDIF pair in kPortNames. inputChannelOfName moves these two one
// place up, so 16 and 17 both give channel 17, and 18 and 19 both give 19.
constexpr int32 kCoaxLeft = 16;
constexpr int32 kOptLeft = 18;
// At most this many distinct commands wait for a flush: every send parameter of every channel of
// three units.
constexpr std::size_t kMostPending = std::size_t{2} * 10 * 20 * 3;

// The match is exact and case-sensitive. Callers test the kMonitorNotFound result as a negative
// number, so it has to stay below 0.
int32 portIndexOfName(const char8* name)
{
    if (!name) return kMonitorNotFound;
    for (int32 j = 0; j < kMonitorPortCount; ++j)
        if (std::strcmp(name, kPortNames[j]) == 0) return j;
    return kMonitorNotFound;
}

// One bound serves inputs and outputs alike, as the matrix is square.
bool inMatrix(int32 number)
{
    return number >= 0 && number < kMonitorChannels;
}

bool contains(const char8* text, const char8* part)
{
    return text && std::strstr(text, part) != nullptr;
}

// Lookup tables from step numbers to linear gain factors. pan is the boost of the louder side at a
// pan step, ratio is louder side over quieter side at that step, and level is the gain of a level
// index.
struct Tables {
    double pan[kMonitorPanSteps + 1];
    double ratio[kMonitorPanSteps];  // [0] unused
    double level[kMonitorLevelTop + 1];
};

const Tables& tables()
{
    // Built once on first use; C++ makes the initialization of a local static thread-safe, so
    // callers need no lock.
    static const Tables t = [] {
        Tables r{};
        for (int32 k = 0; k <= kMonitorPanSteps; ++k) r.pan[k] = std::pow(10.0, 0.1875 * k / 20.0);
        // At step k the louder side gets pan[k] and the quieter one (steps - k) / steps, and this
        // is their quotient. The last step is left out because its quieter side is 0 and the
        // division would fail.
        for (int32 k = 1; k < kMonitorPanSteps; ++k) r.ratio[k] = r.pan[k] * kMonitorPanSteps / (kMonitorPanSteps - k);
        r.level[0] = 0.0;
        for (int32 i = 1; i <= kMonitorLevelTop; ++i) {
            double db = 0;
            // The four ranges join without a jump: index 13 gives -74 + 24 = -50 dB, 43 gives -50
            // + 30 = -20 dB, and 63 gives -20 + 10 = -10 dB. Steps get finer as the level rises:
            // 2, 1, 0.5, then 0.25 dB.
            if (i <= 13) db = -74.0 + 2.0 * (i - 1);
            else if (i <= 43) db = -50.0 + (i - 13);
            else if (i <= 63) db = -20.0 + 0.5 * (i - 43);
            else db = -10.0 + 0.25 * (i - 63);
            r.level[i] = std::pow(10.0, db / 20.0);
        }
        return r;
    }();
    return t;
}

// The process's direct monitoring and the host's provider its initialize kept.
std::mutex gLiveMutex;
JemoraAADM* gLive = nullptr;
// Holds one reference, taken by initialize and given back when it is replaced or when the last
// object goes. Guarded by gLiveMutex.
IHostObjectProvider* gProvider = nullptr;
std::atomic<int32> gEnabled{0};

// The provider with a reference for the caller, or null.
IHostObjectProvider* takeProvider()
{
    // The reference is added under the lock, so an initialize on another thread cannot release the
    // provider between the read and the addRef.
    std::lock_guard g(gLiveMutex);
    if (gProvider) gProvider->addRef();
    return gProvider;
}

// The result is borrowed: it lives only as long as the caller keeps ref. An IO module of another
// class gives null, like an empty ref.
WIX_RHO* asModule(const IoModuleRef& ref)
{
    return ref ? dynamic_cast<WIX_RHO*>(ref.get()) : nullptr;
}

// Tells the live IO module that direct monitoring came or went and has it read the driver's units
// again (keeping them).
void refreshIoModule()
{
    // The local reference keeps the module alive through the reconnect. Callers must not hold
    // gLiveMutex here, since it is not recursive and live() takes it too.
    IoModuleRef ref = liveIoModule();
    WIX_RHO* module = asModule(ref);
    if (module && !module->isDisabled() && module->driverLib()) module->reconnectUnits(true);
}

// The IO module's "CTrackParamList-Lock" (when an IO module lives) and then the object's state
// lock, for one operation.
class OperationLock {
public:
    // The order is fixed, track list lock first and state lock second. Taking them the other way
    // round elsewhere could deadlock.
    explicit OperationLock(FLock& state) : ref_(liveIoModule()), module_(asModule(ref_)), state_(state)
    {
        outer_ = module_ ? module_->trackParamListLock() : nullptr;
        if (outer_) outer_->lock();
        state_.lock();
    }
    // Unlocks in reverse order. ref_ is destroyed only after this body, so the module that owns
    // the outer lock is still there when it is unlocked.
    ~OperationLock()
    {
        state_.unlock();
        if (outer_) outer_->unlock();
    }
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;
    // The IO module, null when none lives or it has no units (a disabled one).
    WIX_RHO* module() const { return module_ && outer_ ? module_ : nullptr; }

private:
    // Must stay declared before module_, which is initialized from it.
    IoModuleRef ref_;
    WIX_RHO* module_;
    FLock& state_;
    FLock* outer_ = nullptr;
};

}  // namespace

// --- the rules -------------------------------------------------------------------------------------

int32 inputChannelOfName(const char8* name)
{
    const int32 j = portIndexOfName(name);
    if (j == kCoaxLeft || j == kOptLeft) return j + 1;
    return j;
}

bool sendParametersOfOutput(const char8* name, SendParameters* out)
{
    const int32 j = portIndexOfName(name);
    if (j < 0 || !out) return false;
    // Outputs share one send per stereo pair, so ports 6 and 7 both give bus offset 3; the pan
    // then tells the two sides apart.
    out->level = parmbank::ChSendBus1Level + j / 2;
    out->pan = parmbank::ChSendBus1Pan + j / 2;
    return true;
}

double monitorPanGain(int32 k)
{
    return k >= 0 && k <= kMonitorPanSteps ? tables().pan[k] : 0.0;
}

double monitorPanRatio(int32 k)
{
    // Step 0 and the last step have no ratio and give 0, like any number out of range.
    return k >= 1 && k < kMonitorPanSteps ? tables().ratio[k] : 0.0;
}

double monitorLevelGain(int32 i)
{
    return i >= 0 && i <= kMonitorLevelTop ? tables().level[i] : 0.0;
}

// Turns the gains to the two sides of an output pair into the nearest send level and pan. gainA
// belongs to the even output and gainB to the odd one; a negative pan leans to A, a positive one
// to B. Example: 0.1 and 0.1, not paired, give pan 0 and -20 dB, which is level 43.
LevelPan gainsToLevelPan(bool paired, float gainA, float gainB)
{
    const Tables& t = tables();
    const double a = gainA, b = gainB;
    double g = 0;
    int32 pan = 0;
    if (a == b) {
        g = a;
    } else if (a == 0) {
        pan = kMonitorPanSteps;
        // At full pan the hearing side is boosted by the last pan factor, so it is divided out to
        // find the level that yields the wanted gain.
        g = b / t.pan[kMonitorPanSteps];
    } else if (b == 0) {
        pan = -kMonitorPanSteps;
        g = a / t.pan[kMonitorPanSteps];
    } else {
        // Louder over quieter, so q is above 1 whichever side leads; the sign of the pan is
        // settled afterwards.
        const double q = a > b ? a / b : b / a;
        double best = 100.0;
        // Stays the choice when q lies more than 100 from every table ratio, so an extreme
        // difference ends one step short of full pan.
        int32 k = kMonitorPanSteps - 1;
        // Step 0 is not a candidate: unequal gains get a pan of at least one step. Going downwards
        // with <= makes the smaller step win a tie.
        for (int32 c = kMonitorPanSteps - 1; c >= 1; --c) {
            const double d = std::fabs(t.ratio[c] - q);
            if (d <= best) {  // a later (smaller) ratio wins a tie
                best = d;
                k = c;
            }
        }
        // The louder side carries the pan boost, so the level is worked out from that side. With a
        // = 0.2 and b = 0.1, q is 2, the pan is -k for the ratio nearest 2, and g is 0.2 / pan[k].
        if (a <= b) {
            pan = k;
            g = b / t.pan[k];
        } else {
            pan = -k;
            g = a / t.pan[k];
        }
    }
    // A paired channel gets the full-pan factor on top of its level, whatever pan was found.
    if (paired) g *= t.pan[kMonitorPanSteps];
    if (g == 0) return {0, pan};
    double best = 100.0;
    int32 level = kMonitorLevelTop;
    // Nearest in linear gain, not in dB.
    for (int32 i = 0; i <= kMonitorLevelTop; ++i) {
        const double d = std::fabs(t.level[i] - g);
        if (d <= best) {  // a later index wins a tie
            best = d;
            level = i;
        }
    }
    // For example 0.00001 lies nearest to index 0, but is raised to index 1, which is -74 dB.
    if (level < 1) level = 1;  // a gain that is not 0 is never silence
    return {level, pan};
}

// --- JemoraAADM --------------------------------------------------------------------------------------

JemoraAADM::JemoraAADM()
{
    for (auto& row : matrix_)
        for (auto& c : row) c.store(0.0f, std::memory_order_relaxed);
    // Room is set aside up front so that the usual operation does not allocate while it holds the
    // locks.
    collected_.reserve(kMonitorChannels);
    pending_.reserve(kMostPending);
    flushItems_.reserve(kMostPending);
    {
        std::lock_guard g(gLiveMutex);
        gLive = this;
    }
    // Runs after the lock scope has closed and gLive is set, so the module already finds this
    // object through live().
    refreshIoModule();
}

JemoraAADM::~JemoraAADM()
{
    {
        std::lock_guard g(gLiveMutex);
        if (gLive == this) gLive = nullptr;
        // The provider is dropped only when no newer object has become the live one; otherwise it
        // stays for that object.
        if (!gLive && gProvider) {
            gProvider->release();
            gProvider = nullptr;
        }
    }
    refreshIoModule();
}

tresult JemoraAADM::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    // FUnknown is answered through IPluginBase, so that asking for it gives the same pointer each
    // time, the one newDirectMonitoring hands out.
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid)) {
        *obj = static_cast<IPluginBase*>(this);
    } else if (iidEqual(iid, IASIO3DirectMonitoring::iid)) {
        *obj = static_cast<IASIO3DirectMonitoring*>(this);
    } else {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 JemoraAADM::addRef()
{
    return ++refs_;
}

uint32 JemoraAADM::release()
{
    const uint32 n = --refs_;
    if (n == 0) {
        {
            // live() takes no reference of an object at 0; from here on it answers null.
            std::lock_guard g(gLiveMutex);
            if (gLive == this) gLive = nullptr;
        }
        delete this;
    }
    return n;
}

JemoraAADM* JemoraAADM::live()
{
    std::lock_guard g(gLiveMutex);
    if (!gLive) return nullptr;
    // Adds a reference only while the count is above 0. A failed exchange reloads n, so the loop
    // stops once another thread has brought the count to 0. The caller must release what it gets.
    uint32 n = gLive->refs_.load();
    while (n > 0)
        if (gLive->refs_.compare_exchange_weak(n, n + 1)) return gLive;
    return nullptr;
}

IHostObjectProvider* JemoraAADM::provider()
{
    std::lock_guard g(gLiveMutex);
    // Adds no reference, unlike takeProvider, so the pointer is good only while gProvider keeps
    // its own.
    return gProvider;
}

tresult JemoraAADM::initialize(FUnknown* context)
{
    IHostObjectProvider* provider = nullptr;
    if (context) {
        void* object = nullptr;
        if (context->queryInterface(IHostObjectProvider::iid, &object) == kResultOk && object)
            provider = static_cast<IHostObjectProvider*>(object);
    }
    {
        std::lock_guard g(gLiveMutex);
        // The reference from queryInterface passes to gProvider and the former one is released. A
        // null context, or one without the interface, leaves no provider.
        if (gProvider) gProvider->release();
        gProvider = provider;
    }
    return kResultFalse;  // the host takes 1 from this class
}

tresult JemoraAADM::terminate()
{
    return kResultFalse;  // as initialize
}

tresult JemoraAADM::getInfo(DirectMonitoringInfo* info)
{
    if (!info) return kInvalidArgument;
    info->word0 = kMonitorInfoWord0;
    info->word1 = 0;
    info->word2 = kMonitorInfoWord2;
    return kResultOk;
}

tresult JemoraAADM::setEnabled(int32 enabled)
{
    // Only a process-wide flag: it sends nothing to the units and leaves the matrix as it is.
    gEnabled.store(enabled);
    return kResultOk;
}

int32 JemoraAADM::isEnabled()
{
    return gEnabled.load() != 0 ? 1 : 0;
}

int32 JemoraAADM::getGain(int32 input, int32 output, float* gain)
{
    // Takes no operation lock; the matrix cells are atomics.
    if (!gain || !inMatrix(input) || !inMatrix(output)) return kMonitorNotFound;
    *gain = cell(input, output);
    return 0;
}

bool JemoraAADM::stereoSpdif(int32 unit, bool optical) const
{
    if (unit < 0 || unit >= 3) return false;
    FGuard guard(stateLock_);
    return (optical ? stereoOpt_[unit] : stereoCoax_[unit]) == 1;
}

void JemoraAADM::Lookups::start(CZuDriverLib* driver)
{
    driver_ = driver;
    // Raising the number makes all cached answers stale at once without touching them. 0 is kept
    // for answers that were not asked for yet, so the counter skips it.
    if (++operation_ == 0) {  // wrapped: no answer may look current
        for (auto& kind : answers_)
            for (Answer& a : kind) a.operation = 0;
        operation_ = 1;
    }
}

const JemoraAADM::Lookups::Answer* JemoraAADM::Lookups::answer(int32 kind, int32 number)
{
    if (!driver_ || (kind != CZuDriverLib::kInputKind && kind != CZuDriverLib::kOutputKind) || !inMatrix(number)) return nullptr;
    Answer& a = answers_[kind][number];
    // The driver is asked once per operation for each kind and number. A failed search is
    // remembered as well, so it is not repeated.
    if (a.operation != operation_) {
        a.operation = operation_;
        int32 local = 0;
        a.ordinal = -1;
        a.found = driver_->findChannel(kind, number, &local, a.name, &a.ordinal);
    }
    return a.found ? &a : nullptr;
}

bool JemoraAADM::Lookups::find(int32 kind, int32 number, int32* ordinal)
{
    const Answer* a = answer(kind, number);
    if (a && ordinal) *ordinal = a->ordinal;
    return a != nullptr;
}

const char8* JemoraAADM::Lookups::name(int32 kind, int32 number)
{
    const Answer* a = answer(kind, number);
    return a ? a->name : nullptr;
}

void JemoraAADM::newOperation(WIX_RHO* module)
{
    lookups_.start(module ? module->driverLib() : nullptr);
}

// Finds the unit, its parameter memory and both port names for an input and one output (count 1)
// or an output pair (count 2). newOperation must have run first, as the lookups are cached per
// operation.
bool JemoraAADM::resolve(WIX_RHO& module, int32 input, int32 output, int32 count, Route& route)
{
    route = Route{};
    // The second entry counts only when count is 2; callers then pass the even output.
    WIX_RHO::MonitorEntry entries[2] = {{input, output}, {input, output + 1}};
    uint8 state = 0;
    IZuParmBank* bank = module.unitForChannelSet(entries, count, &state, &lookups_);
    const char8* inputName = lookups_.name(CZuDriverLib::kInputKind, input);
    const char8* outputName = lookups_.name(CZuDriverLib::kOutputKind, output);
    int32 ordinal = -1;
    if (!bank || !inputName || !outputName || !lookups_.find(CZuDriverLib::kInputKind, input, &ordinal)) return false;
    // Copied because the names live in the lookup cache, which a later operation overwrites.
    std::memcpy(route.inputName, inputName, sizeof route.inputName);
    std::memcpy(route.outputName, outputName, sizeof route.outputName);
    route.unit = ordinal;
    route.bank = bank;
    return true;
}

// Queues only; nothing reaches a unit before flush. An "External FX" port counts as written though
// no command is made, so the caller still updates its matrix cell.
JemoraAADM::Step JemoraAADM::queueLevelPan(const Route& route, int32 level, int32 pan)
{
    if (contains(route.inputName, "External FX") || contains(route.outputName, "External FX")) return Step::Written;  // no send
    SendParameters send{};
    const int32 channel = inputChannelOfName(route.inputName);
    if (channel < 0 || !sendParametersOfOutput(route.outputName, &send)) return Step::NotInTable;
    queueCommand(static_cast<int16>(send.level), static_cast<int16>(channel), level, route.bank);
    queueCommand(static_cast<int16>(send.pan), static_cast<int16>(channel), pan, route.bank);
    return Step::Written;
}

// Applies one gain. A send covers an output pair, so the gain of the other side is needed too
// before level and pan can be computed. Needs the operation lock, a newOperation before it and a
// flush after it.
JemoraAADM::Step JemoraAADM::setRoute(WIX_RHO* module, int32 input, int32 output, float gain)
{
    // The sign is dropped: the sends have no polarity and the matrix stores magnitudes.
    const float x = std::fabs(gain);
    const bool first = output % 2 == 0;
    const int32 even = first ? output : output - 1;
    const int32 odd = even + 1;
    // The changed side takes the new gain and the other comes from the matrix. For output 5 the
    // pair is 4 and 5, a is read from cell 4 and b is x.
    float a = first ? x : cell(input, even);
    float b = first ? cell(input, odd) : x;
    Route route;
    const bool resolved = module && resolve(*module, input, even, 2, route);
    if (resolved) {
        bool paired = false;
        if (contains(route.inputName, "S/PDIF")) {
            const bool optical = contains(route.inputName, "opt");
            const bool stereo = route.unit >= 0 && route.unit < 3 && (optical ? stereoOpt_[route.unit] : stereoCoax_[route.unit]) == 1;
            if (stereo) {
                // The pair's other side is the partner input's gain to the other output.
                const int32 partner = input % 2 == 0 ? input + 1 : input - 1;
                const float other = inMatrix(partner) ? cell(partner, first ? odd : even) : 0.0f;
                (first ? b : a) = other;
            } else {
                // Level 0 and pan 0 go to the unit, while the cell below still keeps the host's
                // gain.
                a = b = 0.0f;  // used as two mono inputs: no send
            }
        } else {
            const int32 channel = inputChannelOfName(route.inputName);
            int32 pairOn = 0;
            if (channel >= 0 && SUCCEEDED(route.bank->GetValue(parmbank::ChPairOnf, static_cast<uint16>(channel), &pairOn, 0)))
                paired = pairOn != 0;
        }
        const LevelPan lp = gainsToLevelPan(paired, a, b);
        // Returning before setCell leaves the old gain in place, so the same request counts as a
        // change next time.
        if (queueLevelPan(route, lp.level, lp.pan) == Step::NotInTable) return Step::NotInTable;
    }
    // Stored even when the route did not resolve, so that reapplyAll can send it once the units
    // answer.
    setCell(input, output, x);
    return resolved ? Step::Written : Step::Unresolved;
}

void JemoraAADM::queueCommand(int16 parameter, int16 channel, int32 value, IZuParmBank* bank)
{
    // Only the latest value per parameter, channel and memory is kept. Setting both outputs of a
    // pair to 0.5 first queues a full pan, as the other side is still 0, and then replaces it with
    // the centre.
    for (std::size_t i = 0; i < pending_.size(); ++i)
        if (pending_[i].parameter == parameter && pending_[i].channel == channel && pending_[i].bank == bank) {
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            break;  // an entry is never queued twice
        }
    pending_.push_back({parameter, channel, value, bank});
}

void JemoraAADM::flush()
{
    // Sends one SetValues call per memory, in the order the memories first appear. A queue for A,
    // B, A becomes one call with both values of A and then one for B.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        IZuParmBank* bank = pending_[i].bank;
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j) seen = pending_[j].bank == bank;
        if (seen) continue;
        flushItems_.clear();
        for (std::size_t j = i; j < pending_.size(); ++j)
            if (pending_[j].bank == bank)
                flushItems_.push_back(
                    {static_cast<uint16>(pending_[j].parameter), static_cast<uint16>(pending_[j].channel), pending_[j].value, 0, 0});
        // A memory that refuses the values keeps its old ones; the matrix follows the host either way.
        (void)bank->SetValues(flushItems_.data(), static_cast<UINT16>(flushItems_.size()));
    }
    // Queued entries hold plain bank pointers, so the operations that queue also flush before they
    // give up the locks.
    pending_.clear();
}

int32 JemoraAADM::setGains(MonitoringGainList* list)
{
    if (!list || list->count < 0 || (list->count > 0 && !list->gains)) return kInvalidArgument;
    {
        OperationLock lock(stateLock_);
        newOperation(lock.module());
        for (int32 i = 0; i < list->count; ++i) {
            const MonitoringGain& entry = list->gains[i];
            // A bad entry is skipped without failing the list; the others still apply and the
            // result stays 0.
            if (!inMatrix(entry.input) || !inMatrix(entry.output) || !std::isfinite(entry.gain)) continue;
            // Magnitudes are compared, so -0.5 over a stored 0.5 sends nothing.
            if (cell(entry.input, entry.output) != std::fabs(entry.gain))
                (void)setRoute(lock.module(), entry.input, entry.output, entry.gain);  // a name outside the table leaves the cell
        }
        flush();
    }
    // Milliseconds turned into nanoseconds plus a fixed lead, split into two 32-bit halves. Before
    // the lead, 5000 ms is 5,000,000,000, so high is 1 and low is 705,032,704.
    const uint64 stamp = static_cast<uint64>(GetTickCount64()) * 1000000u + static_cast<uint64>(kMonitorStampLeadNs);
    list->stampHigh = static_cast<int32>(static_cast<uint32>(stamp >> 32));
    list->stampLow = static_cast<int32>(static_cast<uint32>(stamp));
    return 0;
}

// Works in two phases. Calls with collect set gather input numbers; a call without it takes number
// as an output and clears the gathered inputs' routes to that output's pair. The result is 1 in
// every case.
int32 JemoraAADM::clearRoutes(TBool collect, int32 number)
{
    if (!inMatrix(number)) return 1;
    OperationLock lock(stateLock_);
    if (collect) {
        if (clearOnNextCollect_) {
            collected_.clear();
            clearOnNextCollect_ = false;
        }
        for (int32 input : collected_)
            if (input == number) return 1;  // gathered once is enough
        collected_.push_back(number);
        return 1;
    }
    const int32 even = number % 2 == 0 ? number : number - 1;
    const int32 odd = even + 1;
    // The list is kept until the next collect, so several outputs can be cleared for the same
    // inputs in a row.
    clearOnNextCollect_ = true;
    newOperation(lock.module());
    for (int32 input : collected_) {
        if (cell(input, even) == 0 && cell(input, odd) == 0) continue;
        Route route;
        // An unresolved route sends nothing but its cells are still cleared. Commands queued
        // before the break are still flushed.
        if (lock.module() && resolve(*lock.module(), input, even, 2, route) && queueLevelPan(route, 0, 0) == Step::NotInTable)
            break;  // the walk ends at a name outside the table
        setCell(input, even, 0.0f);
        setCell(input, odd, 0.0f);
    }
    flush();
    return 1;
}

int32 JemoraAADM::canRoute(int32 input, int32 output)
{
    if (!inMatrix(input) || !inMatrix(output)) return kMonitorNotFound;
    OperationLock lock(stateLock_);
    if (!lock.module()) return 0;
    newOperation(lock.module());
    Route route;
    const bool resolved = resolve(*lock.module(), input, output, 1, route);
    // The stereo flags are rebuilt here whether or not the route resolved; setRoute reads them
    // under the same state lock.
    refreshDigitalPairs(*lock.module());
    return resolved ? 1 : 0;
}

// Sends the stored matrix to the units again. Without a usable module it does nothing and the
// matrix stays for a later call.
void JemoraAADM::reapplyAll()
{
    OperationLock lock(stateLock_);
    if (!lock.module()) return;
    newOperation(lock.module());
    for (int32 a = 0; a < kMonitorChannels; ++a)
        for (int32 o = 0; o < kMonitorChannels; ++o)
            if (const float gain = cell(a, o); gain != 0) (void)setRoute(lock.module(), a, o, gain);
    flush();
}

void JemoraAADM::refreshDigitalPairs(WIX_RHO& module)
{
    // Each pair counts as stereo until a host channel is found that uses it in another way.
    for (int32 u = 0; u < 3; ++u) stereoCoax_[u] = stereoOpt_[u] = 1;
    // May be null. The reference lasts through the walk and is given back at the end.
    IHostObjectProvider* provider = takeProvider();
    TArray<FUnknown*> inputs{16};
    module.collectHostDevices(inputs, CZuDriverLib::kInputKind);
    for (int32 c = 0; c < inputs.count(); ++c) {
        IHostChannelConfig* config = module.configOf(inputs.at(c), provider);
        if (!config) continue;
        struct Item {
            int32 unit;
            bool optical;
            bool left;
        };
        Item items[2] = {};
        int32 collected = 0;
        bool more = false;  // a third S/PDIF item: the channel is no stereo pair
        const int32 ports = config->getPortCount();
        for (int32 p = 0; p < ports; ++p) {
            IHostAudioPort* port = config->getPort(p);
            const char8* name = port ? port->getName() : nullptr;
            if (!contains(name, "S/PDIF")) continue;
            const bool coax = contains(name, "coax"), optical = contains(name, "opt");
            const bool left = contains(name, ") L"), right = contains(name, ") R");
            const int32 unit = module.unitOfPortName(name);
            if ((!coax && !optical) || (!left && !right) || unit < 0 || unit >= 3) continue;
            // Coaxial wins should a name contain both words.
            const Item item{unit, !coax, left};
            if (collected < 2) {
                items[collected++] = item;
            } else {
                (item.optical ? stereoOpt_ : stereoCoax_)[item.unit] = 0;
                more = true;
            }
        }
        config->release();
        // Stereo means exactly two ports, both S/PDIF, of one unit and one kind, one left and one
        // right. A mono channel on the coaxial left port has ports == 1, so it clears that unit's
        // coaxial flag.
        const bool stereoPair = ports == 2 && collected == 2 && !more && items[0].unit == items[1].unit &&
                                items[0].optical == items[1].optical && items[0].left != items[1].left;
        if (stereoPair) continue;
        for (int32 i = 0; i < collected; ++i) (items[i].optical ? stereoOpt_ : stereoCoax_)[items[i].unit] = 0;
    }
    if (provider) provider->release();
}

// --- the extension's class 3 ---------------------------------------------------------------------------

FUnknown* newDirectMonitoring()
{
    // A failed allocation of the object gives null instead of an exception.
    auto* monitoring = new (std::nothrow) JemoraAADM;
    return monitoring ? static_cast<IPluginBase*>(monitoring) : nullptr;
}

void initializeDirectMonitoring(FUnknown* context)
{
    // live() took a reference, so the object cannot go away during the call; the release below
    // pairs with it.
    if (JemoraAADM* monitoring = JemoraAADM::live()) {
        (void)monitoring->initialize(context);  // always 1
        monitoring->release();
    }
}

void reapplyDirectMonitoring()
{
    // Does nothing when no object lives, since the matrix goes with the object.
    if (JemoraAADM* monitoring = JemoraAADM::live()) {
        monitoring->reapplyAll();
        monitoring->release();
    }
}

}  // namespace Quellmark

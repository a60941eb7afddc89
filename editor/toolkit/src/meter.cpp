/*
 * Shows a level meter by copying parts of a lit skin image over an unlit one: a bar rising from
 * the bottom and a separate peak mark. Levels arrive from a service on its own thread through
 * MeterObserver; meterChanged picks this meter's two values and posts them as an event, and
 * customEvent turns them into segment counts on the controller's thread. paint works from those
 * counts, not from the raw levels. attachMeter and the destructor keep the registration, the
 * observer and the service reference in step.
 */
#include "toolkit/meter.h"

#include <QCoreApplication>
#include <QPainter>

#include <algorithm>
#include <array>

#include "toolkit/utilities.h"

namespace toolkit {

namespace {

// Each table lists the levels at which one more segment lights. They have to stay in ascending
// order for the binary search in segments(), and the sizes of the last three have to match
// fullCount().
constexpr std::array<quint16, 2> kType0{4090, 7863};
constexpr std::array<quint16, 4> kType1{3266, 6737, 7863, 32768};
constexpr std::array<quint16, 12> kType2{2037, 3266, 3879, 4492, 5097, 5714, 6327, 6737, 7146, 7556, 7863, 32768};
constexpr std::array<quint16, 31> kType3{2037, 2578, 2956, 3266, 3581, 3879, 4173, 4492, 4789, 5097, 5406, 5714, 6020, 6327, 6532, 6737,
                                         6839, 6942, 7044, 7146, 7249, 7351, 7454, 7556, 7658, 7761, 7863, 7966, 8068, 8170, 32768};
constexpr std::array<quint16, 60> kType4{2037, 2324, 2578, 2652, 2956, 3108, 3266, 3422, 3581, 3720, 3879, 4032, 4173, 4339, 4492,
                                         4638, 4789, 4946, 5097, 5252, 5406, 5559, 5714, 5867, 6020, 6173, 6327, 6430, 6532, 6634,
                                         6737, 6788, 6839, 6890, 6942, 6993, 7044, 7095, 7146, 7198, 7249, 7300, 7351, 7402, 7454,
                                         7505, 7556, 7607, 7658, 7710, 7761, 7812, 7863, 7914, 7966, 8017, 8068, 8119, 8170, 32768};

}  // namespace

#if TOOLKIT_BOUND
HRESULT STDMETHODCALLTYPE MeterObserver::OnMeter(const INT32* values, INT32 count)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread changes it in between.
    MeterController* meter = meter_.load();
    if (!meter) return E_FAIL;
    meter->meterChanged(values, count);
    return S_OK;
}
#endif

MeterController::MeterController(QWidget* owner, const QPoint& position, const QString& litImagePath, const QString& unlitImagePath,
                                 int meterType)
    : AbstractController(owner),
      meterOwner_(owner),
      unlit_(loadSkin(unlitImagePath)),
      unlitPtr_(&unlit_),
      lit_(loadSkin(litImagePath)),
      litPtr_(&lit_),
      meterType_(meterType)
{
    // The lit image sets the meter's size; paint measures its heights from the bottom of this
    // rectangle.
    rect_ = QRect(position, lit_.size());
}

MeterController::~MeterController()
{
#if TOOLKIT_BOUND
    if (service_ && observer_) {
        // Once UnadviseMeter has returned the service calls the observer no more.
        (void)service_->UnadviseMeter(observer_);
    }
    delete observer_;
    observer_ = nullptr;
    if (service_) service_->Release();
    service_ = nullptr;
#endif
}

#if TOOLKIT_BOUND
void MeterController::attachMeter(quint16 meterIndex, IModelService* service)
{
    // Stored before the null test, so a call without a service still moves an existing
    // registration to another slot.
    meterIndex_ = meterIndex;
    if (!service) return;
    if (service_ && observer_) {
        // A second attachment replaces the first registration, so the service holds one per meter.
        (void)service_->UnadviseMeter(observer_);
    }
    delete observer_;
    observer_ = new MeterObserver(this);
    // The new service is referenced before the old one is released. Attaching the same service
    // again keeps the one reference already held, which the destructor gives back.
    if (service != service_) {
        service->AddRef();
        if (service_) service_->Release();
        service_ = service;
    }
    // A refused registration only means no meter data arrives.
    (void)service_->AdviseMeter(observer_);
}
#endif

std::span<const quint16> MeterController::thresholds(int meterType)
{
    switch (meterType) {
    case 0:
        return kType0;
    case 1:
        return kType1;
    case 2:
        return kType2;
    case 3:
        return kType3;
    case 4:
        return kType4;
    default:
        return {};
    }
}

int MeterController::segments(int meterType, int value)
{
    // upper_bound finds the first threshold above the level, so its index is the number of
    // thresholds reached, equality included. In type 2, 3000 gives 1 segment, 3266 gives 2 and
    // 32768 gives all 12. An unknown type has an empty table and gives 0.
    const auto table = thresholds(meterType);
    const quint16 v = static_cast<quint16>(value);
    return static_cast<int>(std::upper_bound(table.begin(), table.end(), v) - table.begin());
}

int MeterController::fullCount(int meterType)
{
    switch (meterType) {
    case 2:
        return 12;
    case 3:
        return 31;
    case 4:
        return 60;
    default:
        return 0;
    }
}

void MeterController::meterChanged(const int* values, int count)
{
    // On the service's receive thread with its lock held: read two words and post, nothing else.
    const int i = meterIndex_.load();
    // Each slot takes two consecutive words, bar then peak: slot 3 reads words 6 and 7 and needs a
    // count of at least 8.
    if (!values || i >= kMeterSlots || 2 * i + 1 >= count) return;
    QCoreApplication::postEvent(this, new MeterEvent(values[2 * i], values[2 * i + 1]));
}

void MeterController::customEvent(QEvent* event)
{
    if (event->type() != MeterEvent::kType) {
        AbstractController::customEvent(event);
        return;
    }
    const auto* meter = static_cast<MeterEvent*>(event);
    lastBar_ = meter->bar();
    lastPeak_ = meter->peak();
    const quint16 bar = static_cast<quint16>(segments(meterType_, lastBar_));
    const quint16 peak = static_cast<quint16>(segments(meterType_, lastPeak_));
    // Levels that differ but give the same two counts change nothing on screen, so they cause no
    // repaint.
    if (bar == barCount_ && peak == peakCount_) return;
    barCount_ = bar;
    peakCount_ = peak;
    repaint();
}

void MeterController::paint(QPainter* painter)
{
    const int full = fullCount(meterType_);
    if (full == 0) return;  // types 0 and 1 draw nothing
    const int h = rect_.height();
    const int w = rect_.width();
    // The first segment takes one row and each further one two, so 5 segments make 9 rows; a full
    // count takes the whole height instead. A count of 0 gives -1, which is raised to 0 below.
    int barHeight = barCount_ >= full ? h : 2 * barCount_ - 1;
    int peakHeight = peakCount_ >= full ? h : 2 * peakCount_ - 1;
    int mark = peakCount_ >= full ? 6 : peakCount_ >= 2 ? 2 : peakCount_ == 1 ? 1 : 0;
    if (barHeight < 0) barHeight = 0;
    if (peakHeight < 0) {
        peakHeight = 0;
        mark = 0;
    }
    const QPoint at = rect_.topLeft();
    drawImagePart(painter, at, *unlitPtr_, unlitPtr_->rect());
    // Source and target share the same offset, so lit rows land exactly on their unlit ones. With
    // a height of 30 and a peak count of 5, the mark covers rows 21 and 22.
    if (mark > 0) drawImagePart(painter, at + QPoint(0, h - peakHeight), *litPtr_, QRect(0, h - peakHeight, w, mark));
    if (barHeight > 0) drawImagePart(painter, at + QPoint(0, h - barHeight), *litPtr_, QRect(0, h - barHeight, w, barHeight));
}

}  // namespace toolkit

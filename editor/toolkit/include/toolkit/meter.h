// MeterController, the level meter beside a fader: a segmented bar with a peak mark drawn from a lit
// and an unlit picture. In the bound build it registers with the unit's model service for the meter
// words (attachMeter); its MeterObserver runs on the service's receive thread with the service's
// lock held and only posts a MeterEvent (1006) with the meter's two words. The meter repaints only
// when a segment count changes.
#pragma once

#include <QEvent>
#include <QImage>

#include <atomic>
#include <span>

#include "toolkit/controller.h"

namespace toolkit {

// A meter's bar and peak values, posted to the meter (type 1006).
class MeterEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 6);
    MeterEvent(qint32 bar, qint32 peak) : QEvent(kType), bar_(bar), peak_(peak) {}
    qint32 bar() const { return bar_; }
    qint32 peak() const { return peak_; }

private:
    qint32 bar_;
    qint32 peak_;
};

class MeterController;

#if TOOLKIT_BOUND
// The meter's IMeterObserver. Owned by the meter: AddRef and Release count nothing.
class MeterObserver final : public IMeterObserver {
public:
    explicit MeterObserver(MeterController* meter) : meter_(meter) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        if (out) *out = nullptr;
        return E_FAIL;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE OnMeter(const INT32* values, INT32 count) override;
    void detach() { meter_ = nullptr; }

private:
    std::atomic<MeterController*> meter_;
};
#endif

class MeterController : public AbstractController {
    Q_OBJECT
public:
    // The meters of the strips are type 2, the master section's type 4; types 0 and 1 draw nothing.
    MeterController(QWidget* owner, const QPoint& position, const QString& litImagePath, const QString& unlitImagePath, int meterType);
    ~MeterController() override;

#if TOOLKIT_BOUND
    // Meter index i reads the words 2i (bar) and 2i + 1 (peak) of each meter message of service.
    void attachMeter(quint16 meterIndex, IModelService* service);
    IModelService* service() const
    {
        return service_;
    }
#endif
    void paint(QPainter* painter) override;
    // From the observer, on the service's receive thread: posts the meter's two words.
    void meterChanged(const int* values, int count) override;

    // How many thresholds of the type's table lie at or below value (taken as unsigned 16 bits).
    static int segments(int meterType, int value);
    static std::span<const quint16> thresholds(int meterType);
    // The segment count of a full meter (12, 31, 60 for types 2, 3, 4; 0 otherwise).
    static int fullCount(int meterType);

    quint16 meterIndex() const
    {
        return meterIndex_;
    }
    int meterType() const
    {
        return meterType_;
    }
    int barCount() const
    {
        return barCount_;
    }
    int peakCount() const
    {
        return peakCount_;
    }
    int lastBar() const
    {
        return lastBar_;
    }
    int lastPeak() const
    {
        return lastPeak_;
    }

    static constexpr int kMeterSlots = 24;

protected:
    void customEvent(QEvent* event) override;

private:
    QWidget* meterOwner_;
    QImage unlit_;
    QImage* unlitPtr_;
    QImage lit_;
    QImage* litPtr_;
    int lastBar_ = 0;
    int lastPeak_ = 0;
#if TOOLKIT_BOUND
    IModelService* service_ = nullptr;
    MeterObserver* observer_ = nullptr;
#endif
    std::atomic<quint16> meterIndex_{0};
    int meterType_;
    quint16 barCount_ = 0;
    quint16 peakCount_ = 0;
};

}  // namespace toolkit

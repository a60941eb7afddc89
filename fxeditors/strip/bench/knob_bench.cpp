// The host widget's way from a unit change to the screen: a change of the drive the parameter
// memory reports on a service thread (the memory calls the widget's observer there, which posts
// event 1000), the GUI thread applying it to the knob and the widget's repaint that draws it
// (target: median under 2 ms). Beside it the floor: a bare event posted from the same thread to the
// same widget and its delivery on the GUI thread. The two are measured in turns in the same run
// (median, 99th percentile and maximum), the strip editor on channel 2 of the recording parameter
// memory, shown on the offscreen platform. Run it in a Release build.
#include <QCoreApplication>
#include <QEvent>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fxstrip/daxvoxcelleditor.h"
#include "fxstrip/testing/panel_program.h"
#include "jframework/model_effect.h"
#include "jmbase/bench.h"
#include "parmbank/testing/recording_bank.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kChannel = 2;
constexpr uint16_t kDriveAddress = 108;  // 0..200 on every strip channel
// The floor's event: any type but the widget's own 1000.
constexpr QEvent::Type kFloorEvent = static_cast<QEvent::Type>(QEvent::User + 17);

// The strip widget, noting when a repaint has finished and the watched parameter's value it drew,
// and when the floor's event arrived.
class TimedEditor : public DaxVoxcellEditor {
public:
    jframework_fx::int32 watched = -1;
    float drawnValue = -1.0f;
    int paints = 0;
    Clock::time_point painted;
    Clock::time_point delivered;
    bool floorDelivered = false;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        DaxVoxcellEditor::paintEvent(event);
        painted = Clock::now();
        if (watched >= 0) drawnValue = wrapper().getEffect()->getParameter(watched);
        ++paints;
    }
    void customEvent(QEvent* event) override
    {
        if (event->type() == kFloorEvent) {
            delivered = Clock::now();
            floorDelivered = true;
            return;
        }
        DaxVoxcellEditor::customEvent(event);
    }
};

// The service's side: a thread that runs one job at a time and notes when it started it.
class ServiceThread {
public:
    ServiceThread() : thread_([this] { loop(); }) {}
    ~ServiceThread()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // Hands job to the thread; the time it starts it is started().
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        wake_.notify_one();
    }
    Clock::time_point started()
    {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_; });
            if (stop_) return;
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            started_ = Clock::now();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    Clock::time_point started_;
    bool stop_ = false;
    std::thread thread_;
};

// Runs the GUI thread's event loop until done() holds; false after a second without it.
bool waitFor(const std::function<bool()>& done)
{
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(1);
    while (!done()) {
        if (Clock::now() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    fxstrip::testing::PanelProgram program(argc, argv, u"fxstrip_knob_bench.exe");
    if (!program.ready()) return 2;
    int rc = 0;
    {
        parmbank::testing::RecordingParmBank bank;
        bank.setHeldByTest(true);
        ServiceThread service;
        {
            TimedEditor editor;
            editor.setParmBank(&bank);
            editor.setChannel(kChannel);
            editor.show();
            if (!waitFor([&] { return editor.paints > 0; })) {
                std::fprintf(stderr, "fxstrip_knob_bench: the editor does not paint\n");
                return 1;
            }
            jframework_fx::JT4RParameterStorage* storage = editor.wrapper().getStorage();
            const jframework_fx::int32 drive = storage ? storage->getIndexOfAddress(kDriveAddress) : -1;
            if (drive < 0) {
                std::fprintf(stderr, "fxstrip_knob_bench: the strip's map has no drive\n");
                return 1;
            }

            editor.watched = drive;
            int value = 0;
            // One unit change to the repaint that draws it, in microseconds (negative when it never
            // came).
            const auto change = [&] {
                value = value == 150 ? 50 : 150;
                const int next = value;
                const float expected = storage->toNormalized(drive, static_cast<float>(next));
                service.post([&bank, next] { (void)bank.unitReports(kDriveAddress, kChannel, next); });
                if (!waitFor([&] { return editor.drawnValue == expected; })) return -1.0;
                return jmbase::testing::microseconds(editor.painted - service.started());
            };
            const auto floor = [&] {
                editor.floorDelivered = false;
                TimedEditor* target = &editor;
                service.post([target] { QCoreApplication::postEvent(target, new QEvent(kFloorEvent)); });
                if (!waitFor([&] { return editor.floorDelivered; })) return -1.0;
                return jmbase::testing::microseconds(editor.delivered - service.started());
            };

            for (int i = 0; i < 50; ++i) {  // warm-up: glyph caches, pixmap pools, the event queues
                (void)change();
                (void)floor();
            }
            const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
            std::vector<double> repainted, floors;
            for (int i = 0; i < rounds; ++i) {
                const double r = change();
                const double f = floor();
                if (r < 0 || f < 0) {
                    std::fprintf(stderr, "fxstrip_knob_bench: %s did not arrive in a second\n", r < 0 ? "a repaint" : "a posted event");
                    return 1;
                }
                repainted.push_back(r);
                floors.push_back(f);
            }
            const jmbase::testing::LatencyFigures figures = jmbase::testing::latencyFigures(repainted);
            jmbase::testing::printLatency("unit change on a service thread to the repainted knob", figures,
                                          jmbase::testing::latencyFigures(floors));
            rc = figures.median < 2000.0 ? 0 : 3;
        }
    }
    return rc;
}

// The meter figures the mixer's bench programs share: one meter report of 48 words from a worker
// thread (the service's receive thread) until every given meter has taken its new bar (each round
// alternates between two levels, so every bar changes), and its floor, as many empty events posted
// from a worker thread and delivered.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <thread>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "jmbase/bench.h"
#include "toolkit/meter.h"

namespace mixer::bench {

inline jmbase::testing::LatencyFigures meterReportRounds(parmbank::testing::RecordingParmBank& bank,
                                                         const std::vector<toolkit::MeterController*>& meters, int rounds)
{
    return jmbase::testing::measureLatency(rounds, [&](int i) {
        const int want = (i & 1) ? 0x7FFF : 0x0400;
        const std::vector<int32_t> words(48, want);
        std::thread receive([&] { bank.reportMeter(words); });
        receive.join();
        while (!std::all_of(meters.begin(), meters.end(), [&](toolkit::MeterController* m) { return m->lastBar() == want; }))
            QCoreApplication::processEvents();
    });
}

inline jmbase::testing::LatencyFigures postedEventRounds(size_t events, int rounds)
{
    class Sink : public QObject {
    public:
        int seen = 0;

    protected:
        void customEvent(QEvent*) override { ++seen; }
    } sink;
    return jmbase::testing::measureLatency(rounds, [&](int i) {
        std::thread receive([&] {
            for (size_t k = 0; k < events; ++k) QCoreApplication::postEvent(&sink, new QEvent(QEvent::User));
        });
        receive.join();
        const int want = static_cast<int>((i + 1) * events);
        while (sink.seen < want) QCoreApplication::processEvents();
    });
}

}  // namespace mixer::bench

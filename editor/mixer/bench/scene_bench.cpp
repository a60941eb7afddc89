// Scene file figures (median, 99th percentile and maximum, with the floor of the same work in the
// same run), offscreen, on the recording parameter memory over the real engine, a library of 20
// full scenes (every slot a whole memory image with its settings and mute matrix):
//   1. saving it (saveSceneFile: the XML writer through a temporary file committed over the
//      target). Floor: the same bytes written through a temporary file and committed.
//   2. opening it again (loadSceneFile outside import mode: the check of the root element, the
//      reader, and the recall of the current data into the memory). Floor: the file read whole.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include "parmbank/testing/recording_bank.h"
#include "jmbase/bench.h"
#include "mixer/mutesolo.h"
#include "mixer/scenememory.h"
#include "parmbank/param_table.h"
#include "qtwin/bench.h"

using Figures = jmbase::testing::LatencyFigures;
using jmbase::testing::measureLatency;
using jmbase::testing::printLatency;

int main(int argc, char** argv)
{
    qtwin::testing::BenchApplication app(argc, argv);
    if (!app.ready()) return 1;
    parmbank::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    MuteSolo muteSolo(nullptr, &bank);
    SceneMemory scenes(&bank, nullptr, 0, &muteSolo);
    for (int slot = 1; slot <= 20; ++slot) {
        for (int c = 0; c < 16; ++c)
            (void)bank.SetValue(parmbank::ChSendBus1Level, static_cast<UINT16>(c), (slot * 7 + c) % 128, 0, 0, false);
        muteSolo.saveSendStates(slot % 10);
        if (!scenes.storeScene(slot, QStringLiteral("Scene number %1").arg(slot))) return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    constexpr int kRounds = 200;
    const auto pathOf = [&](int i) { return dir.filePath(QStringLiteral("library%1.hte").arg(i)); };
    int next = 0;
    mixer::sceneSeams().fileDialog = [&](const mixer::FileDialogRequest&) { return pathOf(next); };
    const Figures save = measureLatency(kRounds, [&](int i) {
        next = i;
        if (!scenes.saveSceneFile(nullptr, QString())) std::abort();
    });
    const QByteArray bytes = [&] {
        QFile f(pathOf(0));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const Figures saveFloor = measureLatency(kRounds, [&](int i) {
        QSaveFile f(dir.filePath(QStringLiteral("raw%1.hte").arg(i)));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) std::abort();
    });
    const Figures load = measureLatency(kRounds, [&](int i) {
        if (!scenes.loadSceneFile(nullptr, pathOf(i), false)) std::abort();
    });
    const Figures loadFloor = measureLatency(kRounds, [&](int i) {
        QFile f(pathOf(i));
        if (!f.open(QIODevice::ReadOnly) || f.readAll().size() != bytes.size()) std::abort();
    });
    mixer::sceneSeams() = mixer::SceneSeams{};
    std::printf("library of 20 full scenes and the current data: %lld bytes\n", static_cast<long long>(bytes.size()));
    printLatency("save (saveSceneFile)", save, saveFloor);
    printLatency("open (loadSceneFile, with the recall)", load, loadFloor);
    for (int slot = 1; slot <= 20; ++slot)
        if (scenes.entry(slot).size != SceneMemory::kMaxImageSize) return 1;
    return 0;
}

// The setup page and the settings file, in process on a machine of this program's own:
//   - opening the driver setup page with three units (construction with the driver reads and the
//     filling of every list, three unit pages, arrange, deletion), beside the floor of the same
//     run: a bare area widget of the page's size made, resized and deleted;
//   - writing "setting.xml" for three units while carrying over an old file of about 1 MB (the
//     elements of absent units), beside the floor: the same bytes written through QSaveFile;
//   - the carrying alone, the elements copied as their bytes, beside the floor: the old file's
//     bytes written into the same buffer; and, as the writer did before, re-serialised, beside
//     the floor of that: the reader's pass over the old file.
//   htEditor_setup_bench [COUNT]
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <jmbase/buildpaths.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "jmbase/bench.h"
#include "editorapp.h"
#include "mainwindow.h"
#include "settingsfile.h"
#include "setupwidget.h"
#include "sim/machine.h"
#include "zusystem/testing/zuscripted_client.h"

using namespace htEditor;
using namespace toolkit;

namespace {

using jmbase::testing::latencyFigures;
using jmbase::testing::printLatency;
using jmbase::testing::timeMicroseconds;

// The driver of three units, opened at once.
struct Driver : zusystem::testing::ScriptedClient {
    Driver()
    {
        status.sampleRate = 48000;
        status.rateCount = 4;
        const std::uint32_t r[] = {44100, 48000, 88200, 96000};
        std::copy(std::begin(r), std::end(r), status.rates);
        status.unitCount = 3;
        const std::uint32_t models[] = {0x100012, 0x100011, 0x100012};
        for (int i = 0; i < 3; ++i) {
            zusystem::ZuSystemUnit& u = status.units[i];
            u.deviceId = 0x100 + i;
            u.modelId = models[i];
            std::snprintf(u.unitName, sizeof u.unitName, "Unit %d", i + 1);
            std::snprintf(u.firmwareVersion, sizeof u.firmwareVersion, "1.0%d", i);
            u.clockSourceCount = 4;
            for (int k = 0; k < 4; ++k) std::snprintf(u.clockSourceNames[k], sizeof u.clockSourceNames[k], "Source %d", k + 1);
            std::vector<std::string> in, out;
            for (int k = 1; k <= 18; ++k) {
                in.push_back("In " + std::to_string(k));
                out.push_back("Out " + std::to_string(k));
            }
            inputs[u.deviceId] = in;
            outputs[u.deviceId] = out;
        }
        status.wordClockMaster = 0x100;
        routing[0] = routing[4] = 0x100;
        routing[3] = routing[7] = 1;
    }
    std::uint32_t open() override { return 0; }
};

// An old settings file of about 1 MB: the elements of units that are not here.
QByteArray oldFile()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZuSettingFile>\n    <Version>1.0.0</Version>\n";
    for (int unit = 0; xml.size() < 1024 * 1024; ++unit) {
        xml += "    <Dev ID=\"" + QByteArray::number(1000 + unit) + "\">\n        <State>absent unit</State>\n";
        for (int k = 0; k < 8; ++k)
            xml += "        <Scene number=\"" + QByteArray::number(k) + "\" name=\"scene\">0123456789abcdef0123456789abcdef</Scene>\n";
        xml += "    </Dev>\n";
    }
    return xml + "    <CurrentDev ID=\"256\"/>\n</ZuSettingFile>\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir dir;
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"htEditor_setup_bench.exe")};
    machine.setAppDataFolder(dir.filePath(QStringLiteral("appdata")).toStdString());
    qputenv("HOME", dir.path().toLocal8Bit());
    QApplication app(argc, argv);
    registerEditorResources();

    auto* driver = new Driver;
    auto* window = new MainWindow(QString::fromUtf8(JM_EDITOR_TEST_PLUGINS), driver);
    if (!window->init() || window->units().size() != 3) {
        std::fprintf(stderr, "the window has %d units\n", static_cast<int>(window->units().size()));
        return 1;
    }
    window->show();
    QCoreApplication::processEvents();

    const QSize area(window->width() - 65, window->height() - 2);
    const auto openPage = [&] {
        auto* page = new SetupWidget(window, driver, window);
        for (UnitEntry* e : window->units())
            page->addUnitPage(e->instance, static_cast<quint32>(e->deviceId), static_cast<quint32>(e->deviceId >> 32));
        page->arrange(area.width(), area.height());
        delete page;
    };
    const auto barePage = [&] {
        auto* page = new AreaWidget(window);
        page->resize(area);
        delete page;
    };
    for (int i = 0; i < 5; ++i) openPage();
    std::vector<double> page, pageFloor;
    for (int i = 0; i < count; ++i) {  // alternating, so that both see the same load
        page.push_back(timeMicroseconds(openPage));
        pageFloor.push_back(timeMicroseconds(barePage));
    }

    const QByteArray old = oldFile();
    const QString path = settingFilePath();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(old) != old.size()) return 1;
    }
    if (!window->writeSettingFile()) return 1;
    const qint64 size = QFileInfo(path).size();
    const QString copyPath = QFileInfo(path).path() + QStringLiteral("/floor.xml");
    QSet<quint64> written;
    for (UnitEntry* e : window->units()) written.insert(e->deviceId);
    std::vector<double> write, writeFloor, raw, copyFloor, rewritten, readFloor;
    // The carrying alone writes into memory, the same buffer each time.
    QByteArray carried;
    QBuffer sink(&carried);
    if (!sink.open(QIODevice::WriteOnly)) return 1;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        write.push_back(timeMicroseconds([&] { ok &= window->writeSettingFile(); }));
        writeFloor.push_back(timeMicroseconds([&] {
            QFile in(path);
            QSaveFile out(copyPath);
            ok &= in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly);
            ok &= out.write(in.readAll()) == size;
            ok &= out.commit();
        }));
        ok &= sink.seek(0);
        raw.push_back(timeMicroseconds([&] { ok &= carryElements(old, written, sink).copiedRaw > 0; }));
        ok &= sink.seek(0);
        copyFloor.push_back(timeMicroseconds([&] { ok &= sink.write(old) == old.size(); }));
        ok &= sink.seek(0);
        rewritten.push_back(timeMicroseconds([&] { ok &= !carryElements(old, written, sink, false).failed; }));
        readFloor.push_back(timeMicroseconds([&] {
            QBuffer source(const_cast<QByteArray*>(&old));
            ok &= source.open(QIODevice::ReadOnly);
            QXmlStreamReader reader(&source);
            while (!reader.atEnd()) reader.readNext();
            ok &= !reader.hasError();
        }));
    }
    if (!ok || QFileInfo(path).size() != size) {
        std::fprintf(stderr, "writing failed\n");
        return 1;
    }

    std::printf("setup page with three units; setting.xml of %lld bytes; %d runs (figures in microseconds)\n", static_cast<long long>(size),
                count);
    printLatency("open the setup page, three units (target under 30 ms)", latencyFigures(page), latencyFigures(pageFloor));
    printLatency("write setting.xml, 1 MB carried over (target under 50 ms)", latencyFigures(write), latencyFigures(writeFloor));
    printLatency("carry 1 MB over, copied as bytes", latencyFigures(raw), latencyFigures(copyFloor));
    printLatency("carry 1 MB over, re-serialised (the former writer)", latencyFigures(rewritten), latencyFigures(readFloor));
    std::printf(
        "floors: a bare area widget made, resized, deleted; the same bytes read and written through QSaveFile;\n"
        "        the old file's bytes written into the same buffer; the reader's pass over the old file\n");
    delete window;
    return 0;
}

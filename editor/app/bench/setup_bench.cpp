// The setup page and the settings file, in process on a machine of this program's own:
//   - opening the driver setup page with three units (construction with the driver reads and the
//     filling of every list, three unit pages, arrange, deletion), beside the floor of the same
//     run: a bare area widget of the page's size made, resized and deleted;
//   - writing "setting.xml" for three units while carrying over an old file of about 1 MB (the
//     elements of absent units), beside the floor: the same bytes written through QSaveFile.
//   htEditor_setup_bench [COUNT]
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "jmbase/bench.h"
#include "editorapp.h"
#include "mainwindow.h"
#include "settingsfile.h"
#include "setupwidget.h"
#include "sim/machine.h"
#include "zuscripted_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> v)
{
    const std::size_t n = v.size();
    const auto f = jmbase::testing::latencyFigures(std::move(v));
    std::printf("%-58s median %7.3f ms   p99 %7.3f ms   max %7.3f ms   (%zu runs)\n", what, f.median, f.p99, f.max, n);
}

template <class F>
std::vector<double> timed(int count, F fn)
{
    std::vector<double> v;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        fn();
        v.push_back(ms(Clock::now() - start));
    }
    return v;
}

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
    auto* window = new MainWindow(QStringLiteral(JM_EDITOR_TEST_PLUGINS), driver);
    if (!window->init() || window->units().size() != 3) {
        std::fprintf(stderr, "the window has %d units\n", static_cast<int>(window->units().size()));
        return 1;
    }
    window->show();
    QCoreApplication::processEvents();

    const QSize area(window->width() - 65, window->height() - 2);
    const auto openPage = [&] {
        auto* page = new SetupWidget(window, driver);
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
        page.push_back(timed(1, openPage)[0]);
        pageFloor.push_back(timed(1, barePage)[0]);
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
    std::vector<double> write, writeFloor;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        write.push_back(timed(1, [&] { ok &= window->writeSettingFile(); })[0]);
        writeFloor.push_back(timed(1, [&] {
            QFile in(path);
            QSaveFile out(copyPath);
            ok &= in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly);
            ok &= out.write(in.readAll()) == size;
            ok &= out.commit();
        })[0]);
    }
    if (!ok || QFileInfo(path).size() != size) {
        std::fprintf(stderr, "writing failed\n");
        return 1;
    }

    std::printf("setup page with three units; setting.xml of %lld bytes\n", static_cast<long long>(size));
    report("open the setup page, three units (target under 30 ms)", page);
    report("floor: a bare area widget made, resized, deleted", pageFloor);
    report("write setting.xml, 1 MB carried over (target under 50 ms)", write);
    report("floor: the same bytes read and written through QSaveFile", writeFloor);
    delete window;
    return 0;
}

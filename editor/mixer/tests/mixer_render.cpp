// mixer_render --view mic|adat|master|extfx|output|input|info|store|import [--set ID:CHANNEL=VALUE]...
//               [--tab N] [--scene-file FILE.hte] [--frame N] --out FILE.png
// mixer_render --view mixer|setup|effect [--model 1|2] [--dio M] [--ext-fx M] [--tab N] [--inputs 1..3]
//               [--masked] [--kind 0|1|5] [--channel C] [--set ID:CHANNEL=VALUE]... --out FILE.png
//               [--simhost]
// Builds one panel of the mixer window on a parameter memory of its own (the recording memory,
// with the unit's table of ranges and defaults), gives it the values, and writes its picture. The
// windows (the whole mixer window, the setup page, an effect window with the build's fake effect
// editors) are built in process on the ParmBank server and the offline system; with --simhost the
// mixer window runs on the simhost daemon the tool joins (JM_SIMHOST_SOCKET), connected to the
// model's unit there through the driver and the ParmBank server registered on it, and is drawn
// once the unit has answered the connect.
#include <QApplication>
#include <QProcess>
#include <QThread>
#include <QStyleFactory>

#include <windows.h>

#include <cstdio>
#include <memory>

#include "parmbank/testing/recording_bank.h"
#include "mixer/render.h"
#include "mixer/scenerender.h"
#include "qtwin/fonts.h"
#include "rhodsp.h"
#include "sim/syscalls.h"
#include "window_render.h"

int main(int argc, char** argv)
{
    (void)qtwin::isolateFontconfig();  // only the project's faces
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!qtwin::installFonts()) {
        std::fprintf(stderr, "mixer_render: the project's font files are missing (tools/deps.sh)\n");
        return 1;
    }
    mixer::RenderOptions options;
    QString error;
    if (!mixer::parseRenderArguments(QApplication::arguments().mid(1), &options, &error) || options.out.isEmpty()) {
        if (error.isEmpty()) error = QStringLiteral("--out is missing");
        std::fprintf(
            stderr,
            "mixer_render: %s\nusage: mixer_render --view %s [--set ID:CHANNEL=VALUE]... [--tab N] [--scene-file FILE.hte] [--frame N] "
            "[--model 1|2] [--dio M] [--ext-fx M] [--inputs 1..3] [--masked] [--kind 0|1|5] [--channel C] [--simhost] --out FILE.png\n",
            qPrintable(error), qPrintable(mixer::renderViews().join(QLatin1Char('|'))));
        return 2;
    }
    if (mixer::isWindowView(options.view)) {
        // The other model's window is drawn by the tool of its build.
        if (options.view == QLatin1String("mixer") && options.model != RHO_PLUGIN_CLASS::kModelNumber) {
            const QString other = QCoreApplication::applicationDirPath() +
                                  (MIXER_HT470R ? QStringLiteral("/mixer_render") : QStringLiteral("/mixer_r_render"));
            return QProcess::execute(other, QApplication::arguments().mid(1));
        }
        // A first system call decides the machine: the daemon named by JM_SIMHOST_SOCKET (or the
        // user's default one) or a machine of the tool's own.
        (void)GetCurrentProcessId();
        if (options.simhost && sim::machineMode() != sim::MachineMode::Simhost) {
            std::fprintf(stderr, "mixer_render: --simhost: no simhost daemon serves this user (JM_SIMHOST_SOCKET)\n");
            return 2;
        }
        int result = 0;
        {
            std::unique_ptr<mixer::testing::SystemHost> host;
            if (options.simhost) {
                auto driver = std::make_unique<mixer::testing::DriverHost>();
                if (!driver->opened()) {
                    std::fprintf(stderr, "mixer_render: --simhost: the driver cannot be opened on the daemon\n");
                    return 2;
                }
                host = std::move(driver);
            } else {
                host = std::make_unique<mixer::testing::OfflineHost>();
            }
            auto window = mixer::testing::buildWindow(options, *host, &error);
            if (!window) {
                std::fprintf(stderr, "mixer_render: %s\n", qPrintable(error));
                return 2;
            }
            if (!mixer::testing::renderWindow(window.get()).save(options.out, "PNG")) {
                std::fprintf(stderr, "mixer_render: cannot write %s\n", qPrintable(options.out));
                result = 1;
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return result;
    }
    parmbank::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    int result = 0;
    {
        auto panel = mixer::buildPanel(options, &bank, &error);
        if (!panel) {
            std::fprintf(stderr, "mixer_render: %s\n", qPrintable(error));
            return 2;
        }
        // The store indicator runs on Qt's timers here: the tool waits for the frame.
        if (options.frame >= 0 && !mixer::runStoreIndicator(panel.get(), options.frame, [] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QThread::msleep(2);
            })) {
            std::fprintf(stderr, "mixer_render: --frame needs --view store\n");
            return 2;
        }
        if (!mixer::renderPanel(panel.get()).save(options.out, "PNG")) {
            std::fprintf(stderr, "mixer_render: cannot write %s\n", qPrintable(options.out));
            result = 1;
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

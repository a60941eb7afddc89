// Fuzz target: the effect window's preset load and state restore (EffectWindow::loadPreset, the
// preset reader of mixer/presets.h and the editor's setState) on arbitrary bytes. The first byte
// chooses the window: 0 a channel strip on an unpaired channel (the mono editor), 1 one on a pair
// (the stereo form), anything else the room reverb; the rest is the ".vstpreset" file. The window
// runs on the recording parameter memory of a connected unit with the fake effect editors of the
// mixer's tests. Whatever the file: no crash, hang or leak; a file the window refuses leaves the
// editor's state as it was and nothing reaches the unit (no write, no command); an accepted one
// reached the editor's setState. Every message box is answered at once.
//   mixer_preset_fuzz [libFuzzer options] [seeds: editor/mixer/fuzz/presets]
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <jmbase/buildpaths.h>

#include <cstdio>
#include <cstdlib>

#include "parmbank/testing/recording_bank.h"
#include "mixer/base.h"
#include "mixer/effectwindow.h"
#include "parmbank/param_table.h"
#include "sim/machine.h"

namespace {

// Answers every modal dialog with reject() once its own event loop runs.
class DialogAnswerer : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow()) {
                QPointer<QDialog> guarded(dialog);
                QMetaObject::invokeMethod(
                    this,
                    [guarded] {
                        if (guarded && guarded->isVisible()) guarded->reject();
                    },
                    Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Host {
    QTemporaryDir dir;
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"mixer_preset_fuzz.exe")};
    int argc = 1;
    char name[32] = "mixer_preset_fuzz";
    char* argv[2] = {name, nullptr};
    QApplication* app = nullptr;
    DialogAnswerer answerer;
    QString preset;

    Host()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        machine.setAppDataFolder(dir.filePath(QStringLiteral("appdata")).toStdString());
        qputenv("HOME", dir.path().toLocal8Bit());
        app = new QApplication(argc, argv);
        app->installEventFilter(&answerer);
        (void)QDir(dir.path()).mkdir(QStringLiteral("fx"));
        for (const char* effect : {"fake_strip", "fake_room"}) {
            const QString file = QString::fromLatin1(effect) + QStringLiteral(".so");
            if (!QFile::copy(QString::fromUtf8(JM_FAKE_EFFECTS_DIR) + QStringLiteral("/") + file,
                             dir.filePath(QStringLiteral("fx/")) + file)) {
                std::fprintf(stderr, "no fake effect %s in %s\n", effect, JM_FAKE_EFFECTS_DIR);
                std::abort();
            }
        }
        EffectWindow::setApplicationFolder(dir.path());
        preset = dir.filePath(QStringLiteral("fuzz.vstpreset"));
    }
};

Host& host()
{
    static Host* h = new Host;
    return *h;
}

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    Host& h = host();
    {
        QFile file(h.preset);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1)) != static_cast<qint64>(size - 1))
            std::abort();
    }
    parmbank::testing::RecordingParmBank bank;
    bank.setHeldByTest(true);
    if (bank.Open(1, 0) != S_OK) std::abort();
    const int kind = data[0] <= 1 ? EffectWindow::kChannelStrip : EffectWindow::kReverb;
    if (kind == EffectWindow::kChannelStrip) {
        (void)bank.unitReports(parmbank::CompEqPatch, 0, 1);
        if (data[0] == 1) (void)bank.unitReports(parmbank::ChPairOnf, 0, 1);
    } else {
        (void)bank.unitReports(parmbank::FxRevType, 0, 1);  // the room editor
    }
    auto* window = new EffectWindow(&bank, nullptr, kind, 0, 1, 0, QRect(0, 0, 600, 100));
    settle();
    EffectRecord* record = window->current();
    if (!record || !record->editor) std::abort();
    QWidget* editor = record->editor;
    const QVariant before = editor->property("value");
    const qsizetype calls = editor->property("calls").toStringList().size();
    bank.clearLogs();
    const bool loaded = window->loadPreset(h.preset);
    settle();
    const QStringList after = editor->property("calls").toStringList().mid(calls);
    if (!loaded) {
        if (editor->property("value") != before) __builtin_trap();                 // a refused file changed the editor's state
        if (!bank.writes().empty() || !bank.commands().empty()) __builtin_trap();  // ... or reached the unit
    } else if (!after.contains(QStringLiteral("setState"))) {
        __builtin_trap();  // accepted without a state restore
    }
    delete window;
    settle();
    return 0;
}

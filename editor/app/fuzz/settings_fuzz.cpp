// The settings file as the editor finds it: any bytes as "setting.xml", read at start-up and for a
// unit connected later, then the next file written with what is carried over. The main window runs
// on the offline system with the test plug-ins' two units. The written file must always be
// well-formed XML, and writing must not fail; the elements carried over must be the same whether
// they are copied as their bytes or re-serialised.
//   htEditor_settings_fuzz [libFuzzer options] [seeds: editor/app/fuzz/seeds]
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <jmbase/buildpaths.h>

#include <cstdio>
#include <cstdlib>

#include "editorapp.h"
#include "mainwindow.h"
#include "settingsfile.h"
#include "sim/machine.h"
#include "zusystem/zuofflinesystem.h"

using namespace htEditor;
using namespace toolkit;

namespace {

struct Editor {
    QTemporaryDir dir;
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"htEditor_settings_fuzz.exe")};
    int argc = 1;
    char name[32] = "htEditor_settings_fuzz";
    char* argv[2] = {name, nullptr};
    QApplication* app = nullptr;
    MainWindow* window = nullptr;

    Editor()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        machine.setAppDataFolder(dir.filePath(QStringLiteral("appdata")).toStdString());
        qputenv("HOME", dir.path().toLocal8Bit());
        app = new QApplication(argc, argv);
        registerEditorResources();
        window = new MainWindow(QString::fromUtf8(JM_EDITOR_TEST_PLUGINS), new zusystem::ZuSystem);
        if (!window->init() || window->units().size() != 2) {
            std::fprintf(stderr, "the editor did not start with two units\n");
            std::abort();
        }
    }
};

Editor& editor()
{
    static Editor* e = new Editor;
    return *e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)editor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MainWindow* window = editor().window;
    const QString path = settingFilePath();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        (void)f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const QByteArray old(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QSet<quint64> ids;
    for (UnitEntry* entry : window->units()) ids.insert(entry->deviceId);
    QByteArray rawText, rewrittenText;
    QBuffer rawOut(&rawText), rewrittenOut(&rewrittenText);
    if (!rawOut.open(QIODevice::WriteOnly) || !rewrittenOut.open(QIODevice::WriteOnly)) std::abort();
    const CarriedElements raw = carryElements(old, ids, rawOut), rewritten = carryElements(old, ids, rewrittenOut, false);
    // The raw check and the reader agreeing on every element's end is what the raw copy rests on;
    // the writer would still be right (it writes again), but the fuzzer is to say so.
    if (raw.disagreed || rawText != rewrittenText || raw.damaged != rewritten.damaged || raw.failed != rewritten.failed) {
        std::fprintf(stderr, "the raw copy differs from the rewritten one%s:\n%s\n----\n%s\n", raw.disagreed ? " (disagreed)" : "",
                     rawText.constData(), rewrittenText.constData());
        std::abort();
    }
    (void)window->readSettingFile(0, false);
    (void)window->readSettingFile(window->units()[1]->deviceId, true);
    if (!window->writeSettingFile()) std::abort();
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly)) std::abort();
    QXmlStreamReader reader(&written);
    while (!reader.atEnd()) reader.readNext();
    if (reader.hasError()) {
        std::fprintf(stderr, "the written file is not well-formed: %s\n", qPrintable(reader.errorString()));
        std::abort();
    }
    return 0;
}

// The main mixer widget against the recording parameter memory and the scripted system: what it
// builds, the connect and disconnect sequences, the mask, the driver's and the unit's
// notifications, the settings round trip, dropped scene files, the close prompt and the manual.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <jmbase/buildpaths.h>

#include "scene_fixture.h"
#include "toolkit/buttons.h"
#include "toolkit/combobox.h"
#include "zudevwidget_fixture.h"

using namespace toolkit;

namespace {

using namespace mixer::testing;
using parmbank::ModelCommandKind;
using qtwin::testing::advanceGui;
using qtwin::testing::ModalWatcher;
using std::chrono::milliseconds;

const QString kLostText = QStringLiteral("Failed to communicate to %1.\nPlease restart %1 and Editor.");

// A new window holds every section and strip, publishes its bank, listens to the system and the
// unit, and is masked until the unit connects; when it goes, nothing of it stays registered.
TEST_F(MixerWindowTest, BuildsEverySectionPublishesItsBankAndLeavesNothingRegistered)
{
    ZuDevWidget* w = make();
    ASSERT_NE(w->bank(), nullptr);
    EXPECT_EQ(published, w->bank());
    EXPECT_NE(w->modelService(), nullptr);
    ASSERT_NE(w->disabledMask(), nullptr);
    EXPECT_TRUE(w->disabledMask()->isVisible());
    EXPECT_EQ(w->views(),
              (QList<BaseView*>{w->inputSelector(), w->micSection(), w->adatSection(), w->masterSection(), w->outputSelector()}));
    EXPECT_FALSE(w->extFxSection()->isVisible());
    std::vector<int> channels;
    for (BaseStrip* s : w->strips()) channels.push_back(s->channel());
    EXPECT_EQ(channels, (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 18, 16, 20, 22, 24, 26, 28, 30}));
    for (BaseStrip* s : w->strips()) EXPECT_EQ(s->muteSolo() != nullptr, s->channel() < 22) << s->channel();
    EXPECT_EQ(w->size(), QSize(71 + 352 + 352 + 141 + 71, 459 + 40));  // the selectors are the tallest views
    EXPECT_EQ(w->stripArea()->pos(), QPoint(0, 33));
    EXPECT_EQ(system.observers.size(), 2u);  // the widget and its scene library
    EXPECT_GT(memory.bank.totalRegistrations(), 0);
    for (const char* name : {"ISystemObserver", "ISystemObserver/1.0"})
        EXPECT_EQ(w->qt_metacast(name), static_cast<void*>(static_cast<ISystemObserver*>(w))) << name;
    EXPECT_EQ(w->qt_metacast("ZuDevWidget"), static_cast<void*>(w));

    ASSERT_TRUE(w->connectDevice());  // registers the firmware observer too
    widget.reset();
    processEvents();
    EXPECT_EQ(published, nullptr);
    EXPECT_TRUE(system.observers.empty());
    EXPECT_EQ(memory.bank.totalRegistrations(), 0);
    EXPECT_TRUE(memory.bank.meterObservers().empty());
    EXPECT_EQ(kinds().back(), ModelCommandKind::MeterOff);
    // Neither status observer is left to reach (the sanitizers see a dangling one).
    memory.bank.reportStatus(parmbank::ModelStatusKind::PortDisconnected, nullptr, 0);
    memory.bank.reportStatus(parmbank::ModelStatusKind::FirmwareVersions, nullptr, 0);
    processEvents();
}

// Without the service object the window stays an empty shell that says so once; every operation
// that needs the bank refuses.
TEST_F(MixerWindowTest, AWindowWithoutItsServiceObjectSaysSoAndRefusesEverything)
{
    noBank = true;
    ModalWatcher watcher(QMessageBox::Ok);
    ZuDevWidget* w = make();
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, QStringLiteral("cannot load parmBank."));
    EXPECT_EQ(watcher.records()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(w->bank(), nullptr);
    EXPECT_EQ(published, nullptr);
    EXPECT_EQ(w->stripArea(), nullptr);
    EXPECT_FALSE(w->connectDevice());
    EXPECT_FALSE(w->disconnectDevice());
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(system.observers.empty());
}

// The connect sends the editor's identification, two all-dump requests, the version request, the
// shown bus's meter choices and the meter switch, in that order, and takes the mask away.
TEST_F(MixerWindowTest, ConnectSendsTheIdentificationAndDumpsAndRemovesTheMask)
{
    ZuDevWidget* w = make();
    w->outputSelector()->selectTab(2);
    processEvents();
    memory.bank.clearLogs();
    ASSERT_TRUE(w->connectDevice());
    processEvents();
    EXPECT_EQ(memory.bank.connectedIds(), std::make_pair(0x11223344u, 0x000A0B0Cu));
    EXPECT_EQ(kinds(),
              (std::vector<ModelCommandKind>{ModelCommandKind::HostText, ModelCommandKind::AllDumpRequest, ModelCommandKind::AllDumpRequest,
                                             ModelCommandKind::VersionRequest, ModelCommandKind::ParamChange, ModelCommandKind::ParamChange,
                                             ModelCommandKind::MeterOn}));
    const std::vector<uint8_t> host = memory.bank.commands().front().data;
    EXPECT_EQ(host, (std::vector<uint8_t>{'E', 'D', 'I', 'T', 'O', 'R', '\n', '1', '.', '6', '.', '0', 0}));
    EXPECT_EQ(memory.writes(),
              (std::vector<std::tuple<int, int, int>>{{parmbank::PatchOutputMeter, 0, 2}, {parmbank::PatchDawMeter, 0, 2}}));
    EXPECT_EQ(w->disabledMask(), nullptr);

    // On the EXT FX tab no bus's meters are chosen.
    w->showDisable(false);
    w->outputSelector()->selectTab(10);
    processEvents();
    memory.bank.clearLogs();
    ASSERT_TRUE(w->connectDevice());
    EXPECT_TRUE(memory.writes().empty());
}

// A failed connect masks the window with the message 100 ms later when the driver is used; offline
// it is passed over and the window goes on as connected (the service, never opened, takes none of
// its model commands).
TEST_F(MixerWindowTest, AFailedConnectMasksAfter100MsOnlineAndGoesOnOffline)
{
    make();
    memory.bank.setFailing(parmbank::testing::Op::Connect, true);
    memory.bank.clearLogs();
    ModalWatcher watcher(QMessageBox::Ok);
    EXPECT_FALSE(widget->connectDevice());
    EXPECT_TRUE(kinds().empty());
    advanceGui(milliseconds(99));
    EXPECT_TRUE(watcher.records().empty());
    advanceGui(milliseconds(1));
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, kLostText.arg(QStringLiteral("HT470DS")));
    EXPECT_NE(widget->disabledMask(), nullptr);

    settings.setOffline(true);
    watcher.clear();
    EXPECT_TRUE(widget->connectDevice());
    EXPECT_TRUE(kinds().empty());
    EXPECT_TRUE(memory.wrote(parmbank::PatchOutputMeter, 0));
    EXPECT_EQ(widget->disabledMask(), nullptr);
    advanceGui(milliseconds(200));
    EXPECT_TRUE(watcher.records().empty());
}

// The disconnect closes the scene dialogs, masks the window without a message, closes the effect
// windows and disconnects the unit.
TEST_F(MixerWindowTest, DisconnectMasksClosesTheEffectWindowsAndDisconnects)
{
    ZuDevWidget* w = connected();
    w->slotMasterEffectStateChanged(22, 2);
    processEvents();
    ASSERT_NE(w->masterEffectWindow(), nullptr);
    ModalWatcher watcher(QMessageBox::Ok);
    EXPECT_TRUE(w->disconnectDevice());
    processEvents();
    EXPECT_TRUE(watcher.records().empty());
    EXPECT_NE(w->disabledMask(), nullptr);
    EXPECT_EQ(w->masterEffectWindow(), nullptr);
    EXPECT_FALSE(memory.bank.connected());
}

// The driver's notifications: a new sample rate lays the tabs out again (an unchanged one does
// nothing), a digital-I/O mode offline goes into the memory for this unit only, and a changed unit
// list moves the input selector's buttons.
TEST_F(MixerWindowTest, DriverNotificationsReachTheLayoutAndTheMemory)
{
    ZuDevWidget* w = connected();
    w->outputSelector()->selectTab(3);
    processEvents();
    w->notify(0x02, nullptr, 0, 48000, 0);
    EXPECT_EQ(w->outputSelector()->currentTab(), 3);  // unchanged rate: the tabs stay
    w->notify(0x02, nullptr, 0, 96000, 0);
    EXPECT_EQ(w->sampleRate(), 96000);
    EXPECT_EQ(w->outputSelector()->currentTab(), 0);  // laid out again: the first tab

    const quint64 both[] = {kSecondUnit, kWidgetUnit};
    const quint64 other[] = {kSecondUnit};
    struct Case {
        bool offline;
        const quint64* ids;
        quint32 count;
        bool written;
    } cases[] = {{true, both, 2, true}, {true, other, 1, false}, {true, nullptr, 0, false}, {false, both, 2, false}};
    for (const Case& c : cases) {
        settings.setOffline(c.offline);
        memory.bank.clearLogs();
        w->notify(0x40, c.ids, c.count, 3, 0);
        processEvents();
        EXPECT_EQ(memory.writes() == (std::vector<std::tuple<int, int, int>>{{parmbank::SysDioPatchMode, 0, 3}}), c.written)
            << c.offline << " " << c.count;
        if (c.written) {
            EXPECT_TRUE(memory.bank.writes().front().sendToDevice);
            EXPECT_EQ(w->dioPatchMode(), 3);
        }
    }

    w->notify(0x01, nullptr, 0, 0, 1);
    EXPECT_EQ(w->inputSelector()->micButton()->rect().topLeft(), QPoint(19, 106));
    w->notify(0x01, nullptr, 0, 0, 0);
    EXPECT_EQ(w->inputSelector()->micButton()->rect().topLeft(), QPoint(19, 190));
}

// The unit's reports: a lost port masks with the message naming the unit ("device" when the
// driver does not list it), a store answer unlocks the scene list, a changed device list goes to
// the editor's window.
TEST_F(MixerWindowTest, UnitStatusReportsMaskUnlockAndReachTheEditor)
{
    struct Case {
        bool listed;
        QString name;
    } cases[] = {{true, QStringLiteral("HT470DS")}, {false, QStringLiteral("device")}};
    for (const Case& c : cases) {
        listUnits(system, c.listed ? std::vector<std::pair<quint64, const char*>>{{kSecondUnit, "other"}, {kWidgetUnit, "HT470DS"}}
                                   : std::vector<std::pair<quint64, const char*>>{{kSecondUnit, "other"}});
        ZuDevWidget* w = connected();
        ModalWatcher watcher(QMessageBox::Ok);
        memory.bank.reportStatus(parmbank::ModelStatusKind::PortDisconnected, nullptr, 0);
        EXPECT_TRUE(watcher.records().empty());  // posted to the GUI thread
        processEvents();
        ASSERT_EQ(watcher.records().size(), 1u);
        EXPECT_EQ(watcher.records()[0].text, kLostText.arg(c.name));
        EXPECT_EQ(watcher.records()[0].title, QStringLiteral("ZE Zoruro"));
        EXPECT_NE(w->disabledMask(), nullptr);
    }

    ZuDevWidget* w = connected();
    w->infoSection()->sceneList()->setEnabled(false);  // the lock of a store in progress
    memory.bank.reportStatus(parmbank::ModelStatusKind::StoreResult, nullptr, 0);
    processEvents();
    EXPECT_FALSE(w->infoSection()->isLocked());

    // A device list change goes to the parent window.
    class EditorWindow : public QWidget {
    public:
        int deviceListEvents = 0;

    protected:
        void customEvent(QEvent* e) override
        {
            if (e->type() == mixer::kDeviceListChangedEvent) ++deviceListEvents;
        }
    } editorWindow;
    widget.reset();
    widget = std::make_unique<ZuDevWidget>(&editorWindow, 2, kWidgetUnit, &mainWindow, &system, &published);
    memory.bank.reportStatus(parmbank::ModelStatusKind::DeviceListChanged, nullptr, 0);
    processEvents();
    EXPECT_EQ(editorWindow.deviceListEvents, 1);
    widget.reset();
}

// What the window writes into the unit's element of setting.xml, a fresh window reads back: the
// input sections, the output tab (mapped to the tabs the mode has) and the three modes, stored in
// the memory without being sent.
TEST_F(MixerWindowTest, SettingsRoundTripThroughTheUnitsElement)
{
    ZuDevWidget* w = connected();
    memory.report(parmbank::SysDioPatchMode, 0, 1);
    memory.report(parmbank::SysCompEqPatchMode, 0, 1);
    memory.report(parmbank::SysExtFxMode, 0, 2);
    w->inputSelector()->setSelection(1, false);
    w->outputSelector()->selectTab(3);
    processEvents();
    ASSERT_EQ(w->inputSelection(), 1);
    QByteArray xml;
    {
        QXmlStreamWriter writer(&xml);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("Dev"));
        w->writeSettings(writer);
        writer.writeEndElement();
        writer.writeEndDocument();
    }
    widget.reset();
    processEvents();
    for (int id : {parmbank::SysDioPatchMode, parmbank::SysCompEqPatchMode, parmbank::SysExtFxMode}) memory.report(id, 0, 0);

    const QByteArray handWritten = R"(<Dev><View mode="2" outCh="6"/><DigitalIO mode="4"/><VLRChStrip mode="0"/><ExtFX mode="3"/></Dev>)";
    const QByteArray damaged = R"(<Dev><View mode="0" outCh="2"/><DigitalIO mode="2"/></Dev>)";
    struct Case {
        QByteArray xml;
        int selection, tab, dio, cep, ext;
    } cases[] = {{xml, 1, 3, 1, 1, 2}, {damaged, 3, 2, 2, 0, 0}, {handWritten, 2, 10, 4, 0, 3}};
    for (const Case& c : cases) {
        ZuDevWidget* fresh = make();
        memory.bank.clearLogs();
        mainWindow.resizes.clear();
        QXmlStreamReader reader(c.xml);
        ASSERT_TRUE(reader.readNextStartElement());
        fresh->readSettings(reader);
        processEvents();
        EXPECT_EQ(memory.stored(parmbank::SysDioPatchMode), c.dio);
        EXPECT_EQ(memory.stored(parmbank::SysCompEqPatchMode), c.cep);
        EXPECT_EQ(memory.stored(parmbank::SysExtFxMode), c.ext);
        EXPECT_EQ(fresh->dioPatchMode(), c.dio);
        EXPECT_EQ(fresh->inputSelection(), c.selection);
        EXPECT_EQ(fresh->inputSelector()->selection(), c.selection);
        EXPECT_EQ(fresh->outputSelector()->currentTab(), c.tab);
        EXPECT_EQ(fresh->outputChannel(), c.tab);
        EXPECT_EQ(fresh->micSectionShown(), c.dio != 4);
        EXPECT_TRUE(mainWindow.resizes.empty());  // the editor sizes its window from the settings itself
        // What the window stores itself is not sent (a recalled current scene sends its own).
        for (const WriteRecord& r : memory.bank.writes()) {
            if (c.xml == handWritten && r.paramId >= parmbank::SysDioPatchMode && r.paramId <= parmbank::SysExtFxMode) {
                EXPECT_FALSE(r.sendToDevice) << r.paramId << "=" << r.value;
            }
        }
    }
    // ADAT only on the EXT FX tab of mode 4: the external-effect section stands in the Mic
    // section's place and the ADAT section is the one narrowed.
    EXPECT_EQ(widget->adatSection()->maximumWidth(), 0);
    EXPECT_EQ(widget->extFxSection()->maximumWidth(), 352);
}

// The state setting.xml keeps for the unit ("CurrentData") is read before the unit is connected
// (the editor's start, a unit that joins): it goes to the unit at the connect, before the dump
// requests that bring the unit's state back, and once only.
TEST_F(MixerWindowTest, TheStoredStateReachesTheUnitAtTheConnectBeforeItsDumps)
{
    QByteArray xml;
    {
        ZuDevWidget* w = make();
        memory.report(parmbank::ChSendBus1Level, 0, 50);
        QXmlStreamWriter writer(&xml);
        writer.writeStartElement(QStringLiteral("Dev"));
        w->writeSettings(writer);
        writer.writeEndElement();
    }
    widget.reset();
    processEvents();
    memory.report(parmbank::ChSendBus1Level, 0, 103);
    ASSERT_FALSE(memory.bank.opened());

    ZuDevWidget* fresh = make();
    memory.bank.clearLogs();
    QXmlStreamReader reader(xml);
    ASSERT_TRUE(reader.readNextStartElement());
    fresh->readSettings(reader);
    processEvents();
    EXPECT_TRUE(memory.bank.commands().empty());
    ASSERT_TRUE(fresh->connectDevice());
    processEvents();
    // The recall: the external-effect and strip modes, the scene dump with its store request.
    EXPECT_EQ(kinds(),
              (std::vector<ModelCommandKind>{ModelCommandKind::HostText, ModelCommandKind::ParamChange, ModelCommandKind::ParamChange,
                                             ModelCommandKind::SceneDump, ModelCommandKind::StoreRequest, ModelCommandKind::AllDumpRequest,
                                             ModelCommandKind::AllDumpRequest, ModelCommandKind::VersionRequest,
                                             ModelCommandKind::ParamChange, ModelCommandKind::ParamChange, ModelCommandKind::MeterOn}));
    EXPECT_EQ(memory.stored(parmbank::ChSendBus1Level), 50);
    // Connected again (the unit list changed): the unit's own state stays.
    EXPECT_TRUE(fresh->disconnectDevice());
    memory.bank.clearLogs();
    ASSERT_TRUE(fresh->connectDevice());
    const auto again = kinds();
    EXPECT_EQ(std::count(again.begin(), again.end(), ModelCommandKind::SceneDump), 0);
}

// Only an existing ".hte" file (in any letter case) is taken from a drag.
TEST_F(MixerWindowTest, DragsTakeOnlyExistingSceneFiles)
{
    ZuDevWidget* w = make();
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(JM_SCENE_DIR) + QStringLiteral("/golden.hte"), dir.filePath(QStringLiteral("A.HTE"))));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("a.hte.txt")), "x"));
    struct Case {
        QString path;
        bool accepted;
    } cases[] = {{dir.filePath(QStringLiteral("A.HTE")), true},
                 {dir.filePath(QStringLiteral("a.hte.txt")), false},
                 {dir.filePath(QStringLiteral("missing.hte")), false},
                 {dir.path(), false}};
    for (const Case& c : cases) {
        auto data = fileDrag(c.path);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        EXPECT_EQ(w->acceptsDrag(&enter), c.accepted) << c.path.toStdString();
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        QDragEnterEvent sent(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        sent.ignore();
        QCoreApplication::sendEvent(w, &sent);
        EXPECT_EQ(sent.isAccepted(), c.accepted);
    }
    QMimeData text;
    text.setText(QStringLiteral("golden.hte"));
    QDragEnterEvent noUrls(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    noUrls.ignore();
    EXPECT_FALSE(w->acceptsDrag(&noUrls));
}

// A dropped scene file replaces the library after the "Save changes" question a modified one gets
// (Cancel keeps the library, No loads); a file that is no scene file says so and loads nothing.
TEST_F(MixerWindowTest, ADroppedSceneFileAsksToSaveChangesThenLoads)
{
    WorkingFolderReset folder;
    ZuDevWidget* w = connected();
    QTemporaryDir dir;
    const QString golden = dir.filePath(QStringLiteral("golden.hte"));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(JM_SCENE_DIR) + QStringLiteral("/golden.hte"), golden));
    const auto drop = [&](const QString& path) {
        auto data = fileDrag(path);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        w->dropEvent(&event);
        processEvents();
        return event.isAccepted();
    };
    {
        ModalWatcher watcher(QMessageBox::Ok);
        EXPECT_TRUE(drop(dir.filePath(QStringLiteral("missing.hte"))));
        ASSERT_EQ(watcher.records().size(), 1u);
        EXPECT_EQ(watcher.records()[0].text, QStringLiteral("Invalid file."));
    }
    (void)memory.bank.SetValue(parmbank::ChSendBus1Level, 0, 50, 0, 0, true);  // the user moved a fader
    {
        ModalWatcher watcher(QMessageBox::Cancel);
        EXPECT_TRUE(drop(golden));
        ASSERT_EQ(watcher.records().size(), 1u);
        EXPECT_TRUE(watcher.records()[0].text.startsWith(QStringLiteral("Save changes to "))) << watcher.records()[0].text.toStdString();
        EXPECT_EQ(w->sceneMemory()->currentFileName(), QString());
        EXPECT_FALSE(sentScene(memory.bank));
    }
    {
        ModalWatcher watcher(QMessageBox::No);
        EXPECT_TRUE(drop(golden));
        EXPECT_EQ(watcher.records().size(), 1u);
        EXPECT_EQ(w->sceneMemory()->currentFileName(), QStringLiteral("golden.hte"));
        EXPECT_TRUE(sentScene(memory.bank));
    }
}

// The store question when a modified, connected window closes, in the cases that decide it.
class ClosePrompt : public MixerWindowTest {
protected:
    ZuDevWidget* modifiedWindow()
    {
        ZuDevWidget* w = connected();
        modify();
        return w;
    }
    void modify()
    {
        (void)memory.bank.SetValue(parmbank::ChSendBus1Level, 0, 40 + ++moves_, 0, 0, true);
        processEvents();
        memory.bank.clearLogs();
    }
    void answer(QMessageBox::StandardButton button, bool tick = false)
    {
        MyMessageBoxWithChkBox* prompt = widget->closePrompt();
        ASSERT_NE(prompt, nullptr);
        if (tick) prompt->checkBox()->setChecked(true);
        prompt->button(button)->click();
        processEvents();
    }
    bool storeSent() const
    {
        const auto k = kinds();
        return std::find(k.begin(), k.end(), ModelCommandKind::StoreRequest) != k.end();
    }
    int moves_ = 0;
};

// Unmodified, disconnected, or with "AutoStore" on an unmasked window: the window closes at once
// (storing in the last case); otherwise it asks, with the check box unless it is the driver's last
// unit.
TEST_F(ClosePrompt, ClosesAtOnceOrAsksByTheCase)
{
    {
        ZuDevWidget* w = connected();
        EXPECT_TRUE(w->close());
        EXPECT_EQ(w->closePrompt(), nullptr);
    }
    {
        ZuDevWidget* w = modifiedWindow();
        ASSERT_TRUE(w->disconnectDevice());
        EXPECT_TRUE(w->close());
        EXPECT_FALSE(storeSent());
    }
    {
        EditorSettings::setAutoStore(true);
        ZuDevWidget* w = modifiedWindow();
        EXPECT_TRUE(w->close());
        EXPECT_TRUE(storeSent());
        EXPECT_EQ(w->closePrompt(), nullptr);
        // A masked window asks even then: its settings cannot reach the unit.
        w->show();
        modify();
        w->showDisable(false);
        EXPECT_FALSE(w->close());
        EXPECT_NE(w->closePrompt(), nullptr);
        EXPECT_FALSE(storeSent());
        EditorSettings::setAutoStore(false);
    }
    struct Case {
        std::vector<std::pair<quint64, const char*>> units;
        QString text;
        bool checkBox;
    } cases[] = {
        {{{kWidgetUnit, "HT470DS"}, {kSecondUnit, "HT470R"}}, QStringLiteral("HT470DS\nParameter is modified.\nStore?"), true},
        {{{kSecondUnit, "HT470R"}, {kWidgetUnit, "HT470DS"}}, QStringLiteral("HT470DS\nParameter is modified.\nStore?"), false},
        {{{kSecondUnit, "HT470R"}}, QStringLiteral("Parameter is modified.\nStore?"), true},
    };
    for (const Case& c : cases) {
        listUnits(system, c.units);
        ZuDevWidget* w = modifiedWindow();
        EXPECT_FALSE(w->close());
        EXPECT_TRUE(w->isVisible());
        MyMessageBoxWithChkBox* prompt = w->closePrompt();
        ASSERT_NE(prompt, nullptr);
        EXPECT_FALSE(prompt->isModal());
        EXPECT_EQ(prompt->text(), c.text);
        EXPECT_EQ(prompt->checkBox() != nullptr, c.checkBox);
        if (c.checkBox) {
            EXPECT_EQ(prompt->checkBox()->text().trimmed(), QStringLiteral("Apply for all devices"));
        }
        EXPECT_EQ(prompt->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Asking again replaces the prompt.
        QPointer<MyMessageBoxWithChkBox> first = prompt;
        EXPECT_FALSE(w->close());
        processEvents();
        EXPECT_TRUE(first.isNull());
        EXPECT_NE(w->closePrompt(), nullptr);
    }
}

// Yes stores and closes the editor (with the check box ticked, later windows store without
// asking); No closes without storing; Cancel leaves everything as it was.
TEST_F(ClosePrompt, TheAnswersStoreCloseOrKeep)
{
    listUnits(system, {{kWidgetUnit, "HT470DS"}, {kSecondUnit, "HT470R"}});
    ZuDevWidget* w = modifiedWindow();
    ASSERT_FALSE(w->close());
    answer(QMessageBox::Cancel);
    EXPECT_EQ(w->closePrompt(), nullptr);
    EXPECT_EQ(mainWindow.closeEditorCalls, 0);
    EXPECT_EQ(memory.bank.IsModified(), S_OK);
    EXPECT_FALSE(storeSent());

    ASSERT_FALSE(w->close());
    answer(QMessageBox::No);
    EXPECT_EQ(mainWindow.closeEditorCalls, 1);
    EXPECT_EQ(memory.bank.IsModified(), S_FALSE);
    EXPECT_FALSE(storeSent());
    EXPECT_FALSE(EditorSettings::autoStore());

    modify();
    ASSERT_FALSE(w->close());
    answer(QMessageBox::Yes, true);
    EXPECT_TRUE(storeSent());
    EXPECT_EQ(mainWindow.closeEditorCalls, 2);
    EXPECT_EQ(memory.bank.IsModified(), S_FALSE);
    EXPECT_TRUE(EditorSettings::autoStore());

    modify();
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(storeSent());
}

// Yes on a masked window saves the settings to a scene file and closes only when the file was
// written; a cancelled save keeps the window and its modified state.
TEST_F(ClosePrompt, YesOnAMaskedWindowClosesOnlyAfterTheSceneFileWasWritten)
{
    WorkingFolderReset folder;
    ScriptedSeams seams;
    QTemporaryDir dir;
    ZuDevWidget* w = modifiedWindow();
    w->showDisable(false);
    ASSERT_FALSE(w->close());
    answer(QMessageBox::Yes);  // the save dialog is cancelled
    ASSERT_EQ(seams.requests.size(), 1u);
    EXPECT_TRUE(seams.requests[0].save);
    EXPECT_EQ(mainWindow.closeEditorCalls, 0);
    EXPECT_EQ(memory.bank.IsModified(), S_OK);
    EXPECT_FALSE(storeSent());

    ASSERT_FALSE(w->close());
    seams.answers.push_back(dir.filePath(QStringLiteral("closing")));
    answer(QMessageBox::Yes);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("closing.hte"))));
    EXPECT_EQ(mainWindow.closeEditorCalls, 1);
    EXPECT_EQ(memory.bank.IsModified(), S_FALSE);
    EXPECT_FALSE(storeSent());
}

// The manual lies one folder above the module's own; the shell is asked to open it, and a refusal
// (or a module that is not loaded) gives the message naming the path.
TEST_F(MixerWindowTest, TheManualIsOpenedBesideThePluginFolder)
{
    ZuDevWidget* w = make();
    std::vector<QString> opened;
    quintptr shellResult = 42;
    mixer::zuDevSeams().shellOpen = [&](const QString& path) {
        opened.push_back(path);
        return shellResult;
    };
    const QFileInfo self(QCoreApplication::applicationFilePath());
    const QString expected = QDir::cleanPath(self.absolutePath() + QStringLiteral("/..")) + QStringLiteral("/HT470_OperationManual.pdf");
    ModalWatcher watcher(QMessageBox::Ok);
    EXPECT_TRUE(w->openManual(self.completeBaseName(), QStringLiteral("HT470_OperationManual.pdf")));
    EXPECT_EQ(opened, std::vector<QString>{expected});
    EXPECT_TRUE(watcher.records().empty());

    shellResult = 2;  // file not found
    EXPECT_FALSE(w->openManual(self.completeBaseName(), QStringLiteral("HT470_OperationManual.pdf")));
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text,
              QStringLiteral("Failed to load \"%1\" help document.\r\nPlease try re-installing the package.").arg(expected));
    EXPECT_FALSE(w->openManual(QStringLiteral("NoSuchModule"), QStringLiteral("HT470_OperationManual.pdf")));
    EXPECT_EQ(opened.size(), 2u);
    ASSERT_EQ(watcher.records().size(), 2u);
    EXPECT_EQ(watcher.records()[1].text, QStringLiteral("Failed to load \"\" help document.\r\nPlease try re-installing the package."));
}

// Hiding the window hides its effect windows; showing it shows the open ones again.
TEST_F(MixerWindowTest, EffectWindowsFollowTheWindowsVisibility)
{
    ZuDevWidget* w = connected();
    w->slotMasterEffectStateChanged(22, 2);
    processEvents();
    ASSERT_NE(w->masterEffectWindow(), nullptr);
    EXPECT_TRUE(w->masterEffectWindow()->isVisible());
    w->hide();
    EXPECT_FALSE(w->masterEffectWindow()->isVisible());
    w->show();
    EXPECT_TRUE(w->masterEffectWindow()->isVisible());
}

}  // namespace

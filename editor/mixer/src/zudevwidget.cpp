// The main mixer widget's construction and the unit's life in the editor (mixer/zudevwidget.h);
// the coordination of its parts is in zudevwidget_sections.cpp.
#include "mixer/zudevwidget.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QShortcut>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstring>

#include <shellapi.h>

#include "mixer/effectwindow.h"
#include "mixer/infosection.h"
#include "mixer/look.h"
#include "mixer/mutesolo.h"
#include "mixer/scenememory.h"
#include "mixer/sections.h"
#include "mixer/selectors.h"
#include "mixer/strips.h"
#include "parmbank/param_table.h"
#include "toolkit/messagebox.h"
#include "toolkit/utilities.h"

using namespace toolkit;

namespace mixer {

// One shared set of replaceable functions, made on the first call. createBank() and shellOpen()
// use an entry when it is set and the real system otherwise.
ZuDevSeams& zuDevSeams()
{
    static ZuDevSeams seams;
    return seams;
}

}  // namespace mixer

namespace {

// The editor's identification, sent with its terminating zero (13 bytes).
constexpr char kHostText[] = "EDITOR\n1.6.0";
// 6 letters, the line feed, 5 characters of version and the terminating zero make 13. Changing the
// text stops the build here, as connectDevice() sends exactly sizeof bytes.
static_assert(sizeof(kHostText) == 13);

// The settings key under which "Apply for all devices" is remembered; closeEvent() reads it and
// confirmMsgFinished() writes it.
const QString kAutoStore = QStringLiteral("AutoStore");

// The caller receives a reference and must release it; the result is null if no bank could be
// made.
IZuParmBank* createBank()
{
    if (mixer::zuDevSeams().createBank) return mixer::zuDevSeams().createBank();
    return static_cast<IZuParmBank*>(createComObject(IID_IZuParmBank, CLSID_ParmBank));
}

quintptr shellOpen(const QString& path)
{
    if (mixer::zuDevSeams().shellOpen) return mixer::zuDevSeams().shellOpen(path);
    const std::u16string file = path.toStdU16String();
    // ShellExecuteW reports success with a value above 32, which is why the result is kept as a
    // number.
    return reinterpret_cast<quintptr>(ShellExecuteW(nullptr, u"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

quint32 lowWord(quint64 id)
{
    // The bank takes the 64-bit unit id in two halves: 0x0000000200000001 splits into low word 1
    // and high word 2.
    return static_cast<quint32>(id & 0xFFFFFFFFu);
}

quint32 highWord(quint64 id)
{
    return static_cast<quint32>(id >> 32);
}

void acceptProposed(QDropEvent* event)
{
    event->setDropAction(event->proposedAction());
    event->accept();
}

}  // namespace

// ---- status observers -----------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE WidgetStatusObserver::QueryInterface(REFIID, void** out)
{
    // These observers are handed over directly and offer no other interface. The output is cleared
    // so that a caller ignoring the result does not find a stale pointer.
    if (out) *out = nullptr;
    return E_FAIL;
}

// Translates status reports into posted events, so that the work is done later in the widget's own
// thread and not inside the service's call. Kinds without a case are accepted and ignored.
HRESULT STDMETHODCALLTYPE AsyncStatusObserver::OnStatus(parmbank::ModelStatusKind kind, const void*, INT32 value)
{
    if (!widget_) return E_FAIL;
    switch (kind) {
    case parmbank::ModelStatusKind::PortDisconnected:
        QCoreApplication::postEvent(widget_, new QEvent(mixer::kPortDisconnectedEvent));
        break;
    case parmbank::ModelStatusKind::StoreResult:
        QCoreApplication::postEvent(widget_, new QEvent(mixer::kStoreResultEvent));
        break;
    case parmbank::ModelStatusKind::DeviceListChanged:
        // Goes to the parent window instead of the mixer, because the list of devices is not the
        // concern of a single unit's widget. Without a parent it is dropped.
        if (parentWindow_) QCoreApplication::postEvent(parentWindow_, new QEvent(mixer::kDeviceListChangedEvent));
        break;
    case parmbank::ModelStatusKind::StripChannelChanged:
        // The one report here whose value is passed on; customEvent() hands it to
        // followStripChannel().
        QCoreApplication::postEvent(widget_, new StripChannelEvent(value));
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FirmVersionObserver::OnStatus(parmbank::ModelStatusKind kind, const void*, INT32)
{
    if (!widget_) return E_FAIL;
    // Only the arrival is announced, not the texts. The event makes the widget give up this
    // observer again.
    if (kind == parmbank::ModelStatusKind::FirmwareVersions)
        QCoreApplication::postEvent(widget_, new QEvent(mixer::kFirmwareVersionsEvent));
    return S_OK;
}

// ---- construction ---------------------------------------------------------------------------------

ZuDevWidget::ZuDevWidget(QWidget* parent, int modelNumber, quint64 unitId, IZuMainWindow* mainWindow, IZuSystem* system,
                         IZuParmBank** bankOut)
    : QWidget(parent), mainWindow_(mainWindow), system_(system), bankOut_(bankOut), unitId_(unitId)
{
    setAcceptDrops(true);
    mixer::registerMixerTypes();
    // Must precede build(), whose views take fonts and colours from the shared look while they are
    // constructed.
    mixer::loadSharedLook(this);
    build(modelNumber);
}

// Works in stages: bank, model service, then the sections. A failure returns at once and leaves
// the later members unset, which is why other methods test the bank, the service or the sections
// before using them.
void ZuDevWidget::build(int modelNumber)
{
    IZuParmBank* created = createBank();
    if (!created) {
        (void)QMessageBox::critical(this, QString(), QStringLiteral("cannot load parmBank."), QMessageBox::Ok);
        return;
    }
    // The query adds a reference of its own, so the one from creation is released right after it.
    // bank_ then holds the single reference that the destructor gives back.
    const HRESULT queried = created->QueryInterface(IID_IZuParmBank, reinterpret_cast<void**>(&bank_));
    created->Release();
    if (FAILED(queried) || !bank_) {
        bank_ = nullptr;
        return;
    }
    (void)bank_->Initialize(modelNumber == 2 ? 1 : 0, lowWord(unitId_), highWord(unitId_));  // prepares the images; cannot fail
    // The caller gets the pointer without a reference of its own. It is valid only as long as this
    // widget, whose destructor sets it back to null.
    if (bankOut_) *bankOut_ = bank_;
    if (system_) {
        system_->addObserver(this);
        // Remembered so that the destructor removes the observer only if it was added.
        observingSystem_ = true;
    }
    if (FAILED(bank_->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&modelService_))) || !modelService_) {
        modelService_ = nullptr;
        return;
    }
    asyncStatusObserver_ = new AsyncStatusObserver(this, parentWidget());
    (void)modelService_->AdviseStatus(asyncStatusObserver_);  // a list insertion; nothing to check

    new NotificationController(bank_, this, parmbank::SysCompEqPatchMode, 0, SLOT(slotFxSettingChanged(UINT32)), Qt::AutoConnection);
    new NotificationController(bank_, this, parmbank::SysExtFxMode, 0, SLOT(slotExtFxSettingChanged(UINT32)), Qt::AutoConnection);
    new NotificationController(bank_, this, parmbank::SysDioPatchMode, 0, SLOT(slotDioPatchMode(UINT32)), Qt::AutoConnection);

    // The output selector is created further down, so the function asks for it at each call and
    // answers 0 until it exists.
    muteSolo_ = new MuteSolo(this, bank_, [this] { return outputSelector_ ? outputSelector_->currentTab() : 0; });
    // The order follows the dependencies: the scene memory needs the mute and solo state, and the
    // info bar needs the scene memory.
    sceneMemory_ = new SceneMemory(bank_, system_, unitId_, muteSolo_);
    infoSection_ = new InfoSectionView(this, bank_, mainWindow_, sceneMemory_);
    infoSection_->move(0, 0);

    stripArea_ = new QWidget(this);
    inputSelector_ = new InputChSelectView(stripArea_, bank_, mainWindow_);
    outputSelector_ = new OutputChSelectView(stripArea_, bank_, mainWindow_);
    micSection_ = new MicSectionView(stripArea_, bank_, mainWindow_);
    adatSection_ = new ADATSectionView(stripArea_, bank_, mainWindow_);
    masterSection_ = new MasterSectionView(stripArea_, bank_, mainWindow_);
    extFxSection_ = new ExtFxSectionView(stripArea_, bank_, mainWindow_);
    // Created like the others but hidden and left out of views_, so the layout below reserves no
    // room for it.
    extFxSection_->hide();

    // The order here is the order on screen from left to right, with the input selector at one end
    // and the output selector at the other.
    views_ = {inputSelector_, micSection_, adatSection_, masterSection_, outputSelector_};
    layout_ = new QHBoxLayout;
    layout_->setSpacing(0);
    layout_->setContentsMargins(0, 0, 0, 0);
    for (BaseView* view : views_) layout_->addWidget(view);
    layout_->addStretch();
    stripArea_->setLayout(layout_);
    stripArea_->move(0, 33);
    stripArea_->show();
    fitSize();

    connect(inputSelector_, &InputChSelectView::selectedInputChannel, this, &ZuDevWidget::slotSelectedInputChannel);
    // Qt calls the receivers of a signal in the order of connection: this widget hears of a new
    // tab first, then the master section, then the strips connected in collectStrips().
    connect(outputSelector_, &OutputChSelectView::tabButtonChanged, this, &ZuDevWidget::slotOutputChannelChanged);
    connect(outputSelector_, &OutputChSelectView::tabButtonChanged, masterSection_, &MasterSectionView::slotOutputChannelChanged);
    connect(outputSelector_, &OutputChSelectView::tabButtonPressed, this, &ZuDevWidget::slotOutputChannelTabPressed);
    connect(outputSelector_, &OutputChSelectView::tabButtonReleased, this, &ZuDevWidget::slotOutputChannelTabReleased);
    connect(outputSelector_, &OutputChSelectView::tabButtonPressed, inputSelector_, &InputChSelectView::slotOutputChannelTabPressed);
    connect(outputSelector_, &OutputChSelectView::tabButtonReleased, inputSelector_, &InputChSelectView::slotOutputChannelTabReleased);

    using Slot = void (ZuDevWidget::*)();
    // The index is the position among the outputs, so Ctrl+1 runs selectOut1 and Ctrl+8 runs
    // selectOut8.
    static constexpr Slot kSelect[8] = {&ZuDevWidget::selectOut1, &ZuDevWidget::selectOut2, &ZuDevWidget::selectOut3,
                                        &ZuDevWidget::selectOut4, &ZuDevWidget::selectOut5, &ZuDevWidget::selectOut6,
                                        &ZuDevWidget::selectOut7, &ZuDevWidget::selectOut8};
    for (int n = 0; n < 8; ++n) {
        // The key codes of the digits are consecutive: n = 7 gives Qt::Key_1 + 7, which is
        // Qt::Key_8.
        auto* shortcut = new QShortcut(QKeySequence(static_cast<int>(Qt::CTRL) | (Qt::Key_1 + n)), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, kSelect[n]);
    }

    connect(sceneMemory_, &SceneMemory::sceneRecall, muteSolo_, &MuteSolo::slotSceneRecall);
    collectStrips();
    // The widget starts covered and is opened to the user only when connectDevice() succeeds.
    setMask(true);
}

// Finds the strips the sections have made, lists them in strips_ and connects each by its type. It
// must run after the sections, the output selector and the mute and solo object exist.
void ZuDevWidget::collectStrips()
{
    const auto addStrip = [this](BaseStrip* strip, bool withMuteSolo) {
        // Passed only to the input and DAW strips; the master and external effect strips are added
        // without it.
        if (withMuteSolo) strip->setMuteSolo(muteSolo_);
        strips_.append(strip);
    };
    // Only direct children count, so a strip nested inside another widget would be neither listed
    // nor connected.
    const auto children = [](QWidget* section) { return section->findChildren<BaseStrip*>(QString(), Qt::FindDirectChildrenOnly); };
    for (BaseStrip* s : children(micSection_)) {
        auto* mic = qobject_cast<MicVoxcell*>(s);
        if (!mic) continue;
        addStrip(mic, true);
        connect(outputSelector_, &OutputChSelectView::tabButtonChanged, mic, &InputPairStrip::slotOutputChannelChanged);
        connect(mic, &InputPairStrip::effectStateChanged, this, &ZuDevWidget::slotVLREffectStateChanged);
        connect(mic, &InputPairStrip::pairModeChanged, this, &ZuDevWidget::slotPairModeChanged);
    }
    for (BaseStrip* s : children(adatSection_)) {
        // The section holds two kinds of strip. Only the ADAT pairs report a change of pair mode;
        // the S/PDIF strip is connected for the output channel and effect state alone.
        if (auto* adat = qobject_cast<ADatVoxcell*>(s)) {
            addStrip(adat, true);
            connect(outputSelector_, &OutputChSelectView::tabButtonChanged, adat, &InputPairStrip::slotOutputChannelChanged);
            connect(adat, &InputPairStrip::effectStateChanged, this, &ZuDevWidget::slotVLREffectStateChanged);
            connect(adat, &InputPairStrip::pairModeChanged, this, &ZuDevWidget::slotPairModeChanged);
        } else if (auto* spdif = qobject_cast<SPDifVoxcell*>(s)) {
            addStrip(spdif, true);
            connect(outputSelector_, &OutputChSelectView::tabButtonChanged, spdif, &SPDifVoxcell::slotOutputChannelChanged);
            connect(spdif, &SPDifVoxcell::effectStateChanged, this, &ZuDevWidget::slotVLREffectStateChanged);
        }
    }
    for (BaseStrip* s : children(masterSection_)) {
        if (auto* daw = qobject_cast<DAWVoxcell*>(s)) {
            addStrip(daw, true);
            connect(outputSelector_, &OutputChSelectView::tabButtonChanged, daw, &DAWVoxcell::slotOutputChannelChanged);
        } else if (auto* master = qobject_cast<MasterVoxcell*>(s)) {
            addStrip(master, false);
            connect(outputSelector_, &OutputChSelectView::tabButtonChanged, master, &MasterVoxcell::slotOutputChannelChanged);
            // The master's effects have a slot and a window of their own, separate from those of
            // the input strips.
            connect(master, &MasterVoxcell::effectStateChanged, this, &ZuDevWidget::slotMasterEffectStateChanged);
        }
    }
    for (BaseStrip* s : children(extFxSection_)) {
        auto* ext = qobject_cast<ExtFxVoxcell*>(s);
        if (!ext) continue;
        addStrip(ext, false);
        connect(outputSelector_, &OutputChSelectView::tabButtonChanged, ext, &ExtFxVoxcell::slotOutputChannelChanged);
        connect(ext, &ExtFxVoxcell::effectStateChanged, this, &ZuDevWidget::slotEffectStateChanged);
    }
}

// The order matters: reports are stopped before their observers are deleted, the windows and
// dialogs go before the scene library they work on, and the references to service and bank are
// given back last.
ZuDevWidget::~ZuDevWidget()
{
    if (modelService_) {
        (void)modelService_->StopMeters();  // the unit may be gone already
        // Once unadvised, the service no longer holds the observer and it can be deleted below.
        if (asyncStatusObserver_) (void)modelService_->UnadviseStatus(asyncStatusObserver_);
        if (firmwareObserver_) (void)modelService_->UnadviseStatus(firmwareObserver_);
    }
    delete asyncStatusObserver_;
    delete firmwareObserver_;
    // The windows are watched through QPointer, so one that has already been deleted reads as null
    // and is skipped.
    for (QPointer<EffectWindow>* w : {&stripEffectWindow_, &masterEffectWindow_, &reverbWindow_}) {
        if (*w) {
            (*w)->blockSignals(true);
            // Signals were blocked just before, so that a window going away does not call back
            // into this half-destroyed widget.
            delete w->data();
        }
    }
    // The info bar and its dialogs work on the scene library: they go before it.
    qDeleteAll(findChildren<TransparentView*>(QString(), Qt::FindDirectChildrenOnly));
    delete infoSection_;
    delete sceneMemory_;
    if (observingSystem_) system_->removeObserver(this);
    if (modelService_) modelService_->Release();
    if (bank_) bank_->Release();
    // Tells the owner of the variable that the bank it was given is no longer to be used.
    if (bankOut_) *bankOut_ = nullptr;
}

// ---- the unit's life ------------------------------------------------------------------------------

void ZuDevWidget::setMask(bool shown)
{
    // Whether disabledMask_ exists also serves as the record that the unit cannot be reached;
    // closeEvent() and confirmMsgFinished() decide by it between storing in the unit and saving to
    // a file.
    if (!shown) {
        delete disabledMask_;
        disabledMask_ = nullptr;
        return;
    }
    if (!disabledMask_) {
        disabledMask_ = new QWidget(this);
        disabledMask_->setGeometry(0, 0, width(), height());
        disabledMask_->setAutoFillBackground(true);
        QPalette pal = disabledMask_->palette();
        // Alpha 128 of 255 leaves the mixer visible at about half strength beneath the cover.
        pal.setColor(QPalette::Window, QColor(64, 64, 64, 128));
        disabledMask_->setPalette(pal);
    }
    disabledMask_->show();
    // Sections shown after the mask was made could lie above it, so it is brought to the front on
    // every call.
    disabledMask_->raise();
}

// Connects the bank and then brings unit and editor into step. The order of the commands counts:
// identification, the kept state, the dump requests, the version request and finally the meters.
// The cover is removed only at the end, and a failed connection leaves it in place.
bool ZuDevWidget::connectDevice()
{
    if (!bank_) return false;
    // A failed connection is an error only while the driver is in use; with it switched off the
    // mixer carries on without the unit.
    if (FAILED(bank_->Connect(lowWord(unitId_), highWord(unitId_))) && !isDriverUseOff()) {
        // The message comes from the event loop 100 ms later, so the caller gets its false before
        // a message box opens.
        mixer::singleShot(100, this, [this] { showDisable(); });
        return false;
    }
    if (modelService_) {
        // The queue takes every command; an unanswered one shows as a unit that does not react.
        (void)modelService_->SendCommand(parmbank::ModelCommandKind::HostText, kHostText, static_cast<INT32>(sizeof(kHostText)));
        // The state setting.xml kept for the unit goes first: the dumps asked for next bring it back.
        if (sceneMemory_) sceneMemory_->applyPendingCurrentData();
        (void)modelService_->SendCommand(parmbank::ModelCommandKind::AllDumpRequest, nullptr, 0);
        (void)modelService_->SendCommand(parmbank::ModelCommandKind::AllDumpRequest, nullptr, 0);
        // Registered before the version request so that the answer is not missed. The test keeps a
        // second connection from adding another observer while the first still waits.
        if (!firmwareObserver_) {
            firmwareObserver_ = new FirmVersionObserver(this);
            (void)modelService_->AdviseStatus(firmwareObserver_);
        }
        (void)modelService_->SendCommand(parmbank::ModelCommandKind::VersionRequest, nullptr, 0);
        // Output channel 10 has no meter of its own, so the meter patches keep their former values
        // then.
        if (outputChannel_ <= 9) {
            (void)bank_->SetValue(parmbank::PatchOutputMeter, 0, outputChannel_, 0, 0, true);
            (void)bank_->SetValue(parmbank::PatchDawMeter, 0, outputChannel_, 0, 0, true);
        }
        (void)modelService_->StartMeters();
    } else if (sceneMemory_) {
        sceneMemory_->applyPendingCurrentData();
    }
    setMask(false);
    return true;
}

bool ZuDevWidget::disconnectDevice()
{
    // Done even without a bank, because the dialogs do not depend on a connection.
    if (infoSection_) infoSection_->closeDialogs();
    if (!bank_) return false;
    // Covers the mixer and closes the effect windows before the bank disconnects. No message
    // appears, since this is an intended disconnection.
    showDisable(false);
    return SUCCEEDED(bank_->Disconnect());
}

// Looks up the unit's name in the system status. found tells a real name from the fallback
// "device"; last is true only for the final entry, so with three units index 2 sets it. Both
// pointers must be valid.
QString ZuDevWidget::unitName(bool* found, bool* last) const
{
    *found = false;
    *last = false;
    ZuSystemStatus status{};
    if (!system_ || !system_->getSystemStatus(&status)) return QStringLiteral("device");
    // The reported count is limited to the size of the array before it is walked.
    const quint32 count = status.unitCount < zusystem::kZuMaxUnits ? status.unitCount : zusystem::kZuMaxUnits;
    for (quint32 i = 0; i < count; ++i) {
        const zusystem::ZuSystemUnit& unit = status.units[i];
        if (unit.deviceId != unitId_) continue;
        *found = true;
        *last = i + 1 == count;
        return QString::fromLocal8Bit(unit.unitName, static_cast<qsizetype>(strnlen(unit.unitName, sizeof(unit.unitName))));
    }
    return QStringLiteral("device");
}

void ZuDevWidget::showDisable()
{
    showDisable(true);
}

void ZuDevWidget::showDisable(bool showMessage)
{
    // Covered first, so that the controls are already out of reach while the message is open.
    setMask(true);
    if (showMessage) {
        bool found = false, last = false;
        const QString name = unitName(&found, &last);
        (void)MyMessageBox::warning(this, QStringLiteral("Failed to communicate to %1.\nPlease restart %1 and Editor.").arg(name),
                                    QMessageBox::Ok);  // OK is the only answer
    }
    // The reverb window is handled apart from the strip effects. Its channel is reset as well,
    // since showEvent() would take a remaining number for an open window.
    if (reverbChannel_ != -1) {
        setStripEffectState(reverbChannel_, 1);
        reverbChannel_ = -1;
        dropEffectWindow(reverbWindow_);
    }
    if (stripEffectChannel_ != -1) closeEffectWindow(stripEffectChannel_, 1, false);
    // Uses the same slot as the master strip, so that closing here takes the same path as closing
    // from the mixer.
    if (masterEffectWindow_) slotMasterEffectStateChanged(0, 1);
}

void ZuDevWidget::notify(quint8 flags, const quint64* unitIds, quint32 unitCount, quint32 value1, quint32 value2)
{
    // An unchanged sample rate is ignored, which spares the strips and tabs a needless new
    // arrangement.
    if ((flags & 0x02) && static_cast<int>(value1) != sampleRate_) {
        sampleRate_ = static_cast<int>(value1);
        if (adatSection_) adatSection_->updateStripVisibility();
        if (outputSelector_) outputSelector_->layoutTabs();
    }
    // With the driver in use this branch does nothing. With it off, the reported digital I/O mode
    // is written to the bank here, and the bank's notification then runs slotDioPatchMode().
    if ((flags & 0x40) && bank_ && isDriverUseOff() && unitIds) {
        for (quint32 i = 0; i < unitCount; ++i) {
            // The report can name several units; only the one shown here takes the value.
            if (unitIds[i] != unitId_) continue;
            (void)bank_->SetValue(parmbank::SysDioPatchMode, 0, static_cast<INT32>(value1), 0, 0, true);  // E_FAIL only without images
            break;
        }
    }
    // value2 is the shift that selects one of the three button positions.
    if ((flags & 0x01) && inputSelector_) inputSelector_->updateButtonPosition(static_cast<int>(value2));
}

// Receives what the status observers posted. Everything here runs in the widget's thread, so it
// may open messages and delete objects.
void ZuDevWidget::customEvent(QEvent* event)
{
    switch (static_cast<int>(event->type())) {
    case mixer::kPortDisconnectedEvent:
        showDisable(true);
        break;
    case mixer::kStoreResultEvent:
        if (infoSection_) infoSection_->finishStore();
        break;
    case mixer::kFirmwareVersionsEvent:
        // One answer is enough. The observer is given up here and not in its own OnStatus(), which
        // would delete the object while it is being called; a later connectDevice() makes a new
        // one.
        if (firmwareObserver_ && modelService_) (void)modelService_->UnadviseStatus(firmwareObserver_);
        delete firmwareObserver_;
        firmwareObserver_ = nullptr;
        break;
    case mixer::kStripChannelEvent:
        followStripChannel(static_cast<StripChannelEvent*>(event)->channel);
        break;
    default:
        QWidget::customEvent(event);
        break;
    }
}

// ---- settings -------------------------------------------------------------------------------------

void ZuDevWidget::writeSettings(QXmlStreamWriter& writer)
{
    // The scene memory is created just before the sections in build(), so the selectors used below
    // exist when it does.
    if (!sceneMemory_) return;
    UnitSectionValues& u = sceneMemory_->unitSection;
    // Microphone counts 1 and ADAT 2, the same coding that readSettings() gives back to
    // setSelection().
    u.inputSections = (inputSelector_->isMicSelected() ? 1 : 0) | (inputSelector_->isAdatSelected() ? 2 : 0);
    u.outputChannel = outputChannel_;
    u.stripEffectChannel = stripEffectChannel_;
    // (-1, -1) is written for a window that is not there.
    const QPoint stripAt = stripEffectWindow_ ? stripEffectWindow_->pos() : QPoint(-1, -1);
    const QPoint masterAt = masterEffectWindow_ ? masterEffectWindow_->pos() : QPoint(-1, -1);
    u.stripWindowX = stripAt.x();
    u.stripWindowY = stripAt.y();
    u.masterWindowX = masterAt.x();
    u.masterWindowY = masterAt.y();
    u.stripPatchMode = mixer::readValue(bank_, parmbank::SysCompEqPatchMode);
    u.extFxMode = mixer::readValue(bank_, parmbank::SysExtFxMode);
    u.digitalIoMode = dioPatchMode_;
    (void)sceneMemory_->writeSettings(writer);  // the writer's error state is the caller's to check
}

void ZuDevWidget::readSettings(QXmlStreamReader& reader)
{
    // The sections exist only together with the scene memory, so this one test covers the uses
    // below.
    if (!sceneMemory_ || reader.atEnd()) return;
    (void)sceneMemory_->readSettings(reader);  // what could be read is taken
    const UnitSectionValues& u = sceneMemory_->unitSection;
    (void)bank_->SetValue(parmbank::SysCompEqPatchMode, 0, u.stripPatchMode, 0, 0, false);
    (void)bank_->SetValue(parmbank::SysExtFxMode, 0, u.extFxMode, 0, 0, false);
    (void)bank_->SetValue(parmbank::SysDioPatchMode, 0, u.digitalIoMode, 0, 0, false);
    // Comes after the values are in the bank and before the output tab is chosen at the end, since
    // the mode decides which tabs are shown.
    applyDioPatchMode();
    infoSection_->slotUpdateSceneList();
    // A selection outside 1 to 3 (a damaged file) keeps the present one: one section stays shown.
    if (u.inputSections >= 1 && u.inputSections <= 3) {
        // The buttons are set with their signals blocked, so slotSelectedInputChannel() does not
        // run. The widget's own state is therefore set by the explicit call that follows.
        inputSelector_->setSelection(u.inputSections, true);
        setInputSelection(u.inputSections, false);
    }
    applyInputSelectionToStrips();
    // The stored channel is mapped first, because the tab it names may not be shown in the present
    // mode.
    outputSelector_->selectTab(mapOutputChannel(u.outputChannel));
}

// ---- scene files and closing ----------------------------------------------------------------------

QString ZuDevWidget::droppedSceneFile(const QMimeData* data)
{
    // Only the first of several dropped files counts. A remote address has no local path and is
    // refused like a folder or a file with another extension; upper and lower case of the
    // extension are equal.
    if (!data || !data->hasUrls() || data->urls().isEmpty()) return QString();
    const QString path = data->urls().first().toLocalFile();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return QString();
    return path.endsWith(QLatin1String(mixer::kSceneExtension), Qt::CaseInsensitive) ? path : QString();
}

bool ZuDevWidget::acceptsDrag(QDragEnterEvent* event)
{
    // An empty path stands for "not a scene file", so the drag is refused while the pointer is
    // still over the widget.
    if (!event || droppedSceneFile(event->mimeData()).isEmpty()) return false;
    acceptProposed(event);
    return true;
}

void ZuDevWidget::dragEnterEvent(QDragEnterEvent* event)
{
    (void)acceptsDrag(event);
}

void ZuDevWidget::dropEvent(QDropEvent* event)
{
    if (!event) return;
    const QString path = droppedSceneFile(event->mimeData());
    // Loading replaces the library: a modified one is offered for saving first, as before opening
    // a file.
    if (sceneMemory_ && (path.isEmpty() || !infoSection_ || infoSection_->saveChangesFirst())) {
        (void)sceneMemory_->loadSceneFile(this, path, false);  // an invalid file has shown its message
        if (infoSection_) infoSection_->slotUpdateSceneList();
    }
    // The drop counts as taken even if the user cancelled the saving or the file was invalid.
    acceptProposed(event);
}

// Closes at once if there is nothing to store or no connected unit to store it in. Otherwise it
// stores without asking, if that was chosen earlier, or refuses to close and leaves the decision
// to a prompt.
void ZuDevWidget::closeEvent(QCloseEvent* event)
{
    if (!bank_ || bank_->IsModified() != S_OK || bank_->IsConnected() != S_OK) {
        event->accept();
        return;
    }
    bool found = false, last = false;
    const QString name = unitName(&found, &last);
    // A covered mixer is always asked about, since a store request could not reach the unit.
    if (settingInt(MySettings(), kAutoStore, 0) != 0 && !disabledMask_) {
        if (modelService_) (void)modelService_->SendCommand(parmbank::ModelCommandKind::StoreRequest, nullptr, 0);
        event->accept();
        return;
    }
    // The prompt does not hold up the program, so this close is refused and confirmMsgFinished()
    // closes the editor later.
    event->ignore();
    // A second attempt to close replaces the open prompt, so two never stand side by side.
    delete closePrompt_.data();
    const QString text = (found ? name + QLatin1Char('\n') : QString()) + QStringLiteral("Parameter is modified.\nStore?");
    // For the last unit there are no others to apply the answer to, so the check box gets an empty
    // text.
    auto* prompt = new MyMessageBoxWithChkBox(this, text, last ? QString() : QStringLiteral("Apply for all devices"), QMessageBox::Question,
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // The prompt deletes itself when closed. closePrompt_ turns null with it, which makes the
    // delete above harmless.
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setModal(false);
    connect(prompt, &QDialog::finished, this, &ZuDevWidget::confirmMsgFinished);
    closePrompt_ = prompt;
    prompt->show();
}

void ZuDevWidget::confirmMsgFinished(int button)
{
    // The member is cleared at the start, so that a new close request finds no prompt while this
    // answer is dealt with.
    QPointer<MyMessageBoxWithChkBox> prompt = closePrompt_;
    closePrompt_ = nullptr;
    if (button == QMessageBox::Yes) {
        // The choice is kept only together with Yes; from then on closeEvent() stores without
        // asking.
        if (prompt && prompt->checkBox() && prompt->checkBox()->isChecked()) (void)MySettings().setValue(kAutoStore, true);
        if (disabledMask_) {
            // The unit cannot take the settings: they go to a scene file, and the window closes only
            // when that was written.
            if (!sceneMemory_ || !sceneMemory_->saveSceneFile(infoSection_, QString())) return;
        } else if (modelService_) {
            (void)modelService_->SendCommand(parmbank::ModelCommandKind::StoreRequest, nullptr, 0);
        }
    } else if (button != QMessageBox::No) {
        // Cancel, or closing the prompt, leaves the changes marked as modified and the editor
        // open.
        return;
    }
    // Without this the close event that closeEditor() leads to would find the bank still modified
    // and ask again.
    if (bank_) (void)bank_->ClearModified();
    if (mainWindow_) (void)mainWindow_->closeEditor();
}

// ---- the manual -----------------------------------------------------------------------------------

bool ZuDevWidget::openManual(const QString& modelName, const QString& fileName)
{
    QString path;
    const std::u16string module = modelName.toStdU16String();
    // Finds only a module that is already loaded, and takes no reference to it, so there is
    // nothing to free.
    if (HMODULE handle = GetModuleHandleW(module.c_str())) {
        WCHAR buffer[MAX_PATH + 1] = {};
        const DWORD n = GetModuleFileNameW(handle, buffer, MAX_PATH);
        // 0 means failure, and a result equal to the size passed means the path was cut off; in
        // both cases path stays empty. A library in C:/Editor/plugins leads to C:/Editor/ plus the
        // file name.
        if (n > 0 && n < MAX_PATH) {
            const QString library = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), static_cast<qsizetype>(n));
            // The plug-in folder lies inside the editor's program folder.
            path = QDir::cleanPath(QFileInfo(library).absolutePath() + QStringLiteral("/..")) + QLatin1Char('/') + fileName;
        }
    }
    // An empty path goes straight to the message. A result of 32 or less means that the document
    // could not be opened.
    if (!path.isEmpty() && shellOpen(path) > 32) return true;
    (void)MyMessageBox::warning(nullptr,
                                QStringLiteral("Failed to load \"%1\" help document.\r\nPlease try re-installing the package.").arg(path),
                                QMessageBox::Ok);  // OK is the only answer
    return false;
}

// ---- painting, showing and hiding -----------------------------------------------------------------

void ZuDevWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // There is no strip area when build() stopped early, and then only the plain widget is
    // painted.
    if (!stripArea_) return;
    QPainter p(this);
    p.setPen(outputTabPressed_ ? QColor(0, 204, 255) : QColor(153, 153, 153));
    // The two lines run from the inner edge of the input selector to that of the output selector,
    // just above and below the strips. They join the vertical lines the selectors draw and turn
    // blue with them while an output tab is held.
    const int left = stripArea_->x() + inputSelector_->geometry().right() + 1;
    const int right = stripArea_->x() + outputSelector_->geometry().left() - 1;
    const int above = stripArea_->y() - 1;
    const int below = stripArea_->geometry().bottom() + 1;
    p.drawLine(left, above, right, above);
    p.drawLine(left, below, right, below);
}

void ZuDevWidget::hideEvent(QHideEvent* event)
{
    // The windows are only hidden, not closed. Their channels are kept, so that showEvent() can
    // bring the same ones back.
    for (EffectWindow* w : {stripEffectWindow_.data(), masterEffectWindow_.data(), reverbWindow_.data()})
        if (w) w->hide();
    QWidget::hideEvent(event);
}

void ZuDevWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The strip and reverb windows return only if a channel still belongs to them; -1 means that
    // none is in use. The master window has no channel and needs only to exist.
    if (stripEffectWindow_ && stripEffectChannel_ != -1) stripEffectWindow_->show();
    if (masterEffectWindow_) masterEffectWindow_->show();
    if (reverbWindow_ && reverbChannel_ != -1) reverbWindow_->show();
}

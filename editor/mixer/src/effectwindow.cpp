/*
 * Runs the frameless window that hosts the editors of effect plug-ins, either for the channel
 * strips or for a reverb. The constructor builds the controls, loads the matching plug-ins and
 * registers for the bank's parameters; from then on current_ is the record whose effect receives
 * channel changes and presets. Parameter changes come in as posted FxEvents, which switch the
 * reverb, refresh the channel or close the window, while unit changes come through notify. Presets
 * are opened, saved or dropped as files and remembered by channel, so that setChannel can show
 * them again. The window paints its controls and passes them the mouse events itself, and the
 * destructor withdraws the registrations before it releases the bank.
 */
#include "mixer/effectwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPluginLoader>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <cstring>

#include "mixer/izueffect.h"
#include "mixer/look.h"
#include "mixer/presets.h"
#include "parmbank/param_table.h"
#include "toolkit/buttons.h"
#include "toolkit/combobox.h"
#include "toolkit/menustyle.h"
#include "toolkit/messagebox.h"
#include "toolkit/utilities.h"

using namespace toolkit;

namespace {

constexpr int kChannelStripType = 1;
// Zero and negative positions are possible on a desktop with several screens, so the mark for no
// saved position lies far outside them.
constexpr int kNoSavedX = INT_MAX;
constexpr int kMinimumWidth = 413;
constexpr int kEditorTop = 32;

// The static is built at the first call, which makes it independent of the initialisation order of
// other files. The reference lets setApplicationFolder write to it.
QString& applicationFolderOverride()
{
    static QString folder;
    return folder;
}

const QString kPresetSuffix = QString::fromLatin1(mixer::kPresetExtension);

// The drop-downs' look: the editor's drop-down colours and small font.
void applyDropDownLook(ComboBoxController* combo)
{
    combo->font = mixer::sharedLook().font7Bold;
    combo->faceText = QColor(204, 204, 204);
    combo->inactiveFaceText = QColor(122, 122, 122);
    combo->selectedBackground = QColor(16, 155, 190);
    combo->itemTextColor = QColor(153, 153, 153);
    combo->selectedText = QColor(255, 255, 255);
    combo->pressedTextColor = QColor(255, 255, 255);
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

// Only the anchor is deleted here. The effect is an interface of the plug-in's root object, and
// the editor was created with the window as its parent.
EffectRecord::~EffectRecord()
{
    delete anchor;
}

HRESULT STDMETHODCALLTYPE FxMemObserver::QueryInterface(REFIID, void** out)
{
    if (out) *out = nullptr;
    return E_FAIL;
}

// Posts the change instead of handling it inside the bank's call; customEvent gets it later from
// the event loop. The channel is not passed on, so the handlers read the bank again. Qt's queue
// owns the posted event.
HRESULT STDMETHODCALLTYPE FxMemObserver::OnValueChanged(UINT16 paramId, UINT16, INT32 value, const char16_t*)
{
    if (!window_) return E_FAIL;
    QCoreApplication::postEvent(window_, new FxEvent(paramId, value));
    return S_OK;
}

void EffectWindow::setApplicationFolder(const QString& folder)
{
    applicationFolderOverride() = folder;
}

QString EffectWindow::applicationFolder()
{
    const QString& folder = applicationFolderOverride();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

EffectWindow::EffectWindow(IZuParmBank* bank, IZuSystem* system, int kind, int channel, quint32 unitIdLow, quint32 unitIdHigh,
                           const QRect& anchor)
    : QMainWindow(nullptr),
      channel_(channel),
      system_(system),
      bank_(bank),
      memObserver_(new FxMemObserver(this)),
      unitId_(static_cast<quint64>(unitIdHigh) << 32 | unitIdLow),
      settings_(new MySettings),
      kind_(kind)
{
    mixer::registerMixerTypes();
    mixer::ensureSharedLook(this);
    // This reference is held for the window's whole life and given back in the destructor, after
    // the last Unadvise.
    if (bank_) bank_->AddRef();

    // An undecorated window with the system menu and minimizing, as the native frame was.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    // An accepted close() deletes the window; the close button only hides it and emits closed.
    setAttribute(Qt::WA_DeleteOnClose);

    settings_->beginGroup(QStringLiteral("FX"));
    // The inner group keeps the position and working folder of the channel strips apart from those
    // of the reverbs.
    settings_->beginGroup(kind_ == kChannelStrip ? QStringLiteral("ChStrip") : QStringLiteral("ORBZ"));

    if (kind_ == kChannelStrip) {
        setWindowTitle(QStringLiteral("Velora Morphing Ch.Strip"));
        setWindowIcon(QIcon(QStringLiteral(":/images/VLR_icon.png")));
    } else {
        setWindowTitle(QStringLiteral("ORB-Z"));
        setWindowIcon(QIcon(QStringLiteral(":/images/orb_z_icon.png")));
    }
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(83, 83, 83));
    setPalette(pal);
    setAutoFillBackground(true);

    buildControls();
    if (kind_ == kChannelStrip) buildChannelList();
    else channelCombo_->setEnabled(false);

    if (system_) system_->addObserver(this);

    if (kind_ == kChannelStrip) {
        loadEffectPlugin(kChannelStripType);
        if (bank_) forEachRegistration([this](quint16 id, quint16 ch) { (void)bank_->Advise(id, ch, memObserver_); });
    } else {
        // A reverb itself always works on channel 0. The channel given by the caller survives only
        // as the data of the single list entry, from which clicked_closeButton reports it.
        const int given = channel_;
        channel_ = 0;
        if (bank_) {
            forEachRegistration([this](quint16 id, quint16 ch) { (void)bank_->Advise(id, ch, memObserver_); });
            selectReverbType(mixer::readValue(bank_, parmbank::FxRevType));
        }
        channelCombo_->addItem(QString(), false, given);
        channelCombo_->setCurrentIndex(0, false);
    }
    if (current_) fillPresetList(workingFolder());

    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F), this), &QShortcut::activated, this, &EffectWindow::clicked_menuButton);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this), &QShortcut::activated, this, &EffectWindow::fileOpen);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this), &QShortcut::activated, this, &EffectWindow::fileSave);

    // Must follow the loading of the plug-ins, since fitToEditor has then set the size that
    // decides whether the window fits a screen.
    placeWindow(anchor);
    show();
    setAcceptDrops(true);
}

EffectWindow::~EffectWindow()
{
    (void)settings_->setValue(QStringLiteral("x"), x());  // a position that cannot be kept only costs the next placement
    (void)settings_->setValue(QStringLiteral("y"), y());
    if (system_) system_->removeObserver(this);
    // Repeats the list used for Advise, and must run before the observer is deleted and the bank
    // released.
    if (bank_) forEachRegistration([this](quint16 id, quint16 ch) { (void)bank_->Unadvise(id, ch, memObserver_); });
    delete memObserver_;
    memObserver_ = nullptr;
    presetByChannel_.clear();
    delete settings_;
    settings_ = nullptr;
    if (bank_) bank_->Release();
    bank_ = nullptr;
    // Cleared before the records are deleted, so that it never points to a deleted one.
    current_ = nullptr;
    qDeleteAll(records_);
    records_.clear();
    // The two lists are also members of controls_, so they are only cleared here and deleted once
    // below.
    channelCombo_ = nullptr;
    presetCombo_ = nullptr;
    qDeleteAll(controls_);
    controls_.clear();
}

// The one list of parameters that the window watches, used for both Advise and Unadvise so that
// the two always match. A channel strip window makes 37 registrations, a reverb window 3. A
// parameter added here also needs its place in customEvent, where unknown ids close the window.
void EffectWindow::forEachRegistration(const std::function<void(quint16, quint16)>& fn) const
{
    if (kind_ == kChannelStrip) {
        for (quint16 ch = 0; ch < 16; ++ch) {
            fn(parmbank::ChPairOnf, ch);
            fn(parmbank::CompEqPatch, ch);
        }
        fn(parmbank::CompEqPatch, 16);
        fn(parmbank::CompEqPatch, 18);
        fn(parmbank::SysCompEqPatchMode, 0);
    } else {
        fn(parmbank::FxRevType, 0);
    }
    fn(parmbank::SysDioPatchMode, 0);
    fn(parmbank::SysExtFxMode, 0);
}

void EffectWindow::buildControls()
{
    auto* close = new PushButtonController(this, QPoint(6, 8), QStringLiteral(":/images/rho_nsw_close.png"));
    connect(close, &PushButtonController::clicked, this, &EffectWindow::clicked_closeButton);
    controls_.append(close);
    auto* minimize = new PushButtonController(this, QPoint(25, 8), QStringLiteral(":/images/rho_nsw_minimum.png"));
    connect(minimize, &PushButtonController::clicked, this, &EffectWindow::clicked_minimizeButton);
    controls_.append(minimize);
    auto* menu = new PushButtonController(this, QPoint(61, 8), QStringLiteral(":/images/rho_nsw_file.png"));
    connect(menu, &PushButtonController::clicked, this, &EffectWindow::clicked_menuButton);
    controls_.append(menu);

    const QString pulldown = QStringLiteral(":/images/rho_nsw_top_pulldown.png");
    // The corner points are inclusive, so the list is 129 by 15 pixels. The arrow, 14 wide, starts
    // at 129 - 14 = 115 and ends at the right edge.
    const QRect channelRect(QPoint(80, 8), QPoint(208, 22));
    channelCombo_ = new ComboBoxController(this, channelRect, QPoint(channelRect.width() - 14, 1), pulldown, 14, 0, true);
    applyDropDownLook(channelCombo_);
    channelCombo_->popupBackground = QPixmap(QStringLiteral(":/images/rho_box_effect_ch.png"));
    connect(channelCombo_, &ComboBoxController::selected, this, &EffectWindow::selected_chCombo);
    controls_.append(channelCombo_);

    const QRect presetRect(QPoint(225, 8), QPoint(409, 22));
    presetCombo_ = new CustomComboBoxController(this, presetRect, QPoint(presetRect.width() - 14, 1), pulldown, 14, 0, true);
    applyDropDownLook(presetCombo_);
    presetCombo_->frameColor = QColor(92, 92, 92);
    presetCombo_->popupBackground = QPixmap(QStringLiteral(":/images/rho_box_effect_pre.png"));
    // The list is 185 wide: the entries take columns 1 to 168 and the scroll bar 170 to 183, which
    // leaves a one-pixel border on both sides.
    presetCombo_->setListLayout(QSize(presetRect.width(), 180), QRect(1, 1, presetRect.width() - 17, 178),
                                QRect(presetRect.width() - 15, 1, 14, 178), QStringLiteral(":/images/rho_nsw_scr_up_1.png"),
                                QStringLiteral(":/images/rho_nsw_scr_dow_1.png"), QStringLiteral(":/images/rho_skb_up.png"),
                                QStringLiteral(":/images/rho_skb_dow.png"), QStringLiteral(":/images/rho_skb_mid.png"),
                                QStringLiteral(":/images/rho_skb_gap.png"), true);
    connect(presetCombo_, &ComboBoxController::selected, this, &EffectWindow::selected_presetCombo);
    controls_.append(presetCombo_);
}

void EffectWindow::placeWindow(const QRect& anchor)
{
    int x = settingInt(*settings_, QStringLiteral("x"), kNoSavedX);
    int y = settingInt(*settings_, QStringLiteral("y"), 0);
    if (x == kNoSavedX) {
        // A channel strip window lines up with the anchor's left edge. A reverb window of the
        // minimum width 413 starts 412 pixels before the anchor's right edge, so that the right
        // edges meet.
        x = kind_ == kChannelStrip ? anchor.left() : anchor.right() - (kMinimumWidth - 1);
        y = anchor.bottom() + 1;
    }
    // The position is taken only if the whole window fits the free area of one screen. Otherwise,
    // for instance when a screen has been removed, nothing is moved and the system's placement
    // stands.
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        if (x >= area.left() && y >= area.top() && x + width() <= area.right() && y + height() <= area.bottom()) {
            move(x, y);
            return;
        }
    }
}

void EffectWindow::fitToEditor(IZuEffect* effect, QWidget* editor)
{
    if (!effect || !editor) return;
    const QSize size = effect->editorSize();
    const int w = size.width();
    const int h = size.height();
    // An editor of 600 by 400 gives a window of 616 by 448; one of 400 by 300 gives 413 by 348.
    // The editor is then centred across and placed at y = 32, below the title bar, with 16 pixels
    // left under it.
    resize(w < kMinimumWidth ? kMinimumWidth : w + 16, h + 48);
    editor->move(width() / 2 - w / 2, kEditorTop);
}

void EffectWindow::loadEffectPlugin(int effectType)
{
    QDir dir(applicationFolder());
    (void)dir.cd(QStringLiteral("fx"));  // without "fx" the application's folder itself is searched
    const QStringList files = dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& file : files) {
        QPluginLoader loader(dir.absoluteFilePath(file));  // the library stays loaded for the process
        QObject* root = loader.instance();
        // Files that are no Qt plug-ins give no instance and are passed over.
        if (!root) continue;
        auto* effect = qobject_cast<IZuEffect*>(root);
        if (!effect || effect->effectType() != effectType) continue;
        QWidget* editor = effect->createEditor(this);
        if (!editor) continue;
        fitToEditor(effect, editor);
        effect->setParmBank(bank_);
        auto* record = new EffectRecord;
        record->editor = editor;
        record->anchor = new QObject(root);
        record->effect = effect;
        // Set before setChannel, which reaches the effect through current_. The search goes on
        // after a match, so with several plug-ins of the type the last by name stays current.
        current_ = record;
        setChannel(channel_);
        records_.append(record);
        editor->show();
    }
}

// Makes a channel current: shows its remembered preset, stores the number, rebuilds the channel
// list and tells the effect its slot and stereo mode. An effect that is no channel strip takes the
// number unchanged and skips the rest. It also serves as a refresh when called with the present
// channel.
void EffectWindow::setChannel(int channel)
{
    if (presetCombo_) {
        presetCombo_->setCurrentIndex(-1, false);
        const auto it = presetByChannel_.constFind(channel);
        if (it != presetByChannel_.constEnd()) {
            for (int i = 0; i < presetCombo_->count(); ++i) {
                if (presetCombo_->itemData(i).toString().compare(*it, Qt::CaseInsensitive) == 0) {
                    presetCombo_->setCurrentIndex(i, false);
                    break;
                }
            }
        }
    }
    // Stored before buildChannelList runs, because that selects the entry that equals channel_.
    channel_ = channel;
    IZuEffect* effect = current_ ? current_->effect : nullptr;
    if (effect && effect->effectType() != kChannelStripType) {
        effect->setChannel(channel);
        return;
    }
    if (mixer::reverbOnlyBuild()) return;  // the reverb-only model has no channel strips to follow

    buildChannelList();
    if (!effect || !bank_) return;
    const int mode = mixer::readValue(bank_, parmbank::SysDioPatchMode);
    // Eight slots serve the channels in turn, so channel 9 is slot 1. The exceptions follow the
    // list that buildChannelList offers: in mode 1 channel 16 comes after 8 to 13 and so gets slot
    // 6, in mode 2 it comes after 8 to 11 and gets slot 4. In mode 4 the channels start at 24.
    int slot = channel % 8;
    if (mode == 1 && channel == 16) slot = 6;
    else if (mode == 2 && channel == 16) slot = 4;
    else if (mode == 3 && channel == 18) slot = 0;
    else if (mode == 3 && channel == 16) slot = 2;
    else if (mode == 4) slot = channel - 24;
    // The unit then reports the meters of that channel strip.
    (void)bank_->SetValue(parmbank::PatchEqMeter, 0, slot, 0, 0, true);  // a refused write leaves the meters where they were
    bool stereo = false;
    if (mode == 4) {
        const int extFx = mixer::readValue(bank_, parmbank::SysExtFxMode);
        if (extFx > 3) return;
        stereo = extFx == 1 || extFx == 3;
    } else {
        stereo = mixer::readValue(bank_, parmbank::ChPairOnf, static_cast<quint16>(channel)) != 0;
    }
    effect->setStereoMode(stereo ? 1 : 0);
    // A pair is addressed by its even slot, so channel 3 of a stereo pair works on slot 2.
    if (stereo && slot % 2 != 0) slot -= 1;
    effect->setChannel(slot);
}

// Rebuilds the channel list from the unit's patch settings and selects the entry of channel_. The
// entries carry the channel number as data, because their positions change with the patch. Outside
// mode 4 the closed signal goes out when channel_ is no longer offered.
void EffectWindow::buildChannelList()
{
    if (!channelCombo_ || !bank_ || !system_) return;
    if (mixer::reverbOnlyBuild()) return;
    const int selected = channelCombo_->currentIndex();
    // Read before the list is cleared; the end of the method needs it to report the channel that
    // was shown.
    const int kept = selected >= 0 ? channelCombo_->itemData(selected).toInt() : -1;
    channelCombo_->clear();

    const int mode = mixer::readValue(bank_, parmbank::SysDioPatchMode);
    if (mode == 4) {
        const int extFx = mixer::readValue(bank_, parmbank::SysExtFxMode);
        if (extFx > 3) return;
        // Entries by extFx: 8 single channels, 4 pairs, 6 single channels or 3 pairs. A negative
        // value counts as 0, and values above 3 have returned already with the list empty.
        static constexpr int kEntries[4] = {8, 4, 6, 3};
        const bool stereo = extFx == 1 || extFx == 3;
        for (int i = 0; i < kEntries[extFx < 0 ? 0 : extFx]; ++i) {
            // Pairs step by two: entry 1 is channel 26 with the label "Ch 3 + Ch 4", while a
            // single entry 1 is channel 25 with the label "Ch 2".
            const int ch = stereo ? 24 + 2 * i : 24 + i;
            const QString label =
                stereo ? QStringLiteral("Ch %1 + Ch %2").arg(2 * i + 1).arg(2 * i + 2) : QStringLiteral("Ch %1").arg(i + 1);
            channelCombo_->addItem(label, false, ch);
            if (ch == channel_) channelCombo_->setCurrentIndex(channelCombo_->count() - 1, false);
        }
        channelCombo_->update();
        return;
    }

    // The channels that the present patch can feed to the strips, in list order. An unknown mode
    // leaves the list empty.
    QList<int> candidates;
    if (mixer::readValue(bank_, parmbank::SysCompEqPatchMode) == 0) {
        for (int c = 0; c <= 7; ++c) candidates << c;
    } else if (mode == 0) {
        for (int c = 8; c <= 15; ++c) candidates << c;
    } else if (mode == 1) {
        for (int c = 8; c <= 13; ++c) candidates << c;
        candidates << 16 << 17;
    } else if (mode == 2) {
        for (int c = 8; c <= 11; ++c) candidates << c;
        candidates << 16 << 17;
    } else if (mode == 3) {
        for (int c = 16; c <= 19; ++c) candidates << c;
    } else {
        return;
    }

    bool found = false;
    for (int c : candidates) {
        const auto ch = static_cast<quint16>(c);
        // Only channels with the strip patched in are offered.
        if (mixer::readValue(bank_, parmbank::CompEqPatch, ch) == 0) continue;
        const bool paired = mixer::readValue(bank_, parmbank::ChPairOnf, ch) != 0;
        if (!paired) {
            QString label;
            if (c < 8) label = QStringLiteral("MIC %1").arg(c + 1);
            else if (c <= 15) label = QStringLiteral("ADAT %1").arg(c - 7);
            else label = QStringLiteral("Ch %1").arg(c + 1);
            channelCombo_->addItem(label, false, c);
        } else if (c % 2 == 0) {
            QString label;
            if (c < 8) label = QStringLiteral("MIC %1 + MIC %2").arg(c + 1).arg(c + 2);
            else if (c <= 15) label = QStringLiteral("ADAT %1 + ADAT %2").arg(c - 7).arg(c - 6);
            else if (c == 16) label = QStringLiteral("S/PDIF(coax)");
            else if (c == 18) label = QStringLiteral("S/PDIF(opt)");
            else label = QStringLiteral("Ch %1 + Ch %2").arg(c + 1).arg(c + 2);
            channelCombo_->addItem(label, false, c);
        }
        // If channel_ is the odd half of a pair, the last entry is that of the pair, provided its
        // even half was listed, and so the pair is selected.
        if (c == channel_) {
            channelCombo_->setCurrentIndex(channelCombo_->count() - 1, false);
            found = true;
        }
    }
    // The window's channel has dropped out of the list, so the entry shown before is reported as
    // closed. With nothing selected before, as on the first build, no signal goes out.
    if (!found && kept != -1) emit closed(kept, 1);
    channelCombo_->update();
}

// Switches to the editor of a reverb type, reusing one already loaded before searching the plug-in
// folder, and then refills the preset list, since presets depend on the effect's class. Types
// outside 0 to 2 are ignored.
void EffectWindow::selectReverbType(int reverbType)
{
    if (reverbType < 0 || reverbType > 2) return;
    if (current_ && current_->editor) current_->editor->hide();
    // Shows the first loaded editor of the type; false when none is loaded.
    const auto showLoaded = [this](int type) {
        for (EffectRecord* record : records_) {
            if (record->effect && record->effect->effectType() == type) {
                current_ = record;
                if (record->editor) record->editor->show();
                fitToEditor(record->effect, record->editor);
                return true;
            }
        }
        return false;
    };
    // Loads the plug-ins of the type; false when the folder has none.
    const auto load = [this](int type) {
        // loadEffectPlugin returns nothing, so a grown record list is the sign of success.
        const qsizetype before = records_.size();
        loadEffectPlugin(type);
        return records_.size() > before;
    };
    // Reverb types 0 to 2 are effect types 2 to 4, or 6 to 8 for the external reverb. External
    // type 1 thus looks for 7 first and then falls back to 3.
    const int type = reverbType + (kind_ == kExternalReverb ? 6 : 2);
    bool shown = showLoaded(type) || load(type);
    // The reverb used as an external effect is the same reverb: without an editor of its own type
    // the window takes the master reverb's editor.
    if (!shown && kind_ == kExternalReverb) shown = showLoaded(reverbType + 2) || load(reverbType + 2);
    fillPresetList(workingFolder());
}

void EffectWindow::customEvent(QEvent* event)
{
    if (event->type() != FxEvent::kType) return;
    const auto* fx = static_cast<FxEvent*>(event);
    switch (fx->paramId) {
    case parmbank::FxRevType:
        selectReverbType(fx->value);
        break;
    // The event does not name the channel, so a pair change anywhere leads to a fresh read for the
    // current one.
    case parmbank::ChPairOnf:
        setChannel(channel_);
        break;
    case parmbank::CompEqPatch: {
        // The rebuild may emit closed when the channel has left the list; the blocker holds back
        // the window's signals until the case ends.
        const QSignalBlocker blocker(this);
        setChannel(channel_);
        break;
    }
    // What remains of the registered parameters are the patch and external effect modes. A change
    // of these alters which channels exist, so the window closes.
    default:
        clicked_closeButton();
        break;
    }
}

// Bit 0x02 rebuilds the channel list and takes precedence over bit 0x01. Bit 0x01 checks whether
// the window's unit is still present and closes the window if it is not, or if the status cannot
// be read.
void EffectWindow::notify(quint8 flags, const quint64*, quint32, quint32, quint32)
{
    if (flags & 0x02) {
        buildChannelList();
        return;
    }
    if (!(flags & 0x01)) return;
    if (system_) {
        ZuSystemStatus status{};
        if (system_->getSystemStatus(&status)) {
            // The reported count is capped at the array's size, so the loop cannot read past it.
            const quint32 count = status.unitCount < zusystem::kZuMaxUnits ? status.unitCount : zusystem::kZuMaxUnits;
            for (quint32 i = 0; i < count; ++i)
                if (status.units[i].deviceId == unitId_) return;
        }
    }
    clicked_closeButton();
}

// Hides the window and reports its channel as closed, without destroying anything. For a pair the
// odd channel goes first: channel 2 sends 3 and then 2. Without a selected entry nothing is sent.
void EffectWindow::clicked_closeButton()
{
    hide();
    if (!channelCombo_ || channelCombo_->currentIndex() < 0) return;
    const int ch = channelCombo_->itemData(channelCombo_->currentIndex()).toInt();
    if (mixer::readValue(bank_, parmbank::ChPairOnf, static_cast<quint16>(ch)) != 0) emit closed(ch + 1, 1);
    emit closed(ch, 1);
}

void EffectWindow::closeEvent(QCloseEvent* event)
{
    // The window's own menu and boxes end first: the delete that follows the close must not be
    // delivered inside their event loops, which would return into a destroyed window.
    closeModalChildren(this);
    // Closing through the system sends the same closed signals as the window's own button.
    clicked_closeButton();
    QMainWindow::closeEvent(event);
}

void EffectWindow::clicked_minimizeButton()
{
    showMinimized();
}

void EffectWindow::clicked_menuButton()
{
    // A heap menu behind a guard (its style goes with it): a window dropped while the menu is
    // open deletes the menu as its child, and the menu's loop ends.
    QPointer<QMenu> menu = new QMenu(this);
    auto* style = new CMenuStyle;
    style->setParent(menu);
    menu->setStyle(style);
    menu->setFont(mixer::sharedLook().font8Regular);
    QAction* open = menu->addAction(QStringLiteral("&Open"), this, &EffectWindow::fileOpen);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction* save = menu->addAction(QStringLiteral("&Save"), this, &EffectWindow::fileSave);
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    menu->exec(mapToGlobal(QPoint(61, 22)));
    // The guard is null if the window has already deleted the menu, and deleting null does
    // nothing. No member may be used after exec for the same reason.
    delete menu.data();
}

void EffectWindow::selected_chCombo(int index)
{
    if (index < 0 || !channelCombo_) return;
    // Read before setChannel, which clears and refills this list.
    const int ch = channelCombo_->itemData(index).toInt();
    setChannel(ch);
    emit changedCh(ch);
}

void EffectWindow::selected_presetCombo(int index)
{
    if (!presetCombo_) return;
    (void)loadPreset(presetCombo_->itemData(index).toString());  // a failure has shown its message
}

// The saved folder counts only while it is an absolute path to an existing folder; otherwise the
// documents folder is used.
QString EffectWindow::workingFolder()
{
    const QString folder = settingText(*settings_, QStringLiteral("WorkingFolder"));
    if (!folder.isEmpty() && QDir::isAbsolutePath(folder) && QDir(folder).exists()) return folder;
    return documentsFolderPath();
}

void EffectWindow::storeWorkingFolder(const QString& path)
{
    // A cancelled file dialog gives an empty path, which must not replace the saved folder.
    if (path.isEmpty()) return;
    const QDir folder = QFileInfo(path).absoluteDir();
    if (folder.exists()) (void)settings_->setValue(QStringLiteral("WorkingFolder"), folder.absolutePath());  // a text is always taken
}

// Lists the presets of the folder that fit the current effect: each file is probed against the
// effect's class ids and shown on a match. The entry shows the base name and carries the full
// path, which loadPreset and setChannel work with.
void EffectWindow::fillPresetList(const QString& folder)
{
    if (!presetCombo_ || !current_ || !current_->effect) return;
    presetCombo_->clear();
    QList<Quellmark::FUID> ids;
    current_->effect->collectClassIds(ids);
    const QStringList files =
        QDir(folder).entryList(QStringList{QStringLiteral("*") + kPresetSuffix}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& file : files) {
        const QString path = folder + QLatin1Char('/') + file;
        const QByteArray local = QFile::encodeName(path);
        for (const Quellmark::FUID& id : ids)
            if (mixer::probePresetClass(local.constData(), id) == 1) presetCombo_->addItem(QFileInfo(file).completeBaseName(), false, path);
    }
    presetCombo_->update();
}

void EffectWindow::selectPresetItem(const QString& path)
{
    if (!presetCombo_) return;
    for (int i = 0; i < presetCombo_->count(); ++i) {
        if (presetCombo_->itemData(i).toString().compare(path, Qt::CaseInsensitive) == 0) {
            presetCombo_->setCurrentIndex(i, false);
            presetCombo_->update();
            return;
        }
    }
    // A preset from outside the listed folder gets an entry of its own, so that it can be shown as
    // selected.
    presetCombo_->addItem(QFileInfo(path).completeBaseName(), false, path);
    presetCombo_->setCurrentIndex(presetCombo_->count() - 1, false);
    presetCombo_->update();
}

void EffectWindow::showError(const QString& fallback)
{
    // Read first, because building and showing the box may change errno. A nonzero code takes
    // precedence over the fallback text.
    const int error = errno;
    (void)MyMessageBox::warning(this, error ? systemErrorText(error) : fallback, QMessageBox::Ok);  // OK is the only answer
}

// Each message box may outlive the window (the unit's change drops it meanwhile): nothing of the
// window is touched after a box unless the guard says it is still there.
bool EffectWindow::loadPreset(const QString& path)
{
    if (path.isEmpty()) return false;
    {
        // Opened only to learn whether the file can be read and to get Qt's error text. The block
        // closes it again before the preset functions use the path.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            (void)MyMessageBox::warning(this, QStringLiteral("%1 : %2").arg(file.errorString(), path), QMessageBox::Ok);
            return false;
        }
    }
    if (!current_ || !current_->effect) return false;
    IZuEffect* effect = current_->effect;
    QList<Quellmark::FUID> ids;
    effect->collectClassIds(ids);
    const QByteArray local = QFile::encodeName(path);
    Quellmark::FUID chosen;
    bool matched = false;
    bool mismatch = false;
    // A probe of 1 is a match and ends the search; 0 means a preset of another class. Other
    // results count as neither, and if there is nothing else the outcome is left to the load
    // below.
    for (const Quellmark::FUID& id : ids) {
        const int probe = mixer::probePresetClass(local.constData(), id);
        if (probe == 1) {
            chosen = id;
            matched = true;
            break;
        }
        if (probe == 0) mismatch = true;
    }
    if (!matched && mismatch) {
        (void)MyMessageBox::warning(this, QStringLiteral("This preset file doesn't match effect type."), QMessageBox::Ok);
        return false;
    }
    if (!mixer::loadPresetState(local.constData(), chosen, effect->stateComponent())) {
        showError(QStringLiteral("Failed to load preset file."));
        return false;
    }
    // setChannel looks the path up here to select the preset again when the channel returns.
    presetByChannel_[channel_] = path;
    return true;
}

QString EffectWindow::askOpenPath(const QString& folder)
{
    return QFileDialog::getOpenFileName(this, QStringLiteral("Load Preset"), folder, QStringLiteral("Preset File (*.vstpreset)"));
}

// The dialog's own overwrite question is switched off, because fileSave asks after it has
// completed the suffix, when the final name is known.
QString EffectWindow::askSavePath(const QString& folder)
{
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save Preset"), folder, QStringLiteral("Preset File (*.vstpreset)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void EffectWindow::fileOpen()
{
    // The file dialog runs its own event loop, in which the window may be deleted. The guard is
    // tested before any member is touched again.
    const QPointer<EffectWindow> alive(this);
    const QString path = askOpenPath(workingFolder());
    if (!alive) return;
    storeWorkingFolder(path);
    if (loadPreset(path) && alive) selectPresetItem(path);
}

void EffectWindow::fileSave()
{
    if (!current_ || !current_->effect) return;
    const QPointer<EffectWindow> alive(this);
    QString path;
    // Answering No returns to the file dialog; a cancelled dialog or a deleted window ends the
    // method.
    for (;;) {
        path = askSavePath(workingFolder());
        if (!alive || path.isEmpty()) return;
        // Removing the suffix and adding it again gives one spelling, whether the name was typed
        // without it or in capitals. The existence test below then sees the real file name.
        if (path.endsWith(kPresetSuffix, Qt::CaseInsensitive)) path.chop(kPresetSuffix.size());
        path += kPresetSuffix;
        if (!QFileInfo::exists(path)) break;
        const QString question = path + QStringLiteral(" already exists.\r\nDo you want to overwrite it?");
        const QMessageBox::StandardButton answer =
            MyMessageBox::question(this, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (!alive) return;
        if (answer == QMessageBox::Yes) break;
    }
    activateWindow();
    storeWorkingFolder(path);
    // Fetched after the dialogs, since a reverb change handled in their event loops may have made
    // another record current.
    IZuEffect* effect = current_->effect;
    bool saved = mixer::savePresetState(QFile::encodeName(path).constData(), effect->classId(), effect->stateComponent());
    // An empty file counts as a failed save even when the save reported success.
    if (saved && QFileInfo(path).size() == 0) saved = false;
    if (!saved) {
        showError(QStringLiteral("Failed to save preset file."));  // the last use of the window
        return;
    }
    selectPresetItem(path);
    presetByChannel_[channel_] = path;
}

// Only the first dropped item counts, and it must be an existing local file with the preset
// suffix; otherwise the result is empty.
QString EffectWindow::droppedPresetPath(const QMimeData* data) const
{
    if (!data || !data->hasUrls() || data->urls().isEmpty()) return QString();
    const QString path = data->urls().first().toLocalFile();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return QString();
    if (!path.toLower().endsWith(kPresetSuffix)) return QString();
    return path;
}

void EffectWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Without this acceptance Qt delivers no drop to the window.
    if (!droppedPresetPath(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void EffectWindow::dropEvent(QDropEvent* event)
{
    const QString path = droppedPresetPath(event->mimeData());
    if (loadPreset(path)) selectPresetItem(path);  // true only when no box was shown
}

void EffectWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setPen(QColor(255, 255, 255));
    // A one-pixel outline covers one pixel more than the given size, so the size less one keeps it
    // inside the window.
    painter.drawRect(0, 0, width() - 1, height() - 1);
    const QRect bar(QPoint(1, 1), QPoint(width() - 3, 25));
    painter.fillRect(bar, QColor(17, 17, 17));
    painter.setPen(QColor(17, 17, 17));
    // The outline extends the filled bar by one pixel to the right and below, up to the white
    // border.
    painter.drawRect(bar);
    const QRect area = event->rect();
    for (AbstractController* c : controls_)
        if (c->isVisible() && c->geometry().intersects(area)) c->paint(&painter);
}

void EffectWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    update();
}

void EffectWindow::mousePressEvent(QMouseEvent* event)
{
    // A handler may delete controls or change controls_, so the loop runs over a guarded copy and
    // skips those that are gone. The move and release handlers do the same.
    const QList<QPointer<AbstractController>> snapshot(controls_.begin(), controls_.end());
    for (const auto& c : snapshot)
        if (c && c->mousePressEvent(event)) return;
    // The drag starts only when no control has taken the press. The press point is kept in window
    // coordinates.
    dragging_ = true;
    pressX_ = event->position().toPoint().x();
    pressY_ = event->position().toPoint().y();
}

void EffectWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QList<QPointer<AbstractController>> snapshot(controls_.begin(), controls_.end());
    for (const auto& c : snapshot)
        if (c && c->mouseMoveEvent(event)) return;
    // Keeps the pressed point under the cursor: pressed at (100, 10) with the cursor now at (500,
    // 300) on the desktop, the window moves to (400, 290).
    if (dragging_) move(event->globalPosition().toPoint() - QPoint(pressX_, pressY_));
}

void EffectWindow::mouseReleaseEvent(QMouseEvent* event)
{
    const QList<QPointer<AbstractController>> snapshot(controls_.begin(), controls_.end());
    for (const auto& c : snapshot)
        if (c && c->mouseReleaseEvent(event)) return;
    dragging_ = false;
}

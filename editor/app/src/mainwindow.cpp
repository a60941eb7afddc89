/*
 * Runs the editor's frameless main window: it keeps an entry per unit of the driver's list, shows
 * the chosen unit's widget and lays the selector, help area, setup page and about page around it.
 * Driver and switcher callbacks only post events, which customEvent handles on the GUI thread. A
 * device-list notification goes through dispatchNotification to rebuildUnits, which keeps, parks,
 * revives or creates entries; other notifications go to the observers and the open setup page.
 * Losing access disconnects the plug-ins before the units are handed over, and regaining it
 * connects them again. construct has to run before init, which uses the registry, areas and
 * switcher made there.
 */
#include "mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include <cstring>

#include "areawidgets.h"
#include "qtwin/guitime.h"
#include "qtwin/settings.h"
#include "selectdevice.h"
#include "settingsfile.h"
#include "setupwidget.h"
#include "toolkit/messagebox.h"
#include "toolkit/utilities.h"
#include "zusystem/zuofflinesystem.h"
#include "zusystem/zusystemwin.h"

using namespace toolkit;

namespace htEditor {

namespace {

constexpr quint32 kNotifyDevices = 0x1;
constexpr quint32 kNotifyClockBits = 0x38;  // word-clock master, clock source, clock-source status
// Same bit as kNotifyClockSourceStatus and part of kNotifyClockBits (0x08 + 0x10 + 0x20), so
// registering a unit also refreshes the blinking in the selector.
constexpr quint32 kNotifyUnitRegistered = 0x20;
constexpr quint32 kNotifyClockSourceStatus = 0x20;
constexpr quint32 kNotifyDigitalIoMode = 0x40;
constexpr quint32 kNotifyFailureBits = 0x80000000u | 0x10000000u;  // a failed or timed-out command
constexpr int kDefaultWidth = 989;
constexpr int kDefaultHeight = 500;
// Stands for "no saved position". y needs no such mark, since it is used only when x was found.
constexpr int kNoSavedX = 0x7FFFFFFF;
// Access that is back before these four seconds are over brings no message: showCannotUseMsg then
// finds accessLost_ cleared.
constexpr int kCannotUseDelayMs = 4000;

QString unitName(const zusystem::ZuSystemUnit& unit)
{
    // strnlen stops at the end of the array, so a name that fills it without a terminating zero is
    // still read within bounds.
    return QString::fromLatin1(unit.unitName, static_cast<int>(strnlen(unit.unitName, sizeof unit.unitName)));
}

qtwin::Settings settingsStore()
{
    return qtwin::Settings(QString::fromLatin1(kSettingsOrganisation), QString::fromLatin1(kSettingsApplication));
}

}  // namespace

// Gives 0 for a model id not listed here. addDevice still passes that on and makes an entry, so
// such a unit stays in units_.
int modelNumberOf(quint32 modelId)
{
    switch (modelId) {
    case 0x100011:
        return 1;
    case 0x100012:
        return 2;
    default:
        return 0;
    }
}

BlindWidget::BlindWidget(QWidget* parent, const QColor& colour) : QWidget(parent)
{
    QPalette p = palette();
    // The three colour groups get the same brush, so the colour stays when the window loses the
    // focus or is disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setBrush(g, backgroundRole(), QBrush(colour));
    setPalette(p);
    setAutoFillBackground(true);
}

LogoWidget::LogoWidget(QWidget* parent) : QWidget(parent)
{
    const QImage image(QStringLiteral(":/images/rho_logo_quellmark.png"));
    QPalette p = palette();
    p.setBrush(backgroundRole(), QBrush(image));
    setPalette(p);
    setAutoFillBackground(true);
    // A picture brush repeats over a larger area; at the picture's own size it shows once.
    resize(image.size());
    show();
}

// ---- construction and destruction ----------------------------------------------------------------

MainWindow::MainWindow(const QString& pluginFolder) : QFrame(nullptr)
{
    // A useDriver value of 0 picks the plain ZuSystem; a missing value reads as 1 and picks the
    // Windows driver. The destructor deletes either one.
    if (settingInt(settingsStore(), QStringLiteral("useDriver"), 1) == 0) system_ = new zusystem::ZuSystem;
    else system_ = zusystem::CZuSystemWin::create();
    construct(pluginFolder);
}

// Takes ownership of system, which the destructor deletes. Null is accepted here; init then
// returns false.
MainWindow::MainWindow(const QString& pluginFolder, zusystem::CZuSystem* system) : QFrame(nullptr), system_(system)
{
    construct(pluginFolder);
}

// Builds what does not need the driver: child areas, registry, switcher, window style, position
// and shortcuts. The driver is first opened in init.
void MainWindow::construct(const QString& pluginFolder)
{
    helpArea_ = new HelpAreaWidget(this);
    systemArea_ = new SystemAreaWidget(this);
    selector_ = new SelectDeviceWidget(this);
    logo_ = new LogoWidget(this);

    qtwin::Settings settings = settingsStore();
    registry_ = new DevicePluginRegistry(pluginFolder);
    selectorBackground_ = QImage(QStringLiteral(":/images/viewSelect_background.png"));
    switcher_ = new zusystem::CZuSwitcherLow;

    // The frameless window: no caption or sizing frame, a system menu and a minimise button.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowSystemMenuHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QString::fromLatin1(kWindowTitle));
    setWindowIcon(QIcon(QStringLiteral(":/images/icon.png")));
    setPalette(QPalette(QColor(0xFF535353)));

    // The saved position counts only on a screen; a value of another type reads as absent.
    const int x = settingInt(settings, QStringLiteral("x"), kNoSavedX);
    const int y = settingInt(settings, QStringLiteral("y"), 0);
    if (x != kNoSavedX) {
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect area = screen->availableGeometry();
            // right() and bottom() are the last pixels inside the area, hence <=. A single screen
            // 1920 wide from 0 takes x up to 1919; a saved x of 2000 from a monitor no longer
            // attached leaves the placing to the window system.
            if (area.left() <= x && x <= area.right() && area.top() <= y && y <= area.bottom()) {
                move(x, y);
                break;
            }
        }
    }

    // Comes after the move, as the fonts are made for the screen the window is on, and before a
    // setup or about page can be opened.
    makeEditorFonts(this);

    settings.remove(QStringLiteral("AutoStore"));

    helpArea_->move(1, 216);
    systemArea_->move(6, 5);
    selector_->move(1, 33);
    connect(helpArea_, &HelpAreaWidget::setupClicked, this, &MainWindow::clicked_setupButton);
    connect(helpArea_, &HelpAreaWidget::aboutClicked, this, &MainWindow::clicked_aboutButton);
    connect(helpArea_, &HelpAreaWidget::helpClicked, this, &MainWindow::clicked_helpButton);
    connect(systemArea_, &SystemAreaWidget::closeClicked, this, &MainWindow::clicked_closeButton);
    connect(selector_, &SelectDeviceWidget::zuDeviceChanged, this, &MainWindow::changedDevice);
    connect(selector_, &SelectDeviceWidget::requestIdentify, this, &MainWindow::requestIdentify);

    resize(kDefaultWidth, kDefaultHeight);
    setMouseTracking(true);

    struct Key {
        QKeyCombination key;
        void (MainWindow::*slot)();
    };
    const Key keys[] = {{Qt::ALT | Qt::Key_1, &MainWindow::selectDev1},
                        {Qt::ALT | Qt::Key_2, &MainWindow::selectDev2},
                        {Qt::ALT | Qt::Key_3, &MainWindow::selectDev3},
                        {Qt::ALT | Qt::Key_T, &MainWindow::shortcut_setup}};
    for (const Key& k : keys) {
        auto* shortcut = new QShortcut(QKeySequence(k.key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, k.slot);
    }
    setAcceptDrops(true);
}

// The order counts: the driver callback is cleared before the system is deleted, so that nothing
// more is posted to a window that is going, and the switcher ends before the units' widgets and
// instances do.
MainWindow::~MainWindow()
{
    qtwin::Settings settings = settingsStore();
    (void)settings.setValue(QStringLiteral("x"), pos().x());
    (void)settings.setValue(QStringLiteral("y"), pos().y());

    delete registry_;
    registry_ = nullptr;
    if (system_) (void)system_->setNotificationCallback(nullptr, nullptr);
    delete system_;
    system_ = nullptr;
    // The switcher may be waiting for the editor to let go of the units: it may.
    if (switchHandler_) switchHandler_->setHandOverEvent();
    delete switcher_;  // deletes the handler
    switcher_ = nullptr;
    switchHandler_ = nullptr;

    delete portInUse_;
    portInUse_ = nullptr;
    // Points at one of the entries deleted below, so it is cleared first.
    current_ = nullptr;
    // A plug-in's per-unit object has no Qt parent: it goes after its widget.
    const auto deleteEntry = [](UnitEntry* entry) {
        delete entry->widget;
        delete entry->instance;
        delete entry;
    };
    for (UnitEntry* entry : parked_) deleteEntry(entry);
    parked_.clear();
    // The member list is emptied before the deletes, so code that runs during them finds no
    // half-deleted entry in units_.
    const QList<UnitEntry*> units = units_;
    units_.clear();
    for (UnitEntry* entry : units) deleteEntry(entry);
}

// ---- IZuMainWindow -------------------------------------------------------------------------------

void MainWindow::resizeBy(const QSize& delta)
{
    const QRect available = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect();
    // The size asked for is taken from the size before: raising the minimum width grows the window.
    const QSize wanted = size() + delta;
    // A minimum left by an earlier call would stop the window from shrinking. At width 1000 with a
    // delta of -100, the old minimum of 1000 would hold it there; set to 0 first, the window can
    // go to 900.
    setMinimumWidth(wanted.width() > available.width() ? wanted.width() : 0);
    setGeometry(QRect(geometry().topLeft(), wanted));
    // Read after the resize, so the minimum is the width really reached, not the one asked for.
    setMinimumWidth(width());
}

void MainWindow::moveBy(const QPoint& delta)
{
    move(pos() + delta);
}

// Covers the unit's area while a page is open. isBlocked() looks at blind_, so the cover also
// stops the unit shortcuts. A second call with true reuses the cover and only resizes and raises
// it.
void MainWindow::showBlind(bool show)
{
    if (show) {
        if (!blind_) {
            // Alpha 0 makes the cover invisible; it is there to keep clicks from the widgets
            // beneath it.
            blind_ = new BlindWidget(this, QColor(0, 0, 0, 0));
            blind_->move(0, 26);
        }
        // Reaches from below the title strip to the help area: with the help area at y 216 the
        // cover is 190 high.
        if (helpArea_) blind_->resize(helpArea_->width(), helpArea_->y() - 26);
        blind_->show();
        blind_->raise();
        if (helpArea_) {
            // Both page buttons go off here. The page being opened then turns its own on again (0
            // setup, 1 about), so that the same button can close it.
            helpArea_->setButtonEnabled(false, 0);
            helpArea_->setButtonEnabled(false, 1);
        }
        return;
    }
    delete blind_;
    blind_ = nullptr;
    if (helpArea_) helpArea_->setButtonEnabled(true, -1);
}

void MainWindow::closeSetupPage()
{
    // Does nothing without an open page, so callers need not check first.
    if (!setup_) return;
    closeChildDialogs(setup_);
    SetupWidget* page = setup_;
    // Cleared before close(): if the page signals closed meanwhile, closed_setup comes back here
    // and finds nothing left to do.
    setup_ = nullptr;
    page->close();
    showBlind(false);
}

void MainWindow::closeSetup()
{
    closeSetupPage();
}

bool MainWindow::closeEditor()
{
    // closeEvent reads this flag and skips the setting file. It is set again afterwards, so that
    // if a unit refuses to close, a later normal close still saves.
    saveOnClose_ = false;
    const bool closed = close();
    saveOnClose_ = true;
    return closed;
}

// The access-lost flag and the message box change only on the GUI thread (under the mutex, as the
// switch events are handled); the GUI thread reads them without it, so a plug-in may ask while
// the editor lets go of the units.
bool MainWindow::isBlocked()
{
    return blind_ != nullptr || accessLost_;
}

// ---- IZuSystem -----------------------------------------------------------------------------------

void MainWindow::addObserver(ISystemObserver* observer)
{
    // The pointer is not owned, so an observer has to remove itself before it is deleted. One
    // added twice is notified twice; removeObserver drops both entries.
    observers_.append(observer);
}

void MainWindow::removeObserver(ISystemObserver* observer)
{
    observers_.removeAll(observer);
}

bool MainWindow::getSystemStatus(ZuSystemStatus* status)
{
    return system_ && system_->getSystemStatus(status) == zusystem::kZuOk;
}

quint32 MainWindow::setDigitalIoMode(quint64 deviceId, quint32 mode)
{
    if (!system_) return 0;
    // Both success codes come back to the caller as 0. Only kZuOk marks an open setup page as
    // pending on the mode bit; a change completed at once leaves nothing to wait for.
    const quint32 result = system_->setDigitalIoMode(deviceId, mode);
    if (result == zusystem::kZuCompletedAtOnce) return 0;
    if (result != zusystem::kZuOk) return result;
    if (setup_) setup_->setPending(kNotifyDigitalIoMode);
    return 0;
}

bool MainWindow::getDigitalIoMode(quint64 deviceId, quint32* mode)
{
    return system_ && system_->getDigitalIoMode(deviceId, mode) == zusystem::kZuOk;
}

bool MainWindow::getSampleRate(quint32* rate)
{
    return system_ && system_->getSampleRate(rate) == zusystem::kZuOk;
}

bool MainWindow::openUpdatePage(quint32 modelId)
{
    return system_ && system_->openUpdatePage(modelId) == zusystem::kZuOk;
}

// ---- start-up ------------------------------------------------------------------------------------

bool MainWindow::init()
{
    // The start-up order is fixed: open the driver, take its notifications, list the units, read
    // the settings, start the switcher. False means the window has no usable driver.
    if (!system_) return false;
    if (system_->open() != zusystem::kZuOk) {
        MyMessageBox::warning(this, QStringLiteral("Cannot use Jemora Quellmark FW driver."), QMessageBox::Ok);
        return false;
    }
    (void)system_->setNotificationCallback(&MainWindow::postDriverNotification, this);
    // The callback is already set when the list is read, so a unit that comes or goes from now on
    // raises an event, which is later compared with the list built here.
    ZuSystemStatus status;
    std::memset(&status, 0, sizeof status);
    if (system_->getSystemStatus(&status) != zusystem::kZuOk) {
        MyMessageBox::warning(this, QStringLiteral("Failed to get driver information."), QMessageBox::Ok);
        return false;
    }
    quint32 withPlugin = 0;
    const quint32 count = std::min<quint32>(status.unitCount, zusystem::kZuMaxUnits);
    for (quint32 i = 0; i < count; ++i) {
        const zusystem::ZuSystemUnit& unit = status.units[i];
        if (addDevice(modelNumberOf(unit.modelId), unitName(unit), unit.deviceId)) ++withPlugin;
    }
    // The number of units with a plug-in travels in the last argument, as it does after a rebuild.
    notifyObservers(kNotifyDevices, nullptr, 0, 0, withPlugin);
    (void)readSettingFile(0, false);
    // The editor starts as if access were lost: this event runs accessGone(false), and the
    // switcher's owned event later leads to accessBack. It is posted before the switcher starts,
    // so it is handled before the first switch event.
    QCoreApplication::postEvent(this, new QEvent(kEventStartWithoutAccess));
    switchHandler_ = new zusystem::CMySwitchHandler(&MainWindow::postSwitchEvent, this);
    if (switcher_) switcher_->start(switchHandler_);
    return true;
}

void MainWindow::postDriverNotification(void* context, std::uint32_t flags, const std::uint64_t* deviceIds, std::uint32_t count,
                                        std::uint32_t value, std::uint32_t extra)
{
    // May be called on another thread: it touches no window state and only posts. The event copies
    // the ids, as the array need not outlive the call.
    if (context)
        QCoreApplication::postEvent(static_cast<MainWindow*>(context),
                                    new CustomEvent(flags, reinterpret_cast<const quint64*>(deviceIds), count, value, extra));
}

void MainWindow::postSwitchEvent(std::uint32_t code, void* context)
{
    if (!context) return;
    auto* window = static_cast<MainWindow*>(context);
    // Other codes are dropped. A release request is not answered here; accessGone does that once
    // the plug-ins have let go.
    if (code == zusystem::CMySwitchHandler::kOwned) QCoreApplication::postEvent(window, new QEvent(kEventAccessOwned));
    else if (code == zusystem::CMySwitchHandler::kReleaseRequested) QCoreApplication::postEvent(window, new QEvent(kEventAccessRequested));
}

// ---- the units -----------------------------------------------------------------------------------

bool MainWindow::addDevice(int modelNumber, const QString& name, quint64 deviceId)
{
    // Returns true only for a unit with a plug-in instance. One without still gets an entry, so
    // unitsChanged does not take it for a new unit at each notification.
    if (!helpArea_ || !selector_ || !registry_) return false;
    IZuDevice* instance = nullptr;
    QWidget* widget = registry_->createDeviceWidget(modelNumber, deviceId, this, this, this, &instance);
    if (widget) {
        widget->lower();
        widget->hide();
    }
    auto* entry = new UnitEntry{widget, instance, deviceId};
    return registerUnit(entry, name);
}

bool MainWindow::registerUnit(UnitEntry* entry, const QString& name)
{
    if (!entry || !selector_ || !helpArea_) return false;
    units_.append(entry);
    // Such a unit stays listed but gets no selector button and is not made current here.
    if (!entry->instance) return false;
    // The first unit with a plug-in becomes current. During a rebuild current_ is null only when
    // its unit was parked; otherwise the earlier choice stays, and its new button is made as the
    // selected one.
    if (!current_) current_ = entry;
    selector_->addButton(name, entry->instance->deviceImage(), entry == current_, entry->deviceId);
    // The help area follows the selector's lower edge: with the selector at y 33 and 69 high, 33 +
    // 69 + 114 puts it at 216, its place from construct.
    helpArea_->move(1, selector_->y() + selector_->height() + 114);
    update();
    const quint64 id = entry->deviceId;
    // Dispatched directly and not posted, so the pointer to the local id stays valid for the whole
    // call.
    dispatchNotification(kNotifyUnitRegistered, &id, 1, 0, 0);
    return true;
}

void MainWindow::showDevice(UnitEntry* entry)
{
    if (!entry) return;
    UnitEntry* previous = current_;
    current_ = entry;
    const QRect available = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect();
    // A widget at least as wide as the screen gets its minimum width before the resize. For the
    // others the old minimum is dropped, as it could keep the window too wide.
    if (entry->widget && entry->widget->width() >= available.width()) setMinimumWidth(entry->widget->width() + 1);
    else setMinimumWidth(0);
    if (entry->widget) {
        entry->widget->show();
        // The selector, help area and cover are siblings of this widget; lowering it keeps them on
        // top.
        entry->widget->lower();
        resize(entry->widget->width() + 1, entry->widget->height());
    } else {
        resize(kDefaultWidth, kDefaultHeight);
    }
    setMinimumWidth(width());
    // Hidden only after the new widget is up, and not when the same unit is chosen again.
    if (previous != entry && previous && previous->widget) previous->widget->hide();
}

// Compares the ids without regard to order, crossing each listed id off a copy. Units 5 and 7
// against a status of 7, 5 give false; against 7, 7 the second 7 finds no entry and gives true;
// against 7 alone the 5 is left over, again true.
bool MainWindow::unitsChanged(const ZuSystemStatus& status) const
{
    const quint32 count = std::min<quint32>(status.unitCount, zusystem::kZuMaxUnits);
    if (count == 0) return !units_.isEmpty();
    QList<UnitEntry*> copy = units_;
    for (quint32 i = 0; i < count; ++i) {
        const quint64 id = status.units[i].deviceId;
        auto it = std::find_if(copy.begin(), copy.end(), [&](UnitEntry* e) { return e->deviceId == id; });
        if (it == copy.end()) return true;
        copy.erase(it);
    }
    return !copy.isEmpty();
}

int MainWindow::unitsWithPlugin() const
{
    int n = 0;
    for (UnitEntry* e : units_) n += e->instance != nullptr;
    return n;
}

// Brings units_ in line with the driver's list and its order. With units A and B and a status of B
// and C, A is parked with its widget and instance, B is registered again and C is created and its
// settings read. If A returns later, its parked entry is used again. The result counts the
// registered units that have a plug-in.
int MainWindow::rebuildUnits(const ZuSystemStatus& status, bool reconnect)
{
    const quint32 count = std::min<quint32>(status.unitCount, zusystem::kZuMaxUnits);
    const auto listed = [&](quint64 id) {
        for (quint32 i = 0; i < count; ++i)
            if (status.units[i].deviceId == id) return true;
        return false;
    };
    // While access is lost, no plug-in is connected here; accessBack does it for the whole list
    // later.
    const bool lost = accessLost_;
    selector_->clearButtons();
    // Runs backwards, so removeAt(i) does not shift the entries still to be visited.
    for (int i = units_.size() - 1; i >= 0; --i) {
        UnitEntry* entry = units_[i];
        if (reconnect && entry->instance) {
            // A kept unit is disconnected too: its dialogs end before its overlays go.
            if (entry->widget) closeChildDialogs(entry->widget);
            (void)entry->instance->disconnectDevice();
        }
        if (listed(entry->deviceId)) continue;
        if (entry == current_) current_ = nullptr;
        units_.removeAt(i);
        parked_.insert(entry->deviceId, entry);
        if (entry->widget) {
            closeChildDialogs(entry->widget);
            entry->widget->hide();
        }
    }
    // registerUnit appends to units_, so the list is emptied and filled again in the driver's
    // order.
    QList<UnitEntry*> kept = units_;
    units_.clear();
    int registered = 0;
    for (quint32 i = 0; i < count; ++i) {
        const zusystem::ZuSystemUnit& unit = status.units[i];
        const QString name = unitName(unit);
        auto it = std::find_if(kept.begin(), kept.end(), [&](UnitEntry* e) { return e->deviceId == unit.deviceId; });
        if (it != kept.end()) {
            UnitEntry* entry = *it;
            kept.erase(it);
            if (registerUnit(entry, name)) ++registered;
            if (reconnect && entry->instance && !lost) (void)entry->instance->connectDevice();
        } else if (UnitEntry* entry = parked_.value(unit.deviceId)) {
            // An entry may be in units_ or in parked_, not in both: the destructor deletes the
            // entries of each.
            parked_.remove(unit.deviceId);
            if (entry->instance && !lost) (void)entry->instance->connectDevice();
            if (registerUnit(entry, name)) ++registered;
        } else if (addDevice(modelNumberOf(unit.modelId), name, unit.deviceId)) {
            (void)readSettingFile(unit.deviceId, true);
            // addDevice has just appended the new entry, so it is the last one. Its settings were
            // read before it is connected.
            UnitEntry* entry = units_.isEmpty() ? nullptr : units_.last();
            if (entry && entry->instance && !lost) (void)entry->instance->connectDevice();
            ++registered;
        }
    }
    // Entries of the old list that the record holds twice cannot stay registered: park them.
    for (UnitEntry* entry : kept) {
        if (entry == current_) current_ = nullptr;
        if (entry->widget) entry->widget->hide();
        // The map holds one entry per id, so a second one with the same id is deleted, the widget
        // before its instance.
        if (parked_.contains(entry->deviceId)) {
            delete entry->widget;
            delete entry->instance;
            delete entry;
        } else {
            parked_.insert(entry->deviceId, entry);
        }
    }
    // The setup page got its unit pages when it was opened. It is closed and opened again to match
    // the new list; with setup_ null the button's slot opens it.
    if (setup_) {
        closeSetupPage();
        clicked_setupButton();
    }
    if (lost) {
        selector_->lower();
        helpArea_->lower();
    }
    return registered;
}

// ---- notifications -------------------------------------------------------------------------------

// The observers take the low byte of the flags; the setup page gets them whole.
void MainWindow::notifyObservers(quint32 flags, const quint64* deviceIds, quint32 count, quint32 value, quint32 extra)
{
    // A copy of the list, each entry checked again before its call: an observer may remove (or
    // delete) another in its notify, and one removed meanwhile is not called.
    const QList<ISystemObserver*> observers = observers_;
    for (ISystemObserver* o : observers)
        if (observers_.contains(o)) o->notify(static_cast<quint8>(flags & 0xFF), deviceIds, count, value, extra);
    // The failure bits lie above the low byte: 0x80000040 reaches the observers as 0x40, while the
    // setup page also sees that the command failed.
    if (setup_) setup_->handleDriverNotification(flags, deviceIds, count);
}

// A unit blinks when it is the word-clock master and the status word of its selected clock source
// is not zero. A query that fails counts as no. system_ must not be null; dispatchNotification
// checks it before the call.
bool MainWindow::blinkCondition(quint64 deviceId)
{
    std::uint64_t master = 0;
    std::uint32_t index = 0;
    std::uint32_t words[8] = {};
    std::uint32_t wordCount = 8;
    if (system_->getWordClockMaster(&master) != zusystem::kZuOk || master != deviceId) return false;
    if (system_->getClockSource(deviceId, &index) != zusystem::kZuOk) return false;
    if (system_->getClockSourceStatus(deviceId, &wordCount, words) != zusystem::kZuOk) return false;
    // The index has to lie within the count the driver gave back and within the array: index 2
    // with a count of 2 gives false.
    return index < wordCount && index < 8 && words[index] != 0;
}

void MainWindow::dispatchNotification(quint32 flags, const quint64* deviceIds, quint32 count, quint32 value, quint32 extra)
{
    // Without the device bit the units stay as they are. With it, the driver's list is read afresh
    // and units_ is rebuilt only when the ids differ.
    if (!(flags & kNotifyDevices)) {
        notifyObservers(flags, deviceIds, count, value, extra);
        if ((flags & kNotifyClockBits) && selector_ && system_)
            for (int i = 0; i < units_.size(); ++i) selector_->setBlinking(i, blinkCondition(units_[i]->deviceId));
        return;
    }
    if (flags & kNotifyFailureBits) return;
    ZuSystemStatus status;
    std::memset(&status, 0, sizeof status);
    if (!system_ || system_->getSystemStatus(&status) != zusystem::kZuOk) return;
    if (!unitsChanged(status)) return;
    const int before = unitsWithPlugin();
    const int after = rebuildUnits(status, true);
    // Sent only when the number of plug-ins changed. registerUnit has already announced each
    // registered unit that has one.
    if (before != after) notifyObservers(kNotifyDevices, nullptr, 0, 0, static_cast<quint32>(after));
}

// ---- access to the units -------------------------------------------------------------------------

void MainWindow::accessGone(bool handOver)
{
    QMutexLocker lock(&mutex_);
    // Set first, so isBlocked() already answers true while the plug-ins are being disconnected
    // below.
    accessLost_ = true;
    selector_->lower();
    helpArea_->lower();
    const QList<UnitEntry*> units = units_;
    for (UnitEntry* entry : units) {
        if (entry->widget) closeChildDialogs(entry->widget);  // before the disconnect drops their overlays
        if (entry->instance) (void)entry->instance->disconnectDevice();
    }
    closeSetup();
    // Each loss starts its own timer, deleted after it fires. If two run out during one loss,
    // showCannotUseMsg lets only the first open a box.
    auto* timer = new qtwin::GuiTimer(this);
    timer->setSingleShot(true);
    connect(timer, &qtwin::GuiTimer::timeout, this, &MainWindow::showCannotUseMsg);
    connect(timer, &qtwin::GuiTimer::timeout, timer, &QObject::deleteLater);
    timer->start(kCannotUseDelayMs);
    // Only now may the switcher give the units to the host extension: every plug-in has let go.
    if (handOver && switchHandler_) switchHandler_->setHandOverEvent();
}

void MainWindow::accessBack()
{
    QMutexLocker lock(&mutex_);
    delete portInUse_;
    // Cleared so that the next loss can show a new box.
    portInUse_ = nullptr;
    // Falls before the loop, so a plug-in that asks isBlocked() while it connects is not told that
    // access is lost.
    accessLost_ = false;
    selector_->raise();
    helpArea_->raise();
    const QList<UnitEntry*> units = units_;
    for (UnitEntry* entry : units) {
        if (accessLost_) break;
        if (entry->instance) (void)entry->instance->connectDevice();
    }
}

void MainWindow::showCannotUseMsg()
{
    QMutexLocker lock(&mutex_);
    // Access may have come back while the timer ran, or an earlier timer may have opened the box
    // already.
    if (!accessLost_ || portInUse_) return;
    portInUse_ =
        new MyMessageBox(this, QMessageBox::Warning, QStringLiteral("Cannot use IEEE 1394 port; it is being used by another application."),
                         QMessageBox::Ok, QMessageBox::NoButton);
    portInUse_->setModal(true);
    // show() returns at once, where exec() would hold the mutex until the box is closed and keep
    // accessBack from taking it.
    portInUse_->show();
}

void MainWindow::customEvent(QEvent* event)
{
    switch (static_cast<int>(event->type())) {
    case kEventDriverNotification:
        if (auto* e = dynamic_cast<CustomEvent*>(event)) dispatchNotification(e->flags(), e->ids(), e->count(), e->value(), e->extra());
        break;
    case kEventAccessOwned:
        accessBack();
        break;
    case kEventAccessRequested:
        accessGone(true);
        break;
    case kEventStartWithoutAccess:
        accessGone(false);
        break;
    case kEventDeviceListChanged:
        // Has the effect of a driver notification with the device bit alone: the list is read and
        // compared again.
        dispatchNotification(kNotifyDevices, nullptr, 0, 0, 0);
        break;
    default:
        break;
    }
}

// ---- choosing the unit ---------------------------------------------------------------------------

void MainWindow::selectDevice(int index)
{
    // Shows the first unit with a plug-in at or after index: if unit 0 has none and unit 1 has
    // one, Alt+1 shows unit 1. When none follows, the shown unit stays. index must not be
    // negative, as only the upper end is checked.
    if (isBlocked() || index >= units_.size()) return;
    for (int i = index; i < units_.size(); ++i) {
        if (!units_[i]->instance) continue;
        showDevice(units_[i]);
        break;
    }
    if (selector_) selector_->selectIndex(index);
}

void MainWindow::selectDev1()
{
    selectDevice(0);
}

void MainWindow::selectDev2()
{
    selectDevice(1);
}

void MainWindow::selectDev3()
{
    selectDevice(2);
}

bool MainWindow::changedDevice(quint64 deviceId)
{
    auto it = std::find_if(units_.begin(), units_.end(), [&](UnitEntry* e) { return e->deviceId == deviceId; });
    if (it == units_.end()) return false;
    // Compared before showDevice changes current_, so choosing the unit already shown does not
    // make it identify itself again.
    if (*it != current_ && system_) (void)system_->identifyDevice(deviceId);
    showDevice(*it);
    return true;
}

void MainWindow::requestIdentify(quint64 deviceId)
{
    if (system_) (void)system_->identifyDevice(deviceId);
}

// ---- the pages -----------------------------------------------------------------------------------

void MainWindow::clicked_closeButton()
{
    // A unit's widget can refuse in closeEvent; close() then returns false and the program goes
    // on.
    if (close()) QCoreApplication::quit();
}

void MainWindow::clicked_setupButton()
{
    // The button works as a switch: a second click closes the page.
    if (setup_) {
        closeSetupPage();
        return;
    }
    setup_ = new SetupWidget(this, system_, this);
    connect(setup_, &SetupWidget::closed, this, &MainWindow::closed_setup);
    // Passed on as the driver's own notifications are: posted, and handled after what came before.
    connect(setup_, &SetupWidget::clockSourceStatusToNotify, this,
            [this](quint64 master) { QCoreApplication::postEvent(this, new CustomEvent(kNotifyClockSourceStatus, &master, 1, 0, 0)); });
    if (!helpArea_) return;
    // The id is passed as two 32-bit halves, the low one first: 0x0000000200000001 becomes 1 and
    // 2.
    for (UnitEntry* entry : units_)
        setup_->addUnitPage(entry->instance, static_cast<quint32>(entry->deviceId), static_cast<quint32>(entry->deviceId >> 32));
    setup_->move(helpArea_->width(), 0);
    showBlind(true);
    helpArea_->setButtonEnabled(true, 0);
    setup_->arrange(width() - helpArea_->width() - 2, height() - 2);
    setup_->show();
    // The new page lies over the corner where the logo sits, so the logo is brought back to the
    // top.
    logo_->raise();
}

void MainWindow::shortcut_setup()
{
    // The shortcut opens the page but does not close it: with the page open the cover makes
    // isBlocked() true.
    if (!isBlocked()) clicked_setupButton();
}

void MainWindow::clicked_helpButton()
{
    if (current_ && current_->instance) (void)current_->instance->openManual();
}

void MainWindow::clicked_aboutButton()
{
    if (about_) {
        closed_about();
        return;
    }
    about_ = new AboutWidget(this);
    connect(about_, &AboutWidget::closed, this, &MainWindow::closed_about);
    const int w = helpArea_ ? helpArea_->width() : 0;
    about_->arrange(width() - w, height());
    about_->move(w, 0);
    showBlind(true);
    if (helpArea_) helpArea_->setButtonEnabled(true, 1);
    logo_->raise();
}

void MainWindow::closed_setup()
{
    closeSetupPage();
}

void MainWindow::closed_about()
{
    if (!about_) return;
    AboutWidget* page = about_;
    // Cleared before close(), as with setup_, so a closed signal sent meanwhile finds no page.
    about_ = nullptr;
    page->close();
    showBlind(false);
}

bool MainWindow::writeSettingFile()
{
    return writeUnitSettings(units_, parked_.values(), current_);  // the parked units in ascending ids
}

bool MainWindow::readSettingFile(quint64 deviceId, bool onlyThisUnit)
{
    // The callback shows the unit the reader picks and moves the selector's mark to it, which
    // keeps the two in step.
    return readUnitSettings(units_, deviceId, onlyThisUnit, [this](UnitEntry* entry) {
        showDevice(entry);
        if (selector_) selector_->selectById(entry->deviceId);
    });
}

void MainWindow::closeChildDialogs(QObject* root)
{
    closeModalChildren(root);
}

// ---- the window ----------------------------------------------------------------------------------

void MainWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Both corner points belong to the strip, so it covers rows 0 to 25, and the cover made by
    // showBlind starts at 26.
    painter.fillRect(QRect(QPoint(0, 0), QPoint(width() - 1, 25)), QColor(0xFF111111));
    painter.setPen(Qt::white);
    // drawRect's outline ends one pixel beyond the rectangle's last point: at width 989 the
    // rectangle ends at 987 and the right line falls on 988, the last column.
    painter.drawRect(QRect(QPoint(0, 0), QPoint(width() - 2, height() - 2)));
    if (selector_) painter.drawImage(1, selector_->y() + selector_->height() + 7, selectorBackground_);
    const QString message = emptyMessage();
    if (!message.isEmpty()) painter.drawText(rect(), Qt::AlignCenter, message);
}

QString MainWindow::emptyMessage() const
{
    // A unit without a plug-in counts too, so the text appears only when the driver lists no unit
    // at all.
    return units_.isEmpty() ? QStringLiteral("No device found.") : QString();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (logo_) logo_->move(width() - logo_->width() - 8, 5);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    update();
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    dragging_ = true;
    pressPosition_ = event->position().toPoint();
    // Where the platform refuses programmatic moves (Wayland), the window system drags the window.
    if (event->button() == Qt::LeftButton && QGuiApplication::platformName() == QStringLiteral("wayland") && windowHandle())
        dragging_ = !windowHandle()->startSystemMove();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking is on, so moves arrive without a pressed button and dragging_ tells them
    // apart. The pressed point stays under the pointer: pressed at (40, 10) with the pointer now
    // at (640, 310), the window goes to (600, 300).
    if (dragging_) move(event->globalPosition().toPoint() - pressPosition_);
}

void MainWindow::mouseReleaseEvent(QMouseEvent*)
{
    dragging_ = false;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    closeSetupPage();
    // Written before the units' widgets are closed, so it happens even if one of them then
    // refuses.
    if (saveOnClose_) (void)writeSettingFile();
    // Restored first, so that whatever a widget asks while closing can be seen.
    if (isMinimized()) showNormal();
    const QList<UnitEntry*> units = units_;
    for (int i = 0; i < units.size(); ++i) {
        UnitEntry* entry = units[i];
        // Each unit is shown before it is asked to close, so the one that refuses is the one left
        // on view.
        showDevice(entry);
        if (selector_) selector_->selectIndex(i);
        if (entry->widget && !entry->widget->close()) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // The current unit's plug-in decides; without one the event is left as it came.
    if (current_ && current_->instance) (void)current_->instance->acceptsDrag(event);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (current_ && current_->instance) (void)current_->instance->dropFile(event);
}

}  // namespace htEditor

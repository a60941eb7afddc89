#include "setupwidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QSignalBlocker>

#include <algorithm>
#include <cstring>

#include "editorcommon.h"
#include "portpair/portpair.h"
#include "toolkit/combobox.h"
#include "toolkit/labels.h"
#include "toolkit/messagebox.h"
#include "zuplugin/interfaces.h"

using namespace toolkit;

namespace htEditor {

namespace {

constexpr quint32 kNotifyDevices = 0x1;
constexpr quint32 kNotifySampleRate = 0x2;
constexpr quint32 kNotifyBufferSize = 0x4;
constexpr quint32 kNotifyWordClockMaster = 0x8;
constexpr quint32 kNotifyClockSource = 0x10;
constexpr quint32 kNotifyClockSourceStatus = 0x20;
constexpr quint32 kNotifySampleRates = 0x80;
constexpr quint32 kNotifyWdmPorts = 0x200 | 0x800;
constexpr quint32 kNotifyWdmRouting = 0x400;
constexpr quint32 kNotifyConfigurationBits = 0x5A;  // sample rate, word-clock master, clock source, digital I/O
constexpr quint32 kNotifyFailed = 0x80000000u;
constexpr quint32 kNotifyTimedOut = 0x10000000u;

constexpr int kListWidth = 109;
constexpr int kListHeight = 17;
constexpr int kHeaderBand = 25;
constexpr quint32 kLargestBuffer = 2048;
constexpr quint32 kBufferStep = 32;
// More channels than any unit has: a count beyond it is the driver's error.
constexpr quint32 kMostPorts = 1024;

const QString kFailed = QStringLiteral("Failed to change driver setting.");
const QString kBusy = QStringLiteral("Failed to change driver setting due to another processing.");

// The routing record's words: output unit (0, 1) and its left channel (2), input unit (4, 5) and
// its left channel (6).
quint64 routedUnit(const quint32* routing, bool input)
{
    const int at = input ? 4 : 0;
    return (quint64(routing[at + 1]) << 32) | routing[at];
}

int unitCount(const zusystem::ZuSystemStatus& status)
{
    return static_cast<int>(std::min<quint32>(status.unitCount, zusystem::kZuMaxUnits));
}

QString text(const char (&field)[zusystem::kZuTextLength])
{
    return QString::fromLatin1(field, static_cast<int>(strnlen(field, sizeof field)));
}

void select(ComboBoxController* list, int index)
{
    const QSignalBlocker block(list);
    list->setCurrentIndex(index, false);
}

}  // namespace

// ---- SetupWidget ---------------------------------------------------------------------------------

SetupWidget::SetupWidget(QWidget* parent, zusystem::CZuSystem* system, IZuSystem* editorSystem)
    : AreaWidget(parent), system_(system), editorSystem_(editorSystem), picture_(QStringLiteral(":/images/rho_bak_general.png"))
{
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0, 0, 0, 0));
    setPalette(p);
    auto* close = new PushButtonController(this, QPoint(5, 4), QStringLiteral(":/images/rho_nsw_close.png"));
    connect(close, &PushButtonController::clicked, this, &SetupWidget::closed);
    addController(close);
    homes_.append(close->rect().topLeft());
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &SetupWidget::closed);

    zusystem::ZuSystemStatus status;
    std::memset(&status, 0, sizeof status);
    quint32 routing[8] = {};
    (void)readStatus(&status);
    (void)readRouting(routing);

    const QString button = QStringLiteral(":/images/rho_device_setting_combobox_button.png");
    const QImage face(QStringLiteral(":/images/rho_device_setting_combobox_bgnd.png"));
    const auto looks = [&](ComboBoxController* list) {
        list->font = editorFonts().expanded;
        list->textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        list->popupOffset = QPoint(0, 1);
        list->faceText = QColor(51, 51, 51);
        list->itemBackground = QColor(153, 153, 153);
        list->selectedBackground = QColor(51, 51, 51);
        list->itemTextColor = QColor(51, 51, 51);
        list->selectedText = QColor(153, 153, 153);
        list->popupBackgroundColor = QColor(255, 255, 255);
        list->setFaceImage(face);
    };
    struct List {
        QPoint place;
        void (SetupWidget::*slot)(int);
    };
    const List lists[] = {
        {{23, 74}, &SetupWidget::selectClockMaster}, {{23, 125}, &SetupWidget::selectClockSource},
        {{23, 175}, &SetupWidget::selectSampleRate}, {{23, 277}, &SetupWidget::selectWDMInDevice},
        {{23, 299}, &SetupWidget::selectWDMInPort},  {{23, 334}, &SetupWidget::selectWDMOutDevice},
        {{23, 356}, &SetupWidget::selectWDMOutPort},
    };
    for (const List& l : lists) {
        auto* list = new ComboBoxController(this, QRect(l.place, QSize(kListWidth, kListHeight)), QPoint(91, 0), button, 15, 1, true);
        looks(list);
        list->inactiveFaceText = QColor(122, 122, 122);
        addController(list);
        homes_.append(l.place);
    }
    fillClockMasters(status, true);
    fillClockSources(status, true);
    fillSampleRates(status, true);
    fillWdmDevices(status, routing, true, true);
    fillWdmPorts(routing, true);
    fillWdmDevices(status, routing, false, true);
    fillWdmPorts(routing, false);
    for (int i = 0; i < static_cast<int>(std::size(lists)); ++i)
        connect(list(static_cast<Control>(kClockMaster + i)), &ComboBoxController::selected, this, lists[i].slot);

    auto* buffer =
        new CustomComboBoxController(this, QRect(QPoint(23, 226), QSize(kListWidth, kListHeight)), QPoint(91, 0), button, 15, 1, false);
    looks(buffer);
    buffer->faceBackground = QColor(153, 153, 153);
    buffer->scrollBarBackground = QColor(51, 51, 51);
    buffer->setListLayout(QSize(109, 193), QRect(QPoint(1, 1), QPoint(89, 191)), QRect(QPoint(91, 1), QPoint(107, 191)),
                          QStringLiteral(":/images/rho_nsw_scrollup.png"), QStringLiteral(":/images/rho_nsw_scrolldown.png"),
                          QStringLiteral(":/images/rho_skb_space.png"), QStringLiteral(":/images/rho_skb_space.png"),
                          QStringLiteral(":/images/rho2_skb_mid.png"), QStringLiteral(":/images/rho2_skb_gap.png"), false);
    addController(buffer);
    homes_.append(QPoint(23, 226));
    connect(buffer, &ComboBoxController::selected, this, &SetupWidget::selectBufferSize);
    if (status.unitCount > 0) updateBufferSize();

    header_ = new LabelController(this, QPoint(5, 21), QStringLiteral(":/images/rho_bak_head_general.png"), false);
    header_->setVisible(false);
    addController(header_);
    homes_.append(QPoint(5, 21));
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
    installEventFilter(this);
}

SetupWidget::~SetupWidget()
{
    delete notificationBox_;
    notificationBox_ = nullptr;
    endPending();
    qDeleteAll(unitPages_);
    unitPages_.clear();
}

ComboBoxController* SetupWidget::list(Control control) const
{
    if (control < kClockMaster || control > kBufferSize) return nullptr;
    return static_cast<ComboBoxController*>(controller(control));
}

bool SetupWidget::readStatus(zusystem::ZuSystemStatus* status) const
{
    return system_ && system_->getSystemStatus(status) == zusystem::kZuOk;
}

bool SetupWidget::readRouting(quint32* routing) const
{
    std::memset(routing, 0, 8 * sizeof(quint32));
    return system_ && system_->getWdmRouting(reinterpret_cast<std::uint32_t*>(routing)) == zusystem::kZuOk;
}

const zusystem::ZuSystemUnit* SetupWidget::masterUnit(const zusystem::ZuSystemStatus& status) const
{
    for (int i = 0; i < unitCount(status); ++i)
        if (status.units[i].deviceId == status.wordClockMaster) return &status.units[i];
    return nullptr;
}

// ---- filling the lists (never sends anything) ----------------------------------------------------

void SetupWidget::fillClockMasters(const zusystem::ZuSystemStatus& status, bool refill)
{
    ComboBoxController* masters = list(kClockMaster);
    if (refill) {
        masters->clear();
        candidates_.clear();
        for (int i = 0; i < unitCount(status); ++i) {
            masters->addItem(text(status.units[i].unitName));
            candidates_.push_back(status.units[i].deviceId);
        }
    }
    for (size_t i = 0; i < candidates_.size(); ++i) {
        if (candidates_[i] != status.wordClockMaster) continue;
        select(masters, static_cast<int>(i));
        currentMaster_ = static_cast<quint32>(i);
        break;
    }
}

void SetupWidget::fillClockSources(const zusystem::ZuSystemStatus& status, bool refill)
{
    ComboBoxController* sources = list(kClockSource);
    if (refill) sources->clear();
    const zusystem::ZuSystemUnit* unit = masterUnit(status);
    if (!unit) return;
    if (refill) {
        std::uint32_t words[zusystem::kZuMaxClockSources] = {};
        std::uint32_t count = zusystem::kZuMaxClockSources;
        if (!system_ || system_->getClockSourceStatus(unit->deviceId, &count, words) != zusystem::kZuOk) count = 0;
        const quint32 names = std::min<quint32>(unit->clockSourceCount, zusystem::kZuMaxClockSources);
        for (quint32 i = 0; i < names; ++i) sources->addItem(text(unit->clockSourceNames[i]), i < count && words[i] != 0);
    }
    select(sources, static_cast<int>(unit->clockSourceIndex));
}

void SetupWidget::fillSampleRates(const zusystem::ZuSystemStatus& status, bool refill)
{
    if (status.unitCount == 0) return;
    ComboBoxController* rates = list(kSampleRate);
    if (refill) {
        rates->clear();
        rates_.clear();
        haveRates_ = true;
        const quint32 count = std::min<quint32>(status.rateCount, zusystem::kZuMaxRates);
        for (quint32 i = 0; i < count; ++i) {
            rates_.push_back(status.rates[i]);
            rates->addItem(QStringLiteral("%1kHz").arg(QString::number(status.rates[i] / 1000.0, 'g', 6)));
        }
    }
    for (size_t i = 0; i < rates_.size(); ++i) {
        if (rates_[i] != status.sampleRate) continue;
        select(rates, static_cast<int>(i));
        break;
    }
}

void SetupWidget::fillWdmDevices(const zusystem::ZuSystemStatus& status, const quint32* routing, bool input, bool refill)
{
    ComboBoxController* devices = list(input ? kWdmInDevice : kWdmOutDevice);
    if (refill) {
        devices->clear();
        for (int i = 0; i < unitCount(status); ++i) devices->addItem(text(status.units[i].unitName));
    }
    const quint64 routed = routedUnit(routing, input);
    for (int i = 0; i < unitCount(status); ++i) {
        if (status.units[i].deviceId != routed) continue;
        select(devices, i);
        break;
    }
}

// Only whole pairs (k, k + 1) are listed: an odd last channel has no partner and is left out.
void SetupWidget::fillWdmPorts(const quint32* routing, bool input)
{
    ComboBoxController* ports = list(input ? kWdmInPort : kWdmOutPort);
    ports->clear();
    if (!system_) return;
    const quint64 unit = routedUnit(routing, input);
    std::uint32_t count = 0;
    if (system_->getPortCount(unit, input, &count) != zusystem::kZuOk || count == 0 || count > kMostPorts) return;
    std::vector<zusystem::ZuPortName> names(count);
    if (system_->getPortNames(unit, input, names.data(), count) != zusystem::kZuOk) return;
    for (auto& name : names) name[zusystem::kZuTextLength - 1] = 0;
    for (std::uint32_t k = 0; k + 1 < count; k += 2)
        ports->addItem(QString::fromStdString(portpair::FormatPortPair(names[k], names[k + 1])));
    const quint32 left = routing[input ? 6 : 2];
    if (left % 2 == 0 && left + 1 < count) select(ports, static_cast<int>(left / 2));
}

void SetupWidget::updateBufferSize()
{
    std::uint32_t current = 0, minimum = 0;
    if (!system_ || system_->getBufferSize(&current, &minimum) != zusystem::kZuOk) current = minimum = 0;
    ComboBoxController* sizes = list(kBufferSize);
    sizes->clear();
    if (minimum > kLargestBuffer) return;
    int chosen = -1;
    for (quint32 size = minimum, i = 0; size <= kLargestBuffer; size += kBufferStep, ++i) {
        sizes->addItem(QStringLiteral("%1 Samples").arg(size));
        if (size == current) chosen = static_cast<int>(i);
    }
    if (chosen >= 0) select(sizes, chosen);
}

void SetupWidget::setCurrent()
{
    zusystem::ZuSystemStatus status;
    std::memset(&status, 0, sizeof status);
    (void)readStatus(&status);
    fillClockMasters(status, false);
    fillClockSources(status, false);
    fillSampleRates(status, false);
}

// ---- the pending change --------------------------------------------------------------------------

void SetupWidget::setPending(quint32 mask)
{
    endPending();
    pending_ = mask;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void SetupWidget::endPending()
{
    if (!pending_) return;
    pending_.reset();
    QApplication::restoreOverrideCursor();
}

bool SetupWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && pending_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        return true;
    return AreaWidget::eventFilter(watched, event);
}

void SetupWidget::changeResult(quint32 result)
{
    if (result == zusystem::kZuOk) return;
    endPending();
    if (result == zusystem::kZuCompletedAtOnce) return;
    MyMessageBox::warning(this, result == zusystem::kZuBusy ? kBusy : kFailed, QMessageBox::Ok);
    setCurrent();
}

// ---- changes through the driver ------------------------------------------------------------------

void SetupWidget::selectClockMaster(int index)
{
    if (!system_ || index < 0 || static_cast<size_t>(index) >= candidates_.size()) return;
    setPending(kNotifyWordClockMaster);
    const quint32 result = system_->setWordClockMaster(candidates_[index]);
    if (result == zusystem::kZuOk) currentMaster_ = static_cast<quint32>(index);
    changeResult(result);
}

// Nothing is sent while the master's place is not in the candidate list (no units yet).
void SetupWidget::selectClockSource(int index)
{
    if (!system_ || index < 0 || currentMaster_ >= candidates_.size()) return;
    setPending(kNotifyClockSource);
    changeResult(system_->setClockSource(candidates_[currentMaster_], static_cast<quint32>(index)));
}

void SetupWidget::selectSampleRate(int index)
{
    if (!system_ || !haveRates_ || index < 0 || static_cast<size_t>(index) >= rates_.size()) return;
    setPending(kNotifySampleRate);
    changeResult(system_->setSampleRate(rates_[index]));
}

void SetupWidget::selectBufferSize(int index)
{
    if (!system_ || index < 0) return;
    std::uint32_t current = 0, minimum = 0;
    if (system_->getBufferSize(&current, &minimum) != zusystem::kZuOk) current = minimum = 0;
    std::uint32_t accepted = 0;
    if (system_->setBufferSize(static_cast<quint32>(index) * kBufferStep + minimum, &accepted) == zusystem::kZuOk) return;
    MyMessageBox::warning(this, kFailed, QMessageBox::Ok);
    updateBufferSize();
}

void SetupWidget::selectWDMInDevice(int index)
{
    selectWdmDevice(index, true);
}

void SetupWidget::selectWDMOutDevice(int index)
{
    selectWdmDevice(index, false);
}

void SetupWidget::selectWDMInPort(int index)
{
    selectWdmPort(index, true);
}

void SetupWidget::selectWDMOutPort(int index)
{
    selectWdmPort(index, false);
}

void SetupWidget::selectWdmDevice(int index, bool input)
{
    if (!system_) return;
    zusystem::ZuSystemStatus status;
    std::memset(&status, 0, sizeof status);
    quint32 routing[8];
    (void)readStatus(&status);
    (void)readRouting(routing);
    if (index < 0 || index >= unitCount(status)) return;
    const quint64 id = status.units[index].deviceId;
    if (routedUnit(routing, input) == id) return;
    const int at = input ? 4 : 0;
    routing[at] = static_cast<quint32>(id);
    routing[at + 1] = static_cast<quint32>(id >> 32);
    routing[at + 2] = 0;
    routing[at + 3] = 1;
    if (system_->setWdmRouting(reinterpret_cast<const std::uint32_t*>(routing)) == zusystem::kZuOk) {
        fillWdmPorts(routing, true);
        fillWdmPorts(routing, false);
        return;
    }
    MyMessageBox::warning(this, kFailed, QMessageBox::Ok);
    (void)readRouting(routing);
    fillWdmDevices(status, routing, input, true);
}

void SetupWidget::selectWdmPort(int index, bool input)
{
    if (!system_ || index < 0) return;
    quint32 routing[8];
    if (!readRouting(routing)) return;
    const quint32 before = routing[input ? 6 : 2];
    const int at = input ? 6 : 2;
    routing[at] = 2 * static_cast<quint32>(index);
    routing[at + 1] = 2 * static_cast<quint32>(index) + 1;
    if (system_->setWdmRouting(reinterpret_cast<const std::uint32_t*>(routing)) == zusystem::kZuOk) return;
    MyMessageBox::warning(this, kFailed, QMessageBox::Ok);
    select(list(input ? kWdmInPort : kWdmOutPort), before % 2 == 0 ? static_cast<int>(before / 2) : -1);
}

// ---- driver notifications ------------------------------------------------------------------------

void SetupWidget::showNotificationWarning()
{
    delete notificationBox_;
    notificationBox_ = new MyMessageBox(this, QMessageBox::Warning, kFailed, QMessageBox::Ok, QMessageBox::NoButton);
    notificationBox_->setModal(true);
    notificationBox_->show();
}

void SetupWidget::handleDriverNotification(quint32 flags, const quint64* deviceIds, quint32 count)
{
    if (!system_) return;
    if (pending_ && (flags & kNotifyFailed) && (flags & kNotifyConfigurationBits)) showNotificationWarning();
    zusystem::ZuSystemStatus status;
    std::memset(&status, 0, sizeof status);
    if (readStatus(&status)) {
        quint32 routing[8];
        if (!readRouting(routing)) return;
        const auto masterNotified = [&] {
            for (quint32 i = 0; deviceIds && i < count; ++i)
                if (deviceIds[i] == status.wordClockMaster) return true;
            return false;
        };
        if (flags & kNotifyDevices) {
            fillClockMasters(status, true);
            fillWdmDevices(status, routing, true, true);
            fillWdmDevices(status, routing, false, true);
        }
        if (flags & kNotifySampleRate) {
            fillSampleRates(status, true);
            fillClockSources(status, true);
        }
        if (flags & kNotifyWordClockMaster) {
            fillClockMasters(status, false);
            fillClockSources(status, true);
            fillSampleRates(status, true);
        }
        if ((flags & kNotifyClockSource) && masterNotified()) {
            fillClockSources(status, true);
            emit clockSourceStatusToNotify(status.wordClockMaster);
        }
        if (flags & kNotifySampleRates) fillSampleRates(status, true);
        if ((flags & kNotifyClockSourceStatus) && masterNotified()) fillClockSources(status, true);
        if (flags & kNotifyWdmPorts) {
            fillWdmPorts(routing, true);
            fillWdmPorts(routing, false);
        }
        if (flags & kNotifyBufferSize) updateBufferSize();
        if (flags & kNotifyWdmRouting) {
            fillWdmDevices(status, routing, true, true);
            fillWdmDevices(status, routing, false, true);
            fillWdmPorts(routing, true);
            fillWdmPorts(routing, false);
        }
        if (flags & kNotifyTimedOut) showNotificationWarning();
    }
    if (pending_ && (flags & *pending_)) endPending();
}

// ---- the unit pages and the layout ---------------------------------------------------------------

void SetupWidget::addUnitPage(IZuDevice* device, quint32 idLow, quint32 idHigh)
{
    const quint64 id = (quint64(idHigh) << 32) | idLow;
    QWidget* page = nullptr;
    if (device) {
        page = device->createSetupWidget(this, id, editorSystem_);
    } else {
        page = new Q7SetupWidget(this, idLow, idHigh, system_);
    }
    if (page) unitPages_.append(page);
}

void SetupWidget::arrange(int width, int height)
{
    resize(width, height);
    left_ = (width - 1) / 2 - picture_.width() / 2 + 1;
    top_ = (height - picture_.height() - kHeaderBand) / 2 + kHeaderBand;
    const QList<AbstractController*> controls = controllers();
    for (int i = 0; i < controls.size() && i < homes_.size(); ++i) controls[i]->move(homes_[i].x() + left_, homes_[i].y() + top_);
    int y = top_ + 16;
    for (QWidget* page : unitPages_) {
        page->move(left_ + 157, y);
        page->show();
        y += page->height() + 3;
    }
}

void SetupWidget::paintBackground(QPainter* painter)
{
    painter->fillRect(QRect(QPoint(1, 1), QPoint(width() - 1, kHeaderBand)), QColor(17, 17, 17, 64));
    painter->fillRect(QRect(QPoint(1, kHeaderBand + 1), QPoint(width() - 1, height())), QColor(83, 83, 83, 192));
    painter->drawImage(left_, top_, picture_);
}

void SetupWidget::mousePressEvent(QMouseEvent* event)
{
    if (!pictureRect().contains(event->position().toPoint())) {
        AreaWidget::mousePressEvent(event);
        return;
    }
    for (const QPointer<AbstractController>& c : guarded())
        if (c && c->mousePressEvent(event)) return;
}

void SetupWidget::focusInEvent(QFocusEvent* event)
{
    AreaWidget::focusInEvent(event);
    header_->setVisible(true);
    update(header_->rect());
}

bool SetupWidget::isPopupOfControl(QWidget* widget) const
{
    auto* menu = qobject_cast<MenuBox*>(widget);
    if (!menu) return false;
    for (int i = kClockMaster; i <= kBufferSize; ++i) {
        ComboBoxController* l = list(static_cast<Control>(i));
        if (l->popup() == menu) return true;
        if (l->popupWindow() && l->popupWindow()->isAncestorOf(menu)) return true;
    }
    return false;
}

void SetupWidget::focusOutEvent(QFocusEvent* event)
{
    AreaWidget::focusOutEvent(event);
    if (isPopupOfControl(QApplication::focusWidget())) return;
    header_->setVisible(false);
    update(header_->rect());
}

// ---- Q7SetupWidget -------------------------------------------------------------------------------

Q7SetupWidget::Q7SetupWidget(QWidget* parent, quint32 idLow, quint32 idHigh, zusystem::CZuSystem* system)
    : AreaWidget(parent), system_(system), idLow_(idLow), idHigh_(idHigh), picture_(QStringLiteral(":/images/q7_setup.png"))
{
    QPalette p = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setBrush(g, backgroundRole(), QBrush(picture_));
        p.setColor(g, foregroundRole(), QColor(153, 153, 153));
    }
    setPalette(p);
    setFont(editorFonts().expanded);
    setFocusPolicy(Qt::WheelFocus);

    name_ = new LabelController(this, QRect(QPoint(5, 5), QPoint(159, 21)));
    name_->alignment = Qt::AlignCenter;
    name_->setFont(editorFonts().boldLarge);
    name_->textColor = QColor(Qt::white);
    addController(name_);
    auto* update = new PushButtonController(this, QPoint(240, 96), QStringLiteral(":/images/rho_nsw_on_update.png"));
    connect(update, &PushButtonController::clicked, this, &Q7SetupWidget::clicked_urlButton);
    addController(update);
    resize(picture_.size());

    if (!system_) return;
    zusystem::ZuSystemStatus status;
    std::memset(&status, 0, sizeof status);
    if (system_->getSystemStatus(&status) != zusystem::kZuOk) return;
    for (int i = 0; i < unitCount(status); ++i) {
        const zusystem::ZuSystemUnit& unit = status.units[i];
        if (unit.deviceId != deviceId()) continue;
        name_->setText(text(unit.unitName));
        modelId_ = unit.modelId;
        version_ = QStringLiteral(" IEEE1394: ") + text(unit.firmwareVersion);
        break;
    }
}

void Q7SetupWidget::clicked_urlButton()
{
    if (system_) (void)system_->openUpdatePage(modelId_);
}

void Q7SetupWidget::paintBackground(QPainter* painter)
{
    painter->setFont(font());
    painter->setPen(palette().color(foregroundRole()));
    painter->drawText(QRect(QPoint(271, 83), QPoint(380, 121)), Qt::AlignLeft | Qt::AlignVCenter, version_);
}

void Q7SetupWidget::mousePressEvent(QMouseEvent* event)
{
    for (const QPointer<AbstractController>& c : guarded())
        if (c && c->mousePressEvent(event)) return;
}

void Q7SetupWidget::focusInEvent(QFocusEvent* event)
{
    AreaWidget::focusInEvent(event);
    name_->background = QColor(16, 155, 190);
    name_->repaint();
}

void Q7SetupWidget::focusOutEvent(QFocusEvent* event)
{
    AreaWidget::focusOutEvent(event);
    name_->background = QColor(51, 51, 51);
    name_->repaint();
}

}  // namespace htEditor

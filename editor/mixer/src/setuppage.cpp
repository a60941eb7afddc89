/*
 * Builds the settings page of one unit and keeps it in step with the driver and the parameter
 * bank. The digital I/O list is read from the system and changed through it, while the other two
 * lists and the meter button are bound to bank parameters. A change of the patch mode or a system
 * notification refills the list, and the patch mode also sets the channel counts and which
 * controls are enabled. Firmware versions take a longer path: the status observer hands them to
 * the page, which posts them to itself as an event and only then writes the labels.
 */
#include "mixer/setuppage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QPalette>

#include <cstring>

#include "mixer/look.h"
#include "parmbank/param_table.h"
#include "toolkit/buttons.h"
#include "toolkit/combobox.h"
#include "toolkit/labels.h"
#include "toolkit/menubox.h"
#include "toolkit/messagebox.h"

using namespace toolkit;

namespace {

constexpr quint32 kDriverBusy = 170;
constexpr quint32 kModelHT470DS = 0x100012;
constexpr quint32 kModelHT470R = 0x100011;

const QColor kDarkText(51, 51, 51);
const QColor kGreyText(153, 153, 153);
const QColor kFocusColour(16, 155, 190);

// A zero-terminated text of at most size bytes.
QString fixedText(const char* text, size_t size)
{
    // strnlen stops at the end of the field, so a name that fills it without a terminating zero is
    // not read beyond its size.
    return QString::fromLocal8Bit(text, static_cast<qsizetype>(strnlen(text, size)));
}

LabelController* textLabel(QWidget* owner, const QRect& rect, const QFont& font, const QColor& colour, const QString& text)
{
    auto* label = new LabelController(owner, rect);
    label->setFont(font);
    label->textColor = colour;
    label->alignment = 0x84;  // centred both ways
    label->setText(text);
    return label;
}

}  // namespace

// ---- StatusObserver ---------------------------------------------------------------------------

HRESULT StatusObserver::queryInterface(REFIID riid, void** ppv)
{
    // Answers for the status interface itself and leaves other identifiers to the aggregation
    // base.
    if (IsEqualIID(riid, IID_IStatusObserver)) return give(static_cast<IStatusObserver*>(this), ppv);
    return Aggregatable::queryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE StatusObserver::OnStatus(parmbank::ModelStatusKind kind, const void* data, INT32 value)
{
    // Undoes the cast made in the page's constructor. Both must go through
    // DeviceSetupLocalUnknown, since the pointer to that base need not equal the pointer to the
    // widget.
    auto* page = dynamic_cast<DeviceSetupWidget*>(static_cast<DeviceSetupLocalUnknown*>(controllingUnknown()));
    // A report that cannot be delivered to a page still counts as handled.
    if (!isAggregated() || !page) return S_OK;
    page->onStatus(static_cast<int>(kind), data, value);
    return S_OK;
}

// ---- DeviceSetupWidget ------------------------------------------------------------------------

DeviceSetupWidget::DeviceSetupWidget(QWidget* parent, quint64 unitId, IZuSystem* system, IZuParmBank* bank)
    : BaseView(parent, bank, nullptr), system_(system), unitId_(unitId)
{
    mixer::ensureSharedLook(this);
    const mixer::SharedLook& look = mixer::sharedLook();

    setGeometry(0, 0, 394, 127);
    setMinimumSize(394, 127);
    setMaximumSize(394, 127);
    width_ = 394;
    height_ = 127;
    QPalette pal = palette();
    pal.setBrush(QPalette::All, backgroundRole(), QBrush(QPixmap(QStringLiteral(":/images/rho_bak_device.png"))));
    setPalette(pal);
    setAutoFillBackground(true);
    // The page takes the focus on a click, which is what lights up its title in focusInEvent().
    setFocusPolicy(Qt::ClickFocus);

    if (system_) system_->addObserver(this);

    titleLabel_ = textLabel(this, QRect(QPoint(5, 5), QPoint(159, 21)), look.font10Bold, QColor(255, 255, 255), QString());
    addController(titleLabel_);
    addController(new LabelController(this, QPoint(134, 37), QStringLiteral(":/images/rho_icon_adat.png"), false));
    addController(new LabelController(this, QPoint(166, 37), QStringLiteral(":/images/rho_icon_spdif.png"), false));
    auto* meters = new ToggleButtonController(this, QPoint(169, 96), QStringLiteral(":/images/rho_nsw_on_off.png"));
    meters->setParameter(parmbank::SysMeterDisplayOnf, 0, bank);
    addController(meters);
    auto* update = new PushButtonController(this, QPoint(240, 96), QStringLiteral(":/images/rho_nsw_on_update.png"));
    connect(update, &PushButtonController::clicked, this, &DeviceSetupWidget::slotVersionButtonClicked);
    addController(update);
    adatCountLabel_ = textLabel(this, QRect(QPoint(138, 23), QPoint(150, 33)), look.font8Expanded, kDarkText, QStringLiteral("0"));
    addController(adatCountLabel_);
    spdifCountLabel_ = textLabel(this, QRect(QPoint(168, 23), QPoint(180, 33)), look.font8Expanded, kDarkText, QStringLiteral("0"));
    addController(spdifCountLabel_);
    externalLabel_ = new LabelController(this, QPoint(220, 46), QStringLiteral(":/images/rho_txt_external.png"), false);
    addController(externalLabel_);
    stripInputLabel_ = new LabelController(this, QPoint(220, 9), QStringLiteral(":/images/rho_txt_ch_st.png"), false);
    addController(stripInputLabel_);

    // The lists are later found by their position in combos_: digital I/O is 0, effect input 1 and
    // external effect mode 2. A list added between them would shift these numbers.
    ComboBoxController* dio = makeCombo(QPoint(24, 58));
    // Filled before the signal is connected, so that the first fill cannot reach
    // slotDigitalIoSelected().
    fillDigitalIoCombo();
    connect(dio, &ComboBoxController::selected, this, &DeviceSetupWidget::slotDigitalIoSelected);

    ComboBoxController* input = makeCombo(QPoint(220, 21));
    for (const QString& item : mixer::effectInputList().split(QLatin1Char(','))) input->addItem(item);
    // The index is set before the list is bound to its parameter, so the starting choice is made
    // while the list has no parameter yet.
    input->setCurrentIndex(mixer::readValue(bank, parmbank::SysCompEqPatchMode), false);
    input->setParameter(parmbank::SysCompEqPatchMode, 0, bank);

    ComboBoxController* extFx = makeCombo(QPoint(220, 58));
    for (const QString& item : mixer::extFxModeList().split(QLatin1Char(','))) extFx->addItem(item);
    // The reverb-only model offers its one mode and shows it whatever the unit holds.
    extFx->setCurrentIndex(mixer::reverbOnlyBuild() ? 0 : mixer::readValue(bank, parmbank::SysExtFxMode), false);
    extFx->setParameter(parmbank::SysExtFxMode, 0, bank);

    const QStringList names = mixer::firmwareRows();
    for (int i = 0; i < 3; ++i) {
        const int dy = 12 * i;
        // value(i) gives an empty text if there are fewer than three names, so the version labels
        // keep their three rows.
        addController(textLabel(this, QRect(QPoint(275, 86 + dy), QPoint(334, 95 + dy)), look.font8Expanded, kGreyText, names.value(i)));
        LabelController* version =
            textLabel(this, QRect(QPoint(348, 86 + dy), QPoint(377, 95 + dy)), look.font8Expanded, kGreyText, QString());
        versionLabels_.append(version);
        addController(version);
    }

    // Must come after the lists and labels are made, because both calls use them without testing
    // for null.
    updateEnabledControls();
    updateChannelCounts();

    // A successful query hands over a reference, which the destructor releases. Without the
    // service the page still works, only without versions.
    if (bank && SUCCEEDED(bank->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&modelService_))) && modelService_) {
        // The observer is registered before the versions are requested, so that the answer finds
        // it.
        statusObserver_ = new StatusObserver(static_cast<DeviceSetupLocalUnknown*>(this));
        (void)modelService_->AdviseStatus(statusObserver_);                                        // without it the versions stay empty
        (void)modelService_->SendCommand(parmbank::ModelCommandKind::VersionRequest, nullptr, 0);  // the same
    } else {
        modelService_ = nullptr;
    }

    // Has slotDioPatchMode() called when the patch mode in the bank changes, whoever changed it.
    new NotificationController(bank, this, parmbank::SysDioPatchMode, 0, SLOT(slotDioPatchMode(UINT32)), Qt::AutoConnection);
    if (parent) installEventFilter(parent);
}

DeviceSetupWidget::~DeviceSetupWidget()
{
    // The observer goes first, without the lock: a report in progress holds the service's lock
    // and must be able to finish.
    if (modelService_ && statusObserver_) (void)modelService_->UnadviseStatus(statusObserver_);  // it was advised by this page
    {
        // Shares the lock with customEvent(), which walks the same label list.
        std::lock_guard<std::mutex> lock(versionLock_);
        if (system_) system_->removeObserver(this);
        versionLabels_.clear();
        versionTexts_.clear();
    }
    // Deleted only after UnadviseStatus(), since the service would otherwise still hold a pointer
    // to it.
    delete statusObserver_;
    statusObserver_ = nullptr;
    // Gives back the reference from the constructor's query, after the last call through the
    // service.
    if (modelService_) modelService_->Release();
    modelService_ = nullptr;
}

// Creates a list in the common look and appends it to combos_, so the order of the calls decides
// the index under which other methods find it.
ComboBoxController* DeviceSetupWidget::makeCombo(const QPoint& at)
{
    auto* combo = new ComboBoxController(this, QRect(at, QSize(160, 17)), QPoint(141, 0), QStringLiteral(":/images/rho_nsw_pulldown.png"),
                                         15, 1, true);
    combo->popupBackground = QPixmap(QStringLiteral(":/images/rho_bak_pulldown.png"));
    combo->font = mixer::sharedLook().font8Expanded;
    combo->textAlignment = 0x81;
    // Dark text on the page's picture, grey while disabled; the open list dark with grey items,
    // the highlighted one white on the highlight colour.
    combo->faceText = kDarkText;
    combo->inactiveFaceText = QColor(122, 122, 122);
    combo->itemTextColor = kGreyText;
    combo->itemBackground = kDarkText;
    combo->popupBackgroundColor = kDarkText;
    combo->pressedTextColor = kGreyText;
    combo->selectedText = QColor(255, 255, 255);
    combo->selectedBackground = QColor(0, 153, 204);
    combos_.append(combo);
    addController(combo);
    return combo;
}

void DeviceSetupWidget::fillDigitalIoCombo()
{
    // The page registers with the system before its lists exist, so a missing first list is
    // tolerated.
    ComboBoxController* combo = combos_.value(0);
    if (!combo) return;
    combo->clear();
    if (!system_) return;
    ZuSystemStatus status{};
    if (!system_->getSystemStatus(&status)) return;
    // The reported count is limited to the size of the units array; the number of modes below is
    // limited in the same way.
    const quint32 units = status.unitCount < zusystem::kZuMaxUnits ? status.unitCount : zusystem::kZuMaxUnits;
    for (quint32 i = 0; i < units; ++i) {
        const zusystem::ZuSystemUnit& unit = status.units[i];
        // Only the entry of this page's unit supplies the names and the title. If it is not in the
        // status, the list stays empty and the title unchanged.
        if (unit.deviceId != unitId_) continue;
        const quint32 count =
            unit.digitalIoModeCount < zusystem::kZuMaxDigitalIoModes ? unit.digitalIoModeCount : zusystem::kZuMaxDigitalIoModes;
        for (quint32 m = 0; m < count; ++m) combo->addItem(fixedText(unit.digitalIoModeNames[m], sizeof(unit.digitalIoModeNames[m])));
        titleLabel_->setText(fixedText(unit.unitName, sizeof(unit.unitName)) + QStringLiteral(" Settings"));
        titleLabel_->update();
        break;
    }
    quint32 mode = 0;
    // The driver's mode number serves directly as list index, so the names must stay in the
    // driver's order with none skipped.
    if (system_->getDigitalIoMode(unitId_, &mode)) combo->setCurrentIndex(static_cast<int>(mode), false);
    combo->update();
}

// The choice goes to the driver, not to the bank. The bank's patch mode and the page follow
// through notifications once the change has taken place.
void DeviceSetupWidget::slotDigitalIoSelected(int index)
{
    if (!system_) return;
    quint32 mode = 0;
    // Nothing is sent when the present mode cannot be read or is already the chosen one, so
    // picking the same entry again causes no driver change.
    if (!system_->getDigitalIoMode(unitId_, &mode) || static_cast<int>(mode) == index) return;
    const quint32 result = system_->setDigitalIoMode(unitId_, static_cast<quint32>(index));
    if (result == 0) return;  // done or queued: the driver reports the change (0x40)
    const QString text = result == kDriverBusy ? QStringLiteral("Failed to change driver setting due to another processing.")
                                               : QStringLiteral("Failed to change driver setting.");
    (void)MyMessageBox::warning(this, text, QMessageBox::Ok);  // OK is the only answer
    // After a failure the list still shows the rejected choice; refilling puts it back on the mode
    // the driver reports.
    fillDigitalIoCombo();
}

void DeviceSetupWidget::slotVersionButtonClicked()
{
    if (system_) (void)system_->openUpdatePage(mixer::reverbOnlyBuild() ? kModelHT470R : kModelHT470DS);  // the page shows its own errors
}

void DeviceSetupWidget::slotDioPatchMode(UINT32)
{
    fillDigitalIoCombo();
    updateChannelCounts();
    updateEnabledControls();
}

void DeviceSetupWidget::notify(quint8 flags, const quint64*, quint32, quint32, quint32)
{
    // Either bit is enough, and flags with both set, 0x42, still refill only once. Other
    // notifications do not concern this page.
    if (flags & (0x02 | 0x40)) fillDigitalIoCombo();
}

void DeviceSetupWidget::updateChannelCounts()
{
    // Both tables are indexed by patch mode. Mode 2, for example, shows 4 ADAT and 2 S/PDIF
    // channels; mode 4 and unknown values show 0 for both.
    static constexpr int kAdat[4] = {8, 6, 4, 2};
    static constexpr int kSpdif[4] = {0, 2, 2, 2};
    const int mode = mixer::readValue(bank_, parmbank::SysDioPatchMode);
    const bool known = mode >= 0 && mode <= 3;
    adatCountLabel_->setText(QString::number(known ? kAdat[mode] : 0));
    spdifCountLabel_->setText(QString::number(known ? kSpdif[mode] : 0));
    adatCountLabel_->update();
    spdifCountLabel_->update();
}

void DeviceSetupWidget::updateEnabledControls()
{
    // Mode 4 swaps the two lists: the external effect mode becomes available and the effect input
    // is greyed out, each with its label.
    const bool external = mixer::readValue(bank_, parmbank::SysDioPatchMode) == 4;
    ComboBoxController* input = combos_.value(1);
    ComboBoxController* extFx = combos_.value(2);
    extFx->setEnabled(external);
    externalLabel_->setEnabled(external);
    // In the reverb-only build the effect input list and its label keep the state they have,
    // whatever the mode.
    if (!mixer::reverbOnlyBuild()) {
        input->setEnabled(!external);
        stripInputLabel_->setEnabled(!external);
    }
    // The casts give the entries one common type, without which the initializer list could not be
    // deduced.
    for (AbstractController* c : {static_cast<AbstractController*>(input), static_cast<AbstractController*>(extFx),
                                  static_cast<AbstractController*>(externalLabel_), static_cast<AbstractController*>(stripInputLabel_)})
        c->update();
}

QString DeviceSetupWidget::firstWord(const QString& text)
{
    // Empty parts are skipped, so leading or double spaces do no harm: "  1.05 beta" gives "1.05".
    // A blank text gives an empty one.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.first();
}

void DeviceSetupWidget::onStatus(int kind, const void* data, int)
{
    if (kind != static_cast<int>(parmbank::ModelStatusKind::FirmwareVersions) || !data) return;
    // For this kind the data is an array of three pointers to zero-terminated UTF-16 texts. A null
    // entry becomes an empty word, so that the later ones keep their rows.
    const auto* texts = static_cast<const char16_t* const*>(data);
    QStringList words;
    for (int i = 0; i < 3; ++i) words << (texts[i] ? firstWord(QString::fromUtf16(texts[i])) : QString());
    // The words are copied into an event because the pointers belong to the sender and the labels
    // may only be touched in the widget's own thread. postEvent() can be called from any thread
    // and takes ownership of the event.
    QCoreApplication::postEvent(this, new VersionEvent(words));
}

void DeviceSetupWidget::customEvent(QEvent* event)
{
    if (event->type() != VersionEvent::kType) return;
    std::lock_guard<std::mutex> lock(versionLock_);
    versionTexts_ = static_cast<VersionEvent*>(event)->texts;
    // Bounded by both lists, so a differing number of texts and labels cannot run past either.
    for (int i = 0; i < versionTexts_.size() && i < versionLabels_.size(); ++i) {
        versionLabels_[i]->setText(versionTexts_[i]);
        versionLabels_[i]->update();
    }
}

void DeviceSetupWidget::focusInEvent(QFocusEvent* event)
{
    titleLabel_->background = kFocusColour;
    titleLabel_->update();
    BaseView::focusInEvent(event);
}

void DeviceSetupWidget::focusOutEvent(QFocusEvent* event)
{
    // Opening a list moves the focus to its menu. The page then counts as still in use and its
    // title stays lit.
    if (!qobject_cast<MenuBox*>(QApplication::focusWidget())) {
        titleLabel_->background = kDarkText;
        titleLabel_->update();
    }
    BaseView::focusOutEvent(event);
}

// The strip and view bases, the notification relay and the shared helpers (mixer/base.h).
#include "mixer/base.h"

#include <objbase.h>

#include <QDir>
#include <QMetaType>
#include <QStandardPaths>

#include <cstring>
#include <mutex>

#include "parmbank/param_table.h"
#include "toolkit/utilities.h"
#include "zuplugin/interfaces.h"

using namespace toolkit;

// Q_INIT_RESOURCE declares a function of the global namespace, so it cannot be used inside
// namespace mixer. This wrapper stays outside for that reason.
static void initMixerImages()
{
    Q_INIT_RESOURCE(mixer_images);
}

namespace mixer {

void registerMixerTypes()
{
    // The strip and view constructors both call this, so the work is guarded to run once per
    // process, whichever comes first.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<UINT32>("UINT32");
        initMixerImages();
    });
}

// A null bank and a failed read both give 0, so a caller cannot tell them from a stored 0. Success
// codes other than S_OK also count as failure.
int readValue(IZuParmBank* bank, quint16 paramId, quint16 channel)
{
    INT32 value = 0;
    if (!bank || bank->GetValue(paramId, channel, &value, 0) != S_OK) return 0;
    return value;
}

}  // namespace mixer

// ---- BaseStrip ------------------------------------------------------------------------------------

BaseStrip::BaseStrip(QWidget* parent, int channel, IZuParmBank* bank, void*)
    : AbstractControllerWidget(parent), bank_(bank), channel_(channel)
{
    mixer::registerMixerTypes();
}

BaseStrip::~BaseStrip() = default;

void BaseStrip::setEffectState(int, int) {}

// Picks the bus 1 parameter for the strip's own channel: 5 gives inputFirst, 20 gives dawFirst and
// 23 gives masterFirst. Any other channel, such as 24, gives 0, which applyBusGroup takes as
// nothing to do.
int BaseStrip::busGroupFirst(int inputFirst, int dawFirst, int masterFirst) const
{
    if (channel_ >= 0 && channel_ <= 19) return inputFirst;
    if (channel_ == 20 || channel_ == 21) return dawFirst;
    if (channel_ == 22 || channel_ == 23) return masterFirst;
    return 0;
}

void BaseStrip::applyBusGroup(int inputFirst, int dawFirst, int masterFirst, int channel, int value)
{
    // The modifiers must be exactly Alt; with Shift held as well the value is not spread.
    if (queryKeyboardModifiers() != Qt::AltModifier || !bank_) return;
    const int first = busGroupFirst(inputFirst, dawFirst, masterFirst);
    if (first == 0) return;
    (void)bank_->SetBusGroupValue(static_cast<UINT16>(first), static_cast<UINT16>(channel), value, true);
}

void BaseStrip::applyBusOnToAllBuses(int channel, int value)
{
    applyBusGroup(parmbank::ChSendBus1Onf, parmbank::DawSendBus1Onf, parmbank::MasterBus1Onf, channel, value);
}

void BaseStrip::applyBusLevelToAllBuses(int channel, int value)
{
    applyBusGroup(parmbank::ChSendBus1Level, parmbank::DawSendBus1Level, parmbank::MasterBus1Level, channel, value);
}

void BaseStrip::applyBusPanToAllBuses(int channel, int value)
{
    applyBusGroup(parmbank::ChSendBus1Pan, parmbank::DawSendBus1Bal, parmbank::MasterBus1Bal, channel, value);
}

// Spreads a value over the input and DAW channels, but only while exactly Shift and Control are
// held. Kind 0 is the level, 3 the on switch and 4 the solo switch; other kinds are ignored. The
// bus number is added to the bus 1 id, so bus 2 writes id + 2, and the ids of the buses must
// therefore be consecutive.
void BaseStrip::applyToAllChannels(int kind, int, int value, int bus)
{
    if (!bank_ || queryKeyboardModifiers() != (Qt::ShiftModifier | Qt::ControlModifier)) return;
    int input = 0, daw = 0;
    switch (kind) {
    case 0:
        input = parmbank::ChSendBus1Level, daw = parmbank::DawSendBus1Level;
        break;
    case 3:
        input = parmbank::ChSendBus1Onf, daw = parmbank::DawSendBus1Onf;
        break;
    case 4:
        input = parmbank::ChSendBus1SoloOnf, daw = parmbank::DawSendBus1SoloOnf;
        break;
    default:
        return;
    }
    (void)bank_->SetValueAllChannels(static_cast<UINT16>(input + bus), value, true);
    (void)bank_->SetValueAllChannels(static_cast<UINT16>(daw + bus), value, true);
}

// ---- BaseView -------------------------------------------------------------------------------------

BaseView::BaseView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow)
    : AbstractControllerWidget(parent), bank_(bank), mainWindow_(mainWindow)
{
    mixer::registerMixerTypes();
    installEventFilter(new MoveFrameFilter(this, mainWindow));
}

BaseView::~BaseView() = default;

// ---- NotificationController -------------------------------------------------------------------------

NotificationController::NotificationController(IZuParmBank* bank, QObject* receiver, quint16 paramId, quint16 channel,
                                               const char* slotSignature, Qt::ConnectionType type)
    : AbstractController(qobject_cast<QWidget*>(receiver)), receiver_(receiver), slotSignature_(slotSignature)
{
    // A receiver that is no widget leaves the base with a null widget from the cast. Making this
    // object its child still ties the relay's life to the receiver.
    if (!owner_) setParent(receiver);
    setVisible(false);
    update();
    if (!bank) return;
    if (receiver && slotSignature) {
        // The slot's signature text decides the signal: one that mentions UINT32 gets the new
        // value, any other is called without arguments.
        if (std::strstr(slotSignature, "UINT32")) connect(this, SIGNAL(notification(UINT32)), receiver, slotSignature, type);
        else connect(this, SIGNAL(notification()), receiver, slotSignature, type);
    }
    // Comes after the connection, so that no change is emitted before the slot is in place.
    setParameter(paramId, channel, bank);
}

NotificationController::~NotificationController() = default;

// Turns a parameter change event into both signals; the constructor has connected at most one of
// them to the receiver.
void NotificationController::customEvent(QEvent* event)
{
    if (event->type() != ParamChangeEvent::kType) return;
    auto* change = dynamic_cast<ParamChangeEvent*>(event);
    if (!change) return;
    emit notification(static_cast<UINT32>(change->value()));
    emit notification();
}

// ---- helpers --------------------------------------------------------------------------------------

MySettings::MySettings() : qtwin::Settings(QStringLiteral("Jemora"), QStringLiteral("ZE Zoruro")) {}

// A missing setting reads as 1, so the driver counts as used until a 0 is stored.
bool isDriverUseOff()
{
    MySettings settings;
    return settingInt(settings, QStringLiteral("useDriver"), 1) == 0;
}

void setShownOnTop(QWidget* widget, bool on)
{
    if (!widget) return;
    if (on) {
        widget->show();
        widget->raise();
    } else {
        widget->hide();
        widget->lower();
    }
}

QString documentsFolderPath()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

// On success the caller owns one reference and must release it. A failure, including COM not being
// initialised on the calling thread, gives null.
void* createComObject(const IID& iid, const CLSID& clsid)
{
    void* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, iid, &object))) return nullptr;
    return object;
}

void* createComObject(const quint32 iidWords[4], const quint32 clsidWords[4])
{
    // The words hold the GUID in reading order, high bits first: a second word of 0x12345678 gives
    // Data2 0x1234 and Data3 0x5678, and a third word of 0x11223344 gives the Data4 bytes 11 22 33
    // 44.
    const auto guid = [](const quint32 w[4]) {
        GUID g{};
        g.Data1 = w[0];
        g.Data2 = static_cast<unsigned short>(w[1] >> 16);
        g.Data3 = static_cast<unsigned short>(w[1] & 0xFFFF);
        for (int i = 0; i < 4; ++i) {
            g.Data4[i] = static_cast<unsigned char>(w[2] >> (24 - 8 * i));
            g.Data4[4 + i] = static_cast<unsigned char>(w[3] >> (24 - 8 * i));
        }
        return g;
    };
    return createComObject(guid(iidWords), guid(clsidWords));
}

// The bases of the mixer's panels: BaseStrip (a channel strip bound to a pair of device-memory
// channels, with the bus-group and all-channel gestures), BaseView (a section or selector view
// that drags the editor window), NotificationController (an invisible control that turns a
// watched device-memory value into Qt signals on the GUI thread) and the small helpers the strips
// and views share. The memory observer of every control is the toolkit's MemObserver
// (toolkit/controller.h): it only hands the value to its control, which posts it (event 1005).
#pragma once

#include <QString>
#include <QWidget>

#include "jmbase/types.h"
#include "parmbank/izuparmbank.h"
#include "qtwin/settings.h"
#include "toolkit/controller.h"

class IZuMainWindow;
class MuteSolo;

namespace mixer {

// Registers the name "UINT32" (the value type of the relays' "notification(UINT32)"; the text of
// a slot signature decides the signal) with Qt's meta-types, and the skin's resources
// (":/images/"); every strip and view calls it, later calls do nothing.
void registerMixerTypes();

// Reads (paramId, channel) of bank as an int; 0 when the read fails or there is no bank.
int readValue(IZuParmBank* bank, quint16 paramId, quint16 channel = 0);

}  // namespace mixer

class BaseStrip : public toolkit::AbstractControllerWidget {
    Q_OBJECT
public:
    BaseStrip(QWidget* parent, int channel, IZuParmBank* bank, void* unused = nullptr);
    ~BaseStrip() override;

    // The look of the effect button of channel: 0 no effect (disabled, off), 1 effect closed,
    // 2 effect window open. Overrides never emit effectStateChanged from here.
    virtual void setEffectState(int channel, int state);

    // The gestures of the strips' slots, called after the moved control wrote its own
    // value: with Alt alone, the same value to bus 1 to 10 of channel (SetBusGroupValue); with
    // Shift and Control, the bus's value to every channel (SetValueAllChannels), inputs then DAW.
    void applyBusOnToAllBuses(int channel, int value);
    void applyBusLevelToAllBuses(int channel, int value);
    void applyBusPanToAllBuses(int channel, int value);
    void applyToAllChannels(int kind, int ignored, int value, int bus);

    IZuParmBank* bank() const { return bank_; }
    int channel() const { return channel_; }
    MuteSolo* muteSolo() const { return muteSolo_; }
    void setMuteSolo(MuteSolo* muteSolo) { muteSolo_ = muteSolo; }

protected:
    // The first id of the bus group for the strip's channel (14, 25, 36 runs), 0 for none.
    int busGroupFirst(int inputFirst, int dawFirst, int masterFirst) const;
    void applyBusGroup(int inputFirst, int dawFirst, int masterFirst, int channel, int value);

    IZuParmBank* bank_;
    int channel_;
    MuteSolo* muteSolo_ = nullptr;
};

class BaseView : public toolkit::AbstractControllerWidget {
    Q_OBJECT
public:
    BaseView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow);
    ~BaseView() override;

    int viewWidth() const { return width_; }
    int viewHeight() const { return height_; }
    IZuParmBank* bank() const { return bank_; }
    IZuMainWindow* mainWindow() const { return mainWindow_; }

protected:
    int width_ = 0;
    int height_ = 0;
    IZuParmBank* bank_;
    IZuMainWindow* mainWindow_;
};

class NotificationController : public toolkit::AbstractController {
    Q_OBJECT
public:
    // Connects "notification(UINT32)" when slotSignature (a SLOT() text) holds "UINT32", else
    // "notification()", to receiver, then binds to (paramId, channel) of bank, which delivers the
    // current value once. Without a bank nothing is connected or bound.
    NotificationController(IZuParmBank* bank, QObject* receiver, quint16 paramId, quint16 channel, const char* slotSignature,
                           Qt::ConnectionType type = Qt::AutoConnection);
    ~NotificationController() override;

signals:
    void notification(UINT32 value);
    void notification();

protected:
    void customEvent(QEvent* event) override;

private:
    QObject* receiver_;
    const char* slotSignature_;
};

// The editor's settings store (organisation "Jemora", application "ZE Zoruro").
class MySettings : public qtwin::Settings {
public:
    MySettings();
};

// "useDriver" is 0: the editor runs without the driver.
bool isDriverUseOff();
// on: show, then raise; off: hide, then lower.
void setShownOnTop(QWidget* widget, bool on);
// The user's documents folder, else the home folder.
QString documentsFolderPath();
// An in-process object's interface iid (words of the GUIDs as four 32-bit values each), null on
// any failure.
void* createComObject(const quint32 iid[4], const quint32 clsid[4]);
void* createComObject(const IID& iid, const CLSID& clsid);

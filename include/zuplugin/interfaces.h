// The contract between the editor HTEditor and its device-editor plug-ins (HT470DS, HT470R):
// IZuSystem and IZuMainWindow, which the editor's main window implements and hands to a plug-in;
// ISystemObserver, which plug-in objects implement and the editor calls; and IZuDevice, which a
// plug-in library's root object and its per-unit instances implement. The slot orders and
// argument lists are binding: the editor and the plug-ins are built separately.
// Every call on these interfaces comes from the editor's GUI thread.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QtPlugin>

#include <cstddef>

#include <zusystem/zusystemstatus.h>

class QWidget;
class QXmlStreamReader;
class QXmlStreamWriter;
class QDragEnterEvent;
class QDropEvent;

// The driver's status record (2072 bytes), defined by the system layer.
using zusystem::ZuSystemStatus;
inline constexpr std::size_t kZuSystemStatusSize = sizeof(ZuSystemStatus);
static_assert(kZuSystemStatusSize == 2072, "ZuSystemStatus");

class ISystemObserver;

// The driver facade for plug-ins. Every call that reaches the driver client returns false
// (setDigitalIoMode: 0) without doing anything while the editor has no driver client.
class IZuSystem {
public:
    virtual ~IZuSystem() {}                                                  // slot 0
    virtual void addObserver(ISystemObserver* observer) = 0;                 // 1: appended, duplicates kept
    virtual void removeObserver(ISystemObserver* observer) = 0;              // 2: every occurrence
    [[nodiscard]] virtual bool getSystemStatus(ZuSystemStatus* status) = 0;  // 3: true when the driver client returned 0
    // 4: the driver client's result; 4810 (completed at once) is returned as 0; 0 also when the
    // command was queued (its outcome arrives as notification bit 0x40).
    [[nodiscard]] virtual quint32 setDigitalIoMode(quint64 deviceId, quint32 mode) = 0;
    [[nodiscard]] virtual bool getDigitalIoMode(quint64 deviceId, quint32* mode) = 0;  // 5
    [[nodiscard]] virtual bool getSampleRate(quint32* rate) = 0;                       // 6: in Hz
    [[nodiscard]] virtual bool openUpdatePage(quint32 modelId) = 0;                    // 7
};

// What a plug-in may do to the editor's main window.
class IZuMainWindow {
public:
    virtual ~IZuMainWindow() {}                     // slot 0
    virtual void resizeBy(const QSize& delta) = 0;  // 1: grows (or shrinks) the window; never narrower than asked last
    virtual void moveBy(const QPoint& delta) = 0;   // 2: new position = old position + delta
    virtual void showBlind(bool show) = 0;          // 3: the blind over the unit selector
    virtual void closeSetup() = 0;                  // 4: closes an open driver setup page
    virtual bool closeEditor() = 0;                 // 5: closes without saving the settings file; the close's result
    virtual bool isBlocked() = 0;                   // 6: blind shown or access to the units lost
};

// Implemented by plug-in objects, registered with IZuSystem::addObserver. Flags: 0x01 the set of
// units changed (deviceIds null, count 0, extra = the number of units with a plug-in), 0x02 the
// sample rate (value = the new rate), 0x20 a unit was registered (its id, count 1), 0x40 the
// digital I/O mode (the ids name the units), other driver bits as the driver gives them.
class ISystemObserver {
public:
    virtual ~ISystemObserver() {}                                                                                  // slot 0
    virtual void notify(quint8 flags, const quint64* deviceIds, quint32 count, quint32 value, quint32 extra) = 0;  // 1
};

// A device-editor plug-in: the library's root object and each per-unit instance it creates.
class IZuDevice {
public:
    virtual ~IZuDevice() {}  // slot 0
    // 1: on the root object: makes a per-unit instance (stored through instance) and returns the
    // unit's editor widget (null when it could not be made).
    virtual QWidget* createDeviceWidget(QWidget* parent, quint64 deviceId, IZuMainWindow* mainWindow, IZuSystem* system,
                                        IZuDevice** instance) = 0;
    virtual int modelId() = 0;                                                                     // 2: 2 for HT470DS, 1 for HT470R
    virtual QWidget* createSetupWidget(QWidget* parent, quint64 deviceId, IZuSystem* system) = 0;  // 3
    virtual bool openManual() = 0;                                                                 // 4
    virtual QImage deviceImage() = 0;                                                              // 5: two states one above the other
    virtual bool readSettings(QXmlStreamReader& reader) = 0;   // 6: on the "Dev" start tag, reads to its end tag
    virtual bool writeSettings(QXmlStreamWriter& writer) = 0;  // 7: complete child elements of "Dev"
    virtual bool acceptsDrag(QDragEnterEvent* event) = 0;      // 8
    virtual bool dropFile(QDropEvent* event) = 0;              // 9
    virtual bool connectDevice() = 0;                          // 10
    virtual bool disconnectDevice() = 0;                       // 11
};

Q_DECLARE_INTERFACE(IZuSystem, "IZuSystem/1.0")
Q_DECLARE_INTERFACE(IZuMainWindow, "IZuMainWindow/1.0")
Q_DECLARE_INTERFACE(ISystemObserver, "ISystemObserver/1.0")
Q_DECLARE_INTERFACE(IZuDevice, "IZuDevice/1.0")

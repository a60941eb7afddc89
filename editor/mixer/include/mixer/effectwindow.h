// The effect window: a top-level window of its own that hosts the editor of one of the unit's DSP
// effects, made by an effect-editor plug-in of the "fx" folder beside the editor application
// (IZuEffect, mixer/izueffect.h): the channel strip (kind 1) or the ORB-Z reverb (kind 0 for the
// master section's reverb, kind 5 for the reverb used as an external effect). Around the editor it
// draws its own title bar with close, minimize and file-menu buttons, a channel drop-down
// (channel-strip windows) and a drop-down of the preset files of the working folder; it loads and
// saves ".vstpreset" files (mixer/presets.h), takes dropped ones, remembers its position, follows
// the unit's routing and closes itself when its unit leaves the driver's list.
//
// The window never closes itself: it hides and emits closed(channel, 1); its owner blocks its
// signals and closes it, which deletes it.
#pragma once

#include <QEvent>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>

#include "mixer/base.h"
#include "parmbank/izuparmbank.h"
#include "zuplugin/interfaces.h"

namespace toolkit {
class AbstractController;
class ComboBoxController;
class CustomComboBoxController;
}  // namespace toolkit
class EffectWindow;
class IZuEffect;
class QDragEnterEvent;
class QDropEvent;
class QMimeData;

// One editor plug-in the window loaded: the editor it made (a child of the window), a plain
// QObject child of the plug-in's root instance (it goes with the record) and the interface.
struct EffectRecord {
    QWidget* editor = nullptr;
    QObject* anchor = nullptr;
    IZuEffect* effect = nullptr;
    ~EffectRecord();
};

// The window's memory observer: posts each change as an FxEvent. Owned by the window.
class FxMemObserver final : public IMemObserver {
public:
    explicit FxMemObserver(EffectWindow* window) : window_(window) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text) override;

private:
    EffectWindow* window_;
};

// A routing or reverb parameter changed (type 1001).
class FxEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 1);
    FxEvent(quint16 paramId, qint32 value) : QEvent(kType), paramId(paramId), value(value) {}
    quint16 paramId;
    qint32 value;
};

class EffectWindow : public QMainWindow, public ISystemObserver {
    Q_OBJECT
    Q_INTERFACES(ISystemObserver)
public:
    enum Kind { kReverb = 0, kChannelStrip = 1, kExternalReverb = 5 };

    // Shown before it returns. anchor: the rectangle under which the window first opens.
    EffectWindow(IZuParmBank* bank, IZuSystem* system, int kind, int channel, quint32 unitIdLow, quint32 unitIdHigh, const QRect& anchor);
    ~EffectWindow() override;

    void fitToEditor(IZuEffect* effect, QWidget* editor);
    void loadEffectPlugin(int effectType);
    void setChannel(int channel);
    void buildChannelList();
    void selectReverbType(int reverbType);
    bool loadPreset(const QString& path);
    void fillPresetList(const QString& folder);
    void selectPresetItem(const QString& path);
    QString workingFolder();
    void storeWorkingFolder(const QString& path);
    QString droppedPresetPath(const QMimeData* data) const;

    void notify(quint8 flags, const quint64* deviceIds, quint32 count, quint32 value, quint32 extra) override;

    // The folder whose "fx" subfolder holds the editor plug-ins: the application's folder unless
    // set (the tests' temporary folders).
    static void setApplicationFolder(const QString& folder);
    static QString applicationFolder();

    int kind() const { return kind_; }
    int channel() const { return channel_; }
    quint64 unitId() const { return unitId_; }
    const QList<EffectRecord*>& records() const { return records_; }
    EffectRecord* current() const { return current_; }
    toolkit::ComboBoxController* channelCombo() const { return channelCombo_; }
    toolkit::CustomComboBoxController* presetCombo() const { return presetCombo_; }
    const QList<toolkit::AbstractController*>& controls() const { return controls_; }
    const QMap<int, QString>& presetByChannel() const { return presetByChannel_; }

signals:
    void closed(int channel, int state);
    void changedCh(int channel);

public slots:
    void clicked_closeButton();
    void clicked_minimizeButton();
    void clicked_menuButton();
    void fileOpen();
    void fileSave();
    void selected_chCombo(int index);
    void selected_presetCombo(int index);

protected:
    // The file dialogs (tests answer them).
    virtual QString askOpenPath(const QString& folder);
    virtual QString askSavePath(const QString& folder);

    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildControls();
    void placeWindow(const QRect& anchor);
    // The registrations made at construction, for Advise and Unadvise alike.
    void forEachRegistration(const std::function<void(quint16 paramId, quint16 channel)>& fn) const;
    void showError(const QString& fallback);

    bool dragging_ = false;
    int pressX_ = 0, pressY_ = 0;
    QList<toolkit::AbstractController*> controls_;
    int channel_;
    QList<EffectRecord*> records_;
    IZuSystem* system_;
    IZuParmBank* bank_;
    FxMemObserver* memObserver_;
    EffectRecord* current_ = nullptr;
    toolkit::ComboBoxController* channelCombo_ = nullptr;
    toolkit::CustomComboBoxController* presetCombo_ = nullptr;
    quint64 unitId_;
    MySettings* settings_;
    int kind_;
    QMap<int, QString> presetByChannel_;
};

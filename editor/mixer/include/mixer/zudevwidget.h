// ZuDevWidget: the mixer window of one unit, what the plug-in object hands the editor for it (the
// same class in both builds; the HT470R build constructs it with model number 1). It creates the
// unit's parameter memory object and everything that works on it (mute and solo, the scene
// library, the info bar, the two channel selectors, the Mic, ADAT, master and external-effect
// sections with their strips), wires them together and runs the unit's life in the editor:
// connecting it with the editor's identification, a translucent mask while the unit cannot be
// reached, the driver's and the unit's notifications, the unit's part of the editor's settings
// file, dropped scene files and the store question when a modified window closes.
//
// It also keeps the parts consistent: one effect window per kind (channel strip, reverb as an
// external effect, master reverb) and the effect buttons that show it, the output tab, which input
// sections are shown and how wide, the reactions to the digital-I/O, channel-strip and
// external-effect modes, and the channel-strip window following the unit's strip processor.
//
// Everything runs on the GUI thread; the status observers run on the service's threads and only
// post events (1002 port lost, 1007 store answered, 1010 versions arrived, 1011 strip channel;
// 1009 device list changed goes to the parent window).
#pragma once

#include <QEvent>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "mixer/base.h"
#include "mixer/effectwindow.h"
#include "parmbank/izuparmbank.h"
#include "toolkit/messagebox.h"
#include "zuplugin/interfaces.h"

class ADATSectionView;
class ExtFxSectionView;
class InfoSectionView;
class InputChSelectView;
class MasterSectionView;
class MicSectionView;
class MuteSolo;
class OutputChSelectView;
class QDragEnterEvent;
class QDropEvent;
class QHBoxLayout;
class QMimeData;
class QXmlStreamReader;
class QXmlStreamWriter;
class SceneMemory;
class ZuDevWidget;

namespace mixer {

// The private events of the main mixer widget.
inline constexpr QEvent::Type kPortDisconnectedEvent = static_cast<QEvent::Type>(QEvent::User + 2);   // 1002
inline constexpr QEvent::Type kStoreResultEvent = static_cast<QEvent::Type>(QEvent::User + 7);        // 1007
inline constexpr QEvent::Type kDeviceListChangedEvent = static_cast<QEvent::Type>(QEvent::User + 9);  // 1009, to the parent
inline constexpr QEvent::Type kFirmwareVersionsEvent = static_cast<QEvent::Type>(QEvent::User + 10);  // 1010
inline constexpr QEvent::Type kStripChannelEvent = static_cast<QEvent::Type>(QEvent::User + 11);      // 1011

// The sections the mode reactions reach; any may be null (a panel built on its own).
struct MixerSections {
    MicSectionView* mic = nullptr;
    ADATSectionView* adat = nullptr;
    MasterSectionView* master = nullptr;
    ExtFxSectionView* extFx = nullptr;
    OutputChSelectView* output = nullptr;
};

// The sections' reactions to the memory's present SysDioPatchMode (the main widget's, without the
// exchange of the Mic and external-effect sections): the Mic mask, the master and external-effect
// sections, the output tabs, and the ADAT section's strips and mask.
void applyDioModeToSections(const MixerSections& sections, IZuParmBank* bank);
// SysCompEqPatchMode changed: the Mic and ADAT strips' effect areas, the input-section logos for
// inputSelection (bit 0 Mic, bit 1 ADAT) and the Mic mask.
void applyStripPatchMode(const MixerSections& sections, UINT32 mode, int inputSelection);
// The input sections on show (bit 0 Mic, bit 1 ADAT): the ADAT section's mask, the ADAT strips'
// and the DAW strip's logos.
void applyInputSelection(const MixerSections& sections, int inputSelection);
// SysExtFxMode changed: the external-effect strips and section, the master section.
void applyExtFxMode(const MixerSections& sections, UINT32 mode);

// The editor channel of the unit's channel-strip processor s, by the digital-I/O mode dio, the
// channel-strip patch mode cep and the external-effect mode.
int mapStripChannel(int s, int dio, int cep, int extFxMode);
// A stored output tab for the digital-I/O mode dio (mode 4 has only the analogue tabs and EXT FX).
int mapOutputChannel(int output, int dio);

// The main widget's seams, which tests answer. Null functions: the COM class of the parameter
// memory service, the shell's "open".
struct ZuDevSeams {
    // The unit's parameter memory object with one reference for the caller; null when it cannot be
    // made.
    std::function<IZuParmBank*()> createBank;
    // Opens the document at path (ShellExecuteW, verb "open", shown normally, no owner); the
    // shell's result (above 32: opened).
    std::function<quintptr(const QString& path)> shellOpen;
};
ZuDevSeams& zuDevSeams();

}  // namespace mixer

// The widget's status observers: not reference counted (the widget owns them and unregisters
// them before deleting them), no other interface.
class WidgetStatusObserver : public IStatusObserver {
public:
    explicit WidgetStatusObserver(ZuDevWidget* widget) : widget_(widget) {}
    virtual ~WidgetStatusObserver() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }

protected:
    ZuDevWidget* widget_;
};

// The unit's status reports (port lost, store answered, device list changed, strip channel).
class AsyncStatusObserver final : public WidgetStatusObserver {
public:
    AsyncStatusObserver(ZuDevWidget* widget, QObject* parentWindow) : WidgetStatusObserver(widget), parentWindow_(parentWindow) {}
    HRESULT STDMETHODCALLTYPE OnStatus(parmbank::ModelStatusKind kind, const void* data, INT32 value) override;

private:
    QObject* parentWindow_;
};

// Waits for the firmware versions the connect asked for (then the widget drops it).
class FirmVersionObserver final : public WidgetStatusObserver {
public:
    using WidgetStatusObserver::WidgetStatusObserver;
    HRESULT STDMETHODCALLTYPE OnStatus(parmbank::ModelStatusKind kind, const void* data, INT32 value) override;
};

// The unit moved its channel-strip processor to channel (type 1011).
class StripChannelEvent : public QEvent {
public:
    explicit StripChannelEvent(int channel) : QEvent(mixer::kStripChannelEvent), channel(channel) {}
    int channel;
};

class ZuDevWidget : public QWidget, public ISystemObserver {
    Q_OBJECT
    Q_INTERFACES(ISystemObserver)
public:
    // modelNumber 2 (HT470DS) or 1 (HT470R); *bankOut receives the bank interface (borrowed: valid
    // while the widget lives; the widget clears it when it goes).
    ZuDevWidget(QWidget* parent, int modelNumber, quint64 unitId, IZuMainWindow* mainWindow, IZuSystem* system, IZuParmBank** bankOut);
    ~ZuDevWidget() override;

    // The plug-in object's operations.
    [[nodiscard]] bool connectDevice();
    [[nodiscard]] bool disconnectDevice();
    // Opens <folder of the module modelName>/../fileName with the shell; false (after a message)
    // when it cannot.
    [[nodiscard]] bool openManual(const QString& modelName, const QString& fileName);
    void readSettings(QXmlStreamReader& reader);
    void writeSettings(QXmlStreamWriter& writer);
    // Accepts a drag of an existing ".hte" file (any letter case).
    bool acceptsDrag(QDragEnterEvent* event);
    void dropEvent(QDropEvent* event) override;
    // The per-unit object goes first: the widget no longer writes *bankOut.
    void clearBankOut() { bankOut_ = nullptr; }

    void notify(quint8 flags, const quint64* unitIds, quint32 unitCount, quint32 value1, quint32 value2) override;

    // The scene file a drag carries: the first URL as a local file that exists and ends with
    // ".hte" in any letter case; empty otherwise.
    static QString droppedSceneFile(const QMimeData* data);

    // Coordination of the parts.
    BaseStrip* findStrip(int channel) const;
    void openEffectWindow(int channel, bool reverb);
    void closeEffectWindow(int channel, int state, bool reverb);
    void showExtFxSection(bool show);
    void setSectionWidths(int mode);
    void setInputSelection(int selection, bool resizeWindow);
    void fitSize();
    void applyInputSelectionToStrips();
    void applyDioPatchMode();
    int mapOutputChannel(int output) const;
    mixer::MixerSections sections() const;

    IZuParmBank* bank() const { return bank_; }
    IModelService* modelService() const { return modelService_; }
    quint64 unitId() const { return unitId_; }
    InfoSectionView* infoSection() const { return infoSection_; }
    InputChSelectView* inputSelector() const { return inputSelector_; }
    OutputChSelectView* outputSelector() const { return outputSelector_; }
    MicSectionView* micSection() const { return micSection_; }
    ADATSectionView* adatSection() const { return adatSection_; }
    MasterSectionView* masterSection() const { return masterSection_; }
    ExtFxSectionView* extFxSection() const { return extFxSection_; }
    QWidget* stripArea() const { return stripArea_; }
    const QList<BaseView*>& views() const { return views_; }
    const QList<BaseStrip*>& strips() const { return strips_; }
    SceneMemory* sceneMemory() const { return sceneMemory_; }
    MuteSolo* muteSolo() const { return muteSolo_; }
    EffectWindow* stripEffectWindow() const { return stripEffectWindow_; }
    EffectWindow* reverbWindow() const { return reverbWindow_; }
    EffectWindow* masterEffectWindow() const { return masterEffectWindow_; }
    int stripEffectChannel() const { return stripEffectChannel_; }
    int reverbChannel() const { return reverbChannel_; }
    bool micSectionShown() const { return micSectionShown_; }
    int sampleRate() const { return sampleRate_; }
    int dioPatchMode() const { return dioPatchMode_; }
    int outputChannel() const { return outputChannel_; }
    int inputSelection() const { return inputSelection_; }
    bool isOutputTabPressed() const { return outputTabPressed_; }
    QWidget* disabledMask() const { return disabledMask_; }
    // The firmware versions the connect asked for have not arrived yet (the unit answers them
    // after its dumps).
    bool awaitingVersions() const { return firmwareObserver_ != nullptr; }
    toolkit::MyMessageBoxWithChkBox* closePrompt() const { return closePrompt_; }

signals:
    void closed();

public slots:
    void slotSelectedInputChannel(long section, bool checked);
    void slotMasterEffectStateChanged(int channel, int state);
    void slotOutputChannelChanged(int output);
    void slotOutputChannelTabPressed(int tab);
    void slotOutputChannelTabReleased(int tab);
    void slotFxSettingChanged(UINT32 mode);
    void slotExtFxSettingChanged(UINT32 mode);
    void slotEffectChannelChanged(int channel);
    void slotDioPatchMode(UINT32 mode);
    void slotPairModeChanged(int channel, bool paired);
    void slotVLREffectStateChanged(int channel, int state);
    void slotORBZEffectStateChanged(int channel, int state);
    void slotEffectStateChanged(int channel, int state, bool reverb);
    void selectOut1();
    void selectOut2();
    void selectOut3();
    void selectOut4();
    void selectOut5();
    void selectOut6();
    void selectOut7();
    void selectOut8();
    void showDisable(bool showMessage);
    void showDisable();
    void confirmMsgFinished(int button);

protected:
    void customEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build(int modelNumber);
    void collectStrips();
    void selectOut(int n);
    void setStripEffectState(int channel, int state);
    bool isPaired(int channel) const;
    // The effect window of kind for channel, shown, its position under the mixer.
    EffectWindow* makeEffectWindow(int kind, int channel);
    // Closes an effect window with its signals blocked (closing deletes it).
    static void dropEffectWindow(QPointer<EffectWindow>& window);
    // This unit's name in the driver's status record ("device" when it is not listed) and whether
    // it is the record's last entry.
    QString unitName(bool* found, bool* last) const;
    void setMask(bool shown);
    // The unit reported channel s for its channel-strip processor (event 1011).
    void followStripChannel(int s);

    IZuParmBank* bank_ = nullptr;
    IModelService* modelService_ = nullptr;
    IZuMainWindow* mainWindow_;
    IZuSystem* system_;
    IZuParmBank** bankOut_;
    QHBoxLayout* layout_ = nullptr;
    QWidget* stripArea_ = nullptr;
    QList<BaseView*> views_;
    QList<BaseStrip*> strips_;
    InputChSelectView* inputSelector_ = nullptr;
    MicSectionView* micSection_ = nullptr;
    ADATSectionView* adatSection_ = nullptr;
    MasterSectionView* masterSection_ = nullptr;
    OutputChSelectView* outputSelector_ = nullptr;
    ExtFxSectionView* extFxSection_ = nullptr;
    InfoSectionView* infoSection_ = nullptr;
    QPointer<EffectWindow> masterEffectWindow_;
    QPointer<EffectWindow> reverbWindow_;
    QPointer<EffectWindow> stripEffectWindow_;
    int stripEffectChannel_ = -1;
    int reverbChannel_ = -1;
    bool micSectionShown_ = true;
    quint64 unitId_;
    int sampleRate_ = 48000;
    int dioPatchMode_ = 0;
    int outputChannel_ = 0;
    int inputSelection_ = 3;
    SceneMemory* sceneMemory_ = nullptr;
    MuteSolo* muteSolo_ = nullptr;
    AsyncStatusObserver* asyncStatusObserver_ = nullptr;
    QWidget* disabledMask_ = nullptr;
    bool outputTabPressed_ = false;
    QPointer<toolkit::MyMessageBoxWithChkBox> closePrompt_;
    FirmVersionObserver* firmwareObserver_ = nullptr;
    bool observingSystem_ = false;
};

// SceneMemory: one unit's library of scenes in the editor. Slot 0 "Initial Data" (the unit's
// memory image when the editor opened it), slots 1 to 20 the user's scenes, slot 21 "Current
// Scene" (the state a scene file or the settings file carries; never listed on screen). Each
// scene is the parameter memory's scene blob with three system settings and the mute matrix.
// Storing copies the unit's image into a slot and asks the unit to store its settings; recalling
// sends a slot's image back, first changing the digital-I/O mode through the driver when the
// scene needs another one. The library travels in ".hte" scene files and in the unit's section
// of the editor's settings file (same XML vocabulary).
//
// Every operation runs on the GUI thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

#include "parmbank/izuparmbank.h"
#include "qtwin/guitime.h"
#include "zuplugin/interfaces.h"

class MuteSolo;
class QIODevice;
class QSaveFile;
class QMenu;
class QAction;
class QWidget;
class QXmlStreamReader;
class QXmlStreamWriter;

struct SceneEntry {
    int index = 0;
    QString name = QStringLiteral("---");
    int size = 0;               // 0: the slot is empty
    QByteArray image;           // the memory's scene blob (GetSceneData), size bytes
    int digitalIoSetting = -1;  // SysDioPatchMode when stored; -1 not recorded
    int stripPatch = -1;        // SysCompEqPatchMode
    int extFxMode = -1;         // SysExtFxMode
    int matrixChannels = 0;     // 22 for a matrix taken here; 0 no matrix
    int matrixOutputs = 0;      // 10
    QByteArray matrix;          // channels x outputs bytes, output-major, 255 = -1

    void clear();
    bool hasMatrix() const { return matrixChannels > 0 && matrixOutputs > 0; }
    bool isEmpty() const { return size == 0; }
};

// What the main mixer widget keeps in the unit's section of the settings file.
struct UnitSectionValues {
    int inputSections = 3;  // bit 0 mic inputs, bit 1 ADAT inputs
    int outputChannel = 0;
    int digitalIoMode = 0;
    int stripPatchMode = 0;
    int extFxMode = 0;
    int stripEffectChannel = 0;
    int stripWindowX = -1, stripWindowY = -1;
    int masterWindowX = -1, masterWindowY = -1;
};

class SceneMemory : public QObject, public ISystemObserver {
    Q_OBJECT
    Q_INTERFACES(ISystemObserver)
public:
    enum List { UnitList = 0, ImportList = 1 };
    static constexpr int kSlotCount = 22;
    static constexpr int kFirstUserSlot = 1;
    static constexpr int kLastUserSlot = 20;
    static constexpr int kCurrentSceneSlot = 21;
    static constexpr int kMatrixChannels = 22;
    static constexpr int kMatrixOutputs = 10;
    // The largest image a scene can carry: the size of one scene blob (the whole memory) as the
    // parameter memory lays it out. Larger sizes in a file are refused.
    static constexpr int kMaxImageSize = 5631;
    // How long a recall waits for the driver's change of the digital-I/O mode.
    static constexpr int kRecallWaitMs = 10000;

    SceneMemory(IZuParmBank* bank, IZuSystem* system, quint64 unitId, MuteSolo* muteSolo, QObject* parent = nullptr);
    ~SceneMemory() override;

    [[nodiscard]] bool storeScene(int slot, const QString& name);
    // True when the recall is done or waits for the driver's mode change; false (nothing sent)
    // for an empty slot, an image that is no scene blob or a load the memory refused.
    [[nodiscard]] bool recallScene(int slot, bool withDigitalIo);
    // Recalls the current data the unit section of the settings file brought (readSettings), once
    // the unit is connected: the connect calls it before it asks the unit for its dumps.
    void applyPendingCurrentData();
    bool hasPendingCurrentData() const { return pendingCurrentData_; }
    // Whether image is a scene blob the parameter memory can load (parmbank::CheckBlob).
    static bool isSceneImage(const QByteArray& image);
    // True only when the destination was the current scene and the recall went out.
    [[nodiscard]] bool importScene(int source, int destination);
    void initializeScenes();
    void clearScenes(List list, int first, int last);
    void clearAll(List list);

    QString sceneName(int slot) const;
    void setSceneName(int slot, const QString& name);
    QString importSceneName(int slot) const;
    bool isEmpty(int slot, List list = UnitList) const;
    bool isUserScene(int slot) const;
    int firstEmptySlot() const;
    bool hasEmptySlot() const { return firstEmptySlot() != -1; }
    static QString sceneLabel(int slot);
    const SceneEntry& entry(int slot, List list = UnitList) const;

    bool isModified() const;
    bool isParameterModified() const;
    bool isSceneListModified() const { return sceneListModified_; }
    QString currentFileName() const { return currentFileName_; }
    int pendingRecall() const { return pendingRecall_; }
    bool hasModelService() const { return service_ != nullptr; }
    quint64 unitId() const { return unitId_; }
    IZuParmBank* bank() const { return bank_; }

    void notify(quint8 flags, const quint64* unitIds, quint32 count, quint32 value, quint32 extra) override;

    // Scene files and the unit's settings section.
    bool openSceneFile(QWidget* parent, bool import);
    bool loadSceneFile(QWidget* parent, const QString& path, bool import);
    bool saveSceneFile(QWidget* parent, const QString& name);
    bool writeSettings(QXmlStreamWriter& writer);
    bool readSettings(QXmlStreamReader& reader);
    // The document a scene file holds (what saveSceneFile writes), for a writer on any device.
    void writeSceneDocument(QXmlStreamWriter& writer);
    // Reads a scene file's document from reader into the list the import mode chooses; false
    // when its top element is not "ZuFile" or the XML is malformed (what was read stays).
    bool readSceneDocument(QXmlStreamReader& reader);

    // The folder of the last scene file opened or saved (settings key "WorkingFolder"), else the
    // documents folder, else the home folder.
    static QString workingFolder();
    static void setWorkingFolder(const QString& folder);

    // Read and set directly by the views and the main mixer widget.
    int currentScene = 1;
    bool importMode = false;
    UnitSectionValues unitSection;

signals:
    void sceneRecall();
    // A recall that waited for the digital-I/O mode change was dropped after kRecallWaitMs, or
    // its scene could not be loaded once the mode had changed.
    void recallDropped();

private:
    using SceneList = std::array<SceneEntry, kSlotCount>;
    SceneList& list(List which) { return which == UnitList ? unitScenes_ : importScenes_; }
    const SceneList& list(List which) const { return which == UnitList ? unitScenes_ : importScenes_; }
    bool readImage(QByteArray* image) const;
    int readSetting(quint16 paramId) const;
    void replace(SceneList& target, int slot, SceneEntry entry);
    // Sends the pending recall's scene; true when the memory loaded it.
    bool finishRecall();
    void dropRecall();
    bool driverModeIs(quint32 mode) const;
    void writeScene(QXmlStreamWriter& writer, const SceneEntry& e, bool current);
    void writeCurrentData(QXmlStreamWriter& writer);
    bool readZuFile(QXmlStreamReader& reader);
    void readSceneData(QXmlStreamReader& reader);
    // Reads one "Scene" (or "CurrentData") to its end; true when it was taken into a slot.
    bool readScene(QXmlStreamReader& reader, bool current);
    static void readMuteStatus(QXmlStreamReader& reader, SceneEntry* e);
    bool writeFile(QWidget* parent, const QString& path);

    IZuParmBank* bank_;
    IZuSystem* system_;
    quint64 unitId_;
    MuteSolo* muteSolo_;
    IModelService* service_ = nullptr;
    SceneList unitScenes_;
    SceneList importScenes_;
    QString currentFileName_;
    bool sceneListModified_ = false;
    int pendingRecall_ = -1;
    quint32 pendingMode_ = 0;
    bool pendingNeedsMode_ = false;
    bool pendingCurrentData_ = false;
    bool damaged_ = false;  // the file being read had an element that was refused
    qtwin::GuiTimer recallWait_;
    bool observing_ = false;
};

namespace mixer {

// The seams of the scene functions' modal steps, which tests answer: the file dialogs, the File
// menu's exec, and the device the scene file's writer writes to (a test can hand it a failing
// one, or cancel the file). Null functions: the Qt dialogs, QMenu::exec, the file itself.
struct FileDialogRequest {
    bool save = false;
    QWidget* parent = nullptr;
    QString caption;
    QString startPath;  // a file (save) or a folder (open)
    QString filter;
};
struct SceneSeams {
    // The chosen path; empty when cancelled.
    std::function<QString(const FileDialogRequest&)> fileDialog;
    // The chosen action; null when the menu was dismissed.
    std::function<QAction*(QMenu* menu, const QPoint& globalPos)> menuExec;
    // Called with the opened temporary file; the device to write the document to (null: the file).
    std::function<QIODevice*(QSaveFile& file)> writerDevice;
};
SceneSeams& sceneSeams();
QString askFileName(const FileDialogRequest& request);
QAction* execMenu(QMenu* menu, const QPoint& globalPos);

}  // namespace mixer

// The render tool's and tests' windows (window_render.h).
#include "window_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QTemporaryDir>
#include <jmbase/buildpaths.h>

#include <QElapsedTimer>
#include <QThread>

#include <cstring>

#include "mixer/base.h"
#include "mixer/effectwindow.h"
#include "mixer/setuppage.h"
#include "mixer/selectors.h"
#include "mixer/zudevwidget.h"
#include "parmbank/param_table.h"
#include "parmbank/testing/unit_bed.h"
#include "rhodsp.h"

namespace mixer::testing {

namespace {

// Sends what is queued and runs the event loop without blocking. Handling one event can post
// others, such as a layout request followed by a repaint, so it makes several passes. The fixed
// count means it returns even if a widget keeps posting to itself.
void deliverPosted()
{
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Returns a bank whose one reference belongs to the caller, or null if creation or Initialize
// fails; a bank that fails Initialize is released here. Model 2 passes 1 to Initialize, any other
// model passes 0.
IZuParmBank* createBank(int model)
{
    auto* bank = static_cast<IZuParmBank*>(createComObject(IID_IZuParmBank, CLSID_ParmBank));
    if (bank && FAILED(bank->Initialize(model == 2 ? 1 : 0, 0, 0))) {
        bank->Release();
        return nullptr;
    }
    return bank;
}

// Writes the settings in list order, so a later entry for the same parameter and channel is
// written last. Results are ignored: a refused value does not stop the rest.
void applySettings(const RenderOptions& options, IZuParmBank* bank)
{
    for (const PanelSetting& s : options.settings) (void)bank->SetValue(s.paramId, s.channel, s.value, 0, 0, false);
}

// A window made on a bank of its own.
class OwnBankWindow : public RenderedWindow {
public:
    // Takes over both the caller's bank reference and the widget; the destructor gives them up.
    OwnBankWindow(IZuParmBank* bank, QWidget* widget)
    {
        bank_ = bank;
        widget_ = widget;
    }
    ~OwnBankWindow() override
    {
        // The widget was built on the bank, so it goes first, and events still queued are
        // delivered while the bank is alive. Only then is the reference released.
        delete widget_;
        widget_ = nullptr;
        deliverPosted();
        if (bank_) bank_->Release();
        bank_ = nullptr;
    }
};

// The unit's mixer window as the editor gets it: the plug-in instance's per-unit object makes it,
// a child of a window standing for the editor's.
class MixerWindow : public RenderedWindow {
public:
    MixerWindow(const RenderOptions& options, SystemHost& host, quint64 unit)
    {
        // The editor's window and its dark frame, which shows where the mixer paints nothing.
        editorWindow_.setPalette(QPalette(QColor(0xFF535353)));
        editorWindow_.setAutoFillBackground(true);
        // Lets show() run the usual show and layout handling without a window appearing on the
        // desktop.
        editorWindow_.setAttribute(Qt::WA_DontShowOnScreen, true);
        editorWindow_.show();
        widget_ = root_.createDeviceWidget(&editorWindow_, unit, &host, &host, &unit_);
        auto* mixer = qobject_cast<ZuDevWidget*>(widget_);
        // Leaves bank_ null, which ready() reports. The destructor still deletes whatever widget
        // and unit object were made.
        if (!mixer || !unit_ || !mixer->bank()) return;
        // Borrowed from the mixer widget, so unlike OwnBankWindow the destructor here does not
        // release it.
        bank_ = mixer->bank();
        deliverPosted();
        if (!options.masked) connected_ = unit_->connectDevice();
        deliverPosted();
        // What the unit reports: its external-effect mode, its digital-I/O mode, the values asked for.
        if (options.extFx >= 0) (void)bank_->SetValue(parmbank::SysExtFxMode, 0, options.extFx, 0, 0, false);
        // A negative option leaves the bank's value alone; 0 is a real mode and is written.
        if (options.dio >= 0) (void)bank_->SetValue(parmbank::SysDioPatchMode, 0, options.dio, 0, 0, false);
        // Comes after the connect and the modes, so an explicit setting for the same parameter is
        // written over them.
        applySettings(options, bank_);
        deliverPosted();
        // The user's choices: the input sections, the output tab.
        if (options.inputs > 0 && mixer->inputSelector()) mixer->inputSelector()->setSelection(options.inputs, false);
        // Tab 0 is a valid choice, hence >= 0, whereas an inputs value of 0 keeps the selection
        // the mixer made itself.
        if (options.tab >= 0 && mixer->outputSelector()) mixer->outputSelector()->selectTab(options.tab);
        deliverPosted();
        editorWindow_.resize(widget_->size());
        deliverPosted();
    }
    ~MixerWindow() override
    {
        // Deleting the child here also takes it out of editorWindow_, which would otherwise delete
        // it again as a member destroyed later.
        delete widget_;  // the unit's object goes after its widget, as in the editor
        widget_ = nullptr;
        delete unit_;
        deliverPosted();
    }
    bool ready() const { return bank_ != nullptr; }
    // Until the unit has answered the connect: its firmware versions, which it sends after its
    // dumps (the window's events delivered meanwhile). False at the limit.
    bool waitForUnit(std::chrono::milliseconds limit)
    {
        auto* mixer = qobject_cast<ZuDevWidget*>(widget_);
        if (!connected_) return false;
        QElapsedTimer timer;
        timer.start();
        while (mixer && mixer->awaitingVersions()) {
            // Checked only while versions are still awaited, so an answer that is already in
            // succeeds even with a limit of 0.
            if (timer.elapsed() > limit.count()) return false;
            deliverPosted();
            QThread::msleep(5);
        }
        deliverPosted();
        return mixer != nullptr;
    }

private:
    QWidget editorWindow_;
    RHO_PLUGIN_CLASS root_;
    IZuDevice* unit_ = nullptr;
    bool connected_ = false;
};

}  // namespace

RenderedWindow::~RenderedWindow() = default;

bool prepareOfflineEditor(QString* error)
{
    // Set only after success, so a failed registration is tried again on the next call. The
    // setting below is written on every call.
    static bool registered = false;
    if (!registered) {
        if (parmbank::testing::CallExport(parmbank::testing::ParmBankModule(), "DllRegisterServer") != S_OK) {
            if (error) *error = QStringLiteral("the ParmBank server did not register");
            return false;
        }
        registered = true;
    }
    MySettings settings;
    (void)settings.setValue(QStringLiteral("useDriver"), 0);
    return true;
}

// Finds the first listed unit of the model and writes its id; on false, *unit is untouched.
bool unitOf(SystemHost& host, int model, quint64* unit)
{
    ZuSystemStatus status;
    std::memset(&status, 0, sizeof status);
    if (!host.getSystemStatus(&status)) return false;
    const quint32 wanted = model == 2 ? 0x100012 : 0x100011;
    for (quint32 i = 0; i < status.unitCount && i < zusystem::kZuMaxUnits; ++i) {
        if (status.units[i].modelId != wanted) continue;
        *unit = status.units[i].deviceId;
        return true;
    }
    return false;
}

// Returns the parent of "fx", not "fx" itself. The folder is filled once, shared by later calls,
// and removed when the static is destroyed at exit.
QString fakeEffectsFolder()
{
    static QTemporaryDir folder;
    static bool filled = false;
    if (!filled && folder.isValid()) {
        (void)QDir(folder.path()).mkdir(QStringLiteral("fx"));
        for (const char* name : {"fake_strip", "fake_hall", "fake_room"}) {
            const QString file = QString::fromLatin1(name) + QStringLiteral(".so");
            (void)QFile::copy(QString::fromUtf8(JM_FAKE_EFFECTS_DIR) + QStringLiteral("/") + file,
                              folder.path() + QStringLiteral("/fx/") + file);
        }
        filled = true;
    }
    return folder.path();
}

std::unique_ptr<RenderedWindow> buildWindow(const RenderOptions& options, SystemHost& host, QString* error,
                                            std::chrono::milliseconds unitLimit)
{
    const auto fail = [&](const QString& message) {
        if (error) *error = message;
        return std::unique_ptr<RenderedWindow>();
    };
    if (!isWindowView(options.view)) return fail(QStringLiteral("\"%1\" is no window view").arg(options.view));
    if (options.simhost && options.view != QLatin1String("mixer")) return fail(QStringLiteral("--simhost draws the mixer window only"));
    // prepareOfflineEditor has already set the error text, so this returns null without going
    // through fail.
    if (!options.simhost && !prepareOfflineEditor(error)) return nullptr;
    quint64 unit = 0;
    if (!unitOf(host, options.model, &unit)) return fail(QStringLiteral("no unit of model %1 is listed").arg(options.model));
    IZuParmBank* bank = nullptr;
    QWidget* widget = nullptr;
    if (options.view == QLatin1String("setup")) {
        bank = createBank(options.model);
        if (!bank) return fail(QStringLiteral("no ParmBank object"));
        // Applied before the widget exists, so it is constructed on a bank already holding the
        // values.
        applySettings(options, bank);
        widget = new DeviceSetupWidget(nullptr, unit, &host, bank);
        widget->setAttribute(Qt::WA_DontShowOnScreen, true);
        widget->show();
    } else if (options.view == QLatin1String("effect")) {
        bank = createBank(options.model);
        if (!bank) return fail(QStringLiteral("no ParmBank object"));
        applySettings(options, bank);
        EffectWindow::setApplicationFolder(fakeEffectsFolder());
        // The 64-bit id is passed as low half, then high half: 0x0000000200000001 becomes 1 and 2.
        widget = new EffectWindow(bank, &host, options.kind, options.channel, static_cast<quint32>(unit), static_cast<quint32>(unit >> 32),
                                  QRect(10, 20, 600, 100));
    } else {
        // The plug-in class is built for one model, so only that model's mixer can be made; the
        // setup and effect views take the model at run time.
        if (options.model != RHO_PLUGIN_CLASS::kModelNumber)
            return fail(QStringLiteral("this build draws the model %1 window").arg(RHO_PLUGIN_CLASS::kModelNumber));
        auto window = std::make_unique<MixerWindow>(options, host, unit);
        if (!window->ready()) return fail(QStringLiteral("the mixer window has no bank"));
        // A masked window never connects, and waitForUnit would return false for it at once, so it
        // is left out.
        if (options.simhost && !options.masked && !window->waitForUnit(unitLimit))
            return fail(QStringLiteral("the unit did not answer the mixer window's connect"));
        return window;
    }
    deliverPosted();
    return std::make_unique<OwnBankWindow>(bank, widget);
}

// Gives a null image for a missing window or widget. The conversion to RGB32 gives every picture
// the same pixel format, without alpha.
QImage renderWindow(RenderedWindow* window)
{
    deliverPosted();
    if (!window || !window->widget()) return QImage();
    return window->widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace mixer::testing

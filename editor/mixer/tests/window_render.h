// The windows of the render tool (mixer_render --view mixer|setup|effect) and of the render tests:
// built in process on the ParmBank server and the offline system, as the editor shows them
// without a driver ("useDriver" 0), or (--simhost) the mixer window on the driver's system of the
// simhost daemon the process runs on, connected to its unit. The whole mixer window is made by the
// plug-in object, as the editor makes it; the setup page and an effect window are made on a bank
// of their own.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>

#include "mixer/render.h"
#include "offline_host.h"
#include "parmbank/izuparmbank.h"

namespace mixer::testing {

// Registers the ParmBank server on the calling thread's machine and lets the editor run offline
// ("useDriver" 0). False with a message when the server does not register.
bool prepareOfflineEditor(QString* error);

// The unit of a model number (2 HT470DS, 1 HT470R) the host's system lists (the offline system's
// first unit has id 0); false when none is.
bool unitOf(SystemHost& host, int model, quint64* unit);

// An application folder whose "fx" folder holds the build's fake effect editors (a temporary
// folder, made once per run).
QString fakeEffectsFolder();

// One built window and what it lives on; the window goes before the bank's reference.
class RenderedWindow {
public:
    virtual ~RenderedWindow();
    QWidget* widget() const { return widget_; }
    IZuParmBank* bank() const { return bank_; }

protected:
    QWidget* widget_ = nullptr;    // owned (directly or through its parent)
    IZuParmBank* bank_ = nullptr;  // one reference, unless a mixer widget holds it
};

// Builds the window of options.view (a window view) on host; the unit is the one of options.model.
// With options.simhost (the mixer window only; host presents the driver's system) the connected
// window is handed over once its unit has answered the connect (its dumps and firmware versions),
// waiting at most unitLimit of real time. Null with a message when it cannot be made.
std::unique_ptr<RenderedWindow> buildWindow(const RenderOptions& options, SystemHost& host, QString* error,
                                            std::chrono::milliseconds unitLimit = std::chrono::seconds(60));
// The window's picture.
QImage renderWindow(RenderedWindow* window);

}  // namespace mixer::testing

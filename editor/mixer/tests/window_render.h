// The windows of the render tool (mixer_render --view mixer|setup|effect) and of the render tests:
// built in process on the ParmBank server and the offline system, as the editor shows them
// without a driver ("useDriver" 0). The whole mixer window is made by the plug-in object, as the
// editor makes it; the setup page and an effect window are made on a bank of their own.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

#include "mixer/render.h"
#include "offline_host.h"
#include "parmbank/izuparmbank.h"

namespace mixer::testing {

// Registers the ParmBank server on the calling thread's machine and lets the editor run offline
// ("useDriver" 0). False with a message when the server does not register.
bool prepareOfflineEditor(QString* error);

// The offline unit of a model number (2 HT470DS, 1 HT470R).
quint64 offlineUnitOf(OfflineHost& host, int model);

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

// Builds the window of options.view (a window view) on host; the unit is the offline unit of
// options.model. Null with a message when it cannot be made.
std::unique_ptr<RenderedWindow> buildWindow(const RenderOptions& options, OfflineHost& host, QString* error);
// The window's picture.
QImage renderWindow(RenderedWindow* window);

}  // namespace mixer::testing

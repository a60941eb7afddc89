// One panel of the mixer window built on its own against a parameter memory and drawn into an
// image: the render tool mixer_render and the tests use the same code. The panel is given the
// values (as the unit would report them), then the reactions the main mixer widget makes to them
// (layout by the digital-I/O mode, effect areas, masks, external-effect mode), then the output tab.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

#include "parmbank/izuparmbank.h"

namespace mixer {

struct PanelSetting {
    quint16 paramId = 0;
    quint16 channel = 0;
    qint32 value = 0;
};

struct RenderOptions {
    QString view;  // mic, adat, master, extfx, output, input; info, store, import (mixer/scenerender.h)
    QList<PanelSetting> settings;
    int tab = -1;       // the output tab on show; -1 leaves the first
    QString out;        // the PNG to write (the tool)
    QString sceneFile;  // the scene views: the library to show (else a scripted one)
    int frame = -1;     // the store view: the indicator's frame to show
    // The windows (mixer, setup, effect: built with the editor's side, mixer/render tests)
    int model = 2;         // 2 HT470DS, 1 HT470R
    int dio = -1;          // mixer: the digital-I/O mode set through the system; -1 leaves it
    int extFx = -1;        // mixer: SysExtFxMode; -1 leaves it
    int inputs = -1;       // mixer: the input sections shown (bit 0 Mic, bit 1 ADAT); -1 leaves both
    bool masked = false;   // mixer: the window left unconnected, under its mask
    int kind = 1;          // effect: 1 channel strip, 0 reverb, 5 the reverb as an external effect
    int channel = 0;       // effect: the window's channel
    bool simhost = false;  // on the running simhost's driver instead of the offline system
};

// Parses "--view V", "--set ID:CHANNEL=VALUE" (repeatable), "--tab N", "--scene-file FILE",
// "--frame N", "--out FILE" and, for the windows, "--model 1|2", "--dio 0..4", "--ext-fx 0..3",
// "--inputs 1..3", "--masked", "--kind 0|1|5", "--channel 0..31" and "--simhost";
// false with a message for anything else or a malformed value.
bool parseRenderArguments(const QStringList& arguments, RenderOptions* options, QString* error);
// The view names the builder knows (the panels, the scene views and the windows).
QStringList renderViews();
// The windows: the whole mixer window, the setup page and an effect window. They need the
// editor's side (a system and a main window), so the panel builder does not make them.
QStringList windowViews();
bool isWindowView(const QString& view);

// Builds the panel (a top-level widget, shown offscreen), writes the settings to bank without
// sending them, lets the posted changes arrive, applies the main widget's reactions and the tab.
// Null with a message for an unknown view.
std::unique_ptr<QWidget> buildPanel(const RenderOptions& options, IZuParmBank* bank, QString* error);
// The main widget's reactions to the memory's present modes (mixer/zudevwidget.h), for a panel
// buildPanel made.
void refreshPanel(QWidget* panel, IZuParmBank* bank);
// Shows tab on the panel's strips, section and selector (as the output selector's signal does).
void showOutput(QWidget* panel, int tab);
// The panel's picture.
QImage renderPanel(QWidget* panel);

}  // namespace mixer

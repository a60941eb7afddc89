// A panel built and drawn on its own (mixer/render.h).
#include "mixer/render.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include "mixer/scenerender.h"
#include "mixer/sections.h"
#include "mixer/selectors.h"
#include "mixer/strips.h"
#include "mixer/zudevwidget.h"
#include "parmbank/param_table.h"

namespace mixer {

namespace {

// Handling one event may post others, so the queue is worked through four times. The count is
// fixed because handlers that keep posting would never leave the queue empty.
void deliverPosted()
{
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Leaves *out untouched on failure, so a default held there survives; digits too large for an int
// count as a failure too.
bool parseInt(const QString& text, int* out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (ok) *out = v;
    return ok;
}

}  // namespace

// The parser accepts every name listed here, but buildPanel() hands the scene views to
// buildScenePanel() and refuses the window views.
QStringList renderViews()
{
    return QStringList{QStringLiteral("mic"),   QStringLiteral("adat"),   QStringLiteral("master"),
                       QStringLiteral("extfx"), QStringLiteral("output"), QStringLiteral("input")} +
           sceneViews() + windowViews();
}

QStringList windowViews()
{
    return QStringList{QStringLiteral("mixer"), QStringLiteral("setup"), QStringLiteral("effect")};
}

bool isWindowView(const QString& view)
{
    return windowViews().contains(view);
}

// Walks the arguments once: two flags stand alone, every other option takes the argument after it.
// A repeated option overrides the earlier one, except --set, which adds to the list. On failure
// *error is set and *options keeps whatever was read before the bad argument.
bool parseRenderArguments(const QStringList& arguments, RenderOptions* options, QString* error)
{
    // Only the value may be negative: 12:3=-5 gives ID 12, channel 3 and value -5.
    static const QRegularExpression setting(QStringLiteral("^(\\d+):(\\d+)=(-?\\d+)$"));
    // A number option within its range.
    const auto number = [&](const QString& name, const QString& text, int low, int high, int* out) {
        int n = 0;
        // The target is written only after the range check, so a refused number doesn't reach the
        // options.
        if (!parseInt(text, &n) || n < low || n > high) {
            *error = QStringLiteral("%1 wants %2 to %3, not \"%4\"").arg(name).arg(low).arg(high).arg(text);
            return false;
        }
        *out = n;
        return true;
    };
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--masked")) {
            options->masked = true;
            continue;
        }
        if (a == QLatin1String("--simhost")) {
            options->simhost = true;
            continue;
        }
        // Reached by anything but the two flags, so an unknown name in last place is reported as
        // lacking a value rather than as unknown.
        if (i + 1 >= arguments.size()) {
            *error = QStringLiteral("%1 needs a value").arg(a);
            return false;
        }
        // Moves i onto the value, so that the loop's own step lands on the next option name.
        const QString v = arguments[++i];
        if (a == QLatin1String("--view")) {
            if (!renderViews().contains(v)) {
                *error = QStringLiteral("unknown view \"%1\" (%2)").arg(v, renderViews().join(QLatin1Char('|')));
                return false;
            }
            options->view = v;
        } else if (a == QLatin1String("--set")) {
            const auto m = setting.match(v);
            int id = 0, channel = 0, value = 0;
            // The pattern allows any number of digits, so each part must still fit an int. The
            // 0xFFFF limit keeps the casts below from wrapping: 65536 would otherwise turn into 0.
            if (!m.hasMatch() || !parseInt(m.captured(1), &id) || !parseInt(m.captured(2), &channel) || !parseInt(m.captured(3), &value) ||
                id > 0xFFFF || channel > 0xFFFF) {
                *error = QStringLiteral("--set wants ID:CHANNEL=VALUE, not \"%1\"").arg(v);
                return false;
            }
            options->settings.append({static_cast<quint16>(id), static_cast<quint16>(channel), value});
        } else if (a == QLatin1String("--tab")) {
            int tab = 0;
            if (!parseInt(v, &tab) || tab < 0 || tab > 10) {
                *error = QStringLiteral("--tab wants 0 to 10, not \"%1\"").arg(v);
                return false;
            }
            options->tab = tab;
        } else if (a == QLatin1String("--scene-file")) {
            options->sceneFile = v;
        } else if (a == QLatin1String("--frame")) {
            if (!parseInt(v, &options->frame) || options->frame < 0 || options->frame > 8) {
                *error = QStringLiteral("--frame wants 0 to 8, not \"%1\"").arg(v);
                return false;
            }
        } else if (a == QLatin1String("--model")) {
            if (!number(a, v, 1, 2, &options->model)) return false;
        } else if (a == QLatin1String("--dio")) {
            if (!number(a, v, 0, 4, &options->dio)) return false;
        } else if (a == QLatin1String("--ext-fx")) {
            if (!number(a, v, 0, 3, &options->extFx)) return false;
        } else if (a == QLatin1String("--inputs")) {
            if (!number(a, v, 1, 3, &options->inputs)) return false;
        } else if (a == QLatin1String("--kind")) {
            if (!number(a, v, 0, 5, &options->kind)) return false;
            // number() has let through 0 to 5; this drops 2, 3 and 4.
            if (options->kind != 0 && options->kind != 1 && options->kind != 5) {
                *error = QStringLiteral("--kind wants 0, 1 or 5, not \"%1\"").arg(v);
                return false;
            }
        } else if (a == QLatin1String("--channel")) {
            if (!number(a, v, 0, 31, &options->channel)) return false;
        } else if (a == QLatin1String("--out")) {
            options->out = v;
        } else {
            *error = QStringLiteral("unknown argument \"%1\"").arg(a);
            return false;
        }
    }
    // Checked after the loop because the options may come in any order.
    if (options->view.isEmpty()) {
        *error = QStringLiteral("--view is missing");
        return false;
    }
    return true;
}

// A cast to a class the panel isn't gives null, so only the matching member is set. The modes are
// read from the bank at the time of the call, so this has to run again after they change.
void refreshPanel(QWidget* panel, IZuParmBank* bank)
{
    // The main mixer widget's own reactions, on the one section the panel is (both input
    // sections counted as shown).
    MixerSections sections;
    sections.mic = qobject_cast<MicSectionView*>(panel);
    sections.adat = qobject_cast<ADATSectionView*>(panel);
    sections.master = qobject_cast<MasterSectionView*>(panel);
    sections.extFx = qobject_cast<ExtFxSectionView*>(panel);
    sections.output = qobject_cast<OutputChSelectView*>(panel);
    applyDioModeToSections(sections, bank);
    applyStripPatchMode(sections, static_cast<UINT32>(readValue(bank, parmbank::SysCompEqPatchMode)), 3);
    applyExtFxMode(sections, static_cast<UINT32>(readValue(bank, parmbank::SysExtFxMode)));
    panel->update();
}

// The output panel switches its own tab and needs nothing more. In any other panel the strips are
// told directly, through the slot that takes a change of output channel.
void showOutput(QWidget* panel, int tab)
{
    if (auto* output = qobject_cast<OutputChSelectView*>(panel)) {
        output->selectTab(tab);
        return;
    }
    for (InputPairStrip* s : panel->findChildren<InputPairStrip*>()) s->slotOutputChannelChanged(tab);
    for (SPDifVoxcell* s : panel->findChildren<SPDifVoxcell*>()) s->slotOutputChannelChanged(tab);
    for (DAWVoxcell* s : panel->findChildren<DAWVoxcell*>()) s->slotOutputChannelChanged(tab);
    for (MasterVoxcell* s : panel->findChildren<MasterVoxcell*>()) s->slotOutputChannelChanged(tab);
    // findChildren() looks below the panel but not at the panel itself, so the master section
    // needs its own call.
    if (auto* master = qobject_cast<MasterSectionView*>(panel)) master->slotOutputChannelChanged(tab);
}

// Returns a panel the caller owns, or null. The order matters: the panel is shown first, then the
// settings go into the bank, then the panel is refreshed from the bank and last the output tab is
// chosen. Posted events are delivered between the steps so that each one works on a settled panel.
std::unique_ptr<QWidget> buildPanel(const RenderOptions& options, IZuParmBank* bank, QString* error)
{
    if (isSceneView(options.view)) return buildScenePanel(options, bank, error);
    if (isWindowView(options.view)) {
        if (error) *error = QStringLiteral("the %1 view is a window, built with the editor's side").arg(options.view);
        return nullptr;
    }
    std::unique_ptr<QWidget> panel;
    const QString& v = options.view;
    if (v == QLatin1String("mic")) panel = std::make_unique<MicSectionView>(nullptr, bank);
    else if (v == QLatin1String("adat")) panel = std::make_unique<ADATSectionView>(nullptr, bank);
    else if (v == QLatin1String("master")) panel = std::make_unique<MasterSectionView>(nullptr, bank);
    else if (v == QLatin1String("extfx")) panel = std::make_unique<ExtFxSectionView>(nullptr, bank);
    else if (v == QLatin1String("output")) panel = std::make_unique<OutputChSelectView>(nullptr, bank, nullptr);
    else if (v == QLatin1String("input")) panel = std::make_unique<InputChSelectView>(nullptr, bank, nullptr);
    if (!panel) {
        if (error) *error = QStringLiteral("unknown view \"%1\"").arg(v);
        return nullptr;
    }
    // Must be set before show(): the panel then goes through showing and layout without a window
    // appearing on the screen.
    panel->setAttribute(Qt::WA_DontShowOnScreen, true);
    panel->show();
    deliverPosted();
    // The result is dropped, so a setting the bank doesn't take won't stop the build.
    for (const PanelSetting& s : options.settings) (void)bank->SetValue(s.paramId, s.channel, s.value, 0, 0, false);
    deliverPosted();
    // Follows the settings because it reads the patch and effect modes from the bank, which a
    // --set may just have changed.
    refreshPanel(panel.get(), bank);
    // The parser accepts only 0 to 10, so a negative tab means that none was asked for.
    if (options.tab >= 0) showOutput(panel.get(), options.tab);
    deliverPosted();
    return panel;
}

// Pending events go first so that late updates are in the picture. The fixed format gives every
// image the same 32-bit pixels without transparency.
QImage renderPanel(QWidget* panel)
{
    deliverPosted();
    return panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace mixer

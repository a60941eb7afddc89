// The external-effect strips and their section (mixer/strips.h, mixer/sections.h).
#include <QResizeEvent>

#include "mixer/sections.h"
#include "mixer/strips.h"
#include "parmbank/param_table.h"
#include "parts.h"
#include "toolkit/lineedit.h"

using namespace toolkit;

using namespace mixer::parts;
using mixer::Knob;

namespace {

// The half that carries the reverb: channel 30, or channel 24 in the reverb-only build.
int reverbChannel()
{
    return mixer::reverbOnlyBuild() ? 24 : 30;
}

}  // namespace

// ---- ExtFxVoxcell::ChStrip ------------------------------------------------------------------------

ExtFxVoxcell::ChStrip::ChStrip(ExtFxVoxcell* owner, int ch, int x, int y, IZuParmBank* b)
    : QObject(owner), strip(owner), channel(ch), bank(b)
{
    // The pictures, dials and buttons are children of the strip widget, since a ChStrip is a plain
    // QObject without a surface; x and y shift the half inside the strip, x being 0 or 44.
    dawIcon = picture(owner, QPoint(x + 9, y + 25), "rho_icon_daw.png");
    shortArrow = picture(owner, QPoint(x + 21, y + 79), "rho_arw_s.png");
    longArrow = picture(owner, QPoint(x + 21, y + 186), "rho_arw_l.png");
    dawLabel = label(owner, box(x + 1, y + 50, x + 43, y + 61), QStringLiteral("DAW"));
    vlrBackground = picture(owner, QPoint(x, y + 125), "rho_bak_vlr_off.png");
    effectButton = toggle(owner, QPoint(x + 24, y + 128), "rho_nsw_e.png", true);
    // Drive and morph are indexed from channel 24, so channel 27 binds index 3 and channel 31
    // index 7; a channel below 24 would give a negative index.
    driveDial = bound(knob(owner, box(x + 3, y + 160, x + 19, y + 176), Knob::ExtDrive), parmbank::FxCompDrive, ch - 24, b);
    morphDial = bound(knob(owner, box(x + 25, y + 160, x + 41, y + 176), Knob::Morph), parmbank::FxMorphValue, ch - 24, b);
    if (ch == reverbChannel()) {
        effectBox = picture(owner, QPoint(x + 3, y + 138), "rho_box_effect.png");
        reverbTypeMenu = bound(itemMenu(owner, box(x + 3, y + 143, x + 41, y + 154),
                                        {QStringLiteral("Hall"), QStringLiteral("Room"), QStringLiteral("Plate")}),
                               parmbank::FxRevType, 0, b);
        // Takes the same rectangle as driveDial, so only one of the two may be visible at a time.
        // On channel 30 both exist and slotExtFxSettingChanged chooses between them.
        reverbTimeDial = bound(knob(owner, box(x + 3, y + 160, x + 19, y + 176), Knob::TimeReturn), parmbank::FxRevTime, 0, b);
        reverbTimeDial->setRange(0, 69);
        reverbTimeDial->setText(QStringLiteral("Reverb Time"));
    }
    if (!mixer::reverbOnlyBuild()) return;
    // The reverb-only unit: only the reverb of channel 24 can be operated.
    if (ch == 24) {
        showControl(driveDial, false);
        showControl(morphDial, false);
        return;
    }
    // Channel 24 has returned above. Channel 25 keeps its DAW icon and label, the later ones lose
    // those as well, and the background picture stays on all of them.
    for (AbstractController* c : std::initializer_list<AbstractController*>{shortArrow, effectButton, driveDial, morphDial, longArrow})
        showControl(c, false);
    if (ch >= 26) {
        showControl(dawIcon, false);
        showControl(dawLabel, false);
    }
}

// shortArrow, effectButton and longArrow belong to this set and to showReverbSet's, so when one
// set replaces the other the hiding call must come first, or it takes the shared three away again.
void ExtFxVoxcell::ChStrip::showChannelStripSet(bool shown)
{
    for (AbstractController* c : std::initializer_list<AbstractController*>{shortArrow, effectButton, driveDial, morphDial, longArrow})
        showControl(c, shown);
}

// Call it only on the half of reverbChannel(): the constructor creates the effect box, the type
// menu and the time dial for no other half.
void ExtFxVoxcell::ChStrip::showReverbSet(bool shown)
{
    for (AbstractController* c :
         std::initializer_list<AbstractController*>{shortArrow, effectButton, effectBox, reverbTypeMenu, reverbTimeDial, longArrow})
        showControl(c, shown);
}

// ---- ExtFxVoxcell ---------------------------------------------------------------------------------

ExtFxVoxcell::ExtFxVoxcell(QWidget* parent, int channel, IZuParmBank* bank, IZuMainWindow* mainWindow)
    : BaseStrip(parent, channel, bank, mainWindow)
{
    const bool r2 = mixer::reverbOnlyBuild();
    setBackground(this, r2 ? "rho_bak_line_2ch_ext_fx.png" : "rho_bak_line_2ch.png");
    setGeometry(0, 0, 88, r2 ? 419 : 459);
    for (int offset : {0, 44}) {
        // Offset 0 yields the strip's own channel and offset 44 the next one, so the strip for 26
        // holds 26 and 27.
        auto* half = new ChStrip(this, channel + offset / 44, offset, 0, bank);
        connect(half->effectButton, &ToggleButtonController::toggled, this, &ExtFxVoxcell::slotEffectButtonClicked);
        chStrips_.append(half);
    }
}

ExtFxVoxcell::~ExtFxVoxcell()
{
    clearControllers(true);
}

// The low bit picks the half, which works because strips start on even channels: 28 gives half 0,
// 29 half 1. The channel is not compared with the strip's own, so the caller has to pick the right
// strip. State 1 unchecks the button, other states check it.
void ExtFxVoxcell::setEffectState(int channel, int state)
{
    ChStrip* h = chStrips_.value(channel & 1);
    if (h) setCheckedSilently(h->effectButton, state != 1);
}

// Both halves' buttons end here, so sender() is matched to find the channel. The signal carries 2
// for on and 1 for off, and its last argument is true when the drive dial is not visible, as when
// channel 30 shows its reverb set.
void ExtFxVoxcell::slotEffectButtonClicked(bool on)
{
    for (ChStrip* h : chStrips_) {
        if (h->effectButton != sender()) continue;
        emit effectStateChanged(h->channel, on ? 2 : 1, !h->driveDial->isVisible());
        return;
    }
}

void ExtFxVoxcell::slotOutputChannelChanged(int) {}

void ExtFxVoxcell::slotExtFxSettingChanged(UINT32 mode)
{
    // In the reverb-only build the controls hidden by the constructor must stay hidden, so the
    // mode is ignored. A negative number cast to UINT32 lands above 3 and is refused too.
    if (mixer::reverbOnlyBuild() || mode > 3 || chStrips_.size() != 2) return;
    ChStrip* h0 = chStrips_[0];
    ChStrip* h1 = chStrips_[1];
    // The odd modes leave the second half without its controls; on strips 24, 26 and 28 that is
    // the only thing a mode changes.
    const bool stereo = mode == 1 || mode == 3;
    if (channel_ != 30) {
        h1->showChannelStripSet(!stereo);
        return;
    }
    if (mode <= 1) {
        h0->showReverbSet(false);
        h1->showChannelStripSet(!stereo);
        h0->showChannelStripSet(true);
    } else {
        // Modes 2 and 3 give the whole strip to the reverb, shown in the first half. The channel
        // set is hidden before the reverb set is shown because of the controls they share.
        h0->showChannelStripSet(false);
        h1->showChannelStripSet(false);
        h0->showReverbSet(true);
    }
}

// ---- ExtFxSectionView -----------------------------------------------------------------------------

ExtFxSectionView::ExtFxSectionView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow) : BaseView(parent, bank, nullptr)
{
    const bool r2 = mixer::reverbOnlyBuild();
    setGeometry(0, 0, 352, 459);
    setMinimumSize(352, 459);
    setMaximumSize(352, 459);
    setAutoFillBackground(true);
    resize(352, 459);
    width_ = 352;
    height_ = 459;
    int x = 0;
    for (int c : {24, 26, 28, 30}) {
        auto* strip = new ExtFxVoxcell(this, c, bank, mainWindow);
        strip->move(x, 0);
        x += 88;
    }
    // The link display belongs to the main mixer widget (the section's grandparent), above the
    // section; a section built on its own keeps it as its own child, along its top edge.
    QWidget* host = parentWidget() && parentWidget()->parentWidget() ? parentWidget()->parentWidget() : this;
    linkImage_ = image(r2 ? "rho2_bak_link_dis_all_on.png" : "rho_bak_link_dis_all_off.png");
    linkDisplay_ = new NS_ZuUtilities::MaskWidget(host, host == this ? QPoint(0, 1) : QPoint(69, 31), linkImage_);
    // Its parent is normally not the section, so it does not follow the section's visibility by
    // itself; the show, hide and resize handlers below switch it.
    linkDisplay_->hide();
    (new NS_ZuUtilities::MaskWidget(this, QPoint(0, 64), image(r2 ? "rho2_txt_fxsend.png" : "rho_txt_fxsend.png")))->raise();
    modeImage_ = image(r2 ? "rho2_txt_vlr_orbz.png" : "rho_txt_vlr.png");
    modeLabel_ = new NS_ZuUtilities::MaskWidget(this, QPoint(0, 111), modeImage_);
    (new NS_ZuUtilities::MaskWidget(this, QPoint(0, 232), image(r2 ? "rho2_txt_fxrtn.png" : "rho_txt_fxrtn.png")))->raise();
}

ExtFxSectionView::~ExtFxSectionView() = default;

QList<ExtFxVoxcell*> ExtFxSectionView::strips() const
{
    return findChildren<ExtFxVoxcell*>(QString(), Qt::FindDirectChildrenOnly);
}

// Passes the stored mode on to the strips, but only while the patch mode reads 4. The section's
// own slotExtFxSettingChanged swaps pictures and does not reach the strips.
void ExtFxSectionView::slotDigitalIOChanged()
{
    if (mixer::readValue(bank_, parmbank::SysDioPatchMode) != 4) return;
    const UINT32 mode = static_cast<UINT32>(mixer::readValue(bank_, parmbank::SysExtFxMode));
    for (ExtFxVoxcell* strip : strips()) strip->slotExtFxSettingChanged(mode);
}

void ExtFxSectionView::slotExtFxSettingChanged(UINT32 mode)
{
    if (mixer::reverbOnlyBuild() || mode > 3) return;
    // Both tables are indexed by mode and have four entries, which is why modes above 3 must be
    // turned away first.
    static const char* const kLinks[] = {"rho_bak_link_dis_all_off.png", "rho_bak_link_dis_all_on.png", "rho_bak_link_dis_rev_on.png",
                                         "rho_bak_link_dis_all_on.png"};
    static const char* const kModes[] = {"rho_txt_vlr.png", "rho_txt_vlr.png", "rho_txt_vlr_orbz.png", "rho_txt_vlr_orbz.png"};
    linkImage_ = image(kLinks[mode]);
    modeImage_ = image(kModes[mode]);
    if (linkDisplay_) linkDisplay_->setImage(linkImage_);
    modeLabel_->setImage(modeImage_);
}

void ExtFxSectionView::showEvent(QShowEvent* event)
{
    // A maximum width of 0 means the section is folded away; it can still get a show event then,
    // and the display must not appear over the mixer.
    if (linkDisplay_) linkDisplay_->setVisible(maximumWidth() != 0);
    BaseView::showEvent(event);
}

void ExtFxSectionView::hideEvent(QHideEvent* event)
{
    if (linkDisplay_) linkDisplay_->hide();
    BaseView::hideEvent(event);
}

void ExtFxSectionView::resizeEvent(QResizeEvent* event)
{
    // A hidden section keeps its display hidden (a resize reaches it before it is first shown).
    if (linkDisplay_) linkDisplay_->setVisible(isVisible() && event->size().width() != 0);
    BaseView::resizeEvent(event);
}

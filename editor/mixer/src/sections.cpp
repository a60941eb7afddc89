// The Mic, ADAT and master sections (mixer/sections.h).
#include "mixer/sections.h"

#include <QPainter>

#include "mixer/strips.h"
#include "parmbank/param_table.h"
#include "parts.h"
#include "toolkit/lineedit.h"

using namespace toolkit;

using namespace mixer::parts;

namespace {

// Equal minimum and maximum lock the size. The geometry also resets the position to 0,0, so a
// parent has to move the widget after construction.
void fixSize(QWidget* w, int width, int height)
{
    w->setMinimumSize(width, height);
    w->setMaximumSize(width, height);
    w->setGeometry(0, 0, width, height);
    w->setAutoFillBackground(true);
}

}  // namespace

// ---- MicSectionView -------------------------------------------------------------------------------

MicSectionView::MicSectionView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow) : BaseView(parent, bank, nullptr)
{
    fixSize(this, 352, stripHeight());
    width_ = 352;
    height_ = stripHeight();
    // Four strips 88 wide fill the 352 of the section; each covers a channel pair, starting at
    // channels 0, 2, 4 and 6.
    for (int i = 0; i < 4; ++i) (new MicVoxcell(this, 2 * i, bank, mainWindow))->move(88 * i, 0);
    // This build has no mask, which is why updateMask tests the pointer first.
    if (mixer::reverbOnlyBuild()) return;
    mask_ = new NS_ZuUtilities::MaskWidget(this, QPoint(0, 125), image("rho_bak_mask_vlr.png"));
    mask_->hide();
}

QList<InputPairStrip*> MicSectionView::strips() const
{
    // Limited to direct children, so strips nested deeper in other widgets are not returned.
    return findChildren<InputPairStrip*>(QString(), Qt::FindDirectChildrenOnly);
}

void MicSectionView::updateMask()
{
    if (!mask_) return;
    const int mode = mixer::readValue(bank_, parmbank::SysDioPatchMode);
    const int placement = mixer::readValue(bank_, parmbank::SysCompEqPatchMode);
    // Both conditions must hold; any other combination, including a later change back, hides the
    // mask again.
    setShownOnTop(mask_, mode == 4 && placement == 0);
}

// ---- ADATSectionView ------------------------------------------------------------------------------

ADATSectionView::ADATSectionView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow) : BaseView(parent, bank, nullptr)
{
    const bool r2 = mixer::reverbOnlyBuild();
    column_ = QImage(image(r2 ? "rho2_bak_line_1ch.png" : "rho_bak_line_1ch.png"));
    mask_ = new NS_ZuUtilities::MaskWidget(this, QPoint(1, 1), image(r2 ? "rho2_bak_mask_extfx.png" : "rho_bak_mask_extfx.png"));
    mask_->hide();
    fixSize(this, 352, stripHeight());
    width_ = 352;
    height_ = stripHeight();
    // Channels 8, 10, 12 and 14 at x 0, 88, 176 and 264. The order of appending matters: a
    // position in strips_ is the column index in kShown.
    for (int i = 0; i < 4; ++i) {
        auto* strip = new ADatVoxcell(this, 8 + 2 * i, bank, mainWindow);
        strip->move(88 * i, 0);
        strips_.append(strip);
    }
    // This strip at 264 and the next at 308 share the 88 pixels of the fourth ADAT strip. They
    // start hidden until updateStripVisibility picks what is shown there.
    auto* optical = new SPDifVoxcell(this, 18, bank);
    optical->move(264, 0);
    optical->hide();
    strips_.append(optical);
    auto* coaxial = new SPDifVoxcell(this, 16, bank);
    coaxial->move(308, 0);
    coaxial->hide();
    strips_.append(coaxial);
}

void ADATSectionView::updateStripVisibility()
{
    // Rows are the patch mode; columns are the four ADAT strips, then the optical and the coaxial
    // one. Mode 1 hides the fourth ADAT strip and shows the coaxial one over its right half; mode
    // 3 leaves only the last two.
    static const bool kShown[4][6] = {
        {true, true, true, true, false, false},
        {true, true, true, false, false, true},
        {true, true, false, false, false, true},
        {false, false, false, false, true, true},
    };
    const int mode = mixer::readValue(bank_, parmbank::SysDioPatchMode);
    // Keeps the row index in range. For any other mode, such as 4, the strips keep the visibility
    // they had.
    if (mode < 0 || mode > 3) return;
    for (int i = 0; i < strips_.size() && i < 6; ++i) strips_[i]->setVisible(kShown[mode][i]);
}

void ADATSectionView::setMasked(bool masked)
{
    setShownOnTop(mask_, masked);
}

void ADATSectionView::setSectionMask(int mask)
{
    // Only bit 0 is used, by paintEvent, hence the repaint request.
    sectionMask_ = mask;
    update();
}

void ADATSectionView::paintEvent(QPaintEvent*)
{
    if (!bank_) return;
    QPainter p(this);
    const int m = mixer::readValue(bank_, parmbank::SysDioPatchMode);
    // Eight columns 44 wide, from x 0 to 308, cover the full 352. They are drawn first because the
    // images below go on top of them.
    for (int x = 0; x <= 308; x += 44) p.drawImage(x, 0, column_);
    const int placement = mixer::readValue(bank_, parmbank::SysCompEqPatchMode);
    const mixer::SharedLook& look = mixer::sharedLook();
    if ((m == 1 || m == 2) && placement == 1)
        for (int x : {177, 221, 265, 309}) p.drawImage(x, 125, look.backVlrOff);
    if (m == 3 && placement == 0 && (sectionMask_ & 1)) p.drawImage(1, 125, look.logoVlr);
}

// ---- MasterSectionView ----------------------------------------------------------------------------

MasterSectionView::MasterSectionView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow) : BaseView(parent, bank, nullptr)
{
    fixSize(this, 141, stripHeight());
    width_ = 141;
    height_ = stripHeight();
    dawStrip_ = new DAWVoxcell(this, 20, bank, mainWindow);
    dawStrip_->move(0, 0);
    masterStrip_ = new MasterVoxcell(this, 22, bank, mainWindow);
    masterStrip_->move(44, 0);
    // Passes the strip's headphone signals on as the section's own, so listeners need not know the
    // inner strip.
    connect(masterStrip_, &MasterVoxcell::headPhone1Changed, this, &MasterSectionView::headPhone1Changed);
    connect(masterStrip_, &MasterVoxcell::headPhone2Changed, this, &MasterSectionView::headPhone2Changed);
    orbzMask_ = new NS_ZuUtilities::MaskWidget(this, QPoint(50, 166), image("rho_bak_mask_orbz.png"));
    setShownOnTop(orbzMask_, false);
    dawMasterMask_ = new NS_ZuUtilities::MaskWidget(this, QPoint(1, 1), image("rho_bak_mask_daw_master.png"));
    setShownOnTop(dawMasterMask_, false);
}

// Picks at most one of the two masks from the patch mode, the current output and the external
// effects mode. It reads the bank afresh on each call, so it can be run after any change and in
// any order.
void MasterSectionView::slotDigitalIOChanged()
{
    if (mixer::readValue(bank_, parmbank::SysDioPatchMode) != 4) {
        setShownOnTop(orbzMask_, false);
        setShownOnTop(dawMasterMask_, false);
        return;
    }
    const int ext = mixer::readValue(bank_, parmbank::SysExtFxMode);
    // Output 10 takes precedence over the external effects mode. In patch mode 4 with ext 2,
    // output 10 shows the DAW/master mask, while output 0 shows the orbz mask.
    if (currentOutput_ == 10) {
        setShownOnTop(orbzMask_, false);
        setShownOnTop(dawMasterMask_, true);
    } else if (mixer::reverbOnlyBuild() || ext == 2 || ext == 3) {
        // The other mask is hidden first, so the two are not up together during the switch.
        setShownOnTop(dawMasterMask_, false);
        setShownOnTop(orbzMask_, true);
    } else {
        setShownOnTop(orbzMask_, false);
        setShownOnTop(dawMasterMask_, false);
    }
}

// The argument is ignored because the slot below reads the mode from the bank; the bank must
// already hold the new value.
void MasterSectionView::slotExtFxSettingChanged(UINT32)
{
    slotDigitalIOChanged();
}

void MasterSectionView::slotOutputChannelChanged(int out)
{
    // Stored before the update, which chooses the mask by it.
    currentOutput_ = out;
    slotDigitalIOChanged();
}

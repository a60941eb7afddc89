// The section views of the mixer window: the Mic section (four MIC strips and the mask over their
// effect areas), the ADAT section (four ADAT strips and the two S/PDIF strips, shown by the
// digital-I/O mode), the master section (DAW return and master strip with two masks for the
// external-effect patch mode) and the external-effect section (four strips of channels 24 to 31).
#pragma once

#include <QImage>
#include <QList>

#include "mixer/base.h"
#include "toolkit/lineedit.h"

class InputPairStrip;
class SPDifVoxcell;
class DAWVoxcell;
class MasterVoxcell;
class ExtFxVoxcell;

class MicSectionView : public BaseView {
    Q_OBJECT
public:
    MicSectionView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow = nullptr);
    // Shows the mask over the effect areas in digital-I/O mode 4 with the effects on the MIC inputs.
    void updateMask();
    toolkit::NS_ZuUtilities::MaskWidget* mask() const { return mask_; }
    QList<InputPairStrip*> strips() const;

private:
    toolkit::NS_ZuUtilities::MaskWidget* mask_ = nullptr;
};

class ADATSectionView : public BaseView {
    Q_OBJECT
public:
    ADATSectionView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow = nullptr);

    void updateStripVisibility();
    void setMasked(bool masked);
    void setSectionMask(int mask);
    int sectionMask() const { return sectionMask_; }
    // ADAT 1-2 .. 7-8, S/PDIF channel 18, S/PDIF channel 16.
    const QList<BaseStrip*>& strips() const { return strips_; }
    toolkit::NS_ZuUtilities::MaskWidget* mask() const { return mask_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<BaseStrip*> strips_;
    QImage column_;
    int sectionMask_ = 3;
    toolkit::NS_ZuUtilities::MaskWidget* mask_ = nullptr;
};

class MasterSectionView : public BaseView {
    Q_OBJECT
public:
    MasterSectionView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow = nullptr);

    DAWVoxcell* dawStrip() const { return dawStrip_; }
    MasterVoxcell* masterStrip() const { return masterStrip_; }
    toolkit::NS_ZuUtilities::MaskWidget* orbzMask() const { return orbzMask_; }
    toolkit::NS_ZuUtilities::MaskWidget* dawMasterMask() const { return dawMasterMask_; }
    int currentOutput() const { return currentOutput_; }

signals:
    void headPhone1Changed();
    void headPhone2Changed();

public slots:
    void slotDigitalIOChanged();
    void slotExtFxSettingChanged(UINT32 mode);
    void slotOutputChannelChanged(int out);

private:
    DAWVoxcell* dawStrip_ = nullptr;
    MasterVoxcell* masterStrip_ = nullptr;
    toolkit::NS_ZuUtilities::MaskWidget* orbzMask_ = nullptr;
    toolkit::NS_ZuUtilities::MaskWidget* dawMasterMask_ = nullptr;
    int currentOutput_ = 0;
};

class ExtFxSectionView : public BaseView {
    Q_OBJECT
public:
    ExtFxSectionView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow = nullptr);
    ~ExtFxSectionView() override;

    toolkit::NS_ZuUtilities::MaskWidget* linkDisplay() const { return linkDisplay_; }
    toolkit::NS_ZuUtilities::MaskWidget* modeLabel() const { return modeLabel_; }
    QList<ExtFxVoxcell*> strips() const;
    // The picture names the two displays show now (for the tests and the render tool).
    QString linkDisplayImage() const { return linkImage_; }
    QString modeLabelImage() const { return modeImage_; }

public slots:
    void slotDigitalIOChanged();
    void slotExtFxSettingChanged(UINT32 mode);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<toolkit::NS_ZuUtilities::MaskWidget> linkDisplay_;
    toolkit::NS_ZuUtilities::MaskWidget* modeLabel_ = nullptr;
    QString linkImage_;
    QString modeImage_;
};

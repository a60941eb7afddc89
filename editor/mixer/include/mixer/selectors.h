// The two channel selectors at the edges of the mixer window. The output selector's eleven tabs
// choose the output bus the strips act on (the tab number is the bus number, 10 "EXT FX"); the
// tabs shown follow the digital-I/O mode, and two indicators under each bus tab show which bus
// feeds headphone 1 and 2. The input selector's MIC and ADAT buttons show or hide the input
// sections, one of them always on.
#pragma once

#include <QList>

#include "mixer/base.h"

namespace toolkit {
class ButtonGroup;
class LabelController;
class ToggleButtonController;
}  // namespace toolkit

class OutputChSelectView : public BaseView {
    Q_OBJECT
public:
    OutputChSelectView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow, int unused1 = 0, int unused2 = 0, int unused3 = 0);
    ~OutputChSelectView() override;

    void layoutTabs();
    void setTabShown(int tab, bool shown, int row);
    void selectTab(int tab);
    void selectOutput(int n);
    void assignHeadphone1(int tab);

    int currentTab() const { return currentTab_; }
    const QList<int>& visibleTabs() const { return visibleTabs_; }
    toolkit::ToggleButtonController* tabButton(int tab) const { return tabButtons_.value(tab); }
    toolkit::LabelController* tabLabel(int tab) const { return tabLabels_.value(tab); }
    toolkit::ToggleButtonController* hp1Indicator(int tab) const { return hp1Indicators_.value(tab); }
    toolkit::ToggleButtonController* hp2Indicator(int tab) const { return hp2Indicators_.value(tab); }
    bool isHeld() const { return held_; }

signals:
    void tabButtonChanged(int tab);
    void tabButtonPressed(int tab);
    void tabButtonReleased(int tab);

public slots:
    void slotUpdateHeadPhone1Indicator();
    void slotUpdateHeadPhone2Indicator();
    void slotTabChanged(toolkit::ToggleButtonController* button);
    void slotTabPressed(toolkit::ToggleButtonController* button);
    void slotTabReleased(toolkit::ToggleButtonController* button);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateIndicators(const QList<toolkit::ToggleButtonController*>& indicators, quint16 paramId);

    int currentTab_ = 0;
    toolkit::ButtonGroup* group_;
    QList<toolkit::ToggleButtonController*> hp1Indicators_, hp2Indicators_;
    QList<toolkit::LabelController*> tabLabels_;
    QList<toolkit::ToggleButtonController*> tabButtons_;
    bool held_ = false;
    toolkit::ToggleButtonController* heldTab_ = nullptr;
    QList<int> visibleTabs_;
};

class InputChSelectView : public BaseView {
    Q_OBJECT
public:
    InputChSelectView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow);

    bool isMicSelected() const;
    bool isAdatSelected() const;
    int selection() const;
    void setSelection(int selection, bool blockSignals);
    toolkit::ToggleButtonController* micButton() const { return micButton_; }
    toolkit::ToggleButtonController* adatButton() const { return adatButton_; }
    bool isTabHeld() const { return tabHeld_; }

signals:
    void selectedInputChannel(long section, bool checked);

public slots:
    void slotMicButtonClicked(bool checked);
    void slotADatButtonClicked(bool checked);
    void slotOutputChannelTabPressed(int tab);
    void slotOutputChannelTabReleased(int tab);
    void slotMicSection();
    void slotAdatSection();
    void updateButtonPosition(int shift);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool tabHeld_ = false;
    toolkit::ToggleButtonController* micButton_ = nullptr;
    toolkit::ToggleButtonController* adatButton_ = nullptr;
};

// The output and input channel selectors (mixer/selectors.h).
#include "mixer/selectors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "parmbank/param_table.h"
#include "parts.h"
#include "toolkit/utilities.h"
#include "zuplugin/interfaces.h"

using namespace toolkit;

using namespace mixer::parts;

namespace {

// Tabs are numbered 0 to 10. Tabs 0 to 9 carry the two headphone indicators and tab 10 has none,
// so code that indexes hp1Indicators_ or hp2Indicators_ must first test for a tab below 10.
constexpr int kTabs = 11;
const QColor kHeldBlue(0, 204, 255);
const QColor kCheckedWhite(255, 255, 255);

const char* tabPicture(int tab)
{
    // Tabs 4 to 7 and tab 9 match none of the tests and fall through to the ADAT picture.
    if (tab < 4) return "rho_tab_analog.png";
    if (tab == 8) return "rho_tab_coaxial.png";
    if (tab == 10) return "rho_tab_ext_fx.png";
    return "rho_tab_adat.png";
}

void setLabelColour(LabelController* label, const QColor& colour)
{
    // The callers look labels up with QList::value, which gives null for an index out of range,
    // such as the -1 of a button that was not found.
    if (!label) return;
    label->textColor = colour;
    label->update();
}

}  // namespace

// ---- OutputChSelectView ---------------------------------------------------------------------------

OutputChSelectView::OutputChSelectView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow, int, int, int)
    : BaseView(parent, bank, mainWindow), group_(new ButtonGroup)
{
    setMinimumSize(71, 459);
    setMaximumSize(71, 459);
    setGeometry(0, 0, 71, 459);
    width_ = 71;
    height_ = 459;
    mixer::ensureSharedLook(this);
    const QStringList names = mixer::outputTabList().split(QLatin1Char(','));
    for (int tab = 0; tab < kTabs; ++tab) {
        // One row is 51 pixels high. Tab 9 would start at 12 + 459 = 471, below the 459 pixel
        // view, so layoutTabs() later moves the tabs it shows from row 4 on.
        const int y = 51 * tab;
        auto* button = toggle(this, QPoint(1, 12 + y), tabPicture(tab));
        button->setParameter(static_cast<quint16>(tab), 0, nullptr);
        tabButtons_.append(button);
        group_->addButton(button);
        LabelController* l = label(this, box(0, 16 + y, 62, 27 + y), names.value(tab), tab == 0 ? kCheckedWhite : mixer::kDisabledText);
        l->setFont(mixer::sharedLook().font7Bold);
        tabLabels_.append(l);
        if (tab < 10) {
            hp1Indicators_.append(toggle(this, QPoint(32, 52 + y), "rho_indi_hp1.png"));
            hp2Indicators_.append(toggle(this, QPoint(48, 52 + y), "rho_indi_hp2.png"));
            hp1Indicators_.last()->setEnabled(false);
            hp2Indicators_.last()->setEnabled(false);
        }
    }
    // Connected before layoutTabs() checks a button, so that a tab change it causes finds its
    // slot.
    connect(group_, &ButtonGroup::buttonChanged, this, &OutputChSelectView::slotTabChanged);
    connect(group_, &ButtonGroup::buttonPressed, this, &OutputChSelectView::slotTabPressed);
    connect(group_, &ButtonGroup::buttonReleased, this, &OutputChSelectView::slotTabReleased);
    new NotificationController(bank, this, parmbank::PatchHeadphone1Output, 0, SLOT(slotUpdateHeadPhone1Indicator()));
    new NotificationController(bank, this, parmbank::PatchHeadphone2Output, 0, SLOT(slotUpdateHeadPhone2Indicator()));
    layoutTabs();
}

OutputChSelectView::~OutputChSelectView()
{
    // The group was created without a parent, so nothing else deletes it.
    delete group_;
}

void OutputChSelectView::setTabShown(int tab, bool shown, int row)
{
    // value() yields null for a tab that does not exist, and the call then does nothing.
    ToggleButtonController* button = tabButtons_.value(tab);
    LabelController* l = tabLabels_.value(tab);
    if (!button || !l) return;
    QList<AbstractController*> parts{button, l};
    if (tab < 10) parts << hp1Indicators_[tab] << hp2Indicators_[tab];
    for (AbstractController* c : parts) c->setEnabled(shown);
    // A hidden tab returns here and so never enters visibleTabs_.
    if (!shown) {
        for (AbstractController* c : parts) showControl(c, false);
        return;
    }
    // Row -1 leaves the tab where it is. Row 4, for example, puts the button at y 216, the label
    // at 220 and the indicators at 256.
    if (row != -1) {
        button->move(1, 51 * row + 12);
        l->move(0, 51 * row + 16);
        if (tab < 10) {
            hp1Indicators_[tab]->move(32, 51 * row + 52);
            hp2Indicators_[tab]->move(48, 51 * row + 52);
        }
    }
    for (AbstractController* c : parts) showControl(c, true);
    // The order of the calls becomes the order in which selectOutput() counts the tabs, so
    // layoutTabs() must show them from top to bottom.
    visibleTabs_.append(tab);
}

// Arranges rows 4 and up by the digital I/O patch mode; tabs 0 to 3 keep their rows in every mode.
// In each case shown and hidden together must name all of tabs 4 to 10, because a tab left out
// would keep its state from the previous mode.
void OutputChSelectView::layoutTabs()
{
    const int mode = mixer::readValue(bank_, parmbank::SysDioPatchMode);
    struct Place {
        int tab, row;
    };
    QList<Place> shown;
    QList<int> hidden;
    switch (mode) {
    case 0:
        shown = {{4, 4}, {5, 5}, {6, 6}, {7, 7}}, hidden = {8, 9, 10};
        break;
    case 1:
        shown = {{4, 4}, {5, 5}, {6, 6}, {8, 7}}, hidden = {7, 9, 10};
        break;
    case 2:
        shown = {{4, 4}, {5, 5}, {8, 6}}, hidden = {6, 7, 9, 10};
        break;
    case 3:
        shown = {{9, 4}, {8, 5}}, hidden = {4, 5, 6, 7, 10};
        break;
    case 4:
        shown = {{10, 4}}, hidden = {4, 5, 6, 7, 8, 9};
        break;
    default:
        // A mode outside 0 to 4 leaves the arrangement alone and only goes back to the first tab.
        tabButtons_[0]->setChecked(true);
        return;
    }
    // setTabShown() appends to this list, so it has to be emptied first or tabs of the previous
    // mode would stay selectable.
    visibleTabs_.clear();
    for (int tab : hidden) setTabShown(tab, false, -1);
    for (const Place& p : shown) setTabShown(p.tab, true, p.row);
    tabButtons_[mode == 4 ? 10 : 0]->setChecked(true);
    update();
}

void OutputChSelectView::selectTab(int tab)
{
    if (ToggleButtonController* button = tabButtons_.value(tab)) button->setChecked(true);
}

// Takes a zero-based position, not a tab number: 0 to 3 are the fixed tabs, higher ones count
// through visibleTabs_. In mode 3 that list is 9, 8, so position 4 selects tab 9, position 5 tab
// 8, and position 6 does nothing.
void OutputChSelectView::selectOutput(int n)
{
    if (n < 0) return;
    if (n < 4) {
        selectTab(n);
        return;
    }
    if (n - 4 < visibleTabs_.size()) selectTab(visibleTabs_[n - 4]);
}

void OutputChSelectView::assignHeadphone1(int tab)
{
    // The comparison is for equality, so Alt must be the only modifier held. Tab 10 cannot be
    // assigned to the headphones.
    if (queryKeyboardModifiers() != Qt::AltModifier || tab >= 10 || tab < 0 || !bank_) return;
    if (mixer::readValue(bank_, parmbank::PatchHeadphone1Output) != tab)
        (void)bank_->SetValue(parmbank::PatchHeadphone1Output, 0, tab, 0, 0, true);
}

void OutputChSelectView::slotTabChanged(ToggleButtonController* button)
{
    const int t = tabButtons_.indexOf(button);
    // The test against currentTab_ keeps a repeated report for the same tab from emitting
    // tabButtonChanged again.
    if (t >= 0 && t != currentTab_) {
        setLabelColour(tabLabels_.value(t), kCheckedWhite);
        setLabelColour(tabLabels_.value(currentTab_), mixer::kDisabledText);
        if (currentTab_ < 10) {
            enableControl(hp1Indicators_[currentTab_], false);
            enableControl(hp2Indicators_[currentTab_], false);
        }
        // Set before the signal goes out, so that receivers asking for the current tab get the new
        // one.
        currentTab_ = t;
        if (t < 10) {
            enableControl(hp1Indicators_[t], true);
            enableControl(hp2Indicators_[t], true);
        }
        emit tabButtonChanged(t);
    }
    update();
}

void OutputChSelectView::slotTabPressed(ToggleButtonController* button)
{
    const int t = tabButtons_.indexOf(button);
    emit tabButtonPressed(t);
    held_ = true;
    // Remembered so that mouseMoveEvent() can end the hold and paintEvent() can mark this tab in
    // place of the checked one.
    heldTab_ = button;
    update();
    setLabelColour(tabLabels_.value(t), kHeldBlue);
}

void OutputChSelectView::slotTabReleased(ToggleButtonController* button)
{
    const int t = tabButtons_.indexOf(button);
    emit tabButtonReleased(t);
    held_ = false;
    heldTab_ = nullptr;
    update();
    // A tab released without having become checked goes back to grey.
    setLabelColour(tabLabels_.value(t), button && button->isChecked() ? kCheckedWhite : mixer::kDisabledText);
    assignHeadphone1(currentTab_);
}

void OutputChSelectView::mouseMoveEvent(QMouseEvent* event)
{
    BaseView::mouseMoveEvent(event);
    // When the held button stops being down during a move, the hold is ended as if it had been
    // released. The slot clears heldTab_, so further moves do not repeat it.
    if (held_ && heldTab_ && !heldTab_->isDown()) slotTabReleased(heldTab_);
}

void OutputChSelectView::updateIndicators(const QList<ToggleButtonController*>& indicators, quint16 paramId)
{
    if (!bank_) return;
    const int v = mixer::readValue(bank_, paramId);
    // At most one indicator is lit: value 3 lights the fourth, and a value outside the list clears
    // them all. They are set silently because they only mirror the bank.
    for (int i = 0; i < indicators.size(); ++i) setCheckedSilently(indicators[i], i == v);
}

void OutputChSelectView::slotUpdateHeadPhone1Indicator()
{
    updateIndicators(hp1Indicators_, parmbank::PatchHeadphone1Output);
}

void OutputChSelectView::slotUpdateHeadPhone2Indicator()
{
    updateIndicators(hp2Indicators_, parmbank::PatchHeadphone2Output);
}

void OutputChSelectView::paintEvent(QPaintEvent* event)
{
    // While a tab is held it is marked even if another one is still checked.
    ToggleButtonController* marked = heldTab_ ? heldTab_ : group_->checkedButton();
    if (marked) {
        QPainter p(this);
        p.setPen(held_ ? kHeldBlue : mixer::kLabelGrey);
        p.drawLine(0, 0, 0, 459);
        const QRect r = marked->geometry();
        p.setPen(QColor(41, 44, 41));
        // Paints over the edge line beside the marked tab, so that the line is interrupted there;
        // the two single points darken the ends of the gap.
        p.drawLine(0, r.top() + 1, 0, r.bottom() - 1);
        p.setPen(QColor(8, 8, 8));
        p.drawPoint(0, r.top() + 1);
        p.drawPoint(0, r.bottom() - 1);
    }
    BaseView::paintEvent(event);
}

// ---- InputChSelectView ----------------------------------------------------------------------------

InputChSelectView::InputChSelectView(QWidget* parent, IZuParmBank* bank, IZuMainWindow* mainWindow) : BaseView(parent, bank, mainWindow)
{
    setMinimumSize(71, 459);
    setMaximumSize(71, 459);
    setGeometry(0, 0, 71, 459);
    width_ = 71;
    height_ = 459;
    micButton_ = toggle(this, QPoint(19, 190), "rho_nsw_mic.png");
    adatButton_ = toggle(this, QPoint(19, 225), "rho_nsw_adat.png");
    // Both sections start checked, and before the connections are made, so that building the view
    // announces no selection.
    micButton_->setChecked(true);
    adatButton_->setChecked(true);
    connect(micButton_, &ToggleButtonController::toggled, this, &InputChSelectView::slotMicButtonClicked);
    connect(adatButton_, &ToggleButtonController::toggled, this, &InputChSelectView::slotADatButtonClicked);
}

bool InputChSelectView::isMicSelected() const
{
    return micButton_->isChecked();
}

bool InputChSelectView::isAdatSelected() const
{
    return adatButton_->isChecked();
}

int InputChSelectView::selection() const
{
    // Bit 0 is the microphone section and bit 1 the ADAT section, so both together give 3.
    return (isMicSelected() ? 1 : 0) | (isAdatSelected() ? 2 : 0);
}

void InputChSelectView::setSelection(int selection, bool blockSignals)
{
    // 0 would leave no section checked and is refused like any other value outside 1 to 3.
    if (selection < 1 || selection > 3) return;
    // Signals that were already blocked stay blocked even when the caller does not ask for it; the
    // earlier state is put back at the end.
    const bool micBlocked = micButton_->blockSignals(blockSignals || micButton_->signalsBlocked());
    const bool adatBlocked = adatButton_->blockSignals(blockSignals || adatButton_->signalsBlocked());
    // The section that stays on first, so that one is always checked.
    if (selection & 1) {
        micButton_->setChecked(true);
        adatButton_->setChecked((selection & 2) != 0);
    } else {
        // Going from 1 to 2 checks ADAT first and then clears the microphone. In the opposite
        // order slotMicButtonClicked() would find neither section checked and switch the
        // microphone on again.
        adatButton_->setChecked(true);
        micButton_->setChecked(false);
    }
    micButton_->blockSignals(micBlocked);
    adatButton_->blockSignals(adatBlocked);
}

void InputChSelectView::slotMicButtonClicked(bool checked)
{
    // The button has already changed when this runs. Switching off the last section is undone
    // silently, and no signal is emitted, so receivers never see an empty selection.
    if (!checked && !adatButton_->isChecked()) {
        setCheckedSilently(micButton_, true);
        return;
    }
    emit selectedInputChannel(1, checked);
}

void InputChSelectView::slotADatButtonClicked(bool checked)
{
    if (!checked && !micButton_->isChecked()) {
        setCheckedSilently(adatButton_, true);
        return;
    }
    emit selectedInputChannel(2, checked);
}

void InputChSelectView::slotOutputChannelTabPressed(int)
{
    tabHeld_ = true;
    update();
}

void InputChSelectView::slotOutputChannelTabReleased(int)
{
    tabHeld_ = false;
    update();
}

void InputChSelectView::slotMicSection()
{
    if (mainWindow_ && mainWindow_->isBlocked()) return;
    // Changing the button rather than emitting directly sends the keyboard through the same
    // last-section check as a click.
    micButton_->setChecked(!micButton_->isChecked());
}

void InputChSelectView::slotAdatSection()
{
    if (mainWindow_ && mainWindow_->isBlocked()) return;
    adatButton_->setChecked(!adatButton_->isChecked());
}

void InputChSelectView::updateButtonPosition(int shift)
{
    // Shift 1 raises both buttons by 84 pixels and shift 2 by 42; other values give the normal
    // place. The distance between the buttons stays 35.
    int micY = 190, adatY = 225;
    if (shift == 1) micY = 106, adatY = 141;
    else if (shift == 2) micY = 148, adatY = 183;
    micButton_->move(19, micY);
    adatButton_->move(19, adatY);
}

void InputChSelectView::keyPressEvent(QKeyEvent* event)
{
    // Only Alt alone matches; a handled key is not passed on to BaseView.
    if (event->modifiers() == Qt::AltModifier && event->key() == Qt::Key_M) {
        slotMicSection();
        return;
    }
    if (event->modifiers() == Qt::AltModifier && event->key() == Qt::Key_A) {
        slotAdatSection();
        return;
    }
    BaseView::keyPressEvent(event);
}

void InputChSelectView::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before BaseView paints, as a widget takes only one
        // active painter at a time.
        QPainter p(this);
        p.setPen(tabHeld_ ? kHeldBlue : mixer::kLabelGrey);
        p.drawLine(70, 0, 70, 459);
    }
    BaseView::paintEvent(event);
}

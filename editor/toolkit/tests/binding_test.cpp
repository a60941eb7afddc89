// Binding a control to an address of the parameter memory (the recording double runs the real
// engine, so values, texts and rules are the service's).
#include <objbase.h>

#include <thread>

#include "parmbank/testing/recording_bank.h"
#ifdef JM_HAVE_PARMBANK
#include "parmbank/testing/unit_bed.h"
#endif
#include "fixture.h"
#include "parmbank/param_table.h"
#include "parmbank/value_text.h"
#include "toolkit/buttons.h"
#include "toolkit/labels.h"
#include "toolkit/menubox.h"

using namespace toolkit;

namespace {

using parmbank::testing::Op;
using parmbank::testing::RecordingParmBank;
using qtwin::testing::processEvents;
using namespace toolkit::testing;

// Expected texts come from the value formatter itself, so the tests compare against its output and
// not against literals. The result is dereferenced unchecked, so pass only ids and values it can
// format.
QString textOf(uint16_t id, int32_t value)
{
    return QString::fromStdU16String(*parmbank::FormatValueText(id, value, 0));
}

// The host is declared after the bank and so is destroyed before it; controls local to a test body
// go before both. With no control bound, the tests expect the bank's reference count to be 1.
class Binding : public ::testing::Test {
protected:
    Binding() { bank.setHeldByTest(true); }
    RecordingParmBank bank;
    Host host;
};

TEST_F(Binding, BindingDeliversTheCurrentValueOnceAfterOneEventLoopPass)
{
    // The value is stored before the control exists, so the 42 below can only come from the read
    // that the binding makes, not from a change notification.
    ASSERT_EQ(bank.SetValue(parmbank::ChSendBus1Level, 0, 42, 0, 0, false), S_OK);
    Recorder control(&host, QRect(0, 0, 10, 10));
    control.setParameter(parmbank::ChSendBus1Level, 0, &bank);
    EXPECT_TRUE(control.received.empty());  // posted, not delivered inside the call
    processEvents();
    ASSERT_EQ(control.received.size(), 1u);
    EXPECT_EQ(control.received[0].value, 42);
    EXPECT_EQ(control.received[0].text, textOf(parmbank::ChSendBus1Level, 42));
    EXPECT_EQ(control.paramId(), parmbank::ChSendBus1Level);
    EXPECT_EQ(control.channel(), 0);
    EXPECT_EQ(control.bank(), &bank);
}

TEST_F(Binding, WriteValueComesBackToEveryControlBoundThere)
{
    // Two controls share channel 3 and a third sits on channel 4 of the same parameter, which
    // shows that the channel is part of the address.
    Recorder a(&host, QRect(0, 0, 10, 10)), b(&host, QRect(10, 0, 10, 10)), other(&host, QRect(20, 0, 10, 10));
    a.setParameter(parmbank::ChSendBus1Level, 3, &bank);
    b.setParameter(parmbank::ChSendBus1Level, 3, &bank);
    other.setParameter(parmbank::ChSendBus1Level, 4, &bank);
    processEvents();
    // Each binding has delivered its first value by now. Clearing the records and the bank's log
    // leaves only what the write below causes.
    a.received.clear();
    b.received.clear();
    other.received.clear();
    bank.clearLogs();
    a.writeValue(100);
    processEvents();
    // The writer is treated like the other control at its address: it gets its own value back
    // through the event loop, once, with the text already formatted.
    for (Recorder* r : {&a, &b}) {
        ASSERT_EQ(r->received.size(), 1u);
        EXPECT_EQ(r->received[0].value, 100);
        EXPECT_EQ(r->received[0].text, textOf(parmbank::ChSendBus1Level, 100));
    }
    EXPECT_TRUE(other.received.empty());
    ASSERT_EQ(bank.writes().size(), 1u);
    const auto w = bank.writes()[0];
    EXPECT_EQ(w.paramId, parmbank::ChSendBus1Level);
    EXPECT_EQ(w.channel, 3);
    EXPECT_EQ(w.value, 100);
    // writeValue takes only a value; the element of 0, the flags of 0 and the request to send to
    // the device are filled in by the control.
    EXPECT_EQ(w.element, 0);
    EXPECT_EQ(w.flags, 0u);
    EXPECT_TRUE(w.sendToDevice);
}

TEST_F(Binding, RebindingKeepsOneRegistrationAndTheReferenceCount)
{
    // Counts are compared with this starting value, so the test does not depend on how many
    // references the fixture itself accounts for.
    const ULONG before = bank.refCount();
    {
        Recorder control(&host, QRect(0, 0, 10, 10));
        control.setParameter(5, 0, &bank);
        EXPECT_EQ(bank.refCount(), before + 1);
        // Moving to channel 1 must drop the registration for channel 0 and must not take a second
        // reference: the count stays at before + 1 instead of growing with each rebinding.
        control.setParameter(5, 1, &bank);
        EXPECT_EQ(bank.registrations(5, 0), 0);
        EXPECT_EQ(bank.registrations(5, 1), 1);
        EXPECT_EQ(bank.totalRegistrations(), 1);
        EXPECT_EQ(bank.refCount(), before + 1);
        // Unbinding with no bank: registered nowhere, the bank still held until destruction.
        control.setParameter(7, 2, nullptr);
        EXPECT_EQ(bank.totalRegistrations(), 0);
        EXPECT_EQ(control.paramId(), 7);
        EXPECT_EQ(bank.refCount(), before + 1);
    }
    // The end of the inner scope destroyed the control, and only that gives back the reference it
    // kept while unbound.
    EXPECT_EQ(bank.refCount(), before);
    EXPECT_EQ(bank.totalRegistrations(), 0);
}

TEST_F(Binding, MovingToAnotherBankSwapsTheReferences)
{
    // The second bank is declared before the control, so it is still alive when the control's
    // destructor unregisters from it.
    RecordingParmBank second;
    second.setHeldByTest(true);
    Recorder control(&host, QRect(0, 0, 10, 10));
    control.setParameter(5, 0, &bank);
    control.setParameter(5, 0, &second);
    // The first bank is back to the test's own 1, and the second has that 1 plus the control's
    // reference.
    EXPECT_EQ(bank.refCount(), 1u);
    EXPECT_EQ(second.refCount(), 2u);
    EXPECT_EQ(bank.registrations(5, 0), 0);
    EXPECT_EQ(second.registrations(5, 0), 1);
}

TEST_F(Binding, AWorkerThreadChangeArrivesOnlyAsThePostedEvent)
{
    Recorder control(&host, QRect(0, 0, 10, 10));
    control.setParameter(parmbank::ChSendBus1Level, 2, &bank);
    processEvents();
    control.received.clear();
    // The call returns after the worker has reported 77, yet nothing may have been received:
    // delivery on the worker would run control code off the GUI thread.
    ASSERT_EQ(bank.unitReportsFromWorker(parmbank::ChSendBus1Level, 2, 77), S_OK);
    EXPECT_TRUE(control.received.empty());  // the observer only posted
    processEvents();
    ASSERT_EQ(control.received.size(), 1u);
    EXPECT_EQ(control.received[0].value, 77);
    // The flag belongs to the received record, so it tells on which thread the delivery itself
    // ran, not where the change came from.
    EXPECT_TRUE(control.received[0].onGuiThread);
}

TEST_F(Binding, FailingReadsLeaveTheDefaultShown)
{
    // The stored 1 and 2 differ from the defaults checked below, so a read that succeeded in spite
    // of the failure setting would show up as a checked toggle or index 2.
    ASSERT_EQ(bank.SetValue(parmbank::ChSendBus1Onf, 0, 1, 0, 0, false), S_OK);
    ASSERT_EQ(bank.SetValue(parmbank::FxRevType, 0, 2, 0, 0, false), S_OK);
    // Each read is made to fail alone, because losing either the value or its text must be enough
    // to keep the default on screen.
    for (Op op : {Op::GetValue, Op::GetValueText}) {
        SCOPED_TRACE(static_cast<int>(op));
        bank.setFailing(op, true);
        TextSliderController slider(&host, QRect(0, 0, 40, 12));
        ToggleButtonController toggle(&host, QPoint(0, 20), QString(), false, false);
        PopupMenuBoxController pulldown(&host, QRect(0, 40, 40, 12), QSize(40, 48));
        // Three entries make index 2 a valid choice, so an index of 0 below is not merely the
        // result of a value outside the menu.
        for (const char* t : {"Hall", "Room", "Plate"}) pulldown.addMenuItem(QString::fromLatin1(t), QRect());
        slider.setParameter(parmbank::ChSendBus1Level, 0, &bank);
        toggle.setParameter(parmbank::ChSendBus1Onf, 0, &bank);
        pulldown.setParameter(parmbank::FxRevType, 0, &bank);
        processEvents();
        EXPECT_EQ(slider.shownText(), QStringLiteral("0"));
        EXPECT_FALSE(toggle.isChecked());
        EXPECT_EQ(pulldown.currentIndex(), 0);
        bank.setFailing(op, false);
        // Later changes still arrive: the registration was made.
        ASSERT_EQ(bank.unitReports(parmbank::ChSendBus1Onf, 0, 0), S_OK);
        // The bank already held 1, so the 0 reported just before turns this into a real change.
        // Both arrive in one event loop pass and the later one wins; the stored 1 also restores
        // the start state for the next pass.
        ASSERT_EQ(bank.unitReports(parmbank::ChSendBus1Onf, 0, 1), S_OK);
        processEvents();
        EXPECT_TRUE(toggle.isChecked());
    }
}

TEST_F(Binding, RangeAndDefaultComeFromTheBankOrFail)
{
    Recorder control(&host, QRect(0, 0, 10, 10));
    int min = -1, max = -1, def = -1;
    bool isSigned = true;
    // Without a bank there is nobody to ask, and both queries say so by returning false.
    EXPECT_FALSE(control.getRange(&min, &max, &isSigned));
    EXPECT_FALSE(control.getDefaultValue(&def));
    control.writeValue(3);  // no bank: nothing happens
    EXPECT_TRUE(bank.writes().empty());
    control.setParameter(parmbank::ChSendBus1Pan, 0, &bank);
    // The expected limits are read from the parameter table, so a change to the table does not
    // need a change here.
    const parmbank::ParmDescriptor* d = parmbank::Descriptor(parmbank::ChSendBus1Pan);
    ASSERT_TRUE(control.getRange(&min, &max, &isSigned));
    EXPECT_EQ(min, d->minimum);
    EXPECT_EQ(max, d->maximum);
    EXPECT_EQ(isSigned, d->IsSigned());
    ASSERT_TRUE(control.getDefaultValue(&def));
    EXPECT_EQ(def, d->defaultValue);
    bank.setFailing(Op::GetRange, true);
    // The control is still bound, so this false comes from the failing bank call. The sign pointer
    // may be left out.
    EXPECT_FALSE(control.getRange(&min, &max));
}

TEST_F(Binding, DestroyingAControlUnregistersItAndAChangeAfterwardsReachesNobody)
{
    // Allocated on the heap so that the test chooses the moment of destruction, which has to fall
    // between a report and the event loop pass that would deliver it.
    auto* control = new Recorder(&host, QRect(0, 0, 10, 10));
    control->setParameter(parmbank::ChSendBus1Level, 0, &bank);
    ASSERT_EQ(bank.unitReports(parmbank::ChSendBus1Level, 0, 5), S_OK);  // posted, not yet delivered
    delete control;                                                      // Qt drops the posted event
    EXPECT_EQ(bank.totalRegistrations(), 0);
    EXPECT_EQ(bank.refCount(), 1u);
    // With the registration gone this report finds no control, and the pass after it must run
    // without touching the deleted one.
    ASSERT_EQ(bank.unitReports(parmbank::ChSendBus1Level, 0, 6), S_OK);
    processEvents();
}

// The unit reports a change (on the receive thread) after the binding read the value and before it
// read its text: the change is what stays on screen, not the older first value.
TEST_F(Binding, AChangeReportedWhileTheFirstValueIsReadIsNotOverwritten)
{
    ASSERT_EQ(bank.SetValue(parmbank::ChSendBus1Level, 0, 42, 0, 0, false), S_OK);
    bank.runBeforeNextValueText([this] { ASSERT_EQ(bank.unitReportsFromWorker(parmbank::ChSendBus1Level, 0, 43), S_OK); });
    Recorder control(&host, QRect(0, 0, 10, 10));
    TextSliderController slider(&host, QRect(0, 20, 40, 12));
    control.setParameter(parmbank::ChSendBus1Level, 0, &bank);
    slider.setParameter(parmbank::ChSendBus1Level, 0, &bank);
    processEvents();
    // The number of deliveries is left open, since the older value may still arrive first; only
    // the last one has to be 43, with the text that belongs to 43.
    ASSERT_FALSE(control.received.empty());
    EXPECT_EQ(control.received.back().value, 43);
    EXPECT_EQ(control.received.back().text, textOf(parmbank::ChSendBus1Level, 43));
    EXPECT_EQ(slider.shownText(), textOf(parmbank::ChSendBus1Level, 43));
    EXPECT_EQ(bank.stored(parmbank::ChSendBus1Level, 0), 43);
    // A rebinding's read serves the new address only: the first binding's read, still posted,
    // delivers nothing of the old address.
    control.received.clear();
    // No event loop pass separates the two bindings, so the read for channel 1 is still pending
    // when channel 2 replaces it. A count of exactly 1 shows that the first was dropped.
    control.setParameter(parmbank::ChSendBus1Level, 1, &bank);
    control.setParameter(parmbank::ChSendBus1Level, 2, &bank);
    processEvents();
    ASSERT_EQ(control.received.size(), 1u);
    EXPECT_EQ(control.received[0].value, bank.stored(parmbank::ChSendBus1Level, 2));
}

// A control whose derived part is already gone takes a change the worker reports before its
// registration goes: the observer only posts (a non-virtual call), the event dies with the control.
TEST_F(Binding, AControlInTheMiddleOfItsDestructionTakesAWorkerReport)
{
    // A destructor's body runs before the base destructors, so the report is made while the
    // control is still registered. The bank pointer is kept in a member because the destructor
    // takes no arguments; that member hides the base's bank().
    struct Dying : Recorder {
        Dying(QWidget* owner, RecordingParmBank* bank) : Recorder(owner, QRect(0, 0, 10, 10)), bank(bank) {}
        ~Dying() override { EXPECT_EQ(bank->unitReportsFromWorker(parmbank::ChSendBus1Level, 0, 9), S_OK); }
        RecordingParmBank* bank;
    };
    auto* control = new Dying(&host, &bank);
    control->setParameter(parmbank::ChSendBus1Level, 0, &bank);
    processEvents();
    delete control;
    EXPECT_EQ(bank.totalRegistrations(), 0);
    processEvents();
    // The bank kept the worker's 9 although no control was left to show it.
    EXPECT_EQ(bank.stored(parmbank::ChSendBus1Level, 0), 9);
}

// On a real ParmBank: a change the unit reports (written as the service's receive thread writes it)
// moves a bound toggle button.
TEST(BindingOnParmBank, AUnitReportedChangeMovesABoundToggleButton)
{
#ifndef JM_HAVE_PARMBANK
    GTEST_SKIP() << "the ParmBank COM server is not part of this tree yet (no ParmBank target)";
#else
    Host host;
    // COM finds the class through its registration, so this has to come before CoCreateInstance.
    ASSERT_EQ(parmbank::testing::CallExport(parmbank::testing::ParmBankModule(), "DllRegisterServer"), S_OK);
    IZuParmBank* bank = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ParmBank, nullptr, CLSCTX_INPROC_SERVER, IID_IZuParmBank, reinterpret_cast<void**>(&bank)), S_OK);
    ASSERT_EQ(bank->Initialize(0, 0, 0), S_OK);
    ToggleButtonController toggle(&host, QPoint(0, 0), QString(), false, false);
    INT32 initial = 0;
    // The start value is read rather than assumed, and the checks below are written relative to
    // it: the thread writes the opposite, 0 for anything nonzero and 1 for 0.
    ASSERT_EQ(bank->GetValue(parmbank::ChSendBus1Onf, 0, &initial, 0), S_OK);
    toggle.setParameter(parmbank::ChSendBus1Onf, 0, bank);
    processEvents();
    EXPECT_EQ(toggle.isChecked(), initial != 0);
    // What the service's receive thread does with a unit's parameter change.
    std::thread receive([&] { EXPECT_EQ(bank->SetValue(parmbank::ChSendBus1Onf, 0, initial ? 0 : 1, 0, 0, false), S_OK); });
    // Joining first ensures that the change has been made before the events are processed; it also
    // ends the lambda's use of the locals it captured by reference.
    receive.join();
    processEvents();
    EXPECT_EQ(toggle.isChecked(), initial == 0);
    // The toggle is unregistered before the test gives up its own reference to the bank.
    toggle.setParameter(0, 0, nullptr);
    bank->Release();
#endif
}

}  // namespace

// The unit pages on the default bed: the requests the HT470DS page sends (checked at the unit) and
// the versions it shows, the HT470R's controls, the controls by digital I/O mode, the unit's
// reports, refused settings, the digital I/O mode through the busy protocol, the synthesizer page,
// the buttons; a page closed and destroyed while a transfer-library thread calls its observer;
// the pictures of the sheet.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "panel_fixture.h"
#include "picture_texts.h"
#include "qtwin/pictures.h"
#include "unitpages.h"

namespace {

using namespace jmdcpl::testing;
using Bytes = std::vector<std::uint8_t>;
using jmdcpl::QHT470Page;
using jmdcpl::QTARVOPage;
using qtwin::testing::ModalWatcher;

struct UnitPages : PanelBed {
    // The unit's control-panel port.
    std::uint32_t panelPort(std::size_t u)
    {
        const auto ports = transfer(u)->ports();
        for (std::uint32_t i = 0; i < ports.size(); ++i)
            if (ports[i].type == jmdcpl::kControlPanelPortType) return i;
        ADD_FAILURE() << "no control-panel port";
        return 0;
    }
    std::vector<Bytes> receivedAt(std::size_t u) { return transfer(u)->received(panelPort(u)); }
    template <class W>
    W* child(QWidget* page, const char* name)
    {
        auto* w = page->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString text(QWidget* page, const char* label) { return child<QLabel>(page, label)->text(); }
    // The deferred messages shown within the next second.
    std::vector<QString> shown(ModalWatcher& watcher)
    {
        watcher.clear();
        (void)settleGui([] { return false; }, std::chrono::milliseconds(1100));  // the dialog's timer runs once
        std::vector<QString> texts;
        for (const auto& r : watcher.records()) texts.push_back(r.text);
        return texts;
    }
};

const Bytes kVersionRequest{0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7};
const Bytes kDigitalIORequest{0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0xF7};
const Bytes kStripRequest{0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x06, 0xF7};

TEST_F(UnitPages, TheHT470DSAsksForItsVersionsAndSettingsAndShowsThem)
{
    addBothUnits();
    openPanel();
    ASSERT_EQ(tabs(), (QStringList{"General", "HT470DS", "HT470R", "About"}));
    auto* ds = page<QHT470Page>(1);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->objectName(), QStringLiteral("QHT470Page"));
    EXPECT_TRUE(ds->IsPortOpen());
    EXPECT_EQ(receivedAt(0), (std::vector<Bytes>{kVersionRequest, kDigitalIORequest, kStripRequest}));
    ASSERT_TRUE(settleGui([&] { return text(ds, "FWVersion") == QStringLiteral("V1.02"); }));
    EXPECT_EQ(text(ds, "BootVersion"), QStringLiteral("V1.00"));
    EXPECT_EQ(text(ds, "MainVersion"), QStringLiteral("V1.10"));
    // The unit's answers to the two settings requests selected its values (0 and 0).
    EXPECT_EQ(child<QComboBox>(ds, "ExternalFXTypeCombo")->currentText(), QStringLiteral("8 x Mono"));
    EXPECT_EQ(child<QComboBox>(ds, "VoxcellCombo")->currentText(), QStringLiteral("Mic/Line Input"));
    EXPECT_EQ(child<QComboBox>(ds, "DigitalIOCombo")->count(), 3);
    EXPECT_TRUE(child<QComboBox>(ds, "VoxcellCombo")->isVisibleTo(ds));
    EXPECT_TRUE(child<QPushButton>(ds, "IdentifyButton")->isEnabled());
    EXPECT_EQ(receivedAt(0).size(), 3u) << "nothing sent back";
}

TEST_F(UnitPages, TheHT470RHidesTheStripAndEffectControlsAndAsksOnlyForItsVersions)
{
    addBothUnits();
    openPanel();
    auto* r = page<QHT470Page>(2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(receivedAt(1), (std::vector<Bytes>{kVersionRequest}));
    EXPECT_FALSE(child<QComboBox>(r, "VoxcellCombo")->isVisibleTo(r));
    EXPECT_FALSE(child<QComboBox>(r, "ExternalFXTypeCombo")->isVisibleTo(r));
    EXPECT_FALSE(child<QLabel>(r, "ExternalFXTypeTitle")->isVisibleTo(r));
    EXPECT_EQ(text(r, "VoxcellTitle"), QStringLiteral(" "));
    EXPECT_EQ(child<QComboBox>(r, "ExternalFXTypeCombo")->currentText(), QStringLiteral("ORB-Z"));
    ASSERT_TRUE(settleGui([&] { return text(r, "FWVersion") == QStringLiteral("V1.02"); }));
}

TEST_F(UnitPages, TheLastDigitalIOModeRoutesTheExternalEffects)
{
    for (ULONG mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        auto e = dsEntry();
        e.DigitalIoModes.CurrentMode = mode;
        addUnits({e});
        openPanel();
        auto* ds = page<QHT470Page>(1);
        ASSERT_NE(ds, nullptr);
        const bool last = mode == 2;
        EXPECT_EQ(child<QComboBox>(ds, "DigitalIOCombo")->currentIndex(), int(mode));
        EXPECT_EQ(child<QLabel>(ds, "ExternalFXTypeTitle")->isEnabled(), last);
        EXPECT_EQ(child<QComboBox>(ds, "ExternalFXTypeCombo")->isEnabled(), last);
        EXPECT_EQ(child<QLabel>(ds, "VoxcellTitle")->isEnabled(), !last);
        EXPECT_EQ(child<QComboBox>(ds, "VoxcellCombo")->isEnabled(), !last);
        closePanel();
        removeUnit(dsId());
    }
}

TEST_F(UnitPages, TheUnitsReportMovesTheComboAndNothingIsSentBack)
{
    addBothUnits();
    openPanel();
    auto* ds = page<QHT470Page>(1);
    ASSERT_TRUE(settleGui([&] { return text(ds, "FWVersion") == QStringLiteral("V1.02"); }));
    const std::size_t before = receivedAt(0).size();
    ASSERT_TRUE(transfer(0)->sendToComputer(panelPort(0), {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7}));
    ASSERT_TRUE(settleGui([&] { return child<QComboBox>(ds, "ExternalFXTypeCombo")->currentIndex() == 2; }));
    EXPECT_EQ(child<QComboBox>(ds, "ExternalFXTypeCombo")->currentText(), QStringLiteral("6 x Mono + ORB-Z"));
    ASSERT_TRUE(transfer(0)->sendToComputer(panelPort(0), {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x06, 0x01, 0xF7}));
    ASSERT_TRUE(settleGui([&] { return child<QComboBox>(ds, "VoxcellCombo")->currentIndex() == 1; }));
    // A version reply whose L does not match is dropped; the labels keep their texts.
    ASSERT_TRUE(transfer(0)->sendToComputer(
        panelPort(0), {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x03, 0x09, 'V', '9', ' ', 0, 'V', '9', ' ', 0, 'V', '9', ' ', 0xF7}));
    ASSERT_TRUE(transfer(0)->sendToComputer(panelPort(0), {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x06, 0x00, 0xF7}));  // a marker behind it
    ASSERT_TRUE(settleGui([&] { return child<QComboBox>(ds, "VoxcellCombo")->currentIndex() == 0; }));
    EXPECT_EQ(text(ds, "FWVersion"), QStringLiteral("V1.02"));
    EXPECT_EQ(receivedAt(0).size(), before) << "a report is not answered";
}

TEST_F(UnitPages, ChangesOfTheEffectTypeAndTheStripInputAreSentAndARefusedOneGoesBack)
{
    auto e = dsEntry();
    e.DigitalIoModes.CurrentMode = 2;
    addUnits({e});
    openPanel();
    auto* ds = page<QHT470Page>(1);
    ASSERT_TRUE(settleGui([&] { return text(ds, "FWVersion") == QStringLiteral("V1.02"); }));
    auto* fx = child<QComboBox>(ds, "ExternalFXTypeCombo");
    pumping([&] { fx->setCurrentIndex(3); });
    ASSERT_EQ(receivedAt(0).back(), (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x03, 0xF7}));
    auto* strip = child<QComboBox>(ds, "VoxcellCombo");
    pumping([&] { strip->setCurrentIndex(1); });
    ASSERT_EQ(receivedAt(0).back(), (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(transfer(0)->stats().messagesIn, 5u);

    // Without its port the message cannot be sent: the combo goes back and the message follows.
    ModalWatcher watcher(QMessageBox::Ok);
    ds->ClosePort();
    pumping([&] { fx->setCurrentIndex(1); });
    EXPECT_EQ(fx->currentIndex(), 3);
    EXPECT_EQ(shown(watcher), std::vector<QString>{QStringLiteral("Failed to change driver setting.")});
}

TEST_F(UnitPages, TheDigitalIOModeGoesThroughTheBusyProtocol)
{
    addBothUnits();
    openPanel();
    auto* ds = page<QHT470Page>(1);
    auto* combo = child<QComboBox>(ds, "DigitalIOCombo");
    helper->setAnswer(jmdbus::testing::ConnectionManagerHelper::Answer::Silent);
    pumping([&] { combo->setCurrentIndex(2); });
    EXPECT_TRUE(sheet()->IsBusy());
    ASSERT_TRUE(helper->waitForRequests(1));
    EXPECT_EQ(helper->requests()[0].bit, JMDBUS_REQUEST_SET_DIGITAL_IO_MODE);
    // Another change while it is pending is refused: the combo goes back, "another processing".
    ModalWatcher watcher(QMessageBox::Ok);
    auto* r = page<QHT470Page>(2);
    pumping([&] { child<QComboBox>(r, "DigitalIOCombo")->setCurrentIndex(1); });
    EXPECT_EQ(child<QComboBox>(r, "DigitalIOCombo")->currentIndex(), 0);
    EXPECT_EQ(shown(watcher), std::vector<QString>{QStringLiteral("Failed to change driver setting due to another processing.")});
    EXPECT_EQ(helper->requests().size(), 1u);
    // The connection manager applies it; the driver's notification ends the busy state.
    EXPECT_EQ(helper->answer(JMDBUS_REQUEST_SET_DIGITAL_IO_MODE, false), 0u);
    ASSERT_TRUE(settleGui([&] { return !sheet()->IsBusy(); }));
    EXPECT_EQ(combo->currentIndex(), 2);
}

TEST_F(UnitPages, TheSynthesizerPageShowsTheDriversFirmwareText)
{
    auto withText = unitEntry(0x0003DB00110000D1ull, 0x10000D, "TARVO", 7);
    zusystem::testing::setText(withText.VersionText, "TARVO FW Version : V2.05");  // the family prefix, then the version
    auto without = unitEntry(0x0003DB00110000D2ull, 0x110007, "TARVO \xE9", 8);    // 8-bit, in the machine's code page (1252)
    zusystem::testing::setText(without.VersionText, "");
    addUnits({withText, without});
    openPanel();
    ASSERT_EQ(tabs(), (QStringList{"General", "TARVO", QStringLiteral(u"TARVO \u00E9"), "About"}));
    auto* first = page<QTARVOPage>(1);
    auto* second = page<QTARVOPage>(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("QTARVOPage"));
    EXPECT_EQ(text(first, "FWVersion"), QStringLiteral("V2.05"));
    EXPECT_EQ(text(second, "FWVersion"), QString());
    EXPECT_FALSE(child<QPushButton>(first, "IdentifyButton")->autoDefault());
}

TEST_F(UnitPages, IdentifyAndCheckForUpdatesReachTheDriverClient)
{
    addBothUnits();
    openPanel();
    auto* ds = page<QHT470Page>(1);
    pumping([&] { child<QPushButton>(ds, "IdentifyButton")->click(); });
    ASSERT_TRUE(helper->waitForRequests(1));
    EXPECT_EQ(helper->requests()[0].bit, JMDBUS_REQUEST_IDENTIFY_DEVICE);
    EXPECT_EQ(helper->requests()[0].payload, dsId());
    const auto before = machine.openedAddresses().size();
    pumping([&] { child<QPushButton>(ds, "FirmwareLatestInfoButton")->click(); });
    EXPECT_EQ(machine.openedAddresses().size(), before + 1) << "the update page was opened";
}

// The page closes and goes on the GUI thread while a transfer-library thread calls its observer.
TEST_F(UnitPages, APageClosedWhileItsObserverIsCalledIsNotUsedAfterItWent)
{
    addBothUnits();
    openPanel();
    page<QHT470Page>(1)->ClosePort();  // the port goes to the pages made here
    for (int round = 0; round < 20; ++round) {
        auto* ds = pumping([&] { return new QHT470Page(sheet(), dsId(), QStringLiteral("HT470DS")); });
        IVekAsyncPort* port = nullptr;
        IVekAsyncPortObserver* observer = nullptr;
        ds->GetPortObjects(&port, &observer);
        ASSERT_NE(port, nullptr);
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            jmdbus::testing::NotWaitedFor churning;  // it never sleeps: the clock's steps do not wait for it
            BYTE bytes[9] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x01, 0xF7};
            VekAsyncData data{9, bytes};
            while (!stop) (void)observer->Event(port, VAE_PORT_DATA, reinterpret_cast<ULONG_PTR>(&data), 0);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        pumping([&] {
            ds->ClosePort();
            delete ds;
        });
        stop = true;
        worker.join();
        observer->Release();
        port->Release();
        qtwin::testing::processEvents();
    }
}

// The pictures of the sheet for a person to look at, and the references of the About tab and of
// the HT470DS tab after its replies.
TEST_F(UnitPages, PicturesOfTheSheet)
{
    addBothUnits();
    openPanel();
    auto* ds = page<QHT470Page>(1);
    ASSERT_TRUE(settleGui([&] { return text(ds, "FWVersion") == QStringLiteral("V1.02"); }));
    const QStringList written = qtwin::saveWindowPictures(dialog, QString::fromUtf8(JM_PICTURE_DIR));
    ASSERT_EQ(written.size(), 5) << written.join(',').toStdString();
    sheet()->setCurrentIndex(1);
    EXPECT_TRUE(qtwin::testing::compareWithReference(qtwin::testing::renderWidget(dialog), QStringLiteral("ht470ds_tab.png"),
                                                     jmdcpl::testing::ht470dsTabTexts()));
    sheet()->setCurrentIndex(3);
    EXPECT_TRUE(qtwin::testing::compareWithReference(qtwin::testing::renderWidget(dialog), QStringLiteral("about_tab.png"),
                                                     jmdcpl::testing::aboutTabTexts()));
}

}  // namespace

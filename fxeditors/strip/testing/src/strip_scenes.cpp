/*
 * Puts a strip panel into a set of fixed states against a simulated unit and returns a picture of
 * each. A render first writes the unit's own defaults, so a scene does not build on the edits of
 * an earlier one; edited values and the opening click follow. Both value setters collect address
 * and value pairs and hand them to one writer, which waits until the panel has taken the changes
 * over. A failed step comes out as a null image.
 */
#include "fxstrip/testing/strip_scenes.h"

#include <QLineEdit>

#include <cmath>

#include "jstrip/strip_table.h"
#include "qtwin/guitime.h"

namespace fxstrip::testing {

using namespace jstrip_fx;

// The fields are name, stereo, edited and action. The name is also part of the reference picture's
// file name, so a renamed scene no longer finds its reference.
const std::vector<StripScene>& stripScenes()
{
    static const std::vector<StripScene> scenes = {
        {"mono_defaults", false, false, StripScene::kRest},       {"stereo_defaults", true, false, StripScene::kRest},
        {"mono_edited", false, true, StripScene::kRest},          {"stereo_edited", true, true, StripScene::kRest},
        {"mono_browser", false, false, StripScene::kBrowserOpen}, {"mono_inline_field", false, false, StripScene::kInlineFieldOpen},
    };
    return scenes;
}

// Positions run from 0 to 1 and are not the unit's values: kKnee at 1.0 is the top of its 0..2 and
// is written as 2.
const std::vector<SceneValue>& editedValues()
{
    static const std::vector<SceneValue> values = {
        {kDrive, 0.7f},    {kAttack, 0.3f},        {kRelease, 0.6f},   {kRatio, 0.8f},         {kKnee, 1.0f},
        {kLowGain, 0.8f},  {kLowFrequency, 0.35f}, {kMidGain, 0.25f},  {kMidFrequency, 0.45f}, {kMidQ, 0.7f},
        {kHighGain, 0.7f}, {kHighFrequency, 0.6f}, {kTotalGain, 0.6f}, {kSideChainGain, 0.3f},
    };
    return values;
}

namespace {

// Writes {address, value} pairs as another client; false when a write is refused or the panel did
// not take them all.
bool writeUnit(parmbank::testing::UnitBed& bed, IZuParmBank* memory, StripPanel& panel, const std::vector<std::pair<UINT16, INT32>>& values)
{
    const UINT16 channel = panel.storage()->getChannel();
    int expected = 0;
    for (const auto& [address, value] : values) {
        INT32 present = 0;
        if (FAILED(memory->GetValue(address, channel, &present, 0))) return false;
        // A value already there is neither written nor counted, so expected is the number of
        // changes the panel has to deliver.
        if (present == value) continue;
        HRESULT hr = E_FAIL;
        bed.run([&] { hr = memory->SetValue(address, channel, value, 0, 0, true); });
        if (hr != S_OK) return false;
        ++expected;
    }
    // Deliveries add up over the polls: three writes may arrive as two and then one.
    int delivered = 0;
    return bed.settle([&] { return (delivered += panel.deliver()) >= expected; });
}

}  // namespace

bool setUnitValues(parmbank::testing::UnitBed& bed, IZuParmBank* memory, StripPanel& panel, const std::vector<SceneValue>& values)
{
    JDAX_VoxcellStorage* storage = panel.storage();
    std::vector<std::pair<UINT16, INT32>> writes;
    // Rounded, not cut off, so that a float just under a whole value, such as 139.99999, still
    // becomes 140.
    for (const SceneValue& v : values)
        writes.emplace_back(static_cast<UINT16>(storage->getAddress(v.index)),
                            static_cast<INT32>(std::lround(storage->toPlain(v.index, v.position))));
    return writeUnit(bed, memory, panel, writes);
}

bool setUnitDefaults(parmbank::testing::UnitBed& bed, IZuParmBank* memory, StripPanel& panel)
{
    std::vector<std::pair<UINT16, INT32>> writes;
    for (const jframework_fx::JAddressMapEntry& e : panel.storage()->getAddressMap()) {
        if (e.address >= jframework_fx::kDeviceAddressCount) continue;
        int value = 0, isSigned = 0;
        // Giving up here leaves the unit untouched, since no pair is written before all defaults
        // are read.
        if (FAILED(memory->GetDefaultValue(e.address, &value, &isSigned, panel.storage()->getChannel()))) return false;
        writes.emplace_back(e.address, value);
    }
    return writeUnit(bed, memory, panel, writes);
}

QImage renderScene(parmbank::testing::UnitBed& bed, IZuParmBank* memory, const StripScene& scene)
{
    StripPanel panel(memory, 0, scene.stereo);
    panel.whileWriting = [&bed]() -> std::shared_ptr<void> { return bed.ticking(); };
    if (!panel.open()) return {};
    panel.show();
    // A first press within the double-click time of the panel's clock start would count as a
    // double click.
    bed.pass(std::chrono::milliseconds(1000));
    if (!setUnitDefaults(bed, memory, panel)) return {};
    if (scene.edited && !setUnitValues(bed, memory, panel, editedValues())) return {};
    switch (scene.action) {
    case StripScene::kRest:
        break;
    case StripScene::kBrowserOpen:
        (void)panel.click({400, 16});  // the preset button
        break;
    case StripScene::kInlineFieldOpen:
        if (!panel.doubleClick({121, 71})) return {};  // the attack's value
        break;
    }
    (void)panel.paint();
    // One pixel format for every scene, whatever the grab yields.
    QImage shown = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    panel.hide();
    return shown;
}

}  // namespace fxstrip::testing

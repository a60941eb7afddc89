// libFuzzer target: KADE blocks and the text parsers of the framework. The first byte chooses
// the path, the rest is the input:
//   0: decodeKadeBlock (the input as name and block, its own size; with the tag forced on
//      512-byte inputs so the decoder runs), and the decoded list applied by the parameter memory;
//   1: the base storage's textToValue / textToNormalized and the device-number parser;
//   2: the device-bound storage's textToValue / valueToText through the recording parameter
//      memory (its parser and value texts) on every mapped address;
//   3: wideToNarrow of the input as UTF-16 with a length from the input;
//   4: the text edit's default rules (JTextAnalyzerReal) on the input as a typed text.
// Seeds: plugin/framework/fuzz/seeds. The same source builds jframework_fx_fuzz on the
// effect-editor copy (its storage's answers: "INF", -1 and -2 for what is not mapped; no
// text-to-normalised conversion, so the typed value goes through toNormalized).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "jframework/gui_textedit.h"
#include "jframework/testing/testing_plugin.h"

namespace {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;

struct Fixture {
    Fixture()
    {
        bank.setHeldByTest(true);
        (void)bank.Initialize(1, 0, 0);  // building the memories cannot fail
        storage.initialize(kTestParameterDefs, kTestProgramDefs, kTestProgramCount, kTestParameterCount);
        plain.initialize(kTestParameterDefs, kTestProgramDefs, kTestProgramCount, kTestParameterCount);
        storage.setDeviceMemory(&bank, 2, 0);
    }
    parmbank::testing::RecordingParmBank bank;
    TestStorage storage;
    TestStorage plain;  // no memory: the base rules
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void kade(const uint8_t* data, std::size_t size)
{
    std::vector<uint8_t> block(data, data + size);
    if (block.size() == 512 && (block[0] & 1)) std::memcpy(block.data(), "KADE", 4);
    const std::string name(reinterpret_cast<const char*>(data), size < 300 ? size : 300);
    parmbank::MorphTableEntry out[kKadeEntryCount];
    const int32 channel = size > 1 ? data[1] % 10 : 0;
    if (JT4RParameterStorage::decodeKadeBlock(name.c_str(), block.data(), static_cast<int32>(block.size()), channel, out) == kKadeOk)
        (void)fixture().bank.SetMorphingTable(out);  // an out-of-range channel is the memory's to refuse
}

void texts(const uint8_t* data, std::size_t size, JParameterStorageBase& storage)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int32 index = -1; index <= kTestParameterCount; ++index) {
        float value = 0.0f;
        (void)storage.textToValue(index, text.c_str(), &value);  // any answer; only memory safety is checked
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
        (void)storage.textToNormalized(index, text.c_str(), &value);
#else
        value = storage.toNormalized(index, value);
        (void)fixture().storage.getIndexOfAddress(static_cast<int32>(size) - 2);
        (void)fixture().storage.getAddress(index);
#endif
        char buffer[301];  // the getters write up to buffer[length]
        storage.valueToText(index, value, buffer, kMaxTextLength);
        storage.formatValue(index, value, buffer, static_cast<int32>(size % 300));
    }
    float number = 0.0f;
    (void)parseDeviceNumber(text.c_str(), &number);
}

void wide(const uint8_t* data, std::size_t size)
{
    if (size < 1) return;
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data + 1, (size - 1) / 2 * 2);
    char buffer[300];
    fixture().storage.wideToNarrow(text.c_str(), buffer, data[0] % 300);
}

void typed(const uint8_t* data, std::size_t size)
{
    char text[kTextBufferSize];
    const std::string input(reinterpret_cast<const char*>(data), size);
    copyTextField(text, input.c_str());
    JTextAnalyzerReal rules;
    if (rules.isValid(text, true)) (void)rules.toValue(text);
    (void)rules.toValue(input.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const uint8_t* rest = data + 1;
    const std::size_t n = size - 1;
    switch (data[0] % 5) {
    case 0:
        kade(rest, n);
        break;
    case 1:
        texts(rest, n, fixture().plain);
        break;
    case 2:
        texts(rest, n, fixture().storage);
        break;
    case 3:
        wide(rest, n);
        break;
    default:
        typed(rest, n);
        break;
    }
    return 0;
}

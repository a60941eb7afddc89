/*
 * Keeps parameter descriptions and, for each program, two sets of normalized values: the working
 * values and a reference set reached through the B methods. Value access goes to the currently
 * selected program. Plain values are converted on the way in and out by toNormalized and toPlain,
 * which choose by parameter type between step arithmetic, a switch threshold and optional
 * converter functions. A parameter's type, step and converters must therefore be in place before
 * plain values are stored, and initialize() keeps that order. Bad indices and missing programs
 * lead to ignored writes and default answers.
 */
#include "jframework/model_storage.h"

#include <cmath>
#include <cstring>

namespace JFRAMEWORK_NAMESPACE {

namespace {

constexpr float kDefaultStep = 0.01f;

// Gives the value getters something to return by reference when no program exists. Being static,
// it outlives the call.
const std::vector<float>& noValues()
{
    static const std::vector<float> empty;
    return empty;
}

void setField(JTextField& field, const char* text)
{
    copyTextField(field.data(), text);
}

// A switch's plain value is on when it truncates to non-zero; in the effect-editor build when it
// is anything but exactly 0.
bool switchIsOn(float plain)
{
    if constexpr (kEffectEditorBuild) return plain != 0.0f;
    else return truncToInt32(plain) != 0;
}

}  // namespace

float stepToNormalized(int32 step, float stepSize)
{
    return clampNormalized((static_cast<float>(step) + 0.5f) * stepSize);
}

int32 normalizedToStep(float value, float stepSize)
{
    // Written as a negated comparison so that a NaN step size is turned away along with zero and
    // negative ones, before the division.
    if (!(stepSize > 0.0f)) return 0;
    const float d = value / stepSize;
    if (!(d >= 1.0f)) return 0;  // below one step, negative or NaN
    // Highest step index, with the step count rounded to nearest. For 0.25 this is trunc(4 + 0.5 -
    // 1) = 3. Without the cap a value of 1.0 would give 4, one past the last step.
    const float last = std::trunc(1.0f / stepSize + 0.5f - 1.0f);
    const float step = std::fmin(std::trunc(d), last);
    return step > 0.0f ? truncToInt32(step) : 0;
}

JParameterStorageBase::JParameterStorageBase() = default;

JParameterStorageBase::~JParameterStorageBase()
{
    clear();
}

// Answers null when there are no programs, so callers must check. The pointer goes into the vector
// and doesn't survive clear() or allocate().
JProgram* JParameterStorageBase::currentProgram()
{
    if (currentProgram_ < 0 || static_cast<std::size_t>(currentProgram_) >= programs_.size()) return nullptr;
    return &programs_[static_cast<std::size_t>(currentProgram_)];
}

// Replaces all earlier content. Non-null definition arrays must hold at least as many entries as
// the matching count, and either may be null to keep the zeroed defaults.
void JParameterStorageBase::initialize(const JParameterDef* parameterDefs, const JProgramDef* programDefs, int32 programCount,
                                       int32 parameterCount)
{
    clear();
    allocate(programCount, parameterCount);
    // Parameters come before programs because program definitions hold plain values, whose
    // conversion depends on each parameter's type, step, range and converters.
    if (parameterDefs)
        for (int32 i = 0; i < getParameterCount(); ++i) setParameterDef(i, &parameterDefs[i]);
    if (programDefs) {
        for (int32 i = 0; i < getProgramCount(); ++i) {
            // setProgramDef writes to the current program, so each one is selected before it is
            // filled; the selection goes back to the first afterwards.
            setProgram(i);
            setProgramDef(&programDefs[i]);
        }
    }
    setProgram(0);
}

// Negative counts become 0. Both value sets of every program get one slot per parameter, which
// keeps a parameter index valid across descriptors and values.
void JParameterStorageBase::allocate(int32 programCount, int32 parameterCount)
{
    const std::size_t programs = programCount > 0 ? static_cast<std::size_t>(programCount) : 0;
    const std::size_t parameters = parameterCount > 0 ? static_cast<std::size_t>(parameterCount) : 0;
    programs_.assign(programs, JProgram{});
    for (JProgram& p : programs_) {
        p.values.assign(parameters, 0.0f);
        p.referenceValues.assign(parameters, 0.0f);
    }
    descriptors_.assign(parameters, JParameterInfo{});
}

void JParameterStorageBase::clear()
{
    currentProgram_ = 0;
    descriptors_.clear();
    programs_.clear();
}

// Fills the current program, taking plain values. Both sets receive the same numbers, so the
// working values start out equal to the reference. A definition without values changes just the
// name.
void JParameterStorageBase::setProgramDef(const JProgramDef* def)
{
    JProgram* program = currentProgram();
    if (!def || !program) return;
    setField(program->name, def->name);
    if (!def->values) return;
    for (int32 i = 0; i < getParameterCount(); ++i) {
        setPlainValue(i, def->values[i]);
        setPlainValueB(i, def->values[i]);
    }
}

void JParameterStorageBase::setParameterDef(int32 index, const JParameterDef* def)
{
    if (!def || !validIndex(index)) return;
    setParameterType(index, def->type);
    setMinimum(index, def->minimum);
    setMaximum(index, def->maximum);
    setStep(index, def->step);
    setParameterName(index, def->name);
    setParameterUnit(index, def->unit);
    static constexpr JValueConverters kNone{nullptr, nullptr, nullptr};
    // setConverters ignores null, so a definition without converters passes a set of null
    // functions instead; otherwise converters from an earlier definition would stay in force.
    setConverters(index, def->converters ? def->converters : &kNone);
    // Must follow the minimum, maximum and step setters, because a non-empty name list replaces
    // all three.
    setValueNames(index, def->valueNames);
    setParameterFlags(index, def->flags);
}

void JParameterStorageBase::copyDescriptors(std::vector<JParameterInfo>& out)
{
    out = descriptors_;
}

void JParameterStorageBase::copyPrograms(std::vector<JProgram>& out)
{
    out = programs_;
}

void JParameterStorageBase::copyValues(std::vector<float>& out)
{
    out = getValues();
}

void JParameterStorageBase::copyValuesB(std::vector<float>& out)
{
    out = getValuesB();
}

// Exact float comparison of the whole set: sizes must match, and a NaN makes the sets unequal.
bool JParameterStorageBase::equalsValues(const std::vector<float>& values)
{
    return values == getValues();
}

bool JParameterStorageBase::equalsValuesB(const std::vector<float>& values)
{
    return values == getValuesB();
}

const std::vector<JParameterInfo>& JParameterStorageBase::getParameterInfos()
{
    return descriptors_;
}

const std::vector<JProgram>& JParameterStorageBase::getPrograms()
{
    return programs_;
}

// The reference belongs to the program that is current now. Selecting another program doesn't
// redirect it, and clear() or allocate() invalidates it.
const std::vector<float>& JParameterStorageBase::getValues()
{
    const JProgram* p = currentProgram();
    return p ? p->values : noValues();
}

const std::vector<float>& JParameterStorageBase::getValuesB()
{
    const JProgram* p = currentProgram();
    return p ? p->referenceValues : noValues();
}

int32 JParameterStorageBase::getProgramCount()
{
    return static_cast<int32>(programs_.size());
}

int32 JParameterStorageBase::getParameterCount()
{
    return static_cast<int32>(descriptors_.size());
}

// An out-of-range index is ignored and the earlier selection stays. With no programs at all the
// index remains 0 while currentProgram() answers null.
void JParameterStorageBase::setProgram(int32 index)
{
    if (index >= 0 && static_cast<std::size_t>(index) < programs_.size()) currentProgram_ = index;
}

int32 JParameterStorageBase::getProgram()
{
    return currentProgram_;
}

void JParameterStorageBase::setParameterType(int32 index, int32 type)
{
    if (JParameterInfo* p = info(index)) p->type = type;
}

int32 JParameterStorageBase::getParameterType(int32 index)
{
    const JParameterInfo* p = info(index);
    return p ? p->type : kParameterContinuous;
}

// Stores the number as given, without clamping; a bad index or missing program is ignored.
void JParameterStorageBase::setValue(int32 index, float normalized)
{
    JProgram* program = currentProgram();
    if (program && validIndex(index) && static_cast<std::size_t>(index) < program->values.size())
        program->values[static_cast<std::size_t>(index)] = normalized;
}

void JParameterStorageBase::setValueB(int32 index, float normalized)
{
    JProgram* program = currentProgram();
    if (program && validIndex(index) && static_cast<std::size_t>(index) < program->referenceValues.size())
        program->referenceValues[static_cast<std::size_t>(index)] = normalized;
}

float JParameterStorageBase::getValue(int32 index)
{
    const std::vector<float>& v = getValues();
    return validIndex(index) && static_cast<std::size_t>(index) < v.size() ? v[static_cast<std::size_t>(index)] : 0.0f;
}

float JParameterStorageBase::getValueB(int32 index)
{
    const std::vector<float>& v = getValuesB();
    return validIndex(index) && static_cast<std::size_t>(index) < v.size() ? v[static_cast<std::size_t>(index)] : 0.0f;
}

// Converts with the parameter's present settings. Changing type, step or converters later doesn't
// recompute what is stored, so the same normalized value may then read back as another plain
// value.
void JParameterStorageBase::setPlainValue(int32 index, float plain)
{
    setValue(index, toNormalized(index, plain));
}

void JParameterStorageBase::setPlainValueB(int32 index, float plain)
{
    setValueB(index, toNormalized(index, plain));
}

float JParameterStorageBase::getPlainValue(int32 index)
{
    return toPlain(index, getValue(index));
}

float JParameterStorageBase::getPlainValueB(int32 index)
{
    return toPlain(index, getValueB(index));
}

void JParameterStorageBase::setBoolValue(int32 index, bool on)
{
    setValue(index, on ? 1.0f : 0.0f);
}

void JParameterStorageBase::setBoolValueB(int32 index, bool on)
{
    setValueB(index, on ? 1.0f : 0.0f);
}

// The 0.5 threshold matches the one toPlain uses for switches, so both views of a stored 0 or 1
// agree.
bool JParameterStorageBase::getBoolValue(int32 index)
{
    return getValue(index) >= 0.5f;
}

bool JParameterStorageBase::getBoolValueB(int32 index)
{
    return getValueB(index) >= 0.5f;
}

// The step size is looked up on writing and again on reading, so an index survives the round trip
// while the step stays the same.
void JParameterStorageBase::setStepIndex(int32 index, int32 step)
{
    setValue(index, stepToNormalized(step, getStep(index)));
}

void JParameterStorageBase::setStepIndexB(int32 index, int32 step)
{
    setValueB(index, stepToNormalized(step, getStep(index)));
}

int32 JParameterStorageBase::getStepIndex(int32 index)
{
    return normalizedToStep(getValue(index), getStep(index));
}

int32 JParameterStorageBase::getStepIndexB(int32 index)
{
    return normalizedToStep(getValueB(index), getStep(index));
}

void JParameterStorageBase::setMinimum(int32 index, float minimum)
{
    if (JParameterInfo* p = info(index)) p->minimum = minimum;
}

void JParameterStorageBase::setMaximum(int32 index, float maximum)
{
    if (JParameterInfo* p = info(index)) p->maximum = maximum;
}

float JParameterStorageBase::getMinimum(int32 index)
{
    const JParameterInfo* p = info(index);
    return p ? p->minimum : 0.0f;
}

float JParameterStorageBase::getMaximum(int32 index)
{
    const JParameterInfo* p = info(index);
    return p ? p->maximum : 1.0f;
}

void JParameterStorageBase::setStep(int32 index, float step)
{
    if (JParameterInfo* p = info(index)) p->step = step;
}

// A stored step of 0 means "not set" and reads as the default 0.01, which gives a step list 100
// positions, 0 to 99. An unknown index answers 0, which normalizedToStep turns into step 0.
float JParameterStorageBase::getStep(int32 index)
{
    const JParameterInfo* p = info(index);
    if (!p) return 0.0f;
    return p->step == 0.0f ? kDefaultStep : p->step;
}

void JParameterStorageBase::setParameterFlags(int32 index, int32 flags)
{
    if (JParameterInfo* p = info(index)) p->flags = flags;
}

int32 JParameterStorageBase::getParameterFlags(int32 index)
{
    const JParameterInfo* p = info(index);
    return p ? p->flags : 0;
}

void JParameterStorageBase::setProgramName(const char* name)
{
    JProgram* program = currentProgram();
    if (name && program) setField(program->name, name);
}

void JParameterStorageBase::setParameterName(int32 index, const char* name)
{
    JParameterInfo* p = info(index);
    if (name && p) setField(p->name, name);
}

void JParameterStorageBase::setParameterUnit(int32 index, const char* unit)
{
    JParameterInfo* p = info(index);
    if (unit && p) setField(p->unit, unit);
}

void JParameterStorageBase::getProgramName(char* buffer, int32 length)
{
    const JProgram* program = currentProgram();
    if (program) copyGetterText(buffer, length, program->name.data());
}

void JParameterStorageBase::getParameterName(int32 index, char* buffer, int32 length)
{
    if (const JParameterInfo* p = info(index)) copyGetterText(buffer, length, p->name.data());
}

void JParameterStorageBase::formatParameterValue(int32 index, char* buffer, int32 length)
{
    valueToText(index, getPlainValue(index), buffer, length);
}

void JParameterStorageBase::getParameterUnit(int32 index, char* buffer, int32 length)
{
    if (const JParameterInfo* p = info(index)) copyGetterText(buffer, length, p->unit.data());
}

// Replaces all three functions together, so a null member removes that converter. A null struct
// changes nothing.
void JParameterStorageBase::setConverters(int32 index, const JValueConverters* converters)
{
    if (!converters) return;
    setTextConverter(index, converters->textConverter);
    setPlainConverter(index, converters->plainConverter);
    setNormalizedConverter(index, converters->normalizedConverter);
}

void JParameterStorageBase::setTextConverter(int32 index, JTextConverter converter)
{
    if (JParameterInfo* p = info(index)) p->textConverter = converter;
}

void JParameterStorageBase::setPlainConverter(int32 index, JPlainConverter converter)
{
    if (JParameterInfo* p = info(index)) p->plainConverter = converter;
}

void JParameterStorageBase::setNormalizedConverter(int32 index, JNormalizedConverter converter)
{
    if (JParameterInfo* p = info(index)) p->normalizedConverter = converter;
}

// An unknown index leaves the caller's struct untouched, so fill it beforehand if the index may be
// invalid.
void JParameterStorageBase::getConverters(int32 index, JValueConverters* out)
{
    if (!out) return;
    getTextConverter(index, &out->textConverter);
    getPlainConverter(index, &out->plainConverter);
    getNormalizedConverter(index, &out->normalizedConverter);
}

void JParameterStorageBase::getTextConverter(int32 index, JTextConverter* out)
{
    const JParameterInfo* p = info(index);
    if (p && out) *out = p->textConverter;
}

void JParameterStorageBase::getPlainConverter(int32 index, JPlainConverter* out)
{
    const JParameterInfo* p = info(index);
    if (p && out) *out = p->plainConverter;
}

void JParameterStorageBase::getNormalizedConverter(int32 index, JNormalizedConverter* out)
{
    const JParameterInfo* p = info(index);
    if (p && out) *out = p->normalizedConverter;
}

// The array must end with a null pointer. Names also define the range: four names give minimum 0,
// maximum 3 and step 1/4, so the name index equals the step index and, for a step list, the plain
// value. A null array leaves existing names alone, while an empty one removes them.
void JParameterStorageBase::setValueNames(int32 index, const char* const* names)
{
    JParameterInfo* p = info(index);
    if (!p || !names) return;
    p->valueNames.clear();
    std::size_t n = 0;
    while (names[n]) ++n;
    if (n == 0) return;  // an empty list names nothing and leaves the range as it is
    p->valueNames.resize(n);
    for (std::size_t i = 0; i < n; ++i) setField(p->valueNames[i], names[i]);
    p->minimum = 0.0f;
    p->maximum = static_cast<float>(n - 1);
    p->step = 1.0f / static_cast<float>(n);
}

void JParameterStorageBase::getValueName(int32 index, int32 i, char* buffer, int32 length)
{
    const JParameterInfo* p = info(index);
    if (!p || i < 0 || static_cast<std::size_t>(i) >= p->valueNames.size()) return;
    copyGetterText(buffer, length, p->valueNames[static_cast<std::size_t>(i)].data());
}

int32 JParameterStorageBase::getValueNameCount(int32 index)
{
    const JParameterInfo* p = info(index);
    return p ? static_cast<int32>(p->valueNames.size()) : 0;
}

void JParameterStorageBase::formatValue(int32 index, float normalized, char* buffer, int32 length)
{
    valueToText(index, toPlain(index, normalized), buffer, length);
}

// Step lists and switches take their text from the value names, other types from the text
// converter. When there is no matching name or no converter the buffer is left as it was, so
// callers should set it to something first.
void JParameterStorageBase::valueToText(int32 index, float plain, char* buffer, int32 length)
{
    const JParameterInfo* p = info(index);
    if (!p || !buffer || length < 1) return;
    if (p->type == kParameterStepList || p->type == kParameterSwitch) {
        // For a step list the plain value is already the step number, so it indexes the names
        // directly.
        int32 i = truncToInt32(plain);
        if (p->type == kParameterSwitch) i = switchIsOn(plain) ? 1 : 0;
        if (i >= 0 && static_cast<std::size_t>(i) < p->valueNames.size())
            copyGetterText(buffer, length, p->valueNames[static_cast<std::size_t>(i)].data());
        return;
    }
    if (!p->textConverter) return;
    // The converter isn't told the caller's buffer length, so it writes into a fixed-size scratch
    // buffer and the copy afterwards applies the length.
    char text[kTextBufferSize] = {};
    p->textConverter(plain, text);
    text[kMaxTextLength] = 0;  // a converter that filled the whole buffer
    copyGetterText(buffer, length, text);
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
// This build parses no text: the answer is false and the output stays unwritten.
bool JParameterStorageBase::textToValue(int32, const char*, float*)
{
    return false;
}
#else
bool JParameterStorageBase::textToNormalized(int32 index, const char* text, float* out)
{
    if (!out) return false;
    const bool parsed = textToValue(index, text, out);
    *out = toNormalized(index, *out);
    return parsed;
}

// Reads the text as a number in plain units whatever the parameter type, so value names aren't
// matched here.
bool JParameterStorageBase::textToValue(int32, const char* text, float* out)
{
    return parseTextNumber(text, out);
}
#endif

// A step list yields its step number counted from 0, without using minimum or maximum. Other types
// pass the range to their converter, and without one the plain value is simply the normalized
// value.
float JParameterStorageBase::toPlain(int32 index, float normalized)
{
    const JParameterInfo* p = info(index);
    if (!p) return normalized;
    switch (p->type) {
    case kParameterStepList:
        return static_cast<float>(normalizedToStep(normalized, getStep(index)));
    case kParameterSwitch:
        return normalized < 0.5f ? 0.0f : 1.0f;
    default:
        return p->plainConverter ? p->plainConverter(normalized, p->minimum, p->maximum) : normalized;
    }
}

// Counterpart of toPlain. With step size 0.25 a step list turns plain 2.9 into step 2 and stores
// 0.625, the middle of that step.
float JParameterStorageBase::toNormalized(int32 index, float plain)
{
    const JParameterInfo* p = info(index);
    if (!p) return plain;
    switch (p->type) {
    case kParameterStepList:
        return stepToNormalized(truncToInt32(plain), getStep(index));
    case kParameterSwitch:
        // Plain 0.4 truncates to 0 and is off, except in the effect-editor build, where it counts
        // as on.
        return switchIsOn(plain) ? 1.0f : 0.0f;
    default:
        return p->normalizedConverter ? p->normalizedConverter(plain, p->minimum, p->maximum) : plain;
    }
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
float JParameterStorageBase::offsetValue(int32 index, float normalized, int32 steps)
{
    const JParameterInfo* p = info(index);
    if (!p) return clampNormalized(normalized);
    float value = normalized;
    switch (p->type) {
    case kParameterStepList: {
        const float stepSize = getStep(index);
        // Added in 64 bits because a large offset could overflow 32-bit arithmetic; the sum is
        // then limited to the int32 range before stepToNormalized takes it.
        const int64 step = static_cast<int64>(normalizedToStep(normalized, stepSize)) + steps;
        const int32 clamped = step < INT32_MIN ? INT32_MIN : step > INT32_MAX ? INT32_MAX : static_cast<int32>(step);
        value = stepToNormalized(clamped, stepSize);
        break;
    }
    case kParameterSwitch:
        // The present state plays no part: a positive offset switches on, zero or a negative one
        // switches off.
        value = steps > 0 ? 1.0f : 0.0f;
        break;
    default:
        // A parameter without a step (getStep would answer its default) moves one plain unit a step.
        if (p->step == 0.0f) value = toNormalized(index, toPlain(index, normalized) + static_cast<float>(steps));
        else value = normalized + p->step * static_cast<float>(steps);
        break;
    }
    return clampNormalized(value);
}
#else
float JParameterStorageBase::offsetValue(int32 index, float normalized, int32 steps, float scale)
{
    const JParameterInfo* p = info(index);
    if (!p) return clampNormalized(normalized);
    float value = normalized;
    switch (p->type) {
    case kParameterStepList: {
        const float stepSize = getStep(index);
        // The scaled offset is truncated to whole steps, so 3 steps at scale 0.5 move by 1, and a
        // single step at that scale doesn't move at all.
        const int64 step = static_cast<int64>(normalizedToStep(normalized, stepSize)) +
                           truncToInt32(static_cast<double>(steps) * static_cast<double>(scale));
        const int32 clamped = step < INT32_MIN ? INT32_MIN : step > INT32_MAX ? INT32_MAX : static_cast<int32>(step);
        value = stepToNormalized(clamped, stepSize);
        break;
    }
    // An offset of zero keeps the incoming value; the size of any other offset doesn't matter,
    // just its sign.
    case kParameterSwitch:
        if (steps < 0) value = 0.0f;
        if (steps > 0) value = 1.0f;
        break;
    default:
        // Moves in normalized units: 5 steps at scale 0.1 with the default step 0.01 add 0.005.
        // Fractions are kept here, unlike in a step list.
        value = normalized + static_cast<float>(steps) * scale * getStep(index);
        break;
    }
    return clampNormalized(value);
}
#endif

}  // namespace JFRAMEWORK_NAMESPACE

// The parameter storage: one descriptor per parameter (kind, range, step, name, unit, value
// names, converters) and the programs, each with its current and its reference values. Values are
// stored normalised to 0..1; the storage converts between normalised values, plain values (what
// the core and the unit use) and display texts. Plug-ins describe their parameters and programs in
// static tables (JParameterDef, JProgramDef) that JParameterStorageBase::initialize reads once.
#pragma once

#include <array>
#include <vector>

#include "jframework/framework_build.h"
#include "jframework/model_text.h"

namespace JFRAMEWORK_NAMESPACE {

// Parameter kinds (JParameterInfo::type).
enum JParameterType : int32 {
    kParameterContinuous = -1,  // plain value through the converters, or equal to the normalised value
    kParameterStepList = 1,     // plain value: the step index 0..N-1
    kParameterSwitch = 2,       // plain value: 0 or 1
};

// (plain value, 256-byte text buffer): writes at most 255 characters.
using JTextConverter = void (*)(float plainValue, char* text);
// (normalised value, minimum, maximum) -> plain value.
using JPlainConverter = float (*)(float normalized, float minimum, float maximum);
// (plain value, minimum, maximum) -> normalised value.
using JNormalizedConverter = float (*)(float plain, float minimum, float maximum);

struct JValueConverters {
    JTextConverter textConverter;
    JPlainConverter plainConverter;
    JNormalizedConverter normalizedConverter;
};

using JTextField = std::array<char, kTextBufferSize>;

// One parameter's descriptor.
struct JParameterInfo {
    int32 type = kParameterContinuous;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float step = 0.0f;  // normalised width of one step; read back as 0.01 while 0
    JTextField name{};
    JTextField unit{};
    JTextConverter textConverter = nullptr;
    JPlainConverter plainConverter = nullptr;
    JNormalizedConverter normalizedConverter = nullptr;
    std::vector<JTextField> valueNames;  // entry i: the text of step (or switch state) i
    int32 flags = 0;                     // kept for the plug-in; not interpreted
};

struct JProgram {
    JTextField name{};
    std::vector<float> values;           // current values, normalised
    std::vector<float> referenceValues;  // the program's defined values (the reset gesture's default)
};

// A plug-in's static definition of one parameter.
struct JParameterDef {
    int32 type;
    float minimum;
    float maximum;
    float step;
    const char* name;
    const char* unit;
    const JValueConverters* converters;  // the callbacks may be null
    const char* const* valueNames;       // null-terminated list, or null for none
    int32 flags;
};

// A plug-in's static definition of one program: its name and one plain value per parameter.
struct JProgramDef {
    const char* name;
    const float* values;
};

// (step + 0.5) x stepSize, clamped to 0..1.
float stepToNormalized(int32 step, float stepSize);
// The step a normalised value lies in: 0 for stepSize <= 0; otherwise value / stepSize truncated
// (0 below 1), at most (1 / stepSize + 0.5 - 1) truncated.
int32 normalizedToStep(float value, float stepSize);

class JParameterStorageBase {
public:
    JParameterStorageBase();
    virtual ~JParameterStorageBase();

    virtual void initialize(const JParameterDef* parameterDefs, const JProgramDef* programDefs, int32 programCount, int32 parameterCount);
    virtual void allocate(int32 programCount, int32 parameterCount);
    virtual void clear();
    virtual void setProgramDef(const JProgramDef* def);
    virtual void setParameterDef(int32 index, const JParameterDef* def);
    virtual void copyDescriptors(std::vector<JParameterInfo>& out);
    virtual void copyPrograms(std::vector<JProgram>& out);
    virtual void copyValues(std::vector<float>& out);
    virtual void copyValuesB(std::vector<float>& out);
    virtual bool equalsValues(const std::vector<float>& values);
    virtual bool equalsValuesB(const std::vector<float>& values);
    virtual const std::vector<JParameterInfo>& getParameterInfos();
    virtual const std::vector<JProgram>& getPrograms();
    // The current program's vectors (empty while there is no program).
    virtual const std::vector<float>& getValues();
    virtual const std::vector<float>& getValuesB();
    virtual int32 getProgramCount();
    virtual int32 getParameterCount();
    virtual void setProgram(int32 index);
    virtual int32 getProgram();
    virtual void setParameterType(int32 index, int32 type);
    virtual int32 getParameterType(int32 index);
    virtual void setValue(int32 index, float normalized);
    virtual void setValueB(int32 index, float normalized);
    virtual float getValue(int32 index);
    virtual float getValueB(int32 index);
    virtual void setPlainValue(int32 index, float plain);
    virtual void setPlainValueB(int32 index, float plain);
    virtual float getPlainValue(int32 index);
    virtual float getPlainValueB(int32 index);
    virtual void setBoolValue(int32 index, bool on);
    virtual void setBoolValueB(int32 index, bool on);
    virtual bool getBoolValue(int32 index);
    virtual bool getBoolValueB(int32 index);
    virtual void setStepIndex(int32 index, int32 step);
    virtual void setStepIndexB(int32 index, int32 step);
    virtual int32 getStepIndex(int32 index);
    virtual int32 getStepIndexB(int32 index);
    virtual void setMinimum(int32 index, float minimum);
    virtual void setMaximum(int32 index, float maximum);
    virtual float getMinimum(int32 index);
    virtual float getMaximum(int32 index);
    virtual void setStep(int32 index, float step);
    virtual float getStep(int32 index);
    virtual void setParameterFlags(int32 index, int32 flags);
    virtual int32 getParameterFlags(int32 index);
    virtual void setProgramName(const char* name);
    virtual void setParameterName(int32 index, const char* name);
    virtual void setParameterUnit(int32 index, const char* unit);
    virtual void getProgramName(char* buffer, int32 length);
    virtual void getParameterName(int32 index, char* buffer, int32 length);
    virtual void formatParameterValue(int32 index, char* buffer, int32 length);
    virtual void getParameterUnit(int32 index, char* buffer, int32 length);
    virtual void setConverters(int32 index, const JValueConverters* converters);
    virtual void setTextConverter(int32 index, JTextConverter converter);
    virtual void setPlainConverter(int32 index, JPlainConverter converter);
    virtual void setNormalizedConverter(int32 index, JNormalizedConverter converter);
    virtual void getConverters(int32 index, JValueConverters* out);
    virtual void getTextConverter(int32 index, JTextConverter* out);
    virtual void getPlainConverter(int32 index, JPlainConverter* out);
    virtual void getNormalizedConverter(int32 index, JNormalizedConverter* out);
    virtual void setValueNames(int32 index, const char* const* names);
    virtual void getValueName(int32 index, int32 i, char* buffer, int32 length);
    virtual int32 getValueNameCount(int32 index);
    virtual void formatValue(int32 index, float normalized, char* buffer, int32 length);
    virtual void valueToText(int32 index, float plain, char* buffer, int32 length);
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // A typed text as a plain value: the base reads none and answers false (the device-bound
    // storage parses through the unit's memory).
    virtual bool textToValue(int32 index, const char* text, float* out);
#else
    virtual bool textToNormalized(int32 index, const char* text, float* out);
    // A typed text (at most 255 characters) as a plain value: true when the whole text is one
    // finite decimal number (read as in the "C" locale). The index is not used.
    virtual bool textToValue(int32 index, const char* text, float* out);
#endif
    virtual float toPlain(int32 index, float normalized);
    // A switch: 0.0 for a plain value that truncates to 0 (the effect-editor build: that is exactly
    // 0), 1.0 otherwise.
    virtual float toNormalized(int32 index, float plain);
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // Steps of the parameter's kind: stepped lists by item, a switch on (steps > 0) or off,
    // continuous values by the step, or by one plain unit while the step is 0. Clamped to 0..1.
    virtual float offsetValue(int32 index, float normalized, int32 steps);
#else
    virtual float offsetValue(int32 index, float normalized, int32 steps, float scale);
#endif

protected:
    bool validIndex(int32 index) const
    {
        return index >= 0 && static_cast<std::size_t>(index) < descriptors_.size();
    }
    JParameterInfo* info(int32 index)
    {
        return validIndex(index) ? &descriptors_[static_cast<std::size_t>(index)] : nullptr;
    }
    // The current program (null while there is none).
    JProgram* currentProgram();

private:
    int32 currentProgram_ = 0;
    std::vector<JParameterInfo> descriptors_;
    std::vector<JProgram> programs_;
};

}  // namespace JFRAMEWORK_NAMESPACE

// The editing side of the SDK base classes:
//   Parameter        the 792-byte parameter information and the normalised value (0..1), with
//                    plain text and conversions that subclasses replace
//   EditController   adds IEditController to ComponentBase: the host's component handler (one
//                    reference) and the parameter container (an array holding one reference per
//                    parameter), the edit gestures forwarded to the handler, and the hooks through
//                    which editor views enter and leave the controller's editor list
#pragma once

#include "quellmark/component.h"

namespace Quellmark::Vst {

class EditorView;

class Parameter : public FObject {
public:
    static constexpr const char8* kClassName = "Parameter";

    Parameter() = default;
    // The value starts at the information's default.
    explicit Parameter(const ParameterInfo& info);

    const char8* getClassName() const override { return kClassName; }
    bool isTypeOf(const char8* name, bool askBase = true) const override;

    const ParameterInfo& getInfo() const { return info_; }
    ParameterInfo& getInfo() { return info_; }
    // The value clamped to 0..1; whether it changed.
    virtual bool setNormalized(ParamValue value);
    virtual ParamValue getNormalized() const { return valueNormalized_; }
    // A switch (step count 1) is "On" for a value above 0.5, else "Off"; any other parameter
    // "%.4f" of the value.
    virtual void toString(ParamValue valueNormalized, String128 string) const;
    // One number read from the text (as "%lf" reads it, in the "C" locale).
    virtual bool fromString(const TChar* string, ParamValue& valueNormalized) const;
    virtual ParamValue toPlain(ParamValue valueNormalized) const { return valueNormalized; }
    virtual ParamValue toNormalized(ParamValue plainValue) const { return plainValue; }

protected:
    ParameterInfo info_{};
    ParamValue valueNormalized_ = 0.0;
};

class EditController : public ComponentBase, public IEditController {
public:
    EditController();
    ~EditController() override;
    QM_FOBJECT_REFCOUNT
    // IEditController, then ComponentBase's.
    tresult queryInterface(const TUID iid, void** obj) override;
    tresult initialize(FUnknown* context) override { return ComponentBase::initialize(context); }
    // Removes every parameter and releases the component handler, then ComponentBase's terminate.
    tresult terminate() override;

    // kResultOk; nothing is read or stored.
    tresult setComponentState(IBStream* state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;
    int32 getParameterCount() override;
    // A copy of the information of the parameter at that position; kResultFalse outside the container.
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    // Through the parameter of that id (kResultFalse for an unknown id).
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    // The value unchanged for an unknown id.
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    // 0.0 for an unknown id.
    ParamValue getParamNormalized(ParamID id) override;
    // The parameter's value clamped to 0..1; kResultFalse for an unknown id.
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    // Keeps handler (one reference), releasing the one before.
    tresult setComponentHandler(IComponentHandler* handler) override;
    // No view here.
    IPlugView* createView(FIDString name) override;

    // The edit gestures, forwarded to the component handler (kResultFalse without one).
    tresult beginEdit(ParamID id);
    tresult performEdit(ParamID id, ParamValue valueNormalized);
    tresult endEdit(ParamID id);
    IComponentHandler* getComponentHandler() const { return componentHandler_; }

    // The container takes over the caller's reference; null (the parameter released) without room.
    Parameter* addParameter(Parameter* parameter);
    // The parameter of that id (a linear search), or null.
    Parameter* getParameterObject(ParamID id) const;
    void removeAllParameters() { parameters_.removeAll(); }
    const TArray<Parameter*>& getParameters() const { return parameters_; }

    // An editor view of this controller was attached to its parent window, or removed from it
    // (or destroyed); nothing here: a controller that keeps its editors lists them.
    virtual void addEditor(EditorView* view);
    virtual void removeEditor(EditorView* view);

protected:
    IComponentHandler* componentHandler_ = nullptr;
    TArray<Parameter*> parameters_{10};
};

}  // namespace Quellmark::Vst

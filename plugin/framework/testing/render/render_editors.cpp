/*
 * Registers the demo editor under the name "demo" for the render tool: each instance made from the
 * table pairs one plug-in with one editor and passes on the demo's scenes and meter levels.
 */
#include "render_editors.h"

#include "jframework/demo/demo.h"

namespace JFRAMEWORK_NAMESPACE::render {

namespace {

class DemoInstance : public Instance {
public:
    JEffect* effect() override { return plugin_.effect(); }
    JGuiEditor* createEditor(JEditorWrapper* host) override
    {
        editor_ = std::make_unique<demo::DemoEditor>(host);
        return editor_.get();
    }
    void prepare() override { plugin_.setMeters(demo::kDemoMeterLevels, demo::kDemoMeterCount); }
    std::vector<Scene> scenes() override
    {
        std::vector<Scene> out;
        for (const demo::DemoScene& s : demo::kDemoScenes) out.push_back({s.name, s.script});
        return out;
    }

private:
    demo::DemoPlugin plugin_;
    // Declared after plugin_, so it is destroyed first and the effect outlives it. A second
    // createEditor call destroys the earlier editor.
    std::unique_ptr<demo::DemoEditor> editor_;
};

}  // namespace

const std::vector<Editor>& editors()
{
    static const std::vector<Editor> kEditors = {
        {"demo", []() -> std::unique_ptr<Instance> { return std::make_unique<DemoInstance>(); }},
    };
    return kEditors;
}

}  // namespace JFRAMEWORK_NAMESPACE::render

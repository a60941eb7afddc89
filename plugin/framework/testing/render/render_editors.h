// The editors jmframework_render knows, by name. A plug-in issue adds its editor here: a function
// that makes one instance (its effect and editor) and the scenes it is shown in.
#pragma once

#include <memory>
#include <vector>

#include "jframework/gui_editor.h"
#include "jframework/model_effect.h"

namespace JFRAMEWORK_NAMESPACE::render {

struct Scene {
    const char* name;
    const char* script;  // testing_script.h
};

// One plug-in instance for the test host: the effect the editor reaches through its host, and the
// editor (the instance keeps both).
class Instance {
public:
    virtual ~Instance() = default;
    virtual JEffect* effect() = 0;
    virtual JGuiEditor* createEditor(JEditorWrapper* host) = 0;
    // Called once the panel is open, before a scene's script.
    virtual void prepare() {}
    virtual std::vector<Scene> scenes() = 0;
};

struct Editor {
    const char* name;
    std::unique_ptr<Instance> (*make)();
};

// Every registered editor.
const std::vector<Editor>& editors();

}  // namespace JFRAMEWORK_NAMESPACE::render

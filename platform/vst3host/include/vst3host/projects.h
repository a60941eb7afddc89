// The co-brand host's projects as the stand-in keeps them:
//   Project         IHostProject, IProjectAttributes (integers, 8-bit texts and attribute lists
//                   as object values) and IHostProjectModified
//   ProjectManager  IHostProjectManager: projects created, activated (the first activation
//                   answers isFirstActivation), loaded (the project's onProjectRead, then the
//                   manager's onProjectLoaded), saved (onProjectStore first) to a file, opened
//                   from one (created, read, activated, loaded), deactivated, closed (told while
//                   still current); IProjectNotification2 is told each step
// A project file of the stand-in's own (text, one record a line, keys and texts in hex):
//   vst3host-project 1
//   i KEY VALUE            an integer attribute
//   s KEY TEXT             a text attribute
//   o KEY                  an attribute list, its entries up to "end":
//     i KEY VALUE | s KEY TEXT | b KEY BYTES
//   end
// A damaged file is refused with the line it failed at.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "vst3host/hostintegration.h"

namespace vst3host {

using Quellmark::char8;
using Quellmark::int32;
using Quellmark::int64;
using Quellmark::tresult;
using Quellmark::uint32;

class Project;

// The entries of an attribute list the stand-in made (newAttributes), in the order they were set.
struct AttributeItem {
    enum Kind { Int, Text, Binary, Object } kind = Int;
    std::string key;
    int64 i = 0;
    std::string bytes;  // a text or a block
};
// False for a list the stand-in did not make.
bool attributeItems(Quellmark::IAttributes* list, std::vector<AttributeItem>& out);

class ProjectManager {
public:
    ProjectManager();
    ~ProjectManager();
    ProjectManager(const ProjectManager&) = delete;
    ProjectManager& operator=(const ProjectManager&) = delete;

    // A new project (not active; onProjectCreated told).
    Project* create(const std::string& name);
    // Makes the project current and tells onProjectActivated; the first activation of a project
    // answers isFirstActivation while they run.
    void activate(Project* project);
    // The current project is no longer current (onProjectDeactivated told first).
    void deactivate();
    // Tells the project's storage notifications (onProjectRead), then onProjectLoaded.
    void loaded(Project* project);
    // Tells the storage notifications (onProjectStore), then writes the file.
    bool save(Project* project, const std::string& path, std::string* error = nullptr);
    // A new project from the file, activated and loaded; null with the reason for a damaged file.
    Project* open(const std::string& path, std::string* error = nullptr);
    // Reads a project's attributes from the file's text (the open's reader).
    bool read(Project* project, const std::string& text, std::string* error = nullptr);
    std::string write(Project* project) const;
    // Tells onProjectClosed (the project still current when it was) and drops it.
    void close(Project* project);
    Project* current() const { return current_; }
    const std::vector<Project*>& projects() const { return projects_; }

    // A new IHostProjectManager over the manager (one reference).
    Quellmark::IHostProjectManager* newInterface();
    const std::vector<Quellmark::IProjectNotification2*>& notifications() const { return notifications_; }

private:
    friend class ManagerObject;
    std::vector<Project*> projects_;
    Project* current_ = nullptr;
    std::vector<Quellmark::IProjectNotification2*> notifications_;
};

class Project final : public Quellmark::IHostProject, public Quellmark::IProjectAttributes, public Quellmark::IHostProjectModified {
public:
    explicit Project(std::string name);
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    uint32 addRef() override { return ++refs_; }
    uint32 release() override;
    Quellmark::FUnknown* unknown() { return static_cast<Quellmark::IHostProject*>(this); }

    // IHostProject (its unused slots, and those of IHostProjectModified, answer kNotImplemented).
    tresult unused3() override { return Quellmark::kNotImplemented; }
    tresult unused4() override { return Quellmark::kNotImplemented; }
    tresult unused5() override { return Quellmark::kNotImplemented; }
    tresult unused6() override { return Quellmark::kNotImplemented; }
    tresult unused7() override { return Quellmark::kNotImplemented; }
    tresult unused8() override { return Quellmark::kNotImplemented; }
    tresult unused9() override { return Quellmark::kNotImplemented; }
    tresult unused10() override { return Quellmark::kNotImplemented; }
    Quellmark::TBool isFirstActivation() override { return firstActivation_ ? 1 : 0; }
    tresult unused11() override { return Quellmark::kNotImplemented; }
    tresult unused12() override { return Quellmark::kNotImplemented; }
    tresult unused13() override { return Quellmark::kNotImplemented; }
    tresult unused14() override { return Quellmark::kNotImplemented; }
    tresult unused15() override { return Quellmark::kNotImplemented; }
    tresult unused16() override { return Quellmark::kNotImplemented; }
    tresult unused17() override { return Quellmark::kNotImplemented; }
    tresult unused18() override { return Quellmark::kNotImplemented; }
    tresult addStorageNotification(Quellmark::IProjectStorageNotification* notification) override;
    tresult removeStorageNotification(Quellmark::IProjectStorageNotification* notification) override;
    tresult unused19() override { return Quellmark::kNotImplemented; }
    tresult unused20() override { return Quellmark::kNotImplemented; }
    int32 isModified() override { return modified_; }
    tresult setModified(int32 state) override
    {
        modified_ = state ? 1 : 0;
        return Quellmark::kResultOk;
    }
    // IProjectAttributes: an integer, an 8-bit text or an object (one reference held).
    tresult setAttribute(const char8* key, const Quellmark::FVariant& value, int32 flags) override;
    tresult getAttribute(const char8* key, Quellmark::FVariant& value) override;

    const std::string& name() const { return name_; }
    bool activatedBefore() const { return activated_; }
    const std::vector<Quellmark::IProjectStorageNotification*>& storageNotifications() const { return storage_; }
    struct Attribute {
        std::string key;
        Quellmark::FVariant::Type kind = Quellmark::FVariant::kInteger;
        int64 i = 0;
        std::string text;
        Quellmark::FUnknown* object = nullptr;
    };
    const std::vector<Attribute>& attributes() const { return attributes_; }

private:
    friend class ProjectManager;
    ~Project();
    void drop(const std::string& key);
    std::atomic<uint32> refs_{1};
    std::string name_;
    bool firstActivation_ = false;
    bool activated_ = false;
    int32 modified_ = 0;
    std::vector<Attribute> attributes_;
    std::vector<Quellmark::IProjectStorageNotification*> storage_;
};

}  // namespace vst3host

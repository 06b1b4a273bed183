#pragma once

// moc reads the GNU predefines, where `linux` is a macro; the kit's GuestOS has it as a case.
#ifndef Q_MOC_RUN
#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/NewVM/WindowsVMSetup.h"
#endif

#include <QDialog>
#include <filesystem>
#include <functional>

class QLabel;
class QLineEdit;
class QSpinBox;

namespace tarnwell {
class SoftCapsuleButton;
}

namespace qm {
class EngineStore;
}

namespace quillmoor {

class AssistantLabel;

// Makes a Windows VM in the engine: the engine itself first when it isn't there, then the disc,
// the account Setup makes without asking, and the size. Closes itself; the presenter learns of the
// new VM only through `onCreated`.
class WindowsFlowSheet : public QDialog {
    Q_OBJECT
public:
    WindowsFlowSheet(qm::WindowsVMSetup setup, qm::HostInfo host,
        std::function<std::filesystem::path(const std::string& name)> bundleURL,
        std::function<void(const std::filesystem::path& bundle)> onCreated, qm::EngineStore& store,
        QWidget* parent = nullptr);

    const qm::WindowsVMSetup& setup() const { return m_setup; }
    bool canCreate() const;
    void create();
    void setInstaller(const std::string& path);
    void setDrivers(const std::string& path);

private:
    void refresh();

    qm::WindowsVMSetup m_setup;
    qm::HostInfo m_host;
    std::function<std::filesystem::path(const std::string&)> m_bundleURL;
    std::function<void(const std::filesystem::path&)> m_onCreated;
    qm::EngineStore& m_store;
    qm::Subscription m_watching;
    AssistantLabel* m_engine;
    tarnwell::SoftCapsuleButton* m_install;
    AssistantLabel* m_installer;
    AssistantLabel* m_drivers;
    QLineEdit* m_name;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QSpinBox* m_cores;
    QSpinBox* m_memory;
    QSpinBox* m_disk;
    AssistantLabel* m_problem;
    tarnwell::SoftCapsuleButton* m_create;
    std::optional<std::string> m_error;
    bool m_touched = false;
};

}

#pragma once

// moc reads the GNU predefines, where `linux` is a macro; the kit's GuestOS has it as a case.
#ifndef Q_MOC_RUN
#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/NewVM/IntelLinuxSetup.h"
#endif

#include <QDialog>
#include <filesystem>
#include <functional>

class QLineEdit;
class QSpinBox;

namespace tarnwell {
class SoftCapsuleButton;
}

namespace qm {
class EngineStore;
}

namespace quillmoor {

class ToneLabel;

// Makes an x86-64 Linux VM in the engine from an ISO: the disc, the name and the size; the package
// is built away from the main thread and handed to `onCreated`.
class IntelLinuxSetupSheet : public QDialog {
    Q_OBJECT
public:
    IntelLinuxSetupSheet(qm::HostInfo host, std::function<std::filesystem::path(const std::string& name)> bundleURL,
        std::function<void(const std::filesystem::path& bundle)> onCreated, qm::EngineStore& store,
        QWidget* parent = nullptr);

    const qm::IntelLinuxSetup& setup() const { return m_setup; }
    void setISO(const std::string& path);
    bool canCreate() const;
    void create();

private:
    void refresh();

    qm::IntelLinuxSetup m_setup;
    qm::HostInfo m_host;
    std::function<std::filesystem::path(const std::string&)> m_bundleURL;
    std::function<void(const std::filesystem::path&)> m_onCreated;
    qm::EngineStore& m_store;
    qm::Subscription m_watching;
    bool m_creating = false;
    std::optional<std::string> m_error;
    QWidget* m_form;
    ToneLabel* m_iso;
    QLineEdit* m_name;
    QSpinBox* m_cpus;
    QSpinBox* m_memory;
    QSpinBox* m_disk;
    ToneLabel* m_status;
    tarnwell::SoftCapsuleButton* m_cancel;
    tarnwell::SoftCapsuleButton* m_create;
};

}

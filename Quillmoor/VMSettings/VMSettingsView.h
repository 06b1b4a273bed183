#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Quillmoor/VMSettings/VMSettingsEditors.h"
#include "Quillmoor/VMSettings/VMSettingsPage.h"

#include <QWidget>
#include <map>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QListWidget;
class QStackedWidget;

namespace qm {
class ScreenshotPrivacy;
class VMItem;
class VMSettingsModel;
}

namespace quillmoor {

class SecondaryNote;

// The content of a VM's settings window: the sidebar of sections, the selected section's page,
// and the footer with the banner and the Revert and Save buttons. Every judgement it shows comes
// from the one review of the moment it draws.
class VMSettingsView : public QWidget {
    Q_OBJECT
public:
    // The sidebar's width, or what its longest title needs where the fonts run wider.
    static constexpr int sidebarWidth = 180;

    VMSettingsView(std::shared_ptr<qm::VMSettingsModel> model, VMSettingsEditors editors,
        qm::ScreenshotPrivacy& privacy, QWidget* parent = nullptr);
    ~VMSettingsView() override;

    const std::shared_ptr<qm::VMSettingsModel>& model() const { return m_model; }
    QListWidget* sidebar() const { return m_sidebar; }
    VMSettingsPage* page(qm::VMSettingsSection section) const;
    VMSettingsPage* currentPage() const;
    QAbstractButton* revertButton() const { return m_revert; }
    QAbstractButton* saveButton() const { return m_save; }
    QLabel* banner() const;
    // Whether the row of a section carries the "Needs attention" mark.
    bool isMarked(qm::VMSettingsSection section) const;
    void refresh();

    // Told when the VM's effective screenshot privacy changes (its own stored choice, else the
    // application's default); drops its kept pictures once it has become private.
    std::function<void(const std::shared_ptr<qm::VMItem>&)> privacyChanged;

protected:
    void changeEvent(QEvent* event) override;

private:
    void build(const VMSettingsEditors& editors);
    void applySidebarLook();
    void followPrivacy();

    std::shared_ptr<qm::VMSettingsModel> m_model;
    qm::ScreenshotPrivacy& m_privacy;
    QWidget* m_sidebarPanel;
    QListWidget* m_sidebar;
    QStackedWidget* m_pages;
    std::map<qm::VMSettingsSection, VMSettingsPage*> m_pageOf;
    std::map<qm::VMSettingsSection, QWidget*> m_markOf;
    std::map<qm::VMSettingsSection, std::pair<QLabel*, QWidget*>> m_rowOf;
    class Banner* m_banner;
    QAbstractButton* m_revert;
    QAbstractButton* m_save;
    std::optional<bool> m_private;
    bool m_refreshing = false;
    bool m_applyingLook = false;
    std::vector<qm::Subscription> m_following;
};

// The page of each section (General, Hardware, ... Advanced), built for the VM's model; the
// editors fill the pages of the drives, network cards and shared folders.
VMSettingsPage* makeVMSettingsPage(qm::VMSettingsSection section, const std::shared_ptr<qm::VMSettingsModel>& model,
    const VMSettingsEditors& editors, qm::ScreenshotPrivacy& privacy, QWidget* parent);

}

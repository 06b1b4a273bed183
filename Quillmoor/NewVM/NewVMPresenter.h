#pragma once

// moc reads the GNU predefines, where `linux` is a macro; the kit's GuestOS has it as a case.
#ifndef Q_MOC_RUN
#include "QuillmoorKit/AppModel/AppModel.h"
#endif

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QWidget;

namespace quillmoor {

class NewVMSheet;

// The way into the new-VM assistant. The menu's New VM… and the library window's New VM button
// call `requestNewVM`; the presenter, made once with the library window, shows the sheet over that
// window for each request and clears the request when the sheet closes. It also shows the
// first-run welcome sheet when the shared welcome controller asks.
class NewVMPresenter : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The import panel of other applications' VMs, once the library model has one.
        std::function<void()> showImportPanel;
        // The Windows flow over a window; `closed` learns whether it made a VM.
        std::function<void(QWidget* over, std::function<void(bool created)> closed)> showWindowsSetup;
    };

    NewVMPresenter(std::shared_ptr<qm::AppModel> model, QWidget* window, Hooks hooks = {});
    ~NewVMPresenter() override;

    NewVMSheet* sheet() const { return m_sheet; }
    // Shows the welcome sheet now (the Help menu's Welcome).
    void showWelcome();

private:
    void present();

    std::shared_ptr<qm::AppModel> m_model;
    QPointer<QWidget> m_window;
    Hooks m_hooks;
    QPointer<NewVMSheet> m_sheet;
    std::optional<qm::UUID> m_shownRequest;
    qm::Subscription m_watching;
    qm::Subscription m_welcome;
    bool m_welcomeShown = false;
};

// Asks the library model for the assistant; the presenter shows it.
void requestNewVM(qm::AppModel& model, std::optional<qm::GuestOS> guest = std::nullopt, bool quickLinux = false);

}

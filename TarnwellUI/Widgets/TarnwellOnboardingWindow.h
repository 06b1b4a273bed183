#pragma once

#include "TarnwellUI/Widgets/TarnwellOnboardingModel.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>

class QAbstractButton;
class QKeyEvent;

namespace qm {
class Preferences;
}

namespace tarnwell {

// Shows an onboarding in a window of its own, once per user: a flag under `defaultsKey` remembers
// that it was shown. Keep the presenter alive while its window may be open.
class TarnwellOnboardingPresenter : public QObject {
    Q_OBJECT
public:
    // Gets the close action (closes the window like its close button) and gives the window's content.
    using MakeView = std::function<QWidget*(std::function<void()> close)>;

    TarnwellOnboardingPresenter(QString defaultsKey, QString title, QSize size, MakeView makeView,
        qm::Preferences& defaults, QObject* parent = nullptr);

    bool hasBeenShown() const;
    void showIfNeeded();
    // Tests the flag now and again when the delay has passed.
    void showIfNeeded(double afterSeconds);
    void show();
    QWidget* window() const { return m_window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowWillClose(QWidget* window);

    QString m_defaultsKey;
    QString m_title;
    QSize m_size;
    MakeView m_makeView;
    qm::Preferences& m_defaults;
    QPointer<QWidget> m_window;
};

// One line of the permissions card: icon, title, explanation, state, and an action while the
// permission is missing.
class PermissionRow : public QWidget {
    Q_OBJECT
public:
    PermissionRow(
        const TarnwellOnboardingPermission& permission, TarnwellOnboardingModel& model, QWidget* parent = nullptr);
    // Present only while the permission offers its action.
    QAbstractButton* actionButton() const { return m_action; }
    static QString statusText(TarnwellOnboardingPermissionState state);
    static QString statusSymbol(TarnwellOnboardingPermissionState state);

private:
    QAbstractButton* m_action = nullptr;
};

class TarnwellOnboardingKeyMonitor;

// Judges key presses for one monitor: Left goes back, Right goes on, Escape dismisses, while its
// view's window is in front and no control that wants the key has the focus.
class TarnwellOnboardingKeyCoordinator : public QObject {
    Q_OBJECT
public:
    using Perform = std::function<void(TarnwellOnboardingPager::Action)>;

    QPointer<QWidget> view;
    TarnwellOnboardingPager pager { 1, 0 };
    bool isEnabled = true;
    bool escapeDismisses = true;
    Perform perform;

    void install();
    void uninstall();
    bool isInstalled() const { return m_installed; }
    // Whether the key press sent to `receiver` was used.
    bool handle(QKeyEvent* event, QObject* receiver);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_installed = false;
};

// A zero-sized child of a paged view that watches the application's key presses for it.
class TarnwellOnboardingKeyMonitor : public QWidget {
    Q_OBJECT
public:
    using Perform = TarnwellOnboardingKeyCoordinator::Perform;

    TarnwellOnboardingKeyMonitor(
        const TarnwellOnboardingPager& pager, bool isEnabled, bool escapeDismisses, Perform perform, QWidget* parent);
    ~TarnwellOnboardingKeyMonitor() override;
    // The coordinator always judges keys by the latest values.
    void refresh(const TarnwellOnboardingPager& pager, bool isEnabled, bool escapeDismisses, Perform perform);
    TarnwellOnboardingKeyCoordinator& coordinator() { return *m_coordinator; }

private:
    std::unique_ptr<TarnwellOnboardingKeyCoordinator> m_coordinator;
};

// Gives `view` keyboard paging; called again, it updates the monitor it attached before.
TarnwellOnboardingKeyMonitor* tarnwellOnboardingKeys(QWidget* view, int page, int pageCount, bool isEnabled,
    bool escapeDismisses, TarnwellOnboardingKeyMonitor::Perform perform);

}

#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/Shell/UpdatesSettings.h"
#include "QuillmoorKit/Updates/TarnwellUpdater.h"

#include <QWidget>
#include <filesystem>
#include <functional>

class QCheckBox;
class QLabel;
class QAbstractButton;

namespace qm {
class EngineStore;
}

namespace quillmoor {

class TwoLineLabel;

// "Updates": automatic checks, Check Now and the last check, following the updater. While updates
// are off every control is off and a note says why (in its tooltip).
class UpdatesSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit UpdatesSettingsSection(std::shared_ptr<qm::TarnwellUpdater> updater, QWidget* parent = nullptr);
    QCheckBox* automaticChecks() const { return m_automatic; }
    QAbstractButton* checkNow() const { return m_checkNow; }
    QLabel* lastChecked() const { return m_lastChecked; }
    // Shown only while updates are off.
    QLabel* note() const { return m_note; }

private:
    void refresh();

    std::shared_ptr<qm::TarnwellUpdater> m_updater;
    QCheckBox* m_automatic;
    QAbstractButton* m_checkNow;
    QLabel* m_lastChecked;
    QLabel* m_note;
    std::vector<qm::Subscription> m_subscriptions;
};

// The optional engine: where it stands, installing, reinstalling and removing it, and its licence.
// Stays hidden while the engine can't be offered, and follows the store's status.
class EngineAboutSection : public QWidget {
    Q_OBJECT
public:
    explicit EngineAboutSection(qm::EngineStore& store, QWidget* parent = nullptr);
    TwoLineLabel* label() const { return m_label; }
    QAbstractButton* installButton() const { return m_install; }
    QAbstractButton* removeButton() const { return m_remove; }
    QAbstractButton* licencesButton() const { return m_licences; }
    // Opens the licence text; the desktop's viewer unless a test answers.
    std::function<void(const std::filesystem::path&)> openFile;

private:
    void refresh();

    qm::EngineStore& m_store;
    qm::Subscription m_subscription;
    std::optional<QString> m_problem;
    TwoLineLabel* m_label;
    QAbstractButton* m_install;
    QAbstractButton* m_remove;
    QAbstractButton* m_licences;
};

}

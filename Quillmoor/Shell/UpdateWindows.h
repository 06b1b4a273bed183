#pragma once

#include "QuillmoorKit/Updates/AppcastUpdateEngine.h"

#include <QPointer>
#include <QString>
#include <string>

class QMessageBox;

namespace quillmoor {

// The update engine's own windows: a check in progress, and what it found. Installing is the
// system package manager's job, so a new version is offered through its release page.
class UpdateWindows {
public:
    explicit UpdateWindows(std::string currentVersion);
    qm::AppcastUpdateEngine::Windows hooks();
    QMessageBox* window() const { return m_window; }

    static QString foundText(const qm::AppcastItem& update, const std::string& currentVersion);
    static inline const char* const installNote
        = "Install it with your system's package manager; the release page says how.";

private:
    void replace(QMessageBox* window);

    std::string m_currentVersion;
    QPointer<QMessageBox> m_window;
};

// Starts the shared updater as the application does at launch: the feed for "quillmoor" under the
// updates base setting, the information dictionary from the settings, and this build's engine with
// the windows above. Without a base and a key updates stay off with the reason.
void startApplicationUpdater(const std::string& currentVersion);

}

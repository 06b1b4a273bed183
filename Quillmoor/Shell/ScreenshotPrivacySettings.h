#pragma once

#include "Platform/Concurrency/Observable.h"

#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;

namespace qm {
class ScreenshotPrivacy;
struct VMConfig;
}

namespace quillmoor {

// The Capture tab's switch for the application-wide default: no VM's screen pictures are kept.
class ScreenshotPrivacySettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit ScreenshotPrivacySettingsSection(qm::ScreenshotPrivacy& privacy, QWidget* parent = nullptr);
    QCheckBox* toggle() const { return m_toggle; }

private:
    qm::ScreenshotPrivacy& m_privacy;
    QCheckBox* m_toggle;
    qm::Subscription m_changes;
};

// One VM's "Private" switch in its settings: it stores a value only when it differs from the
// default, so a VM either follows the default or differs from it.
class VMScreenshotPrivacyToggle : public QWidget {
    Q_OBJECT
public:
    // `read` gives the edited settings, `write` takes them back.
    VMScreenshotPrivacyToggle(qm::ScreenshotPrivacy& privacy, std::function<qm::VMConfig()> read,
        std::function<void(const qm::VMConfig&)> write, QWidget* parent = nullptr);
    QCheckBox* toggle() const { return m_toggle; }
    void reload();

private:
    qm::ScreenshotPrivacy& m_privacy;
    std::function<qm::VMConfig()> m_read;
    std::function<void(const qm::VMConfig&)> m_write;
    QCheckBox* m_toggle;
    qm::Subscription m_changes;
};

}

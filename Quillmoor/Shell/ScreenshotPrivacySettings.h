#pragma once

#include "Platform/Concurrency/Observable.h"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;

namespace qm {
class ScreenshotPrivacy;
struct VMConfig;
}

namespace quillmoor {

// A wrapped second line in the footnote style and the theme's secondary colour, kept in that colour
// when the appearance changes.
class SecondaryNote : public QLabel {
    Q_OBJECT
public:
    explicit SecondaryNote(const QString& text, QWidget* parent = nullptr);
    // A colour of its own (a problem's red) instead of the secondary one; invalid goes back.
    void setTint(const QColor& color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void recolor();
    QColor m_tint;
    bool m_recoloring = false;
};

// Lays out a switch in `owner` with a second line under it (a `SecondaryNote` child of `owner`),
// lined up with the switch's text.
QCheckBox* addTitledToggle(QWidget* owner, const QString& title, const QString& detail);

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

#pragma once

#include "QuillmoorKit/GuestIntegration/SSHTarget.h"
#include "QuillmoorKit/GuestIntegration/TerminalApps.h"

#include <QToolButton>
#include <functional>
#include <optional>
#include <string>

namespace quillmoor {

// A tool button drawn as the kit's small secondary capsule, its icon beside its text and, with a
// menu of its own, a chevron past a divider, so it sits among the inspector's other capsules.
class CapsuleToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit CapsuleToolButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // With a menu, the part past the divider: the chevron, and where a click opens the menu.
    QRectF chevronArea() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    static constexpr int chevronWidth = 24;
    // Between the text and the divider.
    static constexpr int labelGap = 9;
};

// "Open SSH" for a VM or a remote machine: the button opens ssh in the preferred terminal; its
// menu opens it in each installed terminal or the code editor, or copies the command. Every open
// goes through RemoteLaunch's terminal script. Unavailable, with `unavailableHelp` as its
// tooltip, while there is no usable target.
class SSHMenu : public CapsuleToolButton {
    Q_OBJECT
public:
    explicit SSHMenu(QString unavailableHelp, QWidget* parent = nullptr);
    void setTarget(std::optional<qm::SSHTarget> target, std::optional<std::string> homeFolder);
    const std::optional<qm::SSHTarget>& target() const { return m_target; }
    // Runs after an open reported success.
    void setOnConnect(std::function<void()> onConnect) { m_onConnect = std::move(onConnect); }

    // Opens ssh to the target in that terminal; false when nothing was started.
    bool openIn(const qm::TerminalApp& terminal);

private:
    void fillMenu();
    void restyle();

    QString m_unavailableHelp;
    std::optional<qm::SSHTarget> m_target;
    std::optional<std::string> m_homeFolder;
    std::function<void()> m_onConnect;
};

}

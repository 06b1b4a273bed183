#pragma once

#include "TarnwellUI/Widgets/TarnwellLinkLabel.h"

#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>

namespace qm {
class Preferences;
}

namespace quillmoor {

// "Read the Quillmoor Guide": the guide's address, shown whole as its tooltip.
class HelpGuideLink : public tarnwell::TarnwellLinkLabel {
    Q_OBJECT
public:
    explicit HelpGuideLink(QWidget* parent = nullptr);
};

// The known problems with their fixes, one row each that opens to show the fix. Made once and
// kept: closing only hides it, so it comes back with the same rows open.
class TroubleshootingWindow : public QWidget {
public:
    static constexpr QSize defaultSize { 480, 560 };
    static constexpr QSize smallestSize { 420, 360 };
    // Where its frame is kept between runs.
    static constexpr const char* frameKey = "window.QuillmoorTroubleshooting";

    TroubleshootingWindow(qm::Preferences& store, std::function<void()> showProblemReport, QWidget* parent = nullptr);
    // Opens the guide in the default browser, without an anchor.
    static void openGuide();
    const QSet<QString>& expanded() const { return m_expanded; }
    void setExpanded(const QString& id, bool open);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    qm::Preferences& m_store;
    QSet<QString> m_expanded;
    std::function<void(const QString&, bool)> m_setOpen;
    bool m_placed = false;
};

}

#pragma once

#include <QDialog>
#include <QString>
#include <optional>

namespace quillmoor {

// The About window: the maker's About panel for this build, alone in a small fixed window.
class AboutWindow : public QDialog {
    Q_OBJECT
public:
    // The maker's links follow the site root setting; `siteRoot` stands in for it.
    explicit AboutWindow(QWidget* parent = nullptr);
    AboutWindow(const std::optional<QString>& siteRoot, QWidget* parent = nullptr);
    static inline const char* const descriptor = "Virtual machines on this computer.";
    static inline const char* const copyright = "Copyright \u00a9 2026 Tarnwell. All rights reserved.";
};

}

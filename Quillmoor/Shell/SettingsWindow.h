#pragma once

#include <QDialog>

class QTabWidget;

namespace qm {
class Preferences;
}
namespace tarnwell {
class TarnwellThemeStore;
}

namespace quillmoor {

// The Settings window: a tab view 520 points wide, opening on General. Every change is stored at once.
class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    SettingsWindow(qm::Preferences& store, tarnwell::TarnwellThemeStore& themes, QWidget* parent = nullptr);
    QTabWidget* tabs() const { return m_tabs; }

private:
    QWidget* makeGeneral();
    QWidget* makeAdvanced();
    qm::Preferences& m_store;
    tarnwell::TarnwellThemeStore& m_themes;
    QTabWidget* m_tabs;
};

}

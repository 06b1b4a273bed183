#pragma once

#include <QWidget>

namespace qm {
class Preferences;
}

namespace quillmoor {

// The Input tab: how the keyboard and the pointer reach a guest, and the consoles' Meta key. Open
// VM windows read the same preferences when they next look.
class InputSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* optionIsMetaKey = "console.optionIsMeta";

    explicit InputSettingsView(qm::Preferences& store, QWidget* parent = nullptr);

private:
    qm::Preferences& m_store;
};

}

#pragma once

#include "Platform/Core/Json.h"

#include <QWidget>
#include <string>

namespace qm {
class Preferences;
}

namespace quillmoor {

// The Input tab: how the keyboard and the pointer reach a guest, and the consoles' Meta key. Open
// VM windows take each change at once.
class InputSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* optionIsMetaKey = "console.optionIsMeta";

    explicit InputSettingsView(qm::Preferences& store, QWidget* parent = nullptr);

private:
    void write(const std::string& key, qm::Json value);

    qm::Preferences& m_store;
};

}

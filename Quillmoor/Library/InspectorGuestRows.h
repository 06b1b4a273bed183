#pragma once

#include "QuillmoorKit/Runtime/VMItem.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

class QVBoxLayout;

namespace quillmoor {

// The inspector's guest rows of a VM that Apple's framework runs: while it is live, its IP
// address with a copy button; for Linux guests, the guest agent: its version once it answers,
// else how to install it, with the command to copy. Rebuilt only when what it shows changes, so a
// copy button keeps its check mark across the inspector's refreshes.
class InspectorGuestRows : public QWidget {
    Q_OBJECT
public:
    explicit InspectorGuestRows(QWidget* parent = nullptr);
    void setItem(const std::shared_ptr<qm::VMItem>& item);

private:
    struct Shown {
        std::optional<qm::UUID> vm;
        bool visible = false;
        bool live = false;
        std::optional<std::string> address;
        bool agentRows = false;
        std::optional<std::string> agentVersion;
        std::optional<std::string> agentOS;
        bool discAttachedNow = false;
        bool discSetting = false;
        bool takesEffectLater = false;
        bool operator==(const Shown&) const = default;
    };
    static Shown facts(const std::shared_ptr<qm::VMItem>& item);
    void rebuild();
    void addConnect();
    void addAgent();

    std::shared_ptr<qm::VMItem> m_item;
    Shown m_shown;
    bool m_installOpen = false;
    QVBoxLayout* m_column;
};

}

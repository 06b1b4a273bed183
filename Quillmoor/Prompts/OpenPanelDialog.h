#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"

#include <QFileDialog>
#include <filesystem>
#include <vector>

namespace quillmoor {

// The open panel: a file dialog that hands back every entry chosen, several folders at once and
// other programs' packages among files included. Qt's own modes choose either files or one
// folder, and let several be picked only in the list they show first.
class OpenPanelDialog : public QFileDialog {
public:
    explicit OpenPanelDialog(qm::OpenPanelRequest request, QWidget* parent = nullptr);

    // What was chosen, once the panel was accepted.
    const std::vector<std::filesystem::path>& chosen() const { return m_chosen; }

    // Opens a lone folder that can't be chosen; otherwise closes with every entry that can.
    void accept() override;

private:
    qm::OpenPanelRequest m_request;
    std::vector<std::filesystem::path> m_chosen;
};

}

#pragma once

#include "Quillmoor/NewVM/NewVMWidgets.h"
// moc reads the GNU predefines, where `linux` is a macro; the kit's GuestOS has it as a case.
#ifndef Q_MOC_RUN
#include "QuillmoorKit/NewVM/NewVMModel.h"
#endif

#include <vector>

class QComboBox;
class QGridLayout;
class QScrollArea;

namespace quillmoor {

class LinkPopover;

// Ready-made Linux VMs: a card per cloud image for this host, then the set-ups made on them.
// Choosing one makes the Linux choice that image (and recipe) and applies it.
class QuickLinuxGallery : public QWidget {
    Q_OBJECT
public:
    explicit QuickLinuxGallery(qm::NewVMModel& model, QWidget* parent = nullptr);
    void refresh();
    // The image cards, then the set-ups', in the order Tab and the arrows take them.
    std::vector<ChoiceCard*> cards() const;

private:
    struct Entry {
        ChoiceCard* card;
        std::string imageID;
        std::optional<std::string> recipeID;
        std::string distributionID;
    };
    qm::NewVMModel& m_model;
    std::vector<Entry> m_entries;
};

// The Linux installer step: the gallery, the catalogue's distributions, and a file or link.
class LinuxSourceStep : public NewVMStepView {
    Q_OBJECT
public:
    explicit LinuxSourceStep(qm::NewVMModel& model, QWidget* parent = nullptr);
    void refresh() override;
    // Left and right arrows: the neighbouring card, from the gallery's through the installers',
    // chosen (an installer at its first release) and given the focus when a card had it.
    void moveSelection(int delta);
    void chooseISOFile();
    bool submitLink(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Distro {
        const qm::LinuxDistribution* distribution;
        ChoiceCard* card;
        QComboBox* releases;
        AssistantLabel* version;
        AssistantLabel* size;
    };
    void choose(const qm::LinuxDistribution& distribution, const std::string& release);
    std::vector<ChoiceCard*> cards() const;

    qm::NewVMModel& m_model;
    QuickLinuxGallery* m_gallery;
    std::vector<Distro> m_distros;
    AssistantLabel* m_chosen;
    AssistantLabel* m_chosenMark;
    LinkPopover* m_link = nullptr;
    QWidget* m_linkButton;
    QScrollArea* m_scroll;
};

}

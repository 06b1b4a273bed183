#pragma once

#include "Quillmoor/NewVM/NewVMWidgets.h"
// moc reads the GNU predefines, where `linux` is a macro; the kit's GuestOS has it as a case.
#ifndef Q_MOC_RUN
#include "QuillmoorKit/NewVM/NewVMModel.h"
#endif

#include <vector>

class QComboBox;
class QGridLayout;

namespace quillmoor {

class LinkPopover;

// Ready-made Linux VMs: a card per cloud image for this host, then the set-ups made on them.
// Choosing one makes the Linux choice that image (and recipe) and applies it.
class QuickLinuxGallery : public QWidget {
    Q_OBJECT
public:
    explicit QuickLinuxGallery(qm::NewVMModel& model, QWidget* parent = nullptr);
    void refresh();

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
    // Left and right arrows: the neighbouring distribution, always at its first release.
    void moveSelection(int delta);
    void chooseISOFile();
    bool submitLink(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Distro {
        const qm::LinuxDistribution* distribution;
        ChoiceCard* card;
        QComboBox* releases;
        ToneLabel* version;
        ToneLabel* size;
    };
    void choose(const qm::LinuxDistribution& distribution, const std::string& release);

    qm::NewVMModel& m_model;
    QuickLinuxGallery* m_gallery;
    std::vector<Distro> m_distros;
    ToneLabel* m_chosen;
    ToneLabel* m_chosenMark;
    LinkPopover* m_link = nullptr;
    QWidget* m_linkButton;
};

}

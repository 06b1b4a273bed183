#pragma once

#include "Quillmoor/NewVM/NewVMWidgets.h"
// moc reads the GNU predefines, where `linux` is a macro; the kit's GuestOS has it as a case.
#ifndef Q_MOC_RUN
#include "QuillmoorKit/NewVM/NewVMModel.h"
#endif

namespace quillmoor {

class LinkPopover;

// The Other guest's installer step: a file (chosen or dropped) or an https link.
class OtherSourceStep : public NewVMStepView {
    Q_OBJECT
public:
    explicit OtherSourceStep(qm::NewVMModel& model, QWidget* parent = nullptr);
    void refresh() override;
    void chooseFile();
    // Takes the first ISO or .img file; false when none is among them.
    bool handleDrop(const QList<QUrl>& urls);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Row {
        ChoiceCard* card;
        QLabel* mark;
        ToneLabel* detail;
    };
    Row makeRow(const QString& title);

    qm::NewVMModel& m_model;
    Row m_file;
    Row m_link;
    ToneLabel* m_warning;
    LinkPopover* m_popover = nullptr;
    bool m_dropTargeted = false;
};

// The configure step's "Icon" row for an Other guest: the chosen symbol and a grid to pick another.
class OtherIconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit OtherIconButton(qm::NewVMModel& model, QWidget* parent = nullptr);
    QSize sizeHint() const override { return { 28, 28 }; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void pick();
    qm::NewVMModel& m_model;
};

}

#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/Runtime/VMActivity.h"

#include <QDialog>

class QLabel;
class QProgressBar;

namespace quillmoor {

// The sheet on the library window while archives import: the run's title, a bar with its
// percentage, and Cancel. It follows the activity registry's import entry and keeps no state of
// its own; Cancel and Escape only ask the run to stop, and the sheet closes when the run ends.
class ArchiveImportSheetView : public QDialog {
public:
    // With `followsImport` the sheet opens and closes itself with the import entry.
    ArchiveImportSheetView(qm::VMActivity& activity, QWidget* window, bool followsImport = true);

    void refresh();
    QString titleText() const;
    QString percentText() const;
    bool isIndeterminate() const;

protected:
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elideTitle();
    void restyle();

    qm::VMActivity& m_activity;
    bool m_followsImport;
    QString m_fullTitle;
    QLabel* m_title;
    QProgressBar* m_bar;
    QLabel* m_percent;
    bool m_secondaryPercent = false;
    qm::Subscription m_watching;
};

}

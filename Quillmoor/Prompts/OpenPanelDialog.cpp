#include "Quillmoor/Prompts/OpenPanelDialog.h"

#include "QuillmoorKit/AppModel/OpenPanelChoice.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QStringList>

namespace quillmoor {

OpenPanelDialog::OpenPanelDialog(qm::OpenPanelRequest request, QWidget* parent)
    : QFileDialog(parent, QString::fromStdString(request.title))
    , m_request(std::move(request))
{
    bool foldersOnly = m_request.canChooseFolders && !m_request.canChooseFiles;
    // The desktop's dialog can't take folders together with files, nor several folders.
    if (m_request.canChooseFolders || !m_request.packageExtensions.empty())
        setOption(QFileDialog::DontUseNativeDialog);
    if (m_request.directory)
        setDirectory(QString::fromStdString(m_request.directory->string()));
    setLabelText(QFileDialog::Accept, QString::fromStdString(m_request.prompt));
    setFileMode(foldersOnly                     ? QFileDialog::Directory
            : m_request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                : QFileDialog::ExistingFile);
    if (foldersOnly)
        setOption(QFileDialog::ShowDirsOnly);
    if (!m_request.fileExtensions.empty()) {
        QStringList patterns;
        for (const auto& extension : m_request.fileExtensions)
            patterns << QStringLiteral("*.") + QString::fromStdString(extension);
        setNameFilter(QString::fromStdString(m_request.typeName) + QStringLiteral(" (") + patterns.join(' ')
            + QStringLiteral(")"));
    }
    // Both the list and the detail view, whichever the dialog remembers opening in.
    auto selection
        = m_request.allowsMultipleSelection ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
    for (auto* name : { "listView", "treeView" })
        if (auto* view = findChild<QAbstractItemView*>(QString::fromLatin1(name)))
            view->setSelectionMode(selection);
}

void OpenPanelDialog::accept()
{
    std::vector<qm::OpenPanelChoice::Entry> selection;
    for (const auto& file : selectedFiles()) {
        QFileInfo info(file);
        if (info.exists())
            selection.push_back({ std::filesystem::path(file.toStdString()), info.isDir() });
    }
    auto confirmation = qm::OpenPanelChoice::confirm(m_request, selection);
    if (confirmation.enter) {
        setDirectory(QString::fromStdString(confirmation.enter->string()));
        return;
    }
    if (confirmation.chosen.empty())
        return;
    m_chosen = std::move(confirmation.chosen);
    QDialog::accept();
}

}

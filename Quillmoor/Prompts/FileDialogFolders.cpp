#include "Quillmoor/Prompts/FileDialogFolders.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace quillmoor {

namespace {

    QString& lastFolder()
    {
        static QString folder;
        return folder;
    }

    // The desktop's folder only where it exists: without one the standard paths name the home.
    QString standardFolder(QStandardPaths::StandardLocation location)
    {
        auto folder = QStandardPaths::writableLocation(location);
        return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
    }

}

QString FileDialogFolders::start(Kind kind)
{
    if (!lastFolder().isEmpty() && QFileInfo(lastFolder()).isDir())
        return lastFolder();
    return standardFolder(
        kind == Kind::downloads ? QStandardPaths::DownloadLocation : QStandardPaths::DocumentsLocation);
}

void FileDialogFolders::remember(const QString& chosen)
{
    if (chosen.isEmpty())
        return;
    QFileInfo info(chosen);
    lastFolder() = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

void FileDialogFolders::place(QFileDialog& dialog, Kind kind)
{
    dialog.setDirectory(start(kind));
}

QString FileDialogFolders::openFile(QWidget* parent, const QString& title, const QString& filter, Kind kind)
{
    auto file = QFileDialog::getOpenFileName(parent, title, start(kind), filter);
    remember(file);
    return file;
}

}

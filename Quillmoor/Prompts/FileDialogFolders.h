#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace quillmoor {

// Where the application's file dialogs open: the folder last chosen in one, else the desktop's
// Downloads folder (for installers and disc images) or Documents folder (for what we write),
// else the home folder. Never the working folder the application happened to start in.
namespace FileDialogFolders {
    enum class Kind { downloads, documents };
    QString start(Kind kind);
    // Keeps the folder of a chosen file or folder for the next dialog.
    void remember(const QString& chosen);
    // Opens `dialog` where `start` says unless it was given a folder.
    void place(QFileDialog& dialog, Kind kind);
    // One existing file, or an empty text when the person cancelled.
    QString openFile(QWidget* parent, const QString& title, const QString& filter, Kind kind = Kind::downloads);
}

}

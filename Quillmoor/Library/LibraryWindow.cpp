#include "Quillmoor/Library/LibraryWindow.h"

namespace quillmoor {

LibraryWindow::LibraryWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("library"));
    setWindowTitle(QStringLiteral("Quillmoor"));
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("libraryContent"));
    content->setMinimumSize(minimumContentSize);
    setCentralWidget(content);
    resize(defaultSize);
}

}

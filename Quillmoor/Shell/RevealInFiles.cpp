#include "Quillmoor/Shell/RevealInFiles.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace quillmoor {

namespace {

    bool showItems(const std::filesystem::path& path)
    {
        auto url = QUrl::fromLocalFile(QString::fromStdString(path.string()));
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("ShowItems"));
        call << QStringList { url.toString() } << QString();
        auto bus = QDBusConnection::sessionBus();
        return bus.isConnected() && bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
    }

}

void revealInFileManager(const std::filesystem::path& path)
{
    if (!showItems(path))
        openFolderInFileManager(path.parent_path());
}

bool desktopOpensFolders()
{
    // xdg-open reports success as soon as it starts, so ask what it would hand a folder to.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
        { QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory") });
    if (!query.waitForFinished(3000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return false;
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

void openFolderInFileManager(const std::filesystem::path& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void revealUnasked(const std::filesystem::path& path)
{
    if (showItems(path))
        return;
    if (desktopOpensFolders())
        openFolderInFileManager(path.parent_path());
}

}

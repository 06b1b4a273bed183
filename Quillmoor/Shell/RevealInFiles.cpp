#include "Quillmoor/Shell/RevealInFiles.h"

#include "QuillmoorKit/RemoteMachines/RemoteLaunch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QMessageBox>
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

    void openFolder(const std::filesystem::path& folder)
    {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    }

    // Says what the desktop lacks and puts `text` on the clipboard when the first button is chosen.
    void offerToCopy(qm::Alert alert, const std::string& text)
    {
        alert.style = qm::Alert::Style::warning;
        auto copy = [text](size_t button) {
            if (button == 0)
                QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        };
        if (auto& ask = desktopFallbackHooks().ask) {
            ask(alert, copy);
            return;
        }
        auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(alert.messageText),
            QString::fromStdString(alert.messageText), QMessageBox::NoButton, QApplication::activeWindow());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setInformativeText(QString::fromStdString(alert.informativeText));
        auto* first = box->addButton(QString::fromStdString(alert.buttons.at(0).title), QMessageBox::AcceptRole);
        box->addButton(QString::fromStdString(alert.buttons.at(1).title), QMessageBox::RejectRole);
        box->setDefaultButton(static_cast<QPushButton*>(first));
        QObject::connect(box, &QMessageBox::buttonClicked, box,
            [first, copy](QAbstractButton* clicked) { copy(clicked == first ? 0 : 1); });
        box->open();
    }

    void offerPath(const std::filesystem::path& path)
    {
        qm::Alert alert;
        alert.messageText = "No File Manager Is Set Up";
        alert.informativeText = "This desktop has no app that opens folders, such as Files, Dolphin or Thunar. "
                                "Install one, or copy the path and open it where you like:\n"
            + path.string();
        alert.buttons = { { "Copy Path" }, { "Cancel" } };
        offerToCopy(std::move(alert), path.string());
    }

}

DesktopFallbackHooks& desktopFallbackHooks()
{
    static DesktopFallbackHooks hooks;
    return hooks;
}

void revealInFileManager(const std::filesystem::path& path)
{
    if (showItems(path))
        return;
    // The desktop's opener reports success as soon as it starts, whether or not anything opens.
    if (desktopOpensFolders())
        openFolder(path.parent_path());
    else
        offerPath(path);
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
    if (desktopOpensFolders())
        openFolder(folder);
    else
        offerPath(folder);
}

void revealUnasked(const std::filesystem::path& path)
{
    if (showItems(path))
        return;
    if (desktopOpensFolders())
        openFolder(path.parent_path());
}

bool desktopOpensWebPages()
{
    auto folders = qm::DesktopHandlers::dataFolders();
    return qm::DesktopHandlers::hasSchemeHandler(folders, "https")
        || qm::DesktopHandlers::hasSchemeHandler(folders, "http");
}

void openWebPage(const std::string& url)
{
    if (desktopOpensWebPages() && QDesktopServices::openUrl(QUrl(QString::fromStdString(url))))
        return;
    qm::Alert alert;
    alert.messageText = "No Web Browser Is Set Up";
    alert.informativeText = "This page is online, and this desktop has no app that opens web links. Install a "
                            "browser, or copy the address and open it on another device:\n"
        + url;
    alert.buttons = { { "Copy Address" }, { "Cancel" } };
    offerToCopy(std::move(alert), url);
}

}

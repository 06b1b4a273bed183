#include "Quillmoor/Shell/UpdateWindows.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Crypto/Ed25519.h"
#include "Platform/Network/URL.h"
#include "QuillmoorKit/Updates/TarnwellUpdateFeed.h"
#include "QuillmoorKit/Updates/TarnwellUpdater.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace quillmoor {

UpdateWindows::UpdateWindows(std::string currentVersion)
    : m_currentVersion(std::move(currentVersion))
{
}

QString UpdateWindows::foundText(const qm::AppcastItem& update, const std::string& currentVersion)
{
    return QStringLiteral("Quillmoor %1 is available; you have %2.")
        .arg(QString::fromStdString(update.displayVersion()), QString::fromStdString(currentVersion));
}

void UpdateWindows::replace(QMessageBox* window)
{
    if (m_window)
        m_window->close();
    m_window = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::NonModal);
    window->show();
    window->raise();
    window->activateWindow();
}

qm::AppcastUpdateEngine::Windows UpdateWindows::hooks()
{
    qm::AppcastUpdateEngine::Windows windows;
    windows.showChecking = [this](std::function<void()> cancel) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Checking for Updates\u2026"),
            QStringLiteral("Checking for updates\u2026"), QMessageBox::Cancel);
        QObject::connect(box, &QMessageBox::rejected, box, [cancel] { cancel(); });
        replace(box);
    };
    windows.showOutcome = [this](const qm::UpdateCheckOutcome& outcome, std::function<void()> done) {
        if (m_window) {
            // The check is over: closing its window must not cancel anything.
            m_window->disconnect();
            m_window->close();
        }
        QMessageBox* box = nullptr;
        switch (outcome.kind) {
        case qm::UpdateCheckOutcome::Kind::upToDate:
            box = new QMessageBox(QMessageBox::Information, QStringLiteral("You're up to date!"),
                QStringLiteral("Quillmoor %1 is the newest version available.")
                    .arg(QString::fromStdString(m_currentVersion)),
                QMessageBox::Ok);
            break;
        case qm::UpdateCheckOutcome::Kind::failed:
            box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Update Error"),
                QString::fromStdString(outcome.failure), QMessageBox::Ok);
            break;
        case qm::UpdateCheckOutcome::Kind::updateFound: {
            box = new QMessageBox(QMessageBox::Information, QStringLiteral("A new version of Quillmoor is available!"),
                foundText(*outcome.update, m_currentVersion), QMessageBox::NoButton);
            box->setInformativeText(QString::fromUtf8(installNote));
            // Only a web page is opened; the feed's text never reaches anything else.
            auto link = qm::URL::parse(outcome.update->link);
            if (link && link->isHTTP()) {
                auto* open = box->addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole);
                QObject::connect(open, &QPushButton::clicked, box,
                    [url = outcome.update->link] { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); });
            }
            box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
            break;
        }
        }
        if (done)
            QObject::connect(box, &QMessageBox::finished, box, [done] { done(); });
        replace(box);
    };
    return windows;
}

void startApplicationUpdater(const std::string& currentVersion)
{
    auto& preferences = qm::Preferences::standard();
    auto info = qm::TarnwellUpdateFeed::infoDictionary(preferences);
    auto feed = qm::TarnwellUpdateFeed::appcastURL("quillmoor", qm::TarnwellUpdateFeed::defaultBaseURL(preferences));
    qm::TarnwellUpdater::shared()->start(feed, info,
        [info, currentVersion, &preferences](
            const std::string& feedURL, qm::UpdateEngine::UserDriverDelegate& delegate) {
            // Both live as long as the process, like the shared updater that owns the engine.
            static auto transport = qm::HTTPTransport::make();
            static UpdateWindows windows(currentVersion);
            return std::make_unique<qm::AppcastUpdateEngine>(qm::AppcastUpdateEngine::Dependencies {
                .feedURL = feedURL,
                .publicKey = qm::TarnwellUpdateFeed::publicKey(info).value_or(std::string()),
                .currentVersion = currentVersion,
                .transport = *transport,
                .queue = qm::MainQueue::shared(),
                .preferences = preferences,
                .delegate = delegate,
                .windows = windows.hooks(),
            });
        });
}

}

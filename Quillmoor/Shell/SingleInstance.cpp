#include "Quillmoor/Shell/SingleInstance.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Logger.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillmoor {

namespace {
    const qm::Logger instanceLogger = qm::appLogger("instance");
}

SingleInstance::SingleInstance(
    std::filesystem::path folder, std::filesystem::path lockFile, std::filesystem::path privateFolder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_lockFile(std::move(lockFile))
    , m_privateFolder(std::move(privateFolder))
    , m_socketFolder(m_folder)
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

const char* const SingleInstance::stillHeldTitle = "Quillmoor Is Still Running";
const char* const SingleInstance::stillHeldText
    = "Another Quillmoor holds the library and doesn't answer, so this one can't open beside it. Wait for the "
      "other to end, or end it in a system monitor, then open Quillmoor again.";

SingleInstance::~SingleInstance()
{
    stopListening();
}

void SingleInstance::stopListening()
{
    // A socket closing as the server goes would otherwise call back into this half-destroyed object.
    for (auto* socket : QSet(m_clients))
        drop(socket);
    if (m_server.isListening()) {
        m_server.close();
        std::error_code ignored;
        std::filesystem::remove(socketPath(), ignored);
    }
}

std::filesystem::path SingleInstance::defaultFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::filesystem::path(runtime) / "quillmoor";
    return "/tmp/quillmoor-" + std::to_string(::getuid());
}

std::filesystem::path SingleInstance::defaultPrivateFolder()
{
    return qm::AppFolders::quillmoorCaches() / "Instance";
}

bool SingleInstance::settleFolder()
{
    for (const auto& folder : { m_folder, m_privateFolder }) {
        try {
            qm::ControlSocketDirectory::prepare(folder, ::getuid());
            m_socketFolder = folder;
            return true;
        } catch (const std::exception& error) {
            instanceLogger.error("runtime folder %s refused: %s", folder.c_str(), error.what());
        }
    }
    return false;
}

SingleInstance::Role SingleInstance::claim(const QStringList& urls, bool background)
{
    // The lock whatever the folders: one that can't be handed anything still keeps a second
    // instance from running beside it.
    m_lock = qm::InstanceLock::acquire(m_lockFile);
    bool settled = settleFolder();
    if (!m_lock) {
        // A start in the background with nothing to open only needs one to be there.
        auto message = background && urls.isEmpty()
            ? QByteArray()
            : QJsonDocument(QJsonArray::fromStringList(urls)).toJson(QJsonDocument::Compact);
        // The holder may still be starting (its socket comes a moment after its lock) or still
        // ending (its socket gone, its last threads not yet); either is waited for, within a bound.
        auto deadline = std::chrono::steady_clock::now() + m_lockWaitTime;
        bool told = false;
        while (!m_lock) {
            if (settled && handOver(message))
                return Role::handedOver;
            if (std::chrono::steady_clock::now() >= deadline) {
                instanceLogger.error("another instance holds the lock and doesn't answer on %s", socketPath().c_str());
                return Role::failed;
            }
            if (!std::exchange(told, true))
                instanceLogger.info("another instance holds the lock and doesn't listen: waiting for it");
            QThread::msleep(100);
            m_lock = qm::InstanceLock::acquire(m_lockFile);
        }
    }
    if (!settled)
        return Role::primary;
    // We hold the lock, so a socket file left here is a dead instance's.
    QString name = QString::fromStdString(socketPath().string());
    QLocalServer::removeServer(name);
    // The folder is ours alone, so the socket needs no access option: Qt's binds in a temporary
    // folder and removes it, and on a busy disk that removal waits for the disk on the main thread.
    if (!m_server.listen(name)) {
        instanceLogger.error("can't listen on %s: %s", socketPath().c_str(), qPrintable(m_server.errorString()));
        return Role::primary;
    }
    ::chmod(socketPath().c_str(), 0600);
    return Role::primary;
}

// One attempt, true once the message went whole. An empty message only asks whether one listens.
bool SingleInstance::handOver(const QByteArray& message)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath().string()));
    if (!socket.waitForConnected(200))
        return false;
    if (message.isEmpty()) {
        socket.abort();
        return true;
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(2000)) {
        // Cut short, it is no message the other end takes: one that ends meanwhile leaves the
        // way to the lock, and a later attempt sends it whole.
        socket.abort();
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return true;
}

void SingleInstance::accept()
{
    while (auto* socket = m_server.nextPendingConnection()) {
        if (m_clients.size() >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Only our own user may hand us links and files.
        struct ucred peer { };
        socklen_t length = sizeof peer;
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
            || peer.uid != ::getuid()) {
            instanceLogger.error("refused a hand-over from user %u", unsigned(peer.uid));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_clients.insert(socket);
        QTimer::singleShot(m_handOverTime, socket, [this, socket] {
            instanceLogger.error("dropped a hand-over that took too long");
            drop(socket);
        });
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > maxMessageBytes) {
                instanceLogger.error("dropped a hand-over of more than %lld bytes", maxMessageBytes);
                drop(socket);
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            if (!m_clients.remove(socket))
                return;
            buffer->append(socket->readAll());
            socket->deleteLater();
            if (buffer->size() > maxMessageBytes)
                return;
            auto document = QJsonDocument::fromJson(*buffer);
            if (!document.isArray())
                return;
            QStringList urls;
            for (const auto& value : document.array())
                if (value.isString())
                    urls << value.toString();
            Q_EMIT urlsReceived(urls);
        });
    }
}

// Closes a connection without handing over anything it sent.
void SingleInstance::drop(QLocalSocket* socket)
{
    if (!m_clients.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

}

#pragma once

#include "Platform/Core/InstanceLock.h"

#include <QLocalServer>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <filesystem>

class QLocalSocket;

namespace quillmoor {

// One running application per user. The first launch holds the user's instance lock (the one the
// library model's once-per-user work relies on) and listens on a socket in the private runtime
// folder (mode 0600); a later launch hands its links and files to it there and exits. A launch
// that finds the lock held and nobody listening (one still starting, or one still ending after it
// stopped listening) waits for either; it never runs beside the lock's holder.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `failed`: the lock stayed held and nobody took a hand-over within the wait; the launch
    // must end without a session.
    enum class Role { primary, handedOver, failed };

    // `folder` is the private runtime folder for the socket, made 0700 when missing. When it isn't
    // ours alone (another user made it first, or it is a link), the socket goes to `privateFolder`
    // instead; every launch decides alike, so they still meet.
    explicit SingleInstance(std::filesystem::path folder,
        std::filesystem::path lockFile = qm::InstanceLock::defaultFile(),
        std::filesystem::path privateFolder = defaultPrivateFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance, or hands `urls` to the one that runs. A start in the
    // background hands nothing: nothing to open, and the running one isn't brought forward.
    Role claim(const QStringList& urls, bool background = false);
    // Stops taking hand-overs, as the application ends: a launch from now on waits for the lock
    // instead of handing its links to an instance that would never open them.
    void stopListening();
    // The socket in the folder `claim` settled on.
    std::filesystem::path socketPath() const { return m_socketFolder / "instance.sock"; }
    bool holdsLock() const { return m_lock != nullptr; }
    // The lock stays with the process to its very end, past this object: no other instance starts
    // on the library while a worker of this one may still write there.
    void holdLockUntilExit()
    {
        if (m_lock)
            m_lock->holdUntilExit();
    }

    // "$XDG_RUNTIME_DIR/quillmoor", else "/tmp/quillmoor-<uid>".
    static std::filesystem::path defaultFolder();
    // A folder under the user's cache folder that no other user can have made.
    static std::filesystem::path defaultPrivateFolder();

    // The most one hand-over may carry.
    static constexpr qint64 maxMessageBytes = 1 << 20;
    // Hand-overs served at once; further connections are closed at once.
    static constexpr int maxConnections = 16;
    // How long one hand-over may take from connecting to closing; a launch sends at once.
    static constexpr std::chrono::milliseconds defaultHandOverTime { 5000 };
    void setHandOverTime(std::chrono::milliseconds time) { m_handOverTime = time; }
    // How long a launch waits for a lock held by one that doesn't listen (yet, or any more).
    static constexpr std::chrono::milliseconds defaultLockWaitTime { 20000 };
    void setLockWaitTime(std::chrono::milliseconds time) { m_lockWaitTime = time; }

    // What a launch that waited in vain says, as an alert's title and text.
    static const char* const stillHeldTitle;
    static const char* const stillHeldText;

signals:
    // URLs another launch handed over, in the order it was given them.
    void urlsReceived(const QStringList& urls);

private:
    bool settleFolder();
    bool handOver(const QByteArray& message);
    void accept();
    void drop(QLocalSocket* socket);

    std::filesystem::path m_folder;
    std::filesystem::path m_lockFile;
    std::filesystem::path m_privateFolder;
    std::filesystem::path m_socketFolder;
    std::unique_ptr<qm::InstanceLock> m_lock;
    std::chrono::milliseconds m_handOverTime = defaultHandOverTime;
    std::chrono::milliseconds m_lockWaitTime = defaultLockWaitTime;
    QSet<QLocalSocket*> m_clients;
    QLocalServer m_server;
};

}

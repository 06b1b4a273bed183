#pragma once

#include "Platform/Core/InstanceLock.h"

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <filesystem>

namespace quillmoor {

// One running application per user. The first launch holds the user's instance lock (the one the
// library model's once-per-user work relies on) and listens on a socket in the private runtime
// folder (mode 0600); a later launch hands its links and files to it there and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, handedOver, failed };

    // `folder` is the private runtime folder for the socket, made 0700 when missing.
    explicit SingleInstance(std::filesystem::path folder,
        std::filesystem::path lockFile = qm::InstanceLock::defaultFile(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance, or hands `urls` to the one that runs.
    Role claim(const QStringList& urls);
    std::filesystem::path socketPath() const { return m_folder / "instance.sock"; }
    bool holdsLock() const { return m_lock != nullptr; }

    // "$XDG_RUNTIME_DIR/quillmoor", else "/tmp/quillmoor-<uid>".
    static std::filesystem::path defaultFolder();

    // The most one hand-over may carry.
    static constexpr qint64 maxMessageBytes = 1 << 20;

signals:
    // URLs another launch handed over, in the order it was given them.
    void urlsReceived(const QStringList& urls);

private:
    bool handOver(const QStringList& urls);
    void accept();

    std::filesystem::path m_folder;
    std::filesystem::path m_lockFile;
    std::unique_ptr<qm::InstanceLock> m_lock;
    QLocalServer m_server;
};

}

#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <filesystem>

namespace quillmoor {

// One running application per user. The first launch holds a lock in the user's private runtime
// folder and listens on a socket beside it (mode 0600); a later launch hands its links and files
// to it there and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, handedOver, failed };

    // `folder` is the private runtime folder; made 0700 when missing.
    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance, or hands `urls` to the one that runs.
    Role claim(const QStringList& urls);
    std::filesystem::path socketPath() const { return m_folder / "instance.sock"; }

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
    int m_lock = -1;
    QLocalServer m_server;
};

}

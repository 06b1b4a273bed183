#pragma once

// Debian's sshd on a loopback port, with a host key and a configuration of its own. As root it
// runs as nobody, which needs no privilege-separation folder. With `logins`, it lets in the user
// the test runs as, with a client key of its own, for its own SFTP server only (`ssh -s ... sftp`),
// so that nothing of the account's shell runs; as root it then runs as root, in a mount namespace
// of its own where a fresh /run holds the privilege-separation folder. Users link PlatformSockets.
#include "Platform/Core/FileIO.h"
#include "Platform/Sockets/LoopbackPort.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qm {

class SSHServer {
public:
    struct Options {
        bool logins = false;
    };

    SSHServer()
        : SSHServer(Options {})
    {
    }
    explicit SSHServer(Options options)
    {
        namespace fs = std::filesystem;
        fs::path key = m_folder.path() / "host_ed25519";
        if (PeerProgram::status({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string() }) != 0)
            return;
        m_hostKey = publicKey(key);
        std::string config = "HostKey " + key.string() + "\nListenAddress 127.0.0.1\nPidFile none\nUsePAM no\n";
        if (options.logins) {
            m_clientKey = m_clientFolder.path() / "id_ed25519";
            if (PeerProgram::status({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", m_clientKey.string() }) != 0)
                return;
            auto authorized = m_folder.path() / "authorized_keys";
            FileIO::writeAtomically(authorized, FileIO::read(m_clientKey.string() + ".pub"), 0600);
            config += "AuthorizedKeysFile " + authorized.string()
                + "\nStrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "Subsystem sftp internal-sftp\nForceCommand internal-sftp\n";
        }
        auto configFile = m_folder.path() / "sshd_config";
        FileIO::writeAtomically(configFile, config, 0600);
        m_port = freeLoopbackPort().value_or(0);
        std::vector<std::string> sshd { "/usr/sbin/sshd", "-D", "-f", configFile.string(), "-p",
            std::to_string(m_port) };
        std::vector<std::string> words;
        if (::geteuid() == 0 && options.logins) {
            words = { "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                "mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd && exec \"$@\"", "sh" };
        } else if (::geteuid() == 0) {
            for (const auto& entry : fs::recursive_directory_iterator(m_folder.path()))
                (void)::chown(entry.path().c_str(), 65534, 65534);
            (void)::chown(m_folder.path().c_str(), 65534, 65534);
            words = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
        }
        words.insert(words.end(), sshd.begin(), sshd.end());
        if (auto* account = ::getpwuid(::geteuid()))
            m_user = account->pw_name;
        try {
            m_process = PeerProgram::start(words);
        } catch (const std::system_error&) {
            return;
        }
        m_ready = waitUntilAccepting();
    }
    ~SSHServer()
    {
        if (m_process) {
            m_process->terminate();
            m_process->waitForExit();
        }
    }
    SSHServer(const SSHServer&) = delete;
    SSHServer& operator=(const SSHServer&) = delete;

    static bool installed() { return ::access("/usr/sbin/sshd", X_OK) == 0 && PeerProgram::exists("ssh-keygen"); }
    bool ready() const { return m_ready; }
    int64_t port() const { return m_port; }
    // Its host key as a known_hosts entry has it: "ssh-ed25519 AAAA…".
    const std::string& hostKey() const { return m_hostKey; }
    // With logins: the user let in (the one the test runs as), and the private key that gets in.
    const std::string& user() const { return m_user; }
    const std::filesystem::path& clientKey() const { return m_clientKey; }

private:
    static std::string publicKey(const std::filesystem::path& privateKey)
    {
        auto line = FileIO::read(privateKey.string() + ".pub");
        auto second = line.find(' ', line.find(' ') + 1);
        return line.substr(0, second == std::string::npos ? line.find('\n') : second);
    }
    bool waitUntilAccepting() const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && m_process->isRunning()) {
            int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(m_port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool accepted = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(probe);
            if (accepted)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TemporaryFolder m_folder, m_clientFolder;
    std::shared_ptr<ChildProcess> m_process;
    std::filesystem::path m_clientKey;
    std::string m_hostKey, m_user;
    int64_t m_port = 0;
    bool m_ready = false;
};

}

#pragma once

#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qm {

// nginx on a loopback port serving a temporary folder under /files/, with ETag and Last-Modified.
// /slow/ serves the same files slowly after 256 KiB unless the request carries a Range, /late/ the
// same after 5 MiB; /moved/ redirects.
// Every request is logged with its Range header.
class NginxServer {
public:
    NginxServer()
    {
        if (::access("/usr/sbin/nginx", X_OK) != 0)
            return;
        m_port = freePort();
        auto root = m_folder.path();
        std::filesystem::create_directories(root / "files");
        std::filesystem::create_directories(root / "logs");
        // Every temporary folder nginx would otherwise make under /var/lib/nginx, which only a start
        // as root creates: the account the tests run as can't.
        std::filesystem::create_directories(root / "temp");
        auto config = "daemon off; master_process off; worker_processes 1; pid " + (root / "nginx.pid").string()
            + "; error_log " + (root / "logs/error.log").string()
            + ";\nevents { worker_connections 64; }\nhttp {\n"
              " log_format ranges '$request_uri $status \"$http_range\" $body_bytes_sent';\n access_log "
            + (root / "logs/access.log").string() + " ranges;\n";
        for (const char* kind : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" })
            config += std::string(" ") + kind + "_temp_path " + (root / "temp" / kind).string() + ";\n";
        config += " map $http_range $rate { \"\" 150k; default 0; }\n server {\n  listen 127.0.0.1:"
            + std::to_string(m_port) + ";\n  root " + root.string()
            + ";\n  location /files/ { }\n"
              "  location /slow/ { alias "
            + (root / "files").string()
            + "/; limit_rate_after 256k; limit_rate $rate; }\n"
              "  location /late/ { alias "
            + (root / "files").string()
            + "/; limit_rate_after 5m; limit_rate $rate; }\n"
              "  location /moved/ { rewrite ^/moved/(.*)$ /files/$1 redirect; }\n }\n}\n";
        FileIO::writeAtomically(root / "nginx.conf", config);
        SpawnOptions options;
        options.output = STDOUT_FILENO;
        options.error = STDERR_FILENO;
        try {
            m_nginx = ChildProcess::spawn(
                { "/usr/sbin/nginx", "-p", root.string() + "/", "-c", (root / "nginx.conf").string() }, options);
        } catch (const std::system_error&) {
            return;
        }
        for (int attempt = 0; attempt < 500 && m_nginx->isRunning() && !accepts(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A server that never listens fails here, by its name, rather than later as a failed download.
        if (!accepts()) {
            m_nginx->kill();
            m_nginx->waitForExit();
            throw std::runtime_error(
                "nginx didn't listen on 127.0.0.1:" + std::to_string(m_port) + " (its own error is above)");
        }
    }
    ~NginxServer()
    {
        if (m_nginx) {
            m_nginx->terminate();
            m_nginx->waitForExit();
        }
    }
    bool running() const { return m_nginx != nullptr; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::filesystem::path file(const std::string& name) const { return m_folder.path() / "files" / name; }
    // One line per finished request: `<uri> <status> "<Range header or ->" <body bytes sent>`.
    std::vector<std::string> accessLog() const
    {
        std::vector<std::string> lines;
        std::string text;
        try {
            text = FileIO::read(m_folder.path() / "logs/access.log");
        } catch (const std::exception&) {
            return lines;
        }
        for (size_t start = 0; start < text.size();) {
            auto end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

private:
    static int freePort()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    bool accepts() const
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    TemporaryFolder m_folder;
    int m_port = 0;
    std::shared_ptr<ChildProcess> m_nginx;
};

}

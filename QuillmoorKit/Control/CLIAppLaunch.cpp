/*
 * Starts the application for the command-line tool and waits for its control socket to answer.
 * forThisProgram finds the application and supplies a refusal check, and start does the rest: it
 * first waits for an instance that holds the lock, then asks the refusal, checks the socket's
 * folder, spawns the copy and polls. Success is decided by a probe of the socket alone, never by
 * the process being alive. The desktop checks likewise connect to the display server instead of
 * relying on a variable being set.
 */
#include "QuillmoorKit/Control/CLIAppLaunch.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "QuillmoorKit/Control/ControlSocketClient.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace qm::CLIAppLaunch {

namespace fs = std::filesystem;

namespace {

    // X servers also listen in the abstract namespace, where no file shows.
    bool connectsToAbstract(const std::string& name)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // One byte of sun_path is taken by the leading zero that marks an abstract name, so the
        // name must fit in the rest.
        if (name.size() + 1 > sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.isOpen())
            return false;
        // The length must end exactly at the name: in the abstract namespace, trailing zero bytes
        // would count as part of it and match no server.
        auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }

    // Tries each address the host resolves to until one accepts; the descriptor closes on each
    // pass, as only the answer matters.
    bool connectsOverTCP(const std::string& host, int port)
    {
        addrinfo hints {};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
            return false;
        bool connected = false;
        for (auto* entry = found; entry && !connected; entry = entry->ai_next) {
            FileDescriptor fd(::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
            if (!fd.isOpen())
                continue;
            // A host that never answers costs two seconds, not the system's minutes.
            timeval limit { 2, 0 };
            ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            connected = ::connect(fd.get(), entry->ai_addr, entry->ai_addrlen) == 0;
        }
        ::freeaddrinfo(found);
        return connected;
    }

    // DISPLAY is [host]:number[.screen]; no host (or "unix") is this machine's socket.
    bool xServerAnswers(const std::string& display)
    {
        // Searching from the end keeps colons inside the host: "::1:0" splits into "::1" and "0".
        auto colon = display.rfind(':');
        if (colon == std::string::npos)
            return false;
        std::string host = display.substr(0, colon);
        std::string rest = display.substr(colon + 1);
        std::string number = rest.substr(0, rest.find('.'));
        // Digits only, and at most five, so std::stoi below can neither throw nor overflow.
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5)
            return false;
        if (host.empty() || host == "unix") {
            std::string path = "/tmp/.X11-unix/X" + number;
            return ControlSocketClient::probe(path) || connectsToAbstract(path);
        }
        // A display path of its own (as macOS and some launchers give), or a host to reach over TCP.
        if (host.starts_with("/"))
            return ControlSocketClient::probe(display.substr(0, colon));
        // X display n listens on TCP port 6000 + n, so "host:10.0" is tried on port 6010.
        return connectsOverTCP(host, 6000 + std::stoi(number));
    }

    // An absolute name is the socket itself; any other is looked up in XDG_RUNTIME_DIR, and
    // without an absolute folder there it counts as not answering.
    bool compositorAnswers(const std::string& display, const Environment& environment)
    {
        if (display.starts_with("/"))
            return ControlSocketClient::probe(display);
        auto runtime = environment("XDG_RUNTIME_DIR");
        return runtime && runtime->starts_with("/") && ControlSocketClient::probe(fs::path(*runtime) / display);
    }

    // Why the socket's folder can't hold the application's socket, as the application would find.
    std::optional<std::string> socketFolderProblem(const fs::path& socket)
    {
        try {
            ControlSocketDirectory::prepare(socket.parent_path(), ::getuid());
            return std::nullopt;
        } catch (const Error& error) {
            return error.text();
        }
    }

    // A log that can't be opened doesn't stop the start: the result is then a closed descriptor.
    // O_NOFOLLOW refuses a symbolic link in the log's place, so truncating can't empty the file it
    // points to.
    FileDescriptor openLog(const fs::path& log)
    {
        if (log.empty())
            return {};
        std::error_code ignored;
        fs::create_directories(log.parent_path(), ignored);
        return FileDescriptor(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    }

    bool isExecutable(const fs::path& path)
    {
        // Folders usually pass X_OK as well, so the path must also be a regular file. With an
        // error code, a missing path gives false instead of an exception.
        std::error_code error;
        return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
    }

}

Environment processEnvironment()
{
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value || !*value)
            return std::nullopt;
        return std::string(value);
    };
}

bool desktopReachable(const Environment& environment)
{
    // A Wayland display that doesn't answer isn't final; the X server is still tried.
    if (auto wayland = environment("WAYLAND_DISPLAY"); wayland && compositorAnswers(*wayland, environment))
        return true;
    auto display = environment("DISPLAY");
    return display && xServerAnswers(*display);
}

std::optional<fs::path> applicationBeside(const fs::path& tool)
{
    auto folder = tool.parent_path();
    // For build/cli/quillmoor this tries build/cli/Quillmoor, then build/Quillmoor/Quillmoor.
    for (auto candidate : { folder / "Quillmoor", folder.parent_path() / "Quillmoor" / "Quillmoor" })
        if (isExecutable(candidate))
            return candidate;
    return std::nullopt;
}

fs::path defaultLog()
{
    return AppFolders::quillmoorCaches() / "Background.log";
}

CLIAppStartResult start(const Options& options)
{
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + options.answerTime;
    // Holds the deadline by reference, so resetting it below applies to the next wait too. The
    // socket is probed before keepWaiting is asked, so an answer wins over a process that has just
    // ended.
    auto answersInTime = [&](const std::function<bool()>& keepWaiting) {
        while (Clock::now() < deadline) {
            if (ControlSocketClient::probe(options.socket))
                return true;
            if (!keepWaiting())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // One last probe catches an answer that came during the final sleep.
        return ControlSocketClient::probe(options.socket);
    };

    // A copy started beside the one that holds the lock would only hand over and end.
    if (InstanceLock::isHeld(options.lockFile)) {
        if (auto problem = socketFolderProblem(options.socket))
            return { CLIAppStart::notAnswering, *problem, {} };
        // Tells the two ways of failing apart: it turns false only if the lock was released, and
        // stays true when the time ran out.
        bool held = true;
        if (answersInTime([&] { return held = InstanceLock::isHeld(options.lockFile); }))
            return { CLIAppStart::answering, {}, {} };
        if (held)
            return { CLIAppStart::notAnswering, {}, {} };
        // It quit before it answered: one is started for the request as if none had run.
        deadline = Clock::now() + options.answerTime;
    }
    // Asked only after the lock check, so a running instance is waited for even where a new one
    // would be refused.
    if (options.refusal)
        if (auto refused = options.refusal())
            return *refused;
    // A copy that can't listen would only wait out its time.
    if (auto problem = socketFolderProblem(options.socket))
        return { CLIAppStart::failed, *problem, {} };

    auto log = openLog(options.log);
    SpawnOptions spawn;
    spawn.newSession = true;
    spawn.workingFolder = options.workingFolder;
    spawn.output = log.get();
    spawn.error = log.get();
    std::shared_ptr<ChildProcess> process;
    try {
        process = ChildProcess::spawn({ options.application.string(), backgroundFlag }, spawn);
    } catch (const std::system_error& error) {
        return { CLIAppStart::failed,
            "Starting “" + options.application.string() + "” failed: " + std::strerror(error.code().value()) + ".",
            {} };
    }
    auto written = [&] {
        std::error_code error;
        // On failure file_size returns the largest value, which is above 0, so the error must be
        // checked as well.
        return log.isOpen() && fs::file_size(options.log, error) > 0 && !error ? options.log : fs::path();
    };
    // One that ends well found another already starting, which is still to answer.
    std::optional<int32_t> ended;
    // The assignment records the exit status while deciding whether to go on: no status yet or
    // status 0 keeps waiting, anything else stops at once.
    if (answersInTime([&] { return !(ended = process->exitStatus()) || *ended == 0; }))
        return { CLIAppStart::answering, {}, {} };
    if (ended && *ended != 0)
        return { CLIAppStart::failed, "It ended as it started, with exit status " + std::to_string(*ended) + ".",
            written() };
    process->endSession(options.endTime);
    // The copy ended with status 0 and another instance holds the lock, so that instance is the
    // one not answering.
    if (ended && InstanceLock::isHeld(options.lockFile))
        return { CLIAppStart::notAnswering, {}, {} };
    return { CLIAppStart::stoppedUnanswered, {}, written() };
}

std::function<CLIAppStartResult()> forThisProgram(fs::path socket, fs::path workingFolder)
{
    return [socket = std::move(socket), workingFolder = std::move(workingFolder)]() -> CLIAppStartResult {
        Options options;
        options.socket = socket;
        options.workingFolder = workingFolder;
        std::error_code error;
        // If the link can't be read, the application path stays empty and the refusal below
        // reports it, unless a missing desktop is reported first.
        auto self = fs::read_symlink("/proc/self/exe", error);
        if (auto application = error ? std::nullopt : applicationBeside(self))
            options.application = *application;
        // One that runs needs no desktop of ours: it is only waited for.
        options.refusal = [&]() -> std::optional<CLIAppStartResult> {
            if (!desktopReachable(processEnvironment()))
                return CLIAppStartResult { CLIAppStart::noDesktop, {}, {} };
            if (options.application.empty())
                return CLIAppStartResult { CLIAppStart::failed,
                    "The application wasn't found beside the tool, in “" + self.parent_path().string() + "”.", {} };
            return std::nullopt;
        };
        // The refusal refers to this call's locals, so it must not be kept beyond start.
        return start(options);
    };
}

}

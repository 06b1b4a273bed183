#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "QuillmoorKit/Engine/QMPValue.h"
#include "QuillmoorKit/Engine/UnixSocketConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qm {

// An event the emulator sent on its own.
struct QMPEvent {
    std::string name;
    std::optional<QMPValue> data;
    // Its place in the order of arrival, from 1; not part of what the event says.
    uint64_t sequence = 0;
    bool operator==(const QMPEvent& other) const { return name == other.name && data == other.data; }
};

enum class QMPErrorKind { commandFailed, protocolError, timedOut, connectionClosed };

class QMPError : public KindedError<QMPErrorKind> {
public:
    static QMPError commandFailed(std::string errorClass, std::string description);
    // `what` names what was asked.
    static QMPError protocolError(std::string what);
    // `what` is the command's name, or "greeting".
    static QMPError timedOut(std::string what);
    static QMPError connectionClosed();

    const std::string& errorClass() const noexcept { return m_errorClass; }
    const std::string& description() const noexcept { return m_description; }
    const std::string& subject() const noexcept { return m_subject; }

    bool operator==(const QMPError& other) const
    {
        return kind() == other.kind() && m_errorClass == other.m_errorClass && m_description == other.m_description
            && m_subject == other.m_subject;
    }

private:
    QMPError(QMPErrorKind kind, std::string text, std::string errorClass, std::string description, std::string subject);
    std::string m_errorClass;
    std::string m_description;
    std::string m_subject;
};

// One line from the emulator, sorted by what it is.
struct QMPMessage {
    enum class Kind { ignored, greeting, event, reply };

    Kind kind = Kind::ignored;
    QMPEvent event;
    // For replies: the identifier and either the result or the error.
    std::string id;
    QMPValue result;
    std::optional<QMPError> error;

    // Never throws: a line that is not a JSON object of a known shape is `ignored`.
    static QMPMessage parse(std::string_view line);
};

// Speaks QMP over a stream: the greeting, command mode, commands matched to their replies by
// identifier, a time-out per command, and the emulator's events in order of arrival.
class QMPClient {
public:
    explicit QMPClient(std::shared_ptr<ByteStream> stream);
    ~QMPClient();
    QMPClient(const QMPClient&) = delete;
    QMPClient& operator=(const QMPClient&) = delete;

    using Seconds = std::chrono::duration<double>;

    // Waits for the greeting, then enters command mode. Call once, before any command.
    void connect(Seconds timeout);

    // The reply's "return" member, or an empty object when it has none. Throws QMPError.
    QMPValue execute(const std::string& command, const std::optional<QMPValue>& arguments, Seconds timeout);
    // The same, passing an open descriptor of ours to the emulator with the command ("add-fd",
    // "getfd"); the descriptor stays ours.
    QMPValue execute(
        const std::string& command, const std::optional<QMPValue>& arguments, Seconds timeout, int descriptor);

    // The run status ("running", "paused", "prelaunch", ...).
    std::string queryStatus();

    // The event stream, for its one consumer (later calls give an ended stream). It keeps the
    // 64 newest undelivered events, but never drops one that changes the run state.
    AsyncStream<QMPEvent> events();

    // How many events have arrived so far. Events sent before a reply are counted when the
    // command returns, so a consumer that has seen this many has seen everything before it.
    uint64_t eventsArrived() const;

    // Closes the stream; every waiting caller then fails with connectionClosed.
    void close();

    // Events that the engine's run state follows; a consumer that falls behind still gets them.
    static bool changesRunState(const QMPEvent& event);

private:
    struct Waiter {
        bool done = false;
        QMPValue value;
        std::optional<QMPError> error;
    };
    struct Shared {
        std::shared_ptr<ByteStream> stream;
        std::mutex lock;
        std::condition_variable resumed;
        int nextID = 1;
        std::map<std::string, std::shared_ptr<Waiter>> pending;
        std::shared_ptr<Waiter> greeting;
        bool greeted = false;
        bool closed = false;
        bool readerStarted = false;
        AsyncStream<QMPEvent>::Continuation eventContinuation;
        std::atomic<uint64_t> eventsArrived = 0;
    };
    static void readLoop(std::shared_ptr<Shared> shared);
    static void handle(Shared& shared, const QMPMessage& message);
    QMPValue wait(const std::shared_ptr<Waiter>& waiter, const std::string& id, const std::string& command,
        std::chrono::steady_clock::time_point deadline);

    std::shared_ptr<Shared> m_shared;
    std::optional<AsyncStream<QMPEvent>> m_events;
    std::thread m_reader;
};

}

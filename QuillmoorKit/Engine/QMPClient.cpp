/*
 * Talks to QEMU over QMP, which exchanges JSON messages, one to a line. connect starts a single
 * reader thread, waits for the greeting and negotiates capabilities; it has to come before
 * execute, as otherwise nobody reads the replies. A caller of execute registers a waiter under a
 * fresh id, writes its command and sleeps until the reader finds the reply with that id. Events go
 * to a separate stream instead. The state both sides use lives in Shared, which the reader
 * co-owns, and its lock guards the waiters and the closed flag. When the stream ends, the reader
 * fails everyone still waiting.
 */
#include "QuillmoorKit/Engine/QMPClient.h"

#include "QuillmoorKit/Engine/StreamReader.h"

#include <pthread.h>
#include <vector>

namespace qm {

// The text is the message to show; the other strings keep the details apart for code and are empty
// where a kind has none.
QMPError::QMPError(
    QMPErrorKind kind, std::string text, std::string errorClass, std::string description, std::string subject)
    : KindedError(kind, std::move(text))
    , m_errorClass(std::move(errorClass))
    , m_description(std::move(description))
    , m_subject(std::move(subject))
{
}

QMPError QMPError::commandFailed(std::string errorClass, std::string description)
{
    // Copied first because the description is needed twice, as the message and as a field, and the
    // last use moves it away.
    std::string text = description;
    return QMPError(QMPErrorKind::commandFailed, std::move(text), std::move(errorClass), std::move(description), {});
}

QMPError QMPError::protocolError(std::string what)
{
    return QMPError(QMPErrorKind::protocolError, "Unexpected reply from the engine: " + what, {}, {}, std::move(what));
}

// What was waited for is kept as the subject and doesn't appear in the message.
QMPError QMPError::timedOut(std::string what)
{
    return QMPError(QMPErrorKind::timedOut, "The engine didn't respond in time.", {}, {}, std::move(what));
}

QMPError QMPError::connectionClosed()
{
    return QMPError(QMPErrorKind::connectionClosed, "The engine stopped responding.", {}, {}, {});
}

// Sorts a line into greeting, event or reply. A line that isn't JSON, isn't an object or fits none
// of them gives a default message and no exception, so one odd line doesn't end the connection.
QMPMessage QMPMessage::parse(std::string_view line)
{
    QMPMessage message;
    QMPValue value;
    try {
        value = QMPValue::decode(line);
    } catch (const Error&) {
        return message;
    }
    if (!value.objectValue())
        return message;
    if (value.member("QMP")) {
        message.kind = Kind::greeting;
        return message;
    }
    if (const QMPValue* name = value.member("event"); name && name->string()) {
        message.kind = Kind::event;
        message.event.name = *name->string();
        // Events such as STOP come without data, which is no error.
        if (const QMPValue* data = value.member("data"))
            message.event.data = *data;
        return message;
    }
    // The ids sent are strings, so a reply with no id or another type of id can't belong to a
    // waiter.
    if (const QMPValue* id = value.member("id"); id && id->string()) {
        message.kind = Kind::reply;
        message.id = *id->string();
        if (const QMPValue* error = value.member("error")) {
            // Both parts are optional here, so an incomplete error still fails the command, with
            // "GenericError" and "Command failed." in their place.
            const QMPValue* errorClass = error->member("class");
            const QMPValue* description = error->member("desc");
            message.error
                = QMPError::commandFailed(errorClass && errorClass->string() ? *errorClass->string() : "GenericError",
                    description && description->string() ? *description->string() : "Command failed.");
        } else if (const QMPValue* result = value.member("return")) {
            message.result = *result;
        } else {
            // A reply with neither an error nor a result counts as success with an empty object.
            message.result = QMPValue(QMPValue::Object {});
        }
        return message;
    }
    return message;
}

bool QMPClient::changesRunState(const QMPEvent& event)
{
    return event.name == "STOP" || event.name == "RESUME" || event.name == "SHUTDOWN";
}

// Starts no thread. Events can be requested before connect, since their stream exists from here
// on.
QMPClient::QMPClient(std::shared_ptr<ByteStream> stream)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->stream = std::move(stream);
    // Dropping a STOP, RESUME or SHUTDOWN would leave the engine's state wrong for good.
    auto [events, continuation] = AsyncStream<QMPEvent>::make({ 64, &QMPClient::changesRunState });
    m_events.emplace(std::move(events));
    m_shared->eventContinuation = continuation;
}

QMPClient::~QMPClient()
{
    // Closing comes first because it ends the reader's blocking read; joining before that could
    // wait for ever.
    m_shared->stream->close();
    if (m_reader.joinable()) {
        // The last reference can be dropped on the reader thread itself, which can't join itself.
        // Detached, it finishes on its own share of the state.
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();
        else
            m_reader.join();
    }
}

// With a reader running, closing the stream is enough: its loop ends and does the rest.
void QMPClient::close()
{
    m_shared->stream->close();
    // Without a reader nothing else would fail the callers and end the events.
    bool readerStarted;
    {
        // Looking at the flag and setting closed happen under one lock, so connect can't start a
        // reader in between.
        std::lock_guard lock(m_shared->lock);
        readerStarted = m_shared->readerStarted;
        if (!readerStarted)
            m_shared->closed = true;
    }
    if (!readerStarted)
        m_shared->eventContinuation.finish();
}

uint64_t QMPClient::eventsArrived() const
{
    return m_shared->eventsArrived;
}

// Hands the stream over once; later calls get an empty one.
AsyncStream<QMPEvent> QMPClient::events()
{
    if (!m_events)
        return {};
    AsyncStream<QMPEvent> events = std::move(*m_events);
    m_events.reset();
    return events;
}

void QMPClient::handle(Shared& shared, const QMPMessage& message)
{
    switch (message.kind) {
    case QMPMessage::Kind::ignored:
        return;
    case QMPMessage::Kind::greeting: {
        std::lock_guard lock(shared.lock);
        // Stays set, so a later connect doesn't wait for a greeting that is sent once per
        // connection.
        shared.greeted = true;
        if (auto waiter = std::exchange(shared.greeting, nullptr))
            waiter->done = true;
        break;
    }
    case QMPMessage::Kind::event: {
        QMPEvent event = message.event;
        // The count is raised after the event has been handed on. Whoever reads 5 from
        // eventsArrived therefore knows that event 5 has already been passed to the stream.
        const uint64_t sequence = shared.eventsArrived + 1;
        event.sequence = sequence;
        shared.eventContinuation.yield(std::move(event));
        shared.eventsArrived = sequence;
        return;
    }
    case QMPMessage::Kind::reply: {
        std::lock_guard lock(shared.lock);
        // Nobody is found when the command has timed out meanwhile; its late reply is dropped.
        auto it = shared.pending.find(message.id);
        if (it == shared.pending.end())
            return;
        // Copied before the erase, which destroys the entry the iterator points to.
        auto waiter = it->second;
        shared.pending.erase(it);
        waiter->done = true;
        if (message.error)
            waiter->error = message.error;
        else
            waiter->value = message.result;
        break;
    }
    }
    // Wakes all sleepers, as they share one condition; each checks its own waiter and goes back to
    // sleep if it isn't done.
    shared.resumed.notify_all();
}

// Takes its own reference to the state, which must outlive a client destroyed on this thread.
void QMPClient::readLoop(std::shared_ptr<Shared> shared)
{
    // Linux allows 15 characters for a thread name; this one has 13.
    pthread_setname_np(pthread_self(), "Quillmoor QMP");
    StreamReader reader(shared->stream);
    for (;;) {
        std::optional<std::string> line;
        try {
            line = reader.readLine();
        } catch (const std::exception&) {
            // A read error is treated like the end of the stream.
            break;
        }
        if (!line)
            break;
        if (line->empty())
            continue;
        handle(*shared, QMPMessage::parse(*line));
    }
    {
        std::lock_guard lock(shared->lock);
        // Set under the lock that also covers emptying the waiters. A command is either registered
        // before this and failed below, or sees the flag and throws at once.
        shared->closed = true;
        std::vector<std::shared_ptr<Waiter>> waiters;
        if (auto greeting = std::exchange(shared->greeting, nullptr))
            waiters.push_back(greeting);
        for (auto& [id, waiter] : shared->pending)
            waiters.push_back(waiter);
        shared->pending.clear();
        for (auto& waiter : waiters) {
            waiter->done = true;
            waiter->error = QMPError::connectionClosed();
        }
    }
    shared->resumed.notify_all();
    shared->eventContinuation.finish();
}

void QMPClient::connect(Seconds timeout)
{
    // Covers the greeting alone. The capabilities command gets the full timeout again, so with 10
    // seconds connect can take nearly 20.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    std::shared_ptr<Waiter> waiter;
    {
        std::unique_lock lock(m_shared->lock);
        if (!m_shared->greeted) {
            if (m_shared->closed)
                throw QMPError::connectionClosed();
            waiter = std::make_shared<Waiter>();
            m_shared->greeting = waiter;
            // A second connect must not start a second reader, which would take lines away from
            // the first.
            if (!m_shared->readerStarted) {
                m_shared->readerStarted = true;
                m_reader = std::thread(&QMPClient::readLoop, m_shared);
            }
            m_shared->resumed.wait_until(lock, deadline, [&] { return waiter->done; });
            if (!waiter->done) {
                // Withdrawn so that neither a late greeting nor the reader's cleanup has this
                // waiter to answer.
                m_shared->greeting = nullptr;
                lock.unlock();
                // Without a greeting the connection is of no use; closing it fails everything else.
                m_shared->stream->close();
                throw QMPError::timedOut("greeting");
            }
            if (waiter->error)
                throw *waiter->error;
        }
    }
    // QEMU accepts other commands only after this one, so it also runs when the greeting arrived
    // during an earlier call.
    execute("qmp_capabilities", std::nullopt, timeout);
}

QMPValue QMPClient::execute(const std::string& command, const std::optional<QMPValue>& arguments, Seconds timeout)
{
    // A descriptor of -1 means that none is sent along.
    return execute(command, arguments, timeout, -1);
}

QMPValue QMPClient::execute(
    const std::string& command, const std::optional<QMPValue>& arguments, Seconds timeout, int descriptor)
{
    // Fixed before writing, so the time the write takes counts towards the timeout.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    auto waiter = std::make_shared<Waiter>();
    std::string id;
    {
        std::lock_guard lock(m_shared->lock);
        if (m_shared->closed)
            throw QMPError::connectionClosed();
        id = "qlm-" + std::to_string(m_shared->nextID++);
        // Registered before the command is written, because the reply can arrive before the write
        // returns.
        m_shared->pending.emplace(id, waiter);
    }
    try {
        QMPValue::Object message { { "execute", command }, { "id", id } };
        if (arguments)
            message.emplace("arguments", *arguments);
        std::string line = QMPValue(std::move(message)).encoded() + "\n";
        // 0 is a valid descriptor, so only negative values mean none.
        if (descriptor >= 0)
            m_shared->stream->writeWithDescriptor(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()), descriptor);
        else
            m_shared->stream->write(line);
    } catch (const std::exception&) {
        std::lock_guard lock(m_shared->lock);
        // Whoever removes the waiter settles its outcome. If it was still registered, the failed
        // write is reported here; otherwise wait below finds it done and returns or throws at
        // once.
        if (m_shared->pending.erase(id) > 0)
            throw QMPError::connectionClosed();
        // The reader already answered the caller (the connection closed meanwhile).
    }
    return wait(waiter, id, command, deadline);
}

QMPValue QMPClient::wait(const std::shared_ptr<Waiter>& waiter, const std::string& id, const std::string& command,
    std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_shared->lock);
    // Returns immediately if the reply came before this point. The condition also covers wake-ups
    // meant for other callers.
    m_shared->resumed.wait_until(lock, deadline, [&] { return waiter->done; });
    if (!waiter->done) {
        // Removing the waiter first means a late reply finds nobody and is dropped.
        m_shared->pending.erase(id);
        throw QMPError::timedOut(command);
    }
    // Either QEMU's refusal of the command or the closed connection.
    if (waiter->error)
        throw *waiter->error;
    return waiter->value;
}

std::string QMPClient::queryStatus()
{
    QMPValue reply = execute("query-status", std::nullopt, std::chrono::seconds(15));
    const QMPValue* status = reply.member("status");
    // A successful reply without a status string is no usable answer, so it becomes a protocol
    // error and not an empty status.
    if (!status || !status->string())
        throw QMPError::protocolError("query-status");
    return *status->string();
}

}

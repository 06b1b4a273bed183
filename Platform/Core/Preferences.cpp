#include "Platform/Core/Preferences.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"

#include <cerrno>

namespace qm {

static const char* const versionKey = "_schemaVersion";

bool Preferences::boolValue(const std::string& key, bool fallback) const
{
    auto stored = value(key);
    return stored && stored->is_boolean() ? stored->get<bool>() : fallback;
}

std::string Preferences::stringValue(const std::string& key, const std::string& fallback) const
{
    auto stored = value(key);
    return stored && stored->is_string() ? stored->get<std::string>() : fallback;
}

Preferences& Preferences::standard()
{
    static FilePreferences preferences(AppFolders::quillmoorConfiguration() / "Preferences.json");
    return preferences;
}

FilePreferences::FilePreferences(std::filesystem::path file)
    : m_file(std::move(file))
{
    try {
        auto document = JsonCoding::parse(FileIO::read(m_file, 64 << 20));
        if (!document.is_object())
            throw JsonError("not an object");
        auto version = document.find(versionKey);
        if (version != document.end() && version->is_number() && version->get<double>() > schemaVersion) {
            appLogger("preferences").error("%s was made by a newer version; changes will not be saved", m_file.c_str());
            m_writable = false;
        }
        document.erase(versionKey);
        m_values = std::move(document);
    } catch (const FileError& e) {
        if (e.code() != ENOENT) {
            appLogger("preferences").error("can't read %s: %s", m_file.c_str(), e.text().c_str());
            m_writable = false;
        }
    } catch (const JsonError& e) {
        appLogger("preferences").error("can't read %s: %s", m_file.c_str(), e.text().c_str());
        m_writable = false;
    }
}

std::optional<Json> FilePreferences::value(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return *found;
}

FilePreferences::~FilePreferences()
{
    flush();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

void FilePreferences::setValue(const std::string& key, Json value)
{
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    if (found != m_values.end() && *found == value)
        return;
    m_values[key] = std::move(value);
    scheduleSave();
}

Json FilePreferences::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

void FilePreferences::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    if (m_values.erase(key))
        scheduleSave();
}

// Called with the lock held.
void FilePreferences::scheduleSave()
{
    if (!m_writable)
        return;
    ++m_generation;
    if (!m_writer.joinable())
        m_writer = std::thread([this] { writeLoop(); });
    m_changed.notify_one();
}

void FilePreferences::flush()
{
    std::unique_lock lock(m_mutex);
    m_written.wait(lock, [this] { return m_savedGeneration == m_generation || !m_writer.joinable(); });
}

void FilePreferences::writeLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || m_savedGeneration != m_generation; });
        if (m_savedGeneration == m_generation)
            return;
        auto generation = m_generation;
        Json document = m_values;
        lock.unlock();
        document[versionKey] = schemaVersion;
        try {
            std::filesystem::create_directories(m_file.parent_path());
            FileIO::writeAtomically(m_file, JsonCoding::pretty(document), 0600);
        } catch (const std::exception& e) {
            appLogger("preferences").error("can't save %s: %s", m_file.c_str(), e.what());
        }
        lock.lock();
        m_savedGeneration = generation;
        m_written.notify_all();
    }
}

std::optional<Json> MemoryPreferences::value(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return *found;
}

void MemoryPreferences::setValue(const std::string& key, Json value)
{
    std::lock_guard lock(m_mutex);
    m_values[key] = std::move(value);
}

Json MemoryPreferences::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

void MemoryPreferences::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_values.erase(key);
}

}

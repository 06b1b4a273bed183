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

void FilePreferences::setValue(const std::string& key, Json value)
{
    std::lock_guard lock(m_mutex);
    m_values[key] = std::move(value);
    save();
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
        save();
}

void FilePreferences::save()
{
    if (!m_writable)
        return;
    try {
        std::filesystem::create_directories(m_file.parent_path());
        Json document = m_values;
        document[versionKey] = schemaVersion;
        FileIO::writeAtomically(m_file, JsonCoding::pretty(document), 0600);
    } catch (const std::exception& e) {
        appLogger("preferences").error("can't save %s: %s", m_file.c_str(), e.what());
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

#pragma once

#include "Platform/Core/Json.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qm {

// The user's preferences: JSON values under dotted keys ("energy.keepAwake"). Reading never fails;
// a missing key reads as nothing and the caller applies its default.
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual std::optional<Json> value(const std::string& key) const = 0;
    virtual void setValue(const std::string& key, Json value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Every key with its value, as one JSON object.
    virtual Json snapshot() const = 0;
    // Returns once every change made so far is on disk; a store that doesn't persist returns at once.
    virtual void flush() { }

    bool boolValue(const std::string& key, bool fallback) const;
    std::string stringValue(const std::string& key, const std::string& fallback) const;

    // The user's store, a JSON document in the settings folder.
    static Preferences& standard();
};

// Preferences kept in one JSON object file, rewritten atomically after a change. A file made by
// a newer version, or one that can't be read, is never overwritten: changes then stay in memory.
// Writing happens on a thread of its own, so a caller on the main thread never waits for the disk;
// changes made while a write runs are coalesced into the next one, and the destructor flushes.
class FilePreferences : public Preferences {
public:
    explicit FilePreferences(std::filesystem::path file);
    ~FilePreferences() override;
    std::optional<Json> value(const std::string& key) const override;
    void setValue(const std::string& key, Json value) override;
    void remove(const std::string& key) override;
    Json snapshot() const override;
    void flush() override;

    static constexpr int schemaVersion = 1;

private:
    void scheduleSave();
    void writeLoop();
    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_written;
    Json m_values = Json::object();
    bool m_writable = true;
    // Changes not yet handed to the writer, and whether the writer holds a copy it is writing.
    unsigned long m_generation = 0;
    unsigned long m_savedGeneration = 0;
    bool m_stopping = false;
    std::thread m_writer;
};

// Preferences that live only in memory, for tests and for callers that must not persist.
class MemoryPreferences : public Preferences {
public:
    std::optional<Json> value(const std::string& key) const override;
    void setValue(const std::string& key, Json value) override;
    void remove(const std::string& key) override;
    Json snapshot() const override;

private:
    mutable std::mutex m_mutex;
    Json m_values = Json::object();
};

}

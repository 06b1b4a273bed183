#pragma once

#include "QuillmoorKit/Configuration/VMConfig.h"

#include <memory>
#include <optional>

namespace qm {

// A configuration as read, or none, held once by everyone who reads it (the scan cache, the
// library's entries, the items and the shelf) instead of a copy each: 16 bytes a holder where an
// optional VMConfig is nearly a kilobyte before its strings. Never changed in place: a change is a
// new configuration, so a holder sees another's edit only by taking the new one. Reads as an
// optional does; converts to one for whoever edits a copy.
class SharedVMConfig {
public:
    SharedVMConfig() = default;
    SharedVMConfig(std::nullopt_t) { }
    SharedVMConfig(VMConfig config)
        : m_config(std::make_shared<const VMConfig>(std::move(config)))
    {
    }
    SharedVMConfig(std::optional<VMConfig> config)
    {
        if (config)
            m_config = std::make_shared<const VMConfig>(std::move(*config));
    }

    bool has_value() const { return m_config != nullptr; }
    explicit operator bool() const { return has_value(); }
    const VMConfig& operator*() const { return *m_config; }
    const VMConfig* operator->() const { return m_config.get(); }
    const VMConfig* get() const { return m_config.get(); }
    const VMConfig& value() const
    {
        if (!m_config)
            throw std::bad_optional_access();
        return *m_config;
    }
    operator std::optional<VMConfig>() const { return m_config ? std::optional(*m_config) : std::nullopt; }
    void reset() { m_config.reset(); }

    // The same object, or equal contents.
    bool operator==(const SharedVMConfig& other) const
    {
        return m_config == other.m_config || (m_config && other.m_config && *m_config == *other.m_config);
    }
    bool operator==(const std::optional<VMConfig>& other) const
    {
        return has_value() == other.has_value() && (!m_config || *m_config == *other);
    }
    bool operator==(const VMConfig& other) const { return m_config && *m_config == other; }
    bool operator==(std::nullopt_t) const { return !m_config; }

private:
    std::shared_ptr<const VMConfig> m_config;
};

}

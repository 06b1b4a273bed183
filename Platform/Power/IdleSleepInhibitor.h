#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

namespace qm {

// Keeps the host from idle sleep while it lives; lid and explicit sleep still happen.
class IdleSleepAssertion {
public:
    virtual ~IdleSleepAssertion() = default;
};

// Makes idle-sleep assertions named by a reason.
class IdleSleepInhibitor {
public:
    virtual ~IdleSleepInhibitor() = default;
    // None when the host offers no such lock; the caller keeps any assertion it already holds.
    virtual std::unique_ptr<IdleSleepAssertion> create(const std::string& reason) = 0;
    // logind's "idle" inhibitor lock where logind runs, else one that never holds anything.
    static std::shared_ptr<IdleSleepInhibitor> system();
};

// The logind lock, held by a `systemd-inhibit` child for as long as the assertion lives.
class LogindIdleInhibitor : public IdleSleepInhibitor {
public:
    explicit LogindIdleInhibitor(
        std::string tool = "/usr/bin/systemd-inhibit", std::string runtimeFolder = "/run/systemd/system");
    bool isAvailable() const;
    std::unique_ptr<IdleSleepAssertion> create(const std::string& reason) override;

private:
    std::string m_tool;
    std::string m_runtimeFolder;
};

}

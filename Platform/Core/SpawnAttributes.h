#pragma once

#include <csignal>
#include <spawn.h>

namespace qm {

// Spawn attributes for every program we start: an empty signal mask and SIGPIPE, SIGTERM,
// SIGINT, SIGHUP and SIGCHLD at their defaults, since signals we ignore stay ignored across exec.
class SpawnAttributes {
public:
    SpawnAttributes()
    {
        posix_spawnattr_init(&m_attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int signalNumber : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD })
            sigaddset(&defaults, signalNumber);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

}

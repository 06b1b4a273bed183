#include "QuillmoorKit/EngineInstallation/QEMUEngineCodeVerifier.h"

#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"

#include <mutex>

#ifndef QUILLMOOR_ENGINE_TEAM_IDENTIFIER
#define QUILLMOOR_ENGINE_TEAM_IDENTIFIER "Debian"
#endif

namespace qm {

using Kind = QEMUEngineVerificationErrorKind;

namespace {
    // The engine is only links to the system's packages and our launcher: made again, it is whole.
    std::string setUpAfresh()
    {
        return " Delete its folder (" + QEMUEngineInstallation::defaultRoot().string()
            + "), then start the VM again: Quillmoor sets it up afresh from the system's QEMU packages.";
    }
}

QEMUEngineVerificationError QEMUEngineVerificationError::missing(const std::string& fileName)
{
    return { Kind::missing, "Part of the Quillmoor Engine is missing (" + fileName + ")." + setUpAfresh() };
}

QEMUEngineVerificationError QEMUEngineVerificationError::untrusted(const std::string& file, const std::string& reason)
{
    QEMUEngineVerificationError error { Kind::untrusted,
        "The Quillmoor Engine couldn't be verified (" + file + "), so it wasn't started." + setUpAfresh() };
    error.m_reason = reason;
    return error;
}

QEMUEngineVerificationError QEMUEngineVerificationError::untrustedManifest(const std::string& text)
{
    QEMUEngineVerificationError error { Kind::untrustedManifest,
        "The engine update information couldn't be verified." };
    error.m_reason = text;
    return error;
}

QEMUEngineVerificationError QEMUEngineVerificationError::noVerifier()
{
    return { Kind::noVerifier, "The Quillmoor Engine couldn't be verified, so it wasn't started." };
}

namespace {

    std::mutex& registrationLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::optional<QEMUEngineVerification::Registration>& registration()
    {
        static std::optional<QEMUEngineVerification::Registration> value;
        return value;
    }

}

void QEMUEngineVerification::registerVerifier(
    std::shared_ptr<QEMUEngineCodeVerifier> verifier, std::optional<std::string> team)
{
    std::lock_guard lock(registrationLock());
    registration() = Registration { std::move(verifier), std::move(team) };
}

std::optional<QEMUEngineVerification::Registration> QEMUEngineVerification::registered()
{
    std::lock_guard lock(registrationLock());
    return registration();
}

const std::string& QEMUEngineVerification::defaultTeamIdentifier()
{
    static const std::string team = QUILLMOOR_ENGINE_TEAM_IDENTIFIER;
    return team;
}

}

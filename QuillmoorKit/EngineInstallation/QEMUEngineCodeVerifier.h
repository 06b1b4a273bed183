#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

enum class QEMUEngineVerificationErrorKind { missing, untrusted, untrustedManifest, noVerifier };

class QEMUEngineVerificationError : public KindedError<QEMUEngineVerificationErrorKind> {
public:
    using KindedError::KindedError;

    static QEMUEngineVerificationError missing(const std::string& fileName);
    static QEMUEngineVerificationError untrusted(const std::string& file, const std::string& reason);
    static QEMUEngineVerificationError untrustedManifest(const std::string& text);
    static QEMUEngineVerificationError noVerifier();

    // Why the file failed (untrusted only); for the log, never shown.
    const std::string& reason() const { return m_reason; }

private:
    std::string m_reason;
};

// Decides whether an engine program may run. Fails closed: anything it can't establish throws.
class QEMUEngineCodeVerifier {
public:
    virtual ~QEMUEngineCodeVerifier() = default;
    // Throws `QEMUEngineVerificationError` when the file is not trusted code of the team (any
    // trusted code when no team is given).
    virtual void verifyCode(const std::filesystem::path& file, const std::optional<std::string>& team) = 0;
    virtual void verifyDetachedSignature(
        const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature, const std::string& team)
        = 0;
};

// The application's verifier, registered once when it makes its engine store.
struct QEMUEngineVerification {
    struct Registration {
        std::shared_ptr<QEMUEngineCodeVerifier> verifier;
        std::optional<std::string> team;
    };
    // `register` is a keyword here.
    static void registerVerifier(std::shared_ptr<QEMUEngineCodeVerifier> verifier, std::optional<std::string> team);
    static std::optional<Registration> registered();
    // The maker's team identifier, used when no registration gives one.
    static const std::string& defaultTeamIdentifier();
};

}

#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// An error as the virtualization layer reports it: a domain, a code and the text a person reads.
// The framework's own errors use `frameworkDomain` with its published codes, so the error
// explainer can turn them into problems.
class VirtualizationError : public Error {
public:
    static constexpr std::string_view frameworkDomain = "VZErrorDomain";
    static constexpr std::string_view cocoaDomain = "NSCocoaErrorDomain";
    static constexpr std::string_view posixDomain = "NSPOSIXErrorDomain";

    // The framework's codes this layer raises.
    enum class Code : int64_t {
        internalError = 1,
        invalidVirtualMachineConfiguration = 2,
        invalidVirtualMachineState = 3,
        invalidVirtualMachineStateTransition = 4,
        invalidDiskImage = 5,
        notSupported = 10,
    };
    static constexpr int64_t featureUnsupportedCode = 3328;

    VirtualizationError(std::string domain, int64_t code, std::string text)
        : Error(std::move(text))
        , m_domain(std::move(domain))
        , m_code(code)
    {
    }
    static VirtualizationError framework(Code code, std::string text)
    {
        return VirtualizationError(std::string(frameworkDomain), int64_t(code), std::move(text));
    }
    // Cocoa's "feature unsupported" (3328), with no further information.
    static VirtualizationError featureUnsupported()
    {
        return VirtualizationError(std::string(cocoaDomain), featureUnsupportedCode,
            "The operation couldn't be completed because the feature is not supported.");
    }
    static VirtualizationError posix(int code, const std::string& what);

    const std::string& domain() const noexcept { return m_domain; }
    int64_t code() const noexcept { return m_code; }
    bool operator==(const VirtualizationError& other) const
    {
        return m_domain == other.m_domain && m_code == other.m_code && text() == other.text();
    }

private:
    std::string m_domain;
    int64_t m_code;
};

}

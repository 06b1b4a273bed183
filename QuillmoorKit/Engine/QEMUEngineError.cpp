#include "QuillmoorKit/Engine/QEMUEngineError.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Host/KVMProbe.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm {

QEMUEngineError::QEMUEngineError(QEMUEngineErrorKind kind, std::string reason, std::string text)
    : KindedError(kind, std::move(text))
    , m_reason(std::move(reason))
{
}

QEMUEngineError QEMUEngineError::launchFailed(std::string reason)
{
    std::string text = "The engine couldn't start. " + reason;
    return QEMUEngineError(QEMUEngineErrorKind::launchFailed, std::move(reason), std::move(text));
}

QEMUEngineError QEMUEngineError::exited(std::string reason)
{
    std::string text = reason;
    return QEMUEngineError(QEMUEngineErrorKind::exited, std::move(reason), std::move(text));
}

QEMUEngineError QEMUEngineError::engineMissing()
{
    return QEMUEngineError(QEMUEngineErrorKind::engineMissing, {}, "The Quillmoor Engine isn't installed.");
}

QEMUEngineError QEMUEngineError::alreadyRunning()
{
    return QEMUEngineError(QEMUEngineErrorKind::alreadyRunning, {}, "This virtual machine is already running.");
}

QEMUEngineError QEMUEngineError::notRunning()
{
    return QEMUEngineError(QEMUEngineErrorKind::notRunning, {}, "This virtual machine isn't running.");
}

QEMUEngineError QEMUEngineError::diskMissing()
{
    return QEMUEngineError(QEMUEngineErrorKind::diskMissing, {}, "This virtual machine's disk is missing.");
}

QEMUEngineError QEMUEngineError::socketPathTooLong()
{
    return QEMUEngineError(QEMUEngineErrorKind::socketPathTooLong, {}, "The temporary folder path is too long.");
}

static std::string lowercased(std::string_view s)
{
    std::string result(s);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return result;
}

static bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::optional<std::string> classifyStartFailure(std::string_view text)
{
    std::optional<std::string_view> errorLine;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = Text::trimmed(text.substr(start, end - start), Text::spacesAndTabs);
        if (!line.empty() && (contains(lowercased(line), "error") || contains(line, "qemu-system")))
            errorLine = line;
        start = end + 1;
    }
    if (!errorLine)
        return std::nullopt;

    // The rules look at the whole text, not only the error line.
    std::string lower = lowercased(text);
    if (contains(lower, "hv_unsupported") || (contains(lower, "hvf") && contains(lower, "not supported")))
        return "This computer can't accelerate this virtual machine.";
    // QEMU's own words when -accel kvm can't open the device; its errno would read as a disk's.
    if (contains(lower, "could not access kvm kernel module") || contains(lower, "failed to initialize kvm")) {
        if (contains(lower, "permission denied") || contains(lower, "operation not permitted"))
            return KVMProbe::notInGroupText("/dev/kvm", "kvm");
        return "This computer has no usable KVM (/dev/kvm), so this virtual machine can't start accelerated. "
               "Turn on virtualization in the computer's firmware settings.";
    }
    if (contains(lower, "cannot allocate memory") || contains(lower, "failed to allocate"))
        return "There isn't enough free memory to start this virtual machine.";
    if (contains(lower, "could not open") || contains(lower, "no such file"))
        return "A disk or installer image for this virtual machine couldn't be opened.";
    if (contains(lower, "failed to get \"write\" lock") || contains(lower, "is another process using the image"))
        return "This virtual machine's disk is in use by another program.";

    std::string_view line = *errorLine;
    size_t separator = line.find(": ");
    if (separator != std::string_view::npos && line.starts_with("qemu"))
        return std::string(line.substr(separator + 2));
    return std::string(line);
}

std::optional<std::string> startFailureMessage(const std::filesystem::path& log)
{
    constexpr off_t tailBytes = 16384;
    FileDescriptor fd(::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen())
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return std::nullopt;
    // Only the tail is read, so a huge log costs no more than a small one.
    off_t offset = std::max<off_t>(0, info.st_size - tailBytes);
    std::vector<char> buffer(size_t(info.st_size - offset));
    size_t filled = 0;
    while (filled < buffer.size()) {
        ssize_t n = ::pread(fd.get(), buffer.data() + filled, buffer.size() - filled, offset + off_t(filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += size_t(n);
    }
    if (filled == 0)
        return std::nullopt;
    return classifyStartFailure(UnicodeText::repairedUTF8(std::string_view(buffer.data(), filled)));
}

}

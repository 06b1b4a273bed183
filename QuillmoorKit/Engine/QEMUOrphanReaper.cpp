#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"

#include "Platform/Core/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

bool SystemProcessProbe::isAlive(int32_t pid) const
{
    if (pid < 2)
        return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<std::string> SystemProcessProbe::executablePath(int32_t pid) const
{
    if (pid < 1)
        return std::nullopt;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string buffer(4096, '\0');
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || size_t(length) >= buffer.size())
        return std::nullopt;
    buffer.resize(size_t(length));
    return buffer;
}

std::optional<uint64_t> SystemProcessProbe::startTime(int32_t pid) const
{
    if (pid < 1)
        return std::nullopt;
    std::string stat;
    try {
        stat = FileIO::read("/proc/" + std::to_string(pid) + "/stat", 64 * 1024);
    } catch (const Error&) {
        return std::nullopt;
    }
    // The command name in parentheses may hold spaces and parentheses itself; the fields after
    // the last ")" start with the third, the state, and the start time is the 22nd.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field))
            return std::nullopt;
    }
    if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    try {
        return std::stoull(field);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SystemProcessProbe::signal(int signalNumber, int32_t pid) const
{
    if (pid < 2)
        return;
    ::kill(pid, signalNumber);
}

QEMUOrphanReaper QEMUOrphanReaper::standard()
{
    return { QEMURunRecord::defaultDirectory(), std::make_shared<SystemProcessProbe>(),
        static_cast<int32_t>(::getpid()) };
}

bool QEMUOrphanReaper::sameProgram(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    std::error_code errorA, errorB;
    fs::path resolvedA = fs::canonical(a, errorA);
    fs::path resolvedB = fs::canonical(b, errorB);
    if (!errorA && !errorB && resolvedA == resolvedB)
        return true;
    // A program whose file was replaced while it runs (a package upgrade) is shown by the kernel
    // under its old path with this mark; the path is all there is left to compare.
    constexpr std::string_view replaced = " (deleted)";
    if (!a.ends_with(replaced))
        return false;
    fs::path old = a.substr(0, a.size() - replaced.size());
    if (old == fs::path(b))
        return true;
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(b, error);
    return !error && resolved == old;
}

bool QEMUOrphanReaper::isLive(const QEMURunRecord::Child& child) const
{
    if (!probe->isAlive(child.pid))
        return false;
    auto path = probe->executablePath(child.pid);
    if (!path || !sameProgram(*path, child.executable))
        return false;
    // A recorded start time must match: the same program under a reused id is another run's.
    return !child.startTime || probe->startTime(child.pid) == child.startTime;
}

bool QEMUOrphanReaper::isOwned(const QEMURunRecord& record) const
{
    if (record.hostToken && *record.hostToken == QEMURunRecord::currentHostToken())
        return true;
    if (record.hostPID == currentPID)
        return !record.hostToken;
    if (!probe->isAlive(record.hostPID))
        return false;
    if (!record.hostExecutable)
        return true;
    auto path = probe->executablePath(record.hostPID);
    if (!path)
        return true;
    return sameProgram(*path, *record.hostExecutable);
}

QEMUOrphanReaper::Verdict QEMUOrphanReaper::verdict(const QEMURunRecord& record) const
{
    std::vector<int32_t> live;
    for (const auto& child : record.children)
        if (isLive(child))
            live.push_back(child.pid);
    if (live.empty())
        return Verdict::stale();
    if (isOwned(record))
        return Verdict::owned();
    return Verdict::orphaned(std::move(live));
}

std::vector<int32_t> QEMUOrphanReaper::reap(std::chrono::duration<double> grace) const
{
    std::vector<int32_t> signalled;
    for (const auto& record : QEMURunRecord::loadAll(directory)) {
        Verdict verdict = this->verdict(record);
        switch (verdict.kind) {
        case Verdict::Kind::owned:
            break;
        case Verdict::Kind::stale:
            QEMURunRecord::remove(record, directory);
            break;
        case Verdict::Kind::orphaned: {
            for (int32_t pid : verdict.pids)
                probe->signal(SIGTERM, pid);
            auto deadline = std::chrono::steady_clock::now()
                + std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace);
            auto anyAlive = [&] {
                return std::any_of(
                    verdict.pids.begin(), verdict.pids.end(), [&](int32_t pid) { return probe->isAlive(pid); });
            };
            while (std::chrono::steady_clock::now() < deadline && anyAlive())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const auto& child : record.children) {
                bool chosen = std::find(verdict.pids.begin(), verdict.pids.end(), child.pid) != verdict.pids.end();
                if (chosen && isLive(child))
                    probe->signal(SIGKILL, child.pid);
            }
            signalled.insert(signalled.end(), verdict.pids.begin(), verdict.pids.end());
            QEMURunRecord::remove(record, directory);
            break;
        }
        }
    }
    return signalled;
}

}

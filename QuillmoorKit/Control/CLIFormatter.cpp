/*
 * Turns VM, remote machine and snapshot values into what the command-line tool prints, as aligned
 * text tables or as JSON. Row builders such as vmRow and remoteRow make the cells, and table()
 * cleans and pads them last, so a builder can pass stored text through as it is. text() and json()
 * choose the form by command, while listText() and listJSON() take the VMs and remote machines
 * directly. A table with no rows to show becomes nullopt, where the JSON side still gives an empty
 * array.
 */
#include "QuillmoorKit/Control/CLIFormatter.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/TerminalText.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <ctime>

namespace qm::CLIFormatter {

std::string table(const std::vector<std::vector<std::string>>& stored)
{
    // Cells hold stored names and texts: nothing in them may steer the terminal or break a row.
    std::vector<std::vector<std::string>> rows;
    rows.reserve(stored.size());
    for (const auto& row : stored) {
        auto& shown = rows.emplace_back();
        for (const auto& cell : row)
            shown.push_back(TerminalText::visible(cell));
    }
    // Rows may differ in length, so the longest one sets how many widths are kept and widths[i]
    // exists for every cell. Widths are measured on the cleaned cells, since those are what gets
    // printed.
    size_t columns = 0;
    for (const auto& row : rows)
        columns = std::max(columns, row.size());
    std::vector<size_t> widths(columns, 0);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Text::graphemeCount(row[i]));
    }
    std::string result;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r > 0)
            result += '\n';
        const auto& row = rows[r];
        for (size_t i = 0; i < row.size(); ++i) {
            result += row[i];
            // The column's width is the maximum over these same cells, so the unsigned subtraction
            // can't wrap. In a column 4 wide, "b" is followed by 4 + 2 - 1 = 5 spaces.
            if (i + 1 < row.size())
                result.append(widths[i] + 2 - Text::graphemeCount(row[i]), ' ');
        }
    }
    return result;
}

std::vector<std::string> vmRow(const VMSummary& summary)
{
    std::string os = systemWord(summary.os);
    if (summary.osVersion)
        os += " " + *summary.osVersion;
    // The order must match the headings in both vmTable and listText; nothing else ties a cell to
    // its column.
    return { summary.name, os, VMSummary::stateText(summary), std::to_string(summary.cpus),
        VMFormat::memory(summary.memoryMB), VMSummary::diskText(summary) };
}

std::optional<std::string> vmTable(const std::vector<VMSummary>& summaries)
{
    if (summaries.empty())
        return std::nullopt;
    std::vector<std::vector<std::string>> rows { { "NAME", "OS", "STATE", "CPUS", "MEMORY", "DISK" } };
    for (const VMSummary& summary : summaries)
        rows.push_back(vmRow(summary));
    return table(rows);
}

std::vector<std::string> remoteRow(const RemoteMachine& machine)
{
    std::string kind = machine.provider == RemoteProvider::other ? "Remote" : "Remote · " + title(machine.provider);
    // Six cells, like vmRow, so both kinds of row fit under one heading line.
    return { machine.name, kind, "remote", "–", "–", "–" };
}

std::optional<std::string> listText(const std::vector<VMSummary>& vms, const std::vector<RemoteMachine>& remotes)
{
    // vmTable also covers the case where both lists are empty. Past this point there is at least
    // one remote machine, so the table never consists of headings alone.
    if (remotes.empty())
        return vmTable(vms);
    std::vector<std::vector<std::string>> rows { { "NAME", "OS", "STATE", "CPUS", "MEMORY", "DISK" } };
    for (const VMSummary& summary : vms)
        rows.push_back(vmRow(summary));
    // Sorting pointers leaves the caller's list in its order and copies no machine; they point
    // into remotes, which outlives them.
    std::vector<const RemoteMachine*> sorted;
    for (const RemoteMachine& machine : remotes)
        sorted.push_back(&machine);
    // Stable, so machines with equal names stay in the order given.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const RemoteMachine* a, const RemoteMachine* b) { return Text::localizedStandardLess(a->name, b->name); });
    for (const RemoteMachine* machine : sorted)
        rows.push_back(remoteRow(*machine));
    return table(rows);
}

std::string listJSON(const std::vector<VMSummary>& vms, const std::vector<RemoteMachine>& remotes)
{
    std::vector<CLIListEntry> entries(vms.begin(), vms.end());
    for (const RemoteMachine& machine : remotes)
        entries.push_back(RemoteSummary::make(machine));
    Json value = Json::array();
    for (const CLIListEntry& entry : entries)
        value.push_back(std::visit([](const auto& item) { return item.toJson(); }, entry));
    return ControlCodec::encode(value, true);
}

std::string snapshotDate(Date date)
{
    time_t seconds = std::chrono::system_clock::to_time_t(date);
    struct tm parts { };
    localtime_r(&seconds, &parts);
    char text[64];
    // The format drops the seconds: 10:20:30 prints as 10:20. strftime returns the length without
    // the final null, which is the length the string needs.
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return std::string(text, length);
}

std::optional<std::string> snapshotTable(const std::vector<SnapshotSummary>& snapshots)
{
    if (snapshots.empty())
        return std::nullopt;
    std::vector<std::vector<std::string>> rows { { "NAME", "CREATED", "SIZE" } };
    for (const SnapshotSummary& snapshot : snapshots) {
        rows.push_back({ snapshot.name, snapshotDate(snapshot.createdAt),
            snapshot.sizeBytes ? VMFormat::bytes(*snapshot.sizeBytes) : "–" });
    }
    return table(rows);
}

namespace {

    // What `quillmoor ip` prints: the address alone where this computer reaches it, else the address
    // beside the forwarded port that does.
    std::optional<std::string> ipText(const ControlResponse& response)
    {
        // Host and port are useful only as a pair. With either one absent the plain address is
        // returned, which may itself be none.
        if (!response.sshHost || !response.sshPort)
            return response.ip;
        // A forwarded port means user-mode NAT: the guest's own address is on a network this computer
        // can't reach, so printed alone it would send a person nowhere.
        auto reach = " From this computer, reach the VM through " + *response.sshHost + ":"
            + std::to_string(*response.sshPort) + " (SSH).";
        if (!response.ip)
            return "The VM's address on its own NAT network isn't known yet." + reach;
        return *response.ip + " is the VM's address on its own NAT network." + reach;
    }

}

std::optional<std::string> text(const ControlResponse& response, ControlCommand command)
{
    switch (command) {
    case ControlCommand::list:
        return vmTable(response.vms.value_or(std::vector<VMSummary> {}));
    case ControlCommand::snapshotList:
        return snapshotTable(response.snapshots.value_or(std::vector<SnapshotSummary> {}));
    case ControlCommand::ip:
        return ipText(response);
    default:
        return response.message;
    }
}

std::string json(const ControlResponse& response, ControlCommand command)
{
    Json value;
    switch (command) {
    case ControlCommand::list:
        // Made an array before the loop, so that a response without VMs still encodes as [].
        value = Json::array();
        for (const VMSummary& summary : response.vms.value_or(std::vector<VMSummary> {}))
            value.push_back(summary.toJson());
        break;
    case ControlCommand::snapshotList:
        value = Json::array();
        for (const SnapshotSummary& snapshot : response.snapshots.value_or(std::vector<SnapshotSummary> {}))
            value.push_back(snapshot.toJson());
        break;
    case ControlCommand::ip:
        // The "ip" key is present even when the address is unknown, as an empty string; the two
        // SSH keys appear only together.
        value = Json::object({ { "ip", response.ip.value_or("") } });
        if (response.sshHost && response.sshPort) {
            value["sshHost"] = *response.sshHost;
            value["sshPort"] = *response.sshPort;
        }
        break;
    default:
        value = response.toJson();
        break;
    }
    return ControlCodec::encode(value, true);
}

}

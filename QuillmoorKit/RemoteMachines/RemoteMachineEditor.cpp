#include "QuillmoorKit/RemoteMachines/RemoteMachineEditor.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/GuestIntegration/RemoteAddressInput.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"
#include "QuillmoorKit/Library/Tags.h"
#include "QuillmoorKit/RemoteMachines/IdentityFileCheck.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>

namespace qm {

namespace {

    constexpr std::string_view editorSpacesAndTabs = " \t";

    std::string editorTrimmed(std::string_view text, std::string_view blanks)
    {
        return std::string(Text::trimmed(text, blanks));
    }

    // The code points of UTF-8 text; a broken sequence reads as one character outside ASCII.
    std::vector<char32_t> editorCodePoints(std::string_view text)
    {
        std::vector<char32_t> result;
        for (size_t i = 0; i < text.size();) {
            auto byte = static_cast<unsigned char>(text[i]);
            size_t length = byte < 0x80 ? 1
                : (byte >> 5) == 0x6    ? 2
                : (byte >> 4) == 0xE    ? 3
                : (byte >> 3) == 0x1E   ? 4
                                        : 0;
            if (length == 0 || i + length > text.size()) {
                result.push_back(0xFFFD);
                ++i;
                continue;
            }
            char32_t value = length == 1 ? byte : byte & (0x7F >> length);
            bool broken = false;
            for (size_t k = 1; k < length; ++k) {
                auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80)
                    broken = true;
                value = (value << 6) | (next & 0x3F);
            }
            result.push_back(broken ? 0xFFFD : value);
            i += broken ? 1 : length;
        }
        return result;
    }

    bool isPlainPortTwentyTwo(std::string_view text)
    {
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            text.remove_prefix(1);
        if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size() && value == 22;
    }

}

RemoteMachineEditor::ForwardRow RemoteMachineEditor::ForwardRow::from(const SSHPortForward& forward)
{
    return { forward.id, std::to_string(forward.localPort), forward.remoteHost, std::to_string(forward.remotePort) };
}

std::optional<SSHPortForward> RemoteMachineEditor::ForwardRow::forward() const
{
    if (editorTrimmed(local, editorSpacesAndTabs).empty() && editorTrimmed(remote, editorSpacesAndTabs).empty())
        return std::nullopt;
    SSHPortForward forward;
    forward.id = id;
    forward.localPort = portValue(local);
    std::string remoteHost = editorTrimmed(host, editorSpacesAndTabs);
    forward.remoteHost = remoteHost.empty() ? "localhost" : remoteHost;
    forward.remotePort = portValue(remote);
    return forward;
}

RemoteMachineEditor::RemoteMachineEditor(std::optional<RemoteMachine> machine, bool startsWithImport)
    : editing(std::move(machine))
{
    if (!editing) {
        importing = startsWithImport;
        return;
    }
    const RemoteMachine& stored = *editing;
    draft = stored;
    for (size_t i = 0; i < stored.tags.size(); ++i)
        tagsText += (i ? ", " : "") + stored.tags[i];
    portText = std::to_string(stored.port);
    rdpPortText = std::to_string(stored.rdpPort);
    vncPortText = stored.vncPort ? std::to_string(*stored.vncPort) : "5900";
    vncOn = stored.vncPort.has_value();
    showsMore = stored.identityFile || stored.sshAlias || stored.jumpHost || !stored.portForwards.empty()
        || !stored.tags.empty() || !stored.notes.empty();
    providerTouched = true;
    for (const SSHPortForward& forward : stored.portForwards)
        forwardRows.push_back(ForwardRow::from(forward));
}

int64_t RemoteMachineEditor::portValue(std::string_view text)
{
    std::string kept;
    for (char32_t c : editorCodePoints(text)) {
        if (Text::isWhitespace(c) || c == ',' || c == '.')
            continue;
        if (c > 0x7F)
            return 0;
        kept.push_back(static_cast<char>(c));
    }
    std::string_view digits = kept;
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || negative))
        digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    // from_chars reads a minus sign but not a plus sign.
    std::string_view number = negative ? std::string_view(kept) : digits;
    int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return 0;
    return value;
}

RemoteMachine RemoteMachineEditor::builtMachine() const
{
    RemoteMachine machine = draft;
    machine.port = portValue(portText);
    machine.rdpPort = portValue(rdpPortText);
    switch (machine.os) {
    case RemoteOS::linux:
        machine.vncPort = vncOn ? std::optional(portValue(vncPortText)) : std::nullopt;
        break;
    case RemoteOS::macOS:
        machine.vncPort = portValue(vncPortText);
        break;
    case RemoteOS::windows:
    case RemoteOS::other:
        break;
    }
    machine.tags = Tags::parse(tagsText);
    machine.portForwards.clear();
    for (const ForwardRow& row : forwardRows)
        if (auto forward = row.forward())
            machine.portForwards.push_back(*forward);
    if (machine.sshAlias && editorTrimmed(*machine.sshAlias, editorSpacesAndTabs).empty())
        machine.sshAlias.reset();
    machine = machine.normalized();
    if (machine.name.empty())
        machine.name = machine.sshAlias ? *machine.sshAlias : machine.host;
    return machine;
}

RemoteMachine::Problems RemoteMachineEditor::problems() const
{
    return builtMachine().problems();
}

bool RemoteMachineEditor::canSave() const
{
    return builtMachine().isUsable();
}

std::string RemoteMachineEditor::saveTooltip() const
{
    RemoteMachine machine = builtMachine();
    if (machine.isUsable())
        return {};
    std::vector<std::string> messages;
    for (const auto& [field, message] : machine.problems())
        messages.push_back(message);
    if (messages.empty())
        return "Enter a host name or IP address.";
    return *std::min_element(messages.begin(), messages.end());
}

void RemoteMachineEditor::expandAddress()
{
    RemoteAddressInput input = RemoteAddressInput::parse(draft.host);
    if (input.host.empty() || input.host == draft.host)
        return;
    draft.host = input.host;
    if (draft.user.empty() && input.user)
        draft.user = *input.user;
    if ((input.port || input.invalidPort) && (portText.empty() || isPlainPortTwentyTwo(portText)))
        portText = input.port ? std::to_string(*input.port) : *input.invalidPort;
    if (!draft.identityFile && input.identityFile) {
        draft.identityFile = input.identityFile;
        showsMore = true;
    }
    if (!draft.jumpHost && input.jumpHost) {
        draft.jumpHost = input.jumpHost;
        showsMore = true;
    }
    std::vector<SSHPortForward> current;
    for (const ForwardRow& row : forwardRows)
        if (auto forward = row.forward())
            current.push_back(*forward);
    for (const SSHPortForward& forward : input.forwards) {
        bool known = std::any_of(
            current.begin(), current.end(), [&](const SSHPortForward& other) { return forward.matches(other); });
        if (known)
            continue;
        forwardRows.push_back(ForwardRow::from(forward));
        showsMore = true;
    }
    hostChanged();
}

void RemoteMachineEditor::hostChanged()
{
    if (!providerTouched)
        draft.provider = guessProvider(RemoteAddressInput::parse(draft.host).host);
}

void RemoteMachineEditor::chooseProvider(RemoteProvider provider)
{
    draft.provider = provider;
    providerTouched = true;
}

void RemoteMachineEditor::chooseOS(RemoteOS os)
{
    draft.os = os;
    draft.osChosen = true;
}

std::optional<std::string> RemoteMachineEditor::connectionSummary() const
{
    RemoteAddressInput input = RemoteAddressInput::parse(draft.host);
    if (input.host.empty() || input.host == Text::trimmed(draft.host))
        return std::nullopt;
    RemoteMachine machine = builtMachine();
    std::string summary = "Connects to " + machine.host;
    if (!machine.user.empty())
        summary += " as " + machine.user;
    if (machine.port != 22)
        summary += " on port " + std::to_string(machine.port);
    return summary + ".";
}

std::string RemoteMachineEditor::userPrompt(std::string_view loginName) const
{
    if (draft.sshAlias)
        return "From ~/.ssh/config";
    if (draft.provider == RemoteProvider::googleCloud) {
        std::string login = Text::lowercased(loginName);
        return !login.empty() && SSHTarget::isValidUser(login) ? login : "Optional";
    }
    return userPlaceholder(draft.provider);
}

std::optional<RemoteMachineEditor::Line> RemoteMachineEditor::problemLine(RemoteMachine::Field field) const
{
    auto all = problems();
    auto found = all.find(field);
    if (found == all.end())
        return std::nullopt;
    return Line { found->second, true };
}

std::optional<RemoteMachineEditor::Line> RemoteMachineEditor::hostLine() const
{
    if (!draft.host.empty())
        if (auto problem = problemLine(RemoteMachine::Field::host))
            return problem;
    if (auto summary = connectionSummary())
        return Line { *summary, false };
    return std::nullopt;
}

std::optional<RemoteMachineEditor::Line> RemoteMachineEditor::userLine() const
{
    if (!draft.user.empty())
        return problemLine(RemoteMachine::Field::user);
    if (draft.sshAlias)
        return std::nullopt;
    return Line { userHint(draft.provider)
                      .value_or(
                          "Optional. Without one, ssh uses your ~/.ssh/config or your user name on this computer."),
        false };
}

void RemoteMachineEditor::applyDetectedOS(const std::optional<RemoteOS>& detected)
{
    if (detected && !draft.osChosen)
        draft.os = *detected;
}

void RemoteMachineEditor::fillIn()
{
    std::string text = Text::trimmed(commandText);
    if (!(text.starts_with("ssh") || text.starts_with("$") || text.starts_with("/")))
        text = "ssh " + text;
    std::optional<RemoteAddressInput> parsed = RemoteAddressInput::parseCommand(text);
    if (!parsed || parsed->host.empty()) {
        commandNote = CommandNote { CommandNote::Kind::notCommand, {} };
        return;
    }
    const RemoteAddressInput& input = *parsed;
    draft.sshAlias.reset();
    draft.host = input.host;
    draft.user = input.user.value_or("");
    portText = input.port ? std::to_string(*input.port) : input.invalidPort.value_or("22");
    draft.identityFile = input.identityFile;
    draft.jumpHost = input.jumpHost;
    forwardRows.clear();
    for (const SSHPortForward& forward : input.forwards)
        forwardRows.push_back(ForwardRow::from(forward));
    if (!providerTouched)
        draft.provider = guessProvider(draft.host);
    if (input.identityFile || input.jumpHost || !input.forwards.empty())
        showsMore = true;
    commandText.clear();
    commandNote = CommandNote { CommandNote::Kind::filled, input.ignored };
}

std::optional<RemoteMachineEditor::Line> RemoteMachineEditor::commandNoteLine() const
{
    if (!commandNote)
        return std::nullopt;
    if (commandNote->kind == CommandNote::Kind::notCommand)
        return Line { "That isn't an ssh command with a host, e.g. ssh user@host.", true };
    if (commandNote->ignored.empty())
        return Line { "Filled in from the command. Check the fields, then Add.", false };
    std::string words;
    for (const std::string& word : commandNote->ignored)
        words += (words.empty() ? "" : " ") + word;
    return Line { "Filled in. Not kept: " + words + ".", false };
}

void RemoteMachineEditor::addForwardRow()
{
    forwardRows.push_back({ UUID::random(), "", "localhost", "" });
}

void RemoteMachineEditor::removeForwardRow(const UUID& id)
{
    std::erase_if(forwardRows, [&id](const ForwardRow& row) { return row.id == id; });
}

void RemoteMachineEditor::followLocalPort(size_t row, const std::string& oldText, const std::string& newText)
{
    if (row >= forwardRows.size())
        return;
    ForwardRow& edited = forwardRows[row];
    edited.local = newText;
    if (edited.remote.empty() || edited.remote == oldText)
        edited.remote = newText;
}

std::optional<RemoteMachineEditor::Line> RemoteMachineEditor::forwardsNote() const
{
    if (auto problem = problemLine(RemoteMachine::Field::portForwards))
        return problem;
    if (forwardRows.empty())
        return std::nullopt;
    if (draft.sshAlias)
        return Line { "From ~/.ssh/config: ssh opens these itself while the session is open.", false };
    return Line { "Open while the SSH session is open: localhost:<local> on this computer reaches <host>:<port> as the "
                  "server sees it.",
        false };
}

void RemoteMachineEditor::useGoogleCloudKey(std::string_view loginName)
{
    draft.identityFile = std::string(IdentityFileCheck::googleCloudKeyPath);
    if (!draft.user.empty())
        return;
    std::string login = Text::lowercased(loginName);
    draft.user = SSHTarget::isValidUser(login) ? login : "";
}

bool RemoteMachineEditor::showsGoogleCloudHint(std::string_view home) const
{
    if (draft.provider != RemoteProvider::googleCloud || draft.identityFile || draft.sshAlias)
        return false;
    std::error_code error;
    return std::filesystem::exists(SSHTarget::expandingTilde(IdentityFileCheck::googleCloudKeyPath, home), error);
}

double RemoteMachineEditor::formHeight(const HeightInputs& inputs) const
{
    double height = 0;
    switch (draft.os) {
    case RemoteOS::linux:
        height = vncOn ? 554 : 498;
        break;
    case RemoteOS::windows:
    case RemoteOS::macOS:
        height = 534;
        break;
    case RemoteOS::other:
        height = 462;
        break;
    }
    if (draft.provider == RemoteProvider::googleCloud && !draft.identityFile && inputs.googleKeyExists)
        height += 30;
    if (!inputs.testRunning) {
        if (inputs.reportLines)
            height += 34.0 * static_cast<double>(*inputs.reportLines) + (inputs.reportHasTip ? 36 : 0);
        else
            height += 4;
    }
    height += 52;
    if (commandNote)
        height += 22;
    if (showsMore)
        height += 32.0 * static_cast<double>(forwardRows.size()) + 290;
    return std::min(height, maximumFormHeight);
}

}

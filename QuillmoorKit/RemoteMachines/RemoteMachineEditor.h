#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/GuestIntegration/SSHPortForward.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// What the remote machine sheet holds while the user types: the machine as edited plus the texts
// that are kept exactly as typed, and the rules that turn them into the record Save stores. The
// window only draws this and forwards the user's actions to it.
struct RemoteMachineEditor {
    // One editable port-forward line; texts as typed so half-typed values survive.
    struct ForwardRow {
        UUID id = UUID::random();
        std::string local;
        std::string host;
        std::string remote;

        static ForwardRow from(const SSHPortForward& forward);
        // None for a row without either port text.
        std::optional<SSHPortForward> forward() const;
        bool operator==(const ForwardRow&) const = default;
    };

    // The outcome of the last Fill In.
    struct CommandNote {
        enum class Kind { filled, notCommand };
        Kind kind = Kind::filled;
        std::vector<std::string> ignored;
        bool operator==(const CommandNote&) const = default;
    };

    std::optional<RemoteMachine> editing;
    RemoteMachine draft;
    std::string tagsText;
    std::string portText = "22";
    std::string rdpPortText = "3389";
    std::string vncPortText = "5900";
    bool vncOn = false;
    bool showsMore = false;
    bool importing = false;
    bool providerTouched = false;
    int keyCheck = 0;
    std::vector<ForwardRow> forwardRows;
    std::string commandText;
    std::optional<CommandNote> commandNote;

    // A fresh record to add when `editing` is none, else that machine as it is stored.
    RemoteMachineEditor(std::optional<RemoteMachine> editing, bool startsWithImport);

    bool isNew() const { return !editing; }

    // Separators and blanks dropped; 0 for anything that isn't a plain ASCII integer.
    static int64_t portValue(std::string_view text);

    // The record Save would store.
    RemoteMachine builtMachine() const;
    RemoteMachine::Problems problems() const;
    bool canSave() const;
    // Empty while Save is enabled, else why it isn't.
    std::string saveTooltip() const;

    // Splits a pasted destination in the Host field into its parts.
    void expandAddress();
    // Keeps the provider in step with the Host field until the user picks one.
    void hostChanged();
    void chooseProvider(RemoteProvider provider);
    void chooseOS(RemoteOS os);
    // "Connects to db as ann on port 2222." while the Host field holds more than a bare host.
    std::optional<std::string> connectionSummary() const;
    // `loginName` is this computer's user.
    std::string userPrompt(std::string_view loginName) const;

    // A line under a field: a problem (drawn red) or a note (dimmed).
    struct Line {
        std::string text;
        bool isProblem = false;
        bool operator==(const Line&) const = default;
    };
    std::optional<Line> hostLine() const;
    std::optional<Line> userLine() const;
    std::optional<Line> problemLine(RemoteMachine::Field field) const;
    // A detected system replaces the draft's until the user picks one.
    void applyDetectedOS(const std::optional<RemoteOS>& detected);

    void fillIn();
    std::optional<Line> commandNoteLine() const;
    void addForwardRow();
    void removeForwardRow(const UUID& id);
    void followLocalPort(size_t row, const std::string& oldText, const std::string& newText);
    std::optional<Line> forwardsNote() const;
    void useGoogleCloudKey(std::string_view loginName);
    // A Google Cloud machine without key or alias while gcloud's key exists under `home`.
    bool showsGoogleCloudHint(std::string_view home) const;

    // Inputs of the form height that live outside the editor.
    struct HeightInputs {
        bool googleKeyExists = false;
        bool testRunning = false;
        std::optional<size_t> reportLines;
        bool reportHasTip = false;
    };
    double formHeight(const HeightInputs& inputs) const;

    static constexpr double maximumFormHeight = 760;
};

}

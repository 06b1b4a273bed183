#pragma once

#include "Platform/Core/Error.h"
#include "QuillmoorKit/Control/ControlRequest.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm {

enum class QuillmoorURLErrorKind { unknownAction, notQuillmoor, missingVM, deletingRefused };

// Why a link was not turned into a request; the text is shown in the link alert.
class QuillmoorURLError : public KindedError<QuillmoorURLErrorKind> {
public:
    // `action` is the lower-cased action word of `unknownAction`.
    explicit QuillmoorURLError(QuillmoorURLErrorKind kind, std::string action = {});
    const std::string& action() const noexcept { return m_action; }
    const std::string& message() const noexcept { return text(); }

private:
    std::string m_action;
};

// Links of the "quillmoor" scheme: quillmoor://<action>?name=<vm> or quillmoor:<action>?name=<vm>.
namespace QuillmoorURL {

    inline constexpr std::string_view scheme = "quillmoor";

    inline constexpr std::array<std::pair<std::string_view, ControlCommand>, 7> stateActions { {
        { "start", ControlCommand::start },
        { "open", ControlCommand::open },
        { "stop", ControlCommand::stop },
        { "shutdown", ControlCommand::stop },
        { "suspend", ControlCommand::suspend },
        { "pause", ControlCommand::pause },
        { "resume", ControlCommand::resume },
    } };
    inline constexpr std::array<std::string_view, 5> refusedActions { "delete", "remove", "rm", "trash", "destroy" };

    // A link never deletes, never forces and never runs a throwaway copy. Fails with QuillmoorURLError.
    ControlRequest parse(std::string_view url);

    // quillmoor://<action>?name=<name>, the name percent-encoded; none when the action can't be a host.
    std::optional<std::string> make(std::string_view action, std::string_view name);

}

}

#pragma once

#include "QuillmoorKit/Rules/VMAction.h"

#include <optional>
#include <utility>

namespace qm {

// The restart a VM's runner keeps pending while the VM shuts down for it.
template <typename Payload> struct RestartRequest {
    std::optional<Payload> payload;

    bool isPending() const { return payload.has_value(); }
    // Replaces any earlier pending payload.
    void request(Payload value) { payload = std::move(value); }
    void cancel() { payload.reset(); }
    // Every action but a restart cancels the pending one.
    void note(VMAction action)
    {
        if (action != VMAction::restart)
            cancel();
    }
    // The payload when the restart may go ahead; the request is emptied either way.
    std::optional<Payload> take(bool mayGoAhead)
    {
        auto pending = std::move(payload);
        payload.reset();
        if (!mayGoAhead)
            return std::nullopt;
        return pending;
    }

    bool operator==(const RestartRequest&) const = default;
};

}

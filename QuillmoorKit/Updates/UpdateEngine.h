#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Date.h"
#include "QuillmoorKit/Updates/Appcast.h"

#include <optional>

namespace qm {

// What the updates wrapper drives: the part that checks a signed feed and shows its own windows.
// Main queue only; its values change and its delegate hears from it there.
class UpdateEngine {
public:
    // Decides who announces an update that a scheduled check found.
    class UserDriverDelegate {
    public:
        virtual ~UserDriverDelegate() = default;
        virtual bool supportsGentleScheduledUpdateReminders() const = 0;
        virtual bool shouldHandleShowingScheduledUpdate(const AppcastItem& update, bool immediateFocus) = 0;
        virtual void willHandleShowingUpdate(bool handleShowingUpdate, const AppcastItem& update) = 0;
        virtual void didReceiveUserAttention(const AppcastItem& update) = 0;
        virtual void willFinishUpdateSession() = 0;
    };

    virtual ~UpdateEngine() = default;
    // Fails with an Error whose text says why.
    virtual void start() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    // A check the user asked for: its progress and result show in the engine's windows.
    virtual void checkForUpdates() = 0;

    Observable<bool> canCheckForUpdates { false };
    Observable<std::optional<Date>> lastUpdateCheckDate;
};

}

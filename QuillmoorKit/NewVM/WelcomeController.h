#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Preferences.h"

namespace qm {

// Decides when the first-run welcome sheet shows: at launch until the user dismissed it once, and
// whenever something asks for it (the Help menu's Welcome).
class WelcomeController {
public:
    static constexpr const char* dismissedKey = "QuillmoorWelcomeDismissed";

    explicit WelcomeController(Preferences& preferences);
    static WelcomeController& shared();

    Observable<bool> isPresented { false };

    // At launch: presents the sheet unless it was dismissed before.
    void presentIfFirstRun();
    // The user closed the sheet: it won't come back by itself.
    void dismiss();
    bool wasDismissed() const;

private:
    Preferences& m_preferences;
};

}

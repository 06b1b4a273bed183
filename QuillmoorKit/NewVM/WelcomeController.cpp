/*
 * Keeps the welcome sheet's visible state in an observable and its dismissal in the preferences,
 * so a dismissal outlasts the controller.
 */
#include "QuillmoorKit/NewVM/WelcomeController.h"

namespace qm {

WelcomeController::WelcomeController(Preferences& preferences)
    : m_preferences(preferences)
{
}

WelcomeController& WelcomeController::shared()
{
    static WelcomeController controller(Preferences::standard());
    return controller;
}

bool WelcomeController::wasDismissed() const
{
    // A missing value or one that isn't a boolean counts as not dismissed, so the sheet shows.
    auto value = m_preferences.value(dismissedKey);
    return value && value->is_boolean() && value->get<bool>();
}

void WelcomeController::presentIfFirstRun()
{
    if (!wasDismissed())
        isPresented.set(true);
}

void WelcomeController::dismiss()
{
    m_preferences.setValue(dismissedKey, true);
    isPresented.set(false);
}

}

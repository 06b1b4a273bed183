#pragma once

#include "TarnwellUI/Widgets/TarnwellOnboardingModel.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace tarnwell {

class TarnwellOnboardingShell;

// The complete onboarding: a welcome page with the application's highlights, the permissions it
// wants, and a closing page, in the onboarding frame.
class TarnwellOnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize size { 640, 480 };

    // `model` must outlive the view; `finish` runs for the finish button, Return on the last page
    // and Escape.
    TarnwellOnboardingView(TarnwellOnboardingModel& model, TarnwellOnboardingContent content,
        std::function<void()> finish, QWidget* parent = nullptr);

    // Rows still waiting for the user's action.
    static int pendingCount(const std::vector<TarnwellOnboardingPermission>& permissions);
    // Continue stands out unless the permissions page still has a row waiting.
    static bool continueIsPrimary(int page, const std::vector<TarnwellOnboardingPermission>& permissions);
    TarnwellOnboardingShell* shell() const { return m_shell; }

private:
    QWidget* makePage(int page);

    TarnwellOnboardingModel& m_model;
    TarnwellOnboardingContent m_content;
    TarnwellOnboardingShell* m_shell = nullptr;
};

}

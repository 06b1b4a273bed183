#include "Quillmoor/Samples/OnboardingSnapshots.h"

#include "Quillmoor/Shell/AppIcon.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingShell.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingView.h"

#include <QApplication>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;
using State = TarnwellOnboardingPermissionState;

namespace {

    // The desktop's side of what a VM manager needs here: the kernel's virtualization device, the
    // keyboard grab while a VM window has the focus, and desktop notifications.
    std::vector<TarnwellOnboardingPermission> samplePermissions()
    {
        auto openGuide = [](TarnwellOnboardingModel& model) { model.refreshSoon(); };
        return {
            { QStringLiteral("kvm"), QStringLiteral("Hardware Virtualization"),
                QStringLiteral("Read and write access to /dev/kvm lets VMs run at full speed. Without it they "
                               "still run, slowly, in emulation."),
                QStringLiteral("cpu"), State::notYet, QStringLiteral("Show How"), openGuide },
            { QStringLiteral("keyboard"), QStringLiteral("Keyboard Capture"),
                QStringLiteral("While a VM window has the focus, its keys and shortcuts go to the guest."),
                QStringLiteral("keyboard"), State::askedOnFirstUse, std::nullopt, {} },
            { QStringLiteral("notifications"), QStringLiteral("Notifications"),
                QStringLiteral("A note when a download finishes or a VM stops on its own."),
                QStringLiteral("info.circle"), State::granted, std::nullopt, {} },
        };
    }

    TarnwellOnboardingContent sampleContent()
    {
        return {
            QStringLiteral("Quillmoor"),
            QStringLiteral("Virtual machines on this computer, each one a single package in your library."),
            {
                { QStringLiteral("terminal"),
                    QStringLiteral("Run Linux, Windows and other systems beside your desktop.") },
                { QStringLiteral("shippingbox"),
                    QStringLiteral("Start, pause, snapshot or copy each VM from the library.") },
                { QStringLiteral("keyboard"),
                    QStringLiteral("Send every key to the guest, or keep your desktop's shortcuts.") },
            },
            QStringLiteral("Quillmoor works best with these. You can come back to them at any time."),
            QStringLiteral("Add yourself to the kvm group, then sign out and in again, to give VMs full speed."),
            [] {
                auto* box = new QWidget;
                auto* column = new QVBoxLayout(box);
                column->setSpacing(10);
                // Large enough to carry the page on its own.
                column->addWidget(
                    new OnboardingIcon(QStringLiteral("checkmark.circle"), systemFont(40, QFont::Normal), 56), 0,
                    Qt::AlignHCenter);
                auto* text = new OnboardingText(QStringLiteral("You're ready. Make your first VM from the library."),
                    TarnwellType::font(TarnwellType::Style::body));
                text->setAlignment(Qt::AlignHCenter);
                text->setWordWrap(false);
                column->addWidget(text);
                return box;
            },
            {},
        };
    }

    QWidget* onboarding(int page)
    {
        // The welcome page shows the application's icon, which start-up sets.
        if (QApplication::windowIcon().isNull())
            QApplication::setWindowIcon(appIcon());
        auto* model = new TarnwellOnboardingModel(page, samplePermissions());
        auto* view = new TarnwellOnboardingView(*model, sampleContent(), [] {});
        model->setParent(view);
        return view;
    }

}

std::vector<Snapshot> onboardingSnapshots()
{
    auto size = TarnwellOnboardingView::size;
    return {
        { QStringLiteral("OnboardingWelcome"), QStringLiteral("Welcome"), size.width(), size.height(),
            [] { return onboarding(0); }, {} },
        { QStringLiteral("OnboardingPermissions"), QStringLiteral("Welcome"), size.width(), size.height(),
            [] { return onboarding(1); }, { "nord" } },
        { QStringLiteral("OnboardingClosing"), QStringLiteral("Welcome"), size.width(), size.height(),
            [] { return onboarding(2); }, {} },
    };
}

}

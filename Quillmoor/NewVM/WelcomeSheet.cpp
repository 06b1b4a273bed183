#include "Quillmoor/NewVM/WelcomeSheet.h"

#include "Quillmoor/NewVM/NewVMWidgets.h"
#include "Quillmoor/Shell/AppIcon.h"
#include "Quillmoor/Shell/TroubleshootingWindow.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingWindow.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;

namespace {

    // The Quit item of the menu bar of the window the sheet stands over.
    QAction* quitItem(QWidget* window)
    {
        auto* bar = window ? window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        if (!bar)
            return nullptr;
        for (auto* top : bar->actions())
            if (top->menu())
                for (auto* item : top->menu()->actions())
                    if (item->menuRole() == QAction::QuitRole && item->isEnabled())
                        return item;
        return nullptr;
    }

}

WelcomeSheet::WelcomeSheet(std::function<void()> newVM, std::function<void()> importVM, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Welcome to Quillmoor"));
    // A sheet of one size over the library window: nothing to maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(fixedSize);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 36, 40, 24);
    column->setSpacing(12);
    // The application's own icon, as About shows it.
    auto* icon = new QLabel(this);
    icon->setPixmap(appIcon().pixmap(56, 56));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new AssistantLabel(QStringLiteral("Welcome to Quillmoor"), TarnwellType::Style::title2);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(4);
    struct Line {
        const char* symbol;
        const char* text;
    };
    for (auto line :
        { Line { "terminal", "Run Linux, Windows and other systems in virtual machines on this computer." },
            Line { "shippingbox", "Each VM is one package in your library: start, pause, snapshot or copy it." },
            Line { "square.and.arrow.up",
                "Bring VMs over from UTM, VirtualBuddy, VMware Fusion or Parallels "
                "Desktop." } }) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new SymbolTile(QString::fromUtf8(line.symbol), QColor(), 28), 0, Qt::AlignTop);
        auto* words = new AssistantLabel(QString::fromUtf8(line.text), TarnwellType::Style::body);
        words->setWordWrap(true);
        row->addWidget(words, 1);
        column->addLayout(row);
    }
    column->addStretch(1);
    auto* guide = new HelpGuideLink(this);
    guide->setObjectName(QStringLiteral("guideLink"));
    column->addWidget(guide, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    using P = SoftCapsuleButton::Prominence;
    using S = SoftCapsuleButton::Size;
    auto* later = new SoftCapsuleButton(QStringLiteral("Not Now"), P::secondary, S::regular);
    auto* import = new SoftCapsuleButton(QStringLiteral("Import\u2026"), P::secondary, S::regular);
    auto* create
        = new SoftCapsuleButton(QStringLiteral("New VM\u2026"), P::accent, S::regular, QStringLiteral("\u21A9"));
    buttons->addWidget(later);
    buttons->addStretch(1);
    buttons->addWidget(import);
    buttons->addWidget(create);
    column->addLayout(buttons);
    connect(later, &QAbstractButton::clicked, this, &QDialog::reject);
    auto closeThen = [this](std::function<void()> next) {
        accept();
        if (next)
            QTimer::singleShot(0, qApp, next);
    };
    connect(import, &QAbstractButton::clicked, this, [closeThen, importVM] { closeThen(importVM); });
    connect(create, &QAbstractButton::clicked, this, [closeThen, newVM] { closeThen(newVM); });
    create->setFocus();
    m_create = create;
    // The sheet holds the window's keys while it is up, Ctrl+Q among them: it still quits.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, [this] {
        QPointer<QAction> item = quitItem(parentWidget() ? parentWidget()->window() : nullptr);
        reject();
        if (item)
            QTimer::singleShot(0, item, [item] { item->trigger(); });
    });
    // A single page: the arrows pass on to the controls, Escape closes like Not Now.
    tarnwellOnboardingKeys(this, 0, 1, true, true, [this](TarnwellOnboardingPager::Action action) {
        if (action == TarnwellOnboardingPager::Action::dismiss)
            reject();
    });
}

void WelcomeSheet::keyPressEvent(QKeyEvent* event)
{
    // Return presses the button with the focus, as Space does, and New VM… while none has it:
    // the capsules aren't push buttons, so the dialog finds no default of its own.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
        auto* button = focused && isAncestorOf(focused) ? focused : m_create.data();
        if (button && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

}

/*
 * Builds a three-step dialog around one draft held by the model and keeps its widgets matched to
 * that draft. The buttons and the Return keys end in `advance` or `goBack`, which change the
 * model; the model's subscription then runs `refresh`. That swaps the step view when needed, sets
 * the header and footer and refits the height. Work that would upset a layout pass or a closing
 * sheet is put off with zero timers. The height is only fitted while the sheet is visible, so the
 * first fit happens in `showEvent`.
 */
#include "Quillmoor/NewVM/NewVMSheet.h"

#include "Quillmoor/NewVM/ConfigureStep.h"
#include "Quillmoor/NewVM/GuestStep.h"
#include "Quillmoor/NewVM/LinuxSourceStep.h"
#include "Quillmoor/NewVM/MacSourceStep.h"
#include "Quillmoor/NewVM/NewVMWidgets.h"
#include "Quillmoor/NewVM/OtherSourceStep.h"
#include "Quillmoor/Shell/PanelPlacement.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;
using Step = qm::NewVMDraft::Step;

// Makes the header, the stack and all footer buttons once; from then on `refresh` only shows,
// hides and enables them.
NewVMSheet::NewVMSheet(std::unique_ptr<qm::NewVMModel> model, NewVMSheetActions actions, QWidget* parent)
    : QDialog(parent)
    , m_model(std::move(model))
    , m_actions(std::move(actions))
{
    setWindowTitle(QStringLiteral("New VM"));
    // This is the tallest size. The first fit after the sheet is shown brings it down to the
    // content.
    setFixedSize(fixedSize);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 16, 24, 16);
    m_title = new AssistantLabel(QString(), TarnwellType::Style::title3);
    m_counter = new AssistantLabel(QString(), TarnwellType::Style::callout, AssistantLabel::Tone::secondary);
    header->addWidget(m_title, 0, Qt::AlignBaseline);
    header->addStretch(1);
    header->addWidget(m_counter, 0, Qt::AlignBaseline);
    column->addLayout(header);
    column->addWidget(sheetDivider(this));

    // The stack has the only stretch in the column, so header and footer keep their own heights
    // and the step takes up each change of the sheet's height.
    m_stack = new QStackedLayout;
    column->addLayout(m_stack, 1);
    column->addWidget(sheetDivider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 16, 24, 16);
    footer->setSpacing(8);
    using P = SoftCapsuleButton::Prominence;
    using S = SoftCapsuleButton::Size;
    auto* cancel = new SoftCapsuleButton(QStringLiteral("Cancel"), P::secondary, S::regular);
    m_import = new SoftCapsuleButton(QStringLiteral("Import\u2026"), P::secondary, S::regular);
    m_import->setToolTip(QStringLiteral("Import a VM from UTM, VirtualBuddy, VMware Fusion or Parallels Desktop"));
    m_intelLinux = new SoftCapsuleButton(QStringLiteral("x86-64 Linux\u2026"), P::secondary, S::regular);
    m_intelLinux->setToolTip(
        QStringLiteral("An x86-64 (Intel or AMD) Linux VM that the Quillmoor Engine emulates, from an installer ISO"));
    m_back = new SoftCapsuleButton(QStringLiteral("Back"), P::secondary, S::regular);
    m_continue = new SoftCapsuleButton(QStringLiteral("Continue"), P::accent, S::regular, QStringLiteral("\u21A9"));
    m_create = new SoftCapsuleButton(QStringLiteral("Create"), P::accent, S::regular, QStringLiteral("\u21A9"));
    footer->addWidget(cancel);
    footer->addWidget(m_import);
    footer->addWidget(m_intelLinux);
    footer->addStretch(1);
    footer->addWidget(m_back);
    footer->addWidget(m_continue);
    footer->addWidget(m_create);
    column->addLayout(footer);

    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_import, &QAbstractButton::clicked, this, &NewVMSheet::importVM);
    connect(m_intelLinux, &QAbstractButton::clicked, this, [this] {
        if (!m_actions.showIntelLinuxSetup)
            return;
        // The setup calls back later, perhaps after this sheet was deleted. The guarded pointer is
        // null by then and the call does nothing.
        m_actions.showIntelLinuxSetup(this, [sheet = QPointer<NewVMSheet>(this)](bool created) {
            if (sheet && created)
                sheet->accept();
        });
    });
    connect(m_back, &QAbstractButton::clicked, this, &NewVMSheet::goBack);
    connect(m_continue, &QAbstractButton::clicked, this, &NewVMSheet::advance);
    connect(m_create, &QAbstractButton::clicked, this, &NewVMSheet::advance);
    // Qt has separate key codes for the main Return key and the keypad's Enter. A press while the
    // gate is closed makes the step show its problems, which a click on a disabled button couldn't
    // do.
    for (auto key : { Qt::Key_Return, Qt::Key_Enter }) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (canContinue())
                advance();
            else if (auto* step = qobject_cast<NewVMStepView*>(m_step))
                step->showProblems();
        });
    }

    // Comes last because `refresh` uses the labels, the stack and all footer buttons. The direct
    // call builds the first step without waiting for a change in the model.
    m_watching = m_model->subscribe([this] { refresh(); });
    refresh();
}

NewVMSheet::~NewVMSheet() = default;

QString NewVMSheet::title(Step step)
{
    // There is no default case, so a compiler can warn when a new step has no title. A new step
    // also needs the fixed total in the counter raised.
    switch (step) {
    case Step::guest:
        return QStringLiteral("What would you like to run?");
    case Step::source:
        return QStringLiteral("Choose a Source");
    case Step::configure:
        return QStringLiteral("Name and Size");
    }
    return {};
}

QString NewVMSheet::headerTitle() const
{
    return m_title->text();
}

QString NewVMSheet::counterText() const
{
    return m_counter->text();
}

// On the guest step the highlighted card counts, because the draft takes its guest only when
// `advance` chooses it. The later steps are judged by the draft and the quick Linux account.
bool NewVMSheet::canContinue() const
{
    const auto& draft = m_model->draft();
    if (draft.step == Step::guest)
        return m_model->canChoose(m_model->highlightedGuest());
    return draft.isStepComplete() && m_model->quickLinuxReady();
}

// Serves Continue, Create and the Return keys; the draft's step decides what happens. Each branch
// returns after its change, so one press moves one step. Without that, a press on the source step
// could run on into creating the VM.
void NewVMSheet::advance()
{
    const auto& draft = m_model->draft();
    if (draft.step == Step::guest) {
        m_model->chooseGuest(m_model->highlightedGuest());
        return;
    }
    if (!draft.isStepComplete())
        return;
    if (draft.step == Step::source) {
        m_model->modifyDraft([](qm::NewVMDraft& d) { d.step = Step::configure; });
        return;
    }
    // Callers can get here without asking `canContinue` first, so the account is checked again and
    // the step is told to show what it lacks.
    if (!m_model->quickLinuxReady()) {
        if (auto* step = qobject_cast<NewVMStepView*>(m_step))
            step->showProblems();
        return;
    }
    if (!m_actions.create)
        return;
    // The sheet closes only after `create` returned. When it throws, the error's text becomes the
    // problem's message and the sheet stays open with its draft, ready for another try.
    try {
        m_actions.create(*m_model);
    } catch (const std::exception& error) {
        if (m_actions.presentProblem)
            m_actions.presentProblem(qm::VMProblem(createFailedTitle, error.what()));
        return;
    }
    accept();
}

void NewVMSheet::goBack()
{
    // The `else` keeps this to one step: two plain ifs would take configure to source and then
    // straight on to guest. On the guest step nothing changes.
    m_model->modifyDraft([](qm::NewVMDraft& d) {
        if (d.step == Step::configure)
            d.step = Step::source;
        else if (d.step == Step::source)
            d.step = Step::guest;
    });
}

void NewVMSheet::importVM()
{
    // The function is copied out before the sheet closes, and the timer hangs on the application
    // instead of the sheet, so the panel still opens if closing gets the sheet deleted.
    auto show = m_actions.showImportPanel;
    reject();
    if (show)
        QTimer::singleShot(0, qApp, show);
}

QAbstractButton* NewVMSheet::intelLinuxButton() const
{
    return m_intelLinux;
}

void NewVMSheet::showStep()
{
    const auto& draft = m_model->draft();
    auto guest = draft.guest;
    // Keeps the current view, with its focus and typed text, while the step is the same. The
    // source step is also rebuilt for another guest, since each kind has its own view: going from
    // Linux to other replaces the list of sources. `m_shownStep` starts empty, so the first call
    // gets past this.
    if (m_shownStep == draft.step && (draft.step != Step::source || m_shownGuest == guest))
        return;
    m_shownStep = draft.step;
    m_shownGuest = guest;
    QWidget* view = nullptr;
    switch (draft.step) {
    case Step::guest:
        view = new GuestStep(*m_model);
        break;
    case Step::source:
        if (guest == qm::GuestOS::macOS)
            view = new MacSourceStep(*m_model);
        else if (guest == qm::GuestOS::other)
            view = new OtherSourceStep(*m_model);
        else
            view = new LinuxSourceStep(*m_model);
        break;
    case Step::configure:
        view = new ConfigureStep(*m_model);
        // The room it shows is read as it shows, once this turn has built it.
        QTimer::singleShot(0, this, [this] { m_model->measureVolume(); });
        break;
    }
    // Taking a widget out of the stack doesn't delete it. Deletion waits for the event loop
    // because the change may have come from one of the old step's own handlers, which is then
    // still running.
    if (m_step) {
        m_stack->removeWidget(m_step);
        m_step->deleteLater();
    }
    m_step = view;
    m_stack->addWidget(view);
    m_stack->setCurrentWidget(view);
    view->setFocus();
    // A step's content that grows (errors, advanced options) makes the sheet grow with it.
    view->installEventFilter(this);
    for (auto* scroll : view->findChildren<QScrollArea*>())
        if (scroll->widget())
            scroll->widget()->installEventFilter(this);
    // Lets the next fit shrink the sheet once; later fits on this step only let it grow.
    m_fitsNewStep = true;
    // The new step fades in (ease out, 0.15 s) unless motion is reduced.
    if (!reduceMotion() && m_shownBefore) {
        // The view owns the effect and is the animation's parent, so a step replaced in the middle
        // of its fade takes both with it.
        auto* fade = new tarnwell::SoftMotionEffect(view);
        fade->setOpacity(0);
        view->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", view);
        animation->setDuration(150);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        // Dropped after the animation let go of it: effects cost a repaint pass while they are set.
        connect(animation, &QPropertyAnimation::finished, view,
            [view] { QTimer::singleShot(0, view, [view] { view->setGraphicsEffect(nullptr); }); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    m_shownBefore = true;
}

namespace {

    // The height a step needs to show all of its content at its current width: its scrolled page
    // at full length.
    int naturalHeight(QWidget* step)
    {
        auto* scroll = step->findChild<QScrollArea*>();
        if (!scroll || !scroll->widget())
            return step->hasHeightForWidth() ? step->heightForWidth(step->width()) : step->sizeHint().height();
        auto* page = scroll->widget();
        int width = scroll->viewport()->width();
        int need = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
        // What surrounds the viewport keeps its height and only the page's share is exchanged. A
        // step 460 high with a viewport of 400 and a page that needs 520 gives 460 - 400 + 520 =
        // 580.
        return step->height() - scroll->viewport()->height() + need;
    }

}

void NewVMSheet::fitToStep()
{
    // A hidden sheet's scroll areas haven't laid out their pages yet.
    if (!m_step || m_fitting || !isVisible())
        return;
    // Resizing and activating the layout can lead back into this method; the flag turns such
    // nested calls away.
    m_fitting = true;
    layout()->activate();
    // The limit is 580 over a window 640 high, 420 over one 420 high, and 360 over one 300 high,
    // as it never goes below 360.
    int tallest = fixedSize.height();
    // Over a short window the step scrolls rather than hang past the window's foot.
    if (isWindow() && parentWidget() && parentWidget()->window()->isVisible())
        tallest = std::min(tallest, std::max(360, parentWidget()->window()->height()));
    // Header, dividers and footer are the sheet's height less the step's. With a sheet of 500 and
    // a step of 380 they take 120, so content that needs 300 asks for 420.
    int wanted = std::min(height() - m_step->height() + naturalHeight(m_step), tallest);
    if (!m_fitsNewStep)
        wanted = std::max(wanted, height());
    m_fitsNewStep = false;
    if (wanted != height()) {
        setFixedSize(fixedSize.width(), wanted);
        layout()->activate();
        // Grown from its top edge, it may reach past the foot of its window or of a small screen.
        keepOnScreen(this, isWindow() && parentWidget() ? parentWidget()->window() : nullptr);
    }
    m_fitting = false;
}

void NewVMSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Fits asked for while the sheet was hidden did nothing, so the first one that counts runs
    // here and must be free to shrink. Spontaneous show events, such as a window being restored,
    // don't centre the sheet again.
    m_fitsNewStep = true;
    fitToStep();
    // Placed for its first height: again over the middle of the window it opened on, for the
    // height it has. Later steps keep its top edge where it is.
    if (isWindow() && parentWidget() && !event->spontaneous())
        centreOver(this, parentWidget()->window());
}

bool NewVMSheet::eventFilter(QObject* watched, QEvent* event)
{
    // The step or its scrolled page has had its layout invalidated. The fit waits for the next
    // turn so that the widget handles this event first and the new size hints are there to
    // measure. The event itself is passed on.
    if (event->type() == QEvent::LayoutRequest && m_step)
        QTimer::singleShot(0, this, [this] { fitToStep(); });
    return QDialog::eventFilter(watched, event);
}

void NewVMSheet::refresh()
{
    // Must come first: the rest of this method reads the step view that this call may replace.
    showStep();
    const auto& draft = m_model->draft();
    m_title->setText(title(draft.step));
    m_counter->setText(QStringLiteral("Step %1 of 3").arg(int(draft.step) + 1));
    m_import->setVisible(draft.step == Step::guest);
    m_intelLinux->setVisible(
        draft.step == Step::source && draft.guest == qm::GuestOS::linux && bool(m_actions.showIntelLinuxSetup));
    m_back->setVisible(draft.step != Step::guest);
    m_continue->setVisible(draft.step != Step::configure);
    m_create->setVisible(draft.step == Step::configure);
    bool can = canContinue();
    m_continue->setEnabled(can);
    m_create->setEnabled(can);
    // The step updates its own content before the fit below, as a new line of text can change the
    // height it needs.
    if (auto* step = dynamic_cast<NewVMStepView*>(m_step))
        step->refresh();
    fitToStep();

    if (m_model->showsWindowsSetup() && !m_windowsShown && m_actions.showWindowsSetup) {
        // Set before the timer runs, because another refresh in the meantime would open a second
        // Windows sheet. The callback clears it, so the flow can be opened again after it closed
        // without a VM.
        m_windowsShown = true;
        QTimer::singleShot(0, this, [this] {
            m_actions.showWindowsSetup(this, [this](bool created) {
                m_windowsShown = false;
                m_model->setShowsWindowsSetup(false);
                if (created)
                    accept();
            });
        });
    }
}

}

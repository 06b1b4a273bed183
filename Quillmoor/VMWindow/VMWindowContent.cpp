/*
 * Fills a VM window with what the machine's state calls for: its live display, a cover with a
 * spinner, or a dark page with its name and the next thing to do. The runner, the item and the
 * auto-pause controller report changes to refresh(), which resolves a stage, replaces the stage
 * view if it no longer fits, and then settles cover, overlays and stacking order.
 * makeStoppedPage() builds its page from the facts of that moment, and stoppedKey() records them
 * for the next refresh to compare. The pause overlays and the hint are made once and then only
 * shown or hidden.
 */
#include "Quillmoor/VMWindow/VMWindowContent.h"

#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Shell/QtText.h"
#include "Quillmoor/VMSettings/RecoveryBadge.h"
#include "Quillmoor/VMWindow/ActivitySpinner.h"
#include "Quillmoor/VMWindow/AutoPausedOverlayView.h"
#include "Quillmoor/VMWindow/QEMUVMView.h"
#include "Quillmoor/VMWindow/StartProblemView.h"
#include "Quillmoor/VMWindow/VMWindowChromeViews.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowHost.h"
#include "QuillmoorKit/Runtime/AutoPauseController.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace quillmoor {

using namespace tarnwell;

namespace {

    const QColor secondaryOnDark(255, 255, 255, 160);

    // Covers and panels over the guest are drawn dark whatever the application's scheme.
    void darken(QWidget* widget)
    {
        // Changes a copy of the widget's palette, so the roles not named here stay as they were.
        // Children that set no palette of their own inherit it, including ones added later.
        QPalette dark = widget->palette();
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::ButtonText, Qt::white);
        dark.setColor(QPalette::Window, Qt::black);
        widget->setPalette(dark);
    }

    QLabel* label(const QString& text, TarnwellType::Style style, const QColor& color = Qt::white)
    {
        auto* label = new QLabel(text);
        label->setFont(TarnwellType::font(style));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        label->setAlignment(Qt::AlignHCenter);
        return label;
    }

    // A dimming layer with a spinner and a word, over the display or alone on black.
    class TransitionCover : public QWidget {
    public:
        explicit TransitionCover(const QString& title, QWidget* parent = nullptr)
            : QWidget(parent)
        {
            darken(this);
            // refresh() reads this name back to tell whether the cover already shows the wanted
            // text.
            setAccessibleName(title);
            auto* column = new QVBoxLayout(this);
            column->setSpacing(8);
            column->addStretch(1);
            column->addWidget(new ActivitySpinner(18), 0, Qt::AlignHCenter);
            auto* text = label(title, TarnwellType::Style::callout, secondaryOnDark);
            text->setObjectName(QStringLiteral("coverTitle"));
            column->addWidget(text);
            column->addStretch(1);
        }

    protected:
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 153)); }
    };

    // The guest system's badge over the stopped page.
    class GlyphBadge : public QWidget {
    public:
        GlyphBadge(qm::OSGlyphFace face, int size)
            : m_face(std::move(face))
        {
            setFixedSize(size, size);
            setObjectName(QStringLiteral("osGlyph"));
        }
        const qm::OSGlyphFace& face() const { return m_face; }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            ShelfPainting::paintOSGlyph(painter, QRectF(rect()), m_face, true);
        }

    private:
        qm::OSGlyphFace m_face;
    };

    // An install's progress: the ring with its percentage.
    class RingView : public QWidget {
    public:
        RingView(double fraction, int diameter)
            : m_fraction(fraction)
        {
            setFixedSize(diameter, diameter);
            setObjectName(QStringLiteral("progressRing"));
            setAccessibleName(QStringLiteral("Progress"));
            // Rounded down, so 0.999 reads as 99 percent and 100 is said only when the fraction
            // reaches 1.
            setAccessibleDescription(QStringLiteral("%1 percent").arg(int(std::floor(fraction * 100))));
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            ShelfPainting::paintProgressRing(painter, QRectF(rect()), m_fraction, true, secondaryOnDark);
        }

    private:
        double m_fraction;
    };

    // "Eject Installer" while Windows Setup's discs are in; gone once they are out.
    QWidget* setupDiscsButton(const std::shared_ptr<qm::VMItem>& item, VMWindowHost& host)
    {
        if (!host.windowsInstallerIsAttached(*item))
            return nullptr;
        auto* eject = new QPushButton(QStringLiteral("Eject Installer"));
        eject->setObjectName(QStringLiteral("ejectSetupDiscs"));
        eject->setFlat(true);
        eject->setCursor(Qt::PointingHandCursor);
        eject->setFont(TarnwellType::font(TarnwellType::Style::callout));
        QPalette palette = eject->palette();
        palette.setColor(QPalette::ButtonText, QColor(0x64, 0xA8, 0xFF));
        eject->setPalette(palette);
        bool windows = item->config() && item->config()->spec.guest == qm::GuestOS::windows;
        eject->setToolTip(windows ? QStringLiteral("Once Windows has finished installing. Also deletes the setup "
                                                   "answer file, which holds your password.")
                                  : QStringLiteral("Once the system has finished installing."));
        // The handler holds the item by shared pointer, so the item lives at least as long as the
        // button. The host is held by reference and must outlive it. The button hides only if
        // ejecting returns true; otherwise it stays for another try.
        QObject::connect(eject, &QPushButton::clicked, eject, [eject, item, &host] {
            if (host.ejectWindowsInstaller(item))
                eject->hide();
        });
        return eject;
    }

    // Dims the frozen guest screen and offers Resume. refresh() decides when it shows, and prefers
    // the auto-pause overlay when the controller paused the machine.
    class PausedOverlay : public QWidget {
    public:
        PausedOverlay(std::function<void()> resume, QWidget* parent)
            : QWidget(parent)
        {
            darken(this);
            auto* column = new QVBoxLayout(this);
            column->setSpacing(8);
            column->addStretch(1);
            column->addWidget(
                new SymbolView(QStringLiteral("pause.fill"), 28, secondaryOnDark, 2), 0, Qt::AlignHCenter);
            column->addWidget(label(QStringLiteral("Paused"), TarnwellType::Style::title3));
            column->addSpacing(4);
            auto* button = new SoftCapsuleButton(
                QStringLiteral("Resume"), SoftCapsuleButton::Prominence::accent, SoftCapsuleButton::Size::large);
            button->setObjectName(QStringLiteral("resume"));
            // Return also starts a stopped VM from its page. Qt ignores the shortcut of a button
            // that is not visible, so this one acts only while the overlay is up.
            button->setShortcut(QKeySequence(Qt::Key_Return));
            connect(button, &QAbstractButton::clicked, this, std::move(resume));
            column->addWidget(button, 0, Qt::AlignHCenter);
            column->addStretch(1);
        }

    protected:
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(18, 18, 22, 190)); }
    };

    // A short message in a dark capsule that lets the mouse through. The capsule is painted first,
    // then QLabel draws its text over it.
    class HintPill : public QLabel {
    public:
        explicit HintPill(QWidget* parent)
            : QLabel(parent)
        {
            auto font = TarnwellType::font(TarnwellType::Style::callout);
            font.setWeight(QFont::Medium);
            setFont(font);
            setContentsMargins(12, 6, 12, 6);
            setAttribute(Qt::WA_TransparentForMouseEvents);
            QPalette palette = this->palette();
            palette.setColor(QPalette::WindowText, Qt::white);
            setPalette(palette);
        }

    protected:
        void paintEvent(QPaintEvent* event) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
            painter.fillPath(capsule, QColor(40, 40, 46, 215));
            painter.setPen(QColor(255, 255, 255, 40));
            painter.drawPath(capsule);
            // QLabel::paintEvent() opens a painter of its own, and a widget takes only one active
            // painter at a time.
            painter.end();
            QLabel::paintEvent(event);
        }
    };

    // The last screen, scaled to fill, blurred and faint behind the stopped page.
    class StoppedBackdrop : public QWidget {
    public:
        explicit StoppedBackdrop(std::shared_ptr<const qm::VMThumbnail> thumbnail)
        {
            darken(this);
            // The image below reads the thumbnail's bytes in place, so the buffer must hold the
            // full width * height * 4: 640 by 480 needs 1,228,800 bytes. The cast keeps that
            // product from overflowing an int. A picture that fails the test leaves the page plain
            // black.
            if (thumbnail && thumbnail->width > 0 && thumbnail->height > 0
                && thumbnail->rgba.size() >= size_t(thumbnail->width) * thumbnail->height * 4) {
                QImage image(reinterpret_cast<const uchar*>(thumbnail->rgba.data()), thumbnail->width,
                    thumbnail->height, thumbnail->width * 4, QImage::Format_RGBA8888);
                // Shrinking far and growing back smoothly blurs about as much as a 24-point radius.
                m_blurred = image.scaled(std::max(1, thumbnail->width / 24), std::max(1, thumbnail->height / 24),
                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), Qt::black);
            if (m_blurred.isNull())
                return;
            // Fills the page and crops the surplus evenly. A 1280 by 720 picture was shrunk to 53
            // by 30; on an 800 by 800 page it grows to 1413 by 800 and is drawn at x = -306, cut
            // off at both sides.
            auto scaled = m_blurred.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            painter.setOpacity(0.35);
            painter.drawImage((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
        }

    private:
        QImage m_blurred;
    };

}

// Builds the layers that last as long as the content, then lets refresh() choose the stage view
// beneath them. refresh() uses both pause overlays and the hint without testing them, so they are
// made before its first call here; the recovery badge is made only if the host has recovery boots,
// and is tested before use.
VMWindowContent::VMWindowContent(std::shared_ptr<qm::VMItem> item, VMWindowHost& host, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_host(host)
{
    darken(this);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_paused = new PausedOverlay([this] { m_host.perform(qm::VMAction::resume, m_item); }, this);
    m_paused->hide();
    m_autoPaused = new AutoPausedOverlayView(
        [this] {
            if (auto* controller = m_host.autoPause())
                qm::AutoPausedOverlay { m_item }.activate(*controller);
        },
        this);
    m_autoPaused->hide();
    // Each time an overlay comes up it fades and grows into place.
    tarnwell::softAppear(m_paused, 0)->setReplaysOnShow(true);
    tarnwell::softAppear(m_autoPaused, 0)->setReplaysOnShow(true);
    if (auto* controller = m_host.autoPause())
        m_autoPauseObservation = controller->observe([this] { refresh(); });
    m_hint = new HintPill(this);
    m_hint->hide();
    if (auto* boots = m_host.recoveryBoots()) {
        QPointer<VMWindowContent> content = this;
        // The badge asks for the window when it needs it rather than at construction, when the
        // content may not be in one yet. The answer is null once the content is gone or if its
        // window is not a VMWindowController.
        m_recovery = new RecoveryBadge(
            m_item, *boots,
            [content]() -> VMWindowController* {
                return content ? qobject_cast<VMWindowController*>(content->window()) : nullptr;
            },
            this);
    }
    m_runnerObservation = m_item->runner()->observe([this] { refresh(); });
    m_itemObservation = m_item->observe([this] { refresh(); });
    refresh();
}

VMWindowContent::~VMWindowContent() = default;

QEMUVMView* VMWindowContent::engineView() const
{
    return m_engineView;
}

// Joins facts the stopped page is built from into one string, so that refresh() spots a change
// with one comparison. Renaming the VM from A to B alters the seventh part, and the page is
// rebuilt. The thumbnail counts by address: a new picture object makes a new key, one edited in
// place does not. A new kind of fact on the page needs a part here, or its changes alone will not
// rebuild the page.
QString VMWindowContent::stoppedKey() const
{
    auto& runner = *m_item->runner();
    auto& problem = runner.problem();
    auto phase = m_host.installPhase(m_item->id());
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(int(runner.state()))
        .arg(problem ? qs(problem->title() + "\n" + problem->message() + "\n" + problem->underlying().value_or(""))
                     : QString())
        .arg(m_item->hasSavedState())
        .arg(int(m_host.installerStage(*m_item)))
        .arg(phase ? qs(phase->statusText()) + QString::number(int(phase->kind)) : QString())
        .arg(m_host.isDownloadPaused(m_item->id()))
        .arg(qs(m_item->name()))
        .arg(quintptr(m_item->thumbnail().get()));
}

void VMWindowContent::refresh()
{
    auto& runner = *m_item->runner();
    auto stage = qm::VMWindowStage::resolve(
        runner.state(), runner.displayMachine() != nullptr, runner.engineSession() != nullptr);
    // A first answer, which the tests below may raise to true or, for a guest display that stays
    // one, overrule: that view is kept as long as its machine is the same, even when the stage
    // differs.
    bool rebuild = stage != m_stage || !m_stageView;
    // The stage can stay the same while the engine session behind it is replaced; a view tied to
    // the old session has to go.
    if (stage.kind == qm::VMWindowStage::Kind::engineDisplay && m_engineView
        && m_engineView->session() != runner.engineSession())
        rebuild = true;
    // The machine's display outlives its covers: only a new machine makes a new display.
    if (stage.kind == qm::VMWindowStage::Kind::guestDisplay && m_stage.kind == stage.kind && m_stageView)
        rebuild = !m_engineView || m_engineView->machine() != runner.displayMachine();
    if (stage.kind == qm::VMWindowStage::Kind::stopped && stoppedKey() != m_stoppedKey)
        rebuild = true;
    if (rebuild) {
        delete m_stageView;
        delete m_cover;
        m_stage = stage;
        bool autoResize = m_item->config() ? m_item->config()->display.autoResize : true;
        auto name = m_item->config() ? qs(m_item->config()->name()) : qs(m_item->name());
        // The callbacks are looked up when they fire, not copied, so they may be set or replaced
        // after the view is built, and an unset one is skipped.
        auto focusChanged = [this](bool focused) {
            if (onFocusChange)
                onFocusChange(focused);
        };
        auto viewCreated = [this](RFBDisplayView* view) {
            if (onViewCreated)
                onViewCreated(view);
        };
        switch (stage.kind) {
        case qm::VMWindowStage::Kind::engineDisplay:
            m_engineView = new QEMUVMView(runner.engineSession(), autoResize, name, focusChanged, viewCreated, this);
            m_stageView = m_engineView;
            break;
        case qm::VMWindowStage::Kind::guestDisplay:
            // The framework engine's machine shows its screen on a VNC socket, as the engine does.
            m_engineView = new QEMUVMView(runner.displayMachine(), autoResize, name, focusChanged, viewCreated, this);
            m_stageView = m_engineView;
            break;
        case qm::VMWindowStage::Kind::progress:
            m_stageView = new TransitionCover(qs(stage.text.value_or("Starting…")), this);
            break;
        case qm::VMWindowStage::Kind::stopped:
            m_stoppedKey = stoppedKey();
            m_stageView = makeStoppedPage();
            m_stageView->setParent(this);
            break;
        }
        m_stageView->show();
    }
    // Also stored without a rebuild, so that a guest display which kept its view leaves the next
    // call the right stage to compare with.
    m_stage = stage;
    auto cover = stage.kind == qm::VMWindowStage::Kind::guestDisplay ? stage.text : std::nullopt;
    // No text drops the cover, the same text leaves it and its spinner undisturbed, and another
    // text replaces it. Deleting a null cover does nothing.
    if (!cover)
        delete m_cover;
    else if (!m_cover || m_cover->accessibleName() != qs(*cover)) {
        delete m_cover;
        m_cover = new TransitionCover(qs(*cover), this);
        m_cover->show();
    }
    // A newly made child lands on top of its siblings, so the lasting layers are raised over it
    // again. The last one raised is topmost, which gives the order cover, pause overlays, hint,
    // recovery badge.
    if (rebuild || m_cover) {
        if (m_cover)
            m_cover->raise();
        m_paused->raise();
        m_autoPaused->raise();
        m_hint->raise();
        if (m_recovery)
            m_recovery->raise();
    }
    bool paused = runner.state() == qm::VMState::paused
        && (stage.kind == qm::VMWindowStage::Kind::engineDisplay
            || stage.kind == qm::VMWindowStage::Kind::guestDisplay);
    auto* idle = m_host.autoPause();
    bool autoPaused = paused && idle && idle->isAutoPaused(*m_item);
    // At most one overlay is up: a machine the controller paused makes paused and autoPaused both
    // true and shows only m_autoPaused, one paused otherwise shows only m_paused. Repeating
    // setVisible(true) on a shown overlay does nothing, so a refresh does not replay its
    // appearance.
    m_paused->setVisible(paused && !autoPaused);
    m_autoPaused->setVisible(autoPaused);
    layoutChildren();
}

// Collects the facts about the VM, lets StoppedPage::status() choose one case, and fills a centred
// column with that case's widgets under the badge and the name. The page is returned without a
// parent, so the caller has to give it one.
QWidget* VMWindowContent::makeStoppedPage()
{
    auto* backdrop = new StoppedBackdrop(m_item->thumbnail());
    backdrop->setObjectName(QStringLiteral("stoppedPage"));
    auto* outer = new QVBoxLayout(backdrop);
    outer->setContentsMargins(32, 32, 32, 32);
    auto* panel = new QWidget;
    // ActivityHUD::placePanel() finds this widget by its name and moves the operation's panel
    // below it; under another name the panel would stay centred over the texts and buttons here.
    panel->setObjectName(QLatin1String(ActivityHUD::keptClearName));
    // A fixed width lets the wrapped texts take the height they need.
    panel->setFixedWidth(420);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // Stretches rather than an alignment, so that the panel's wrapped texts get their height.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(panel);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    column->addWidget(new GlyphBadge(qm::OSGlyphFace::of(m_item->config()), 44), 0, Qt::AlignHCenter);
    auto name = qs(m_item->name());
    auto* title = label(name, TarnwellType::Style::title2);
    title->setObjectName(QStringLiteral("vmName"));
    title->setToolTip(name);
    // Measured with the label's own font and cut to 420, the panel's width. Cutting the middle
    // keeps the ends of names that differ only there, and the tooltip holds the whole name.
    title->setText(title->fontMetrics().elidedText(name, Qt::ElideMiddle, 420));
    column->addWidget(title);

    auto& runner = *m_item->runner();
    auto& config = m_item->config();
    auto phase = m_host.installPhase(m_item->id());
    qm::StoppedStatusFacts facts;
    facts.installed = config && config->isInstalled();
    facts.state = runner.state();
    facts.hasProblem = runner.problem().has_value();
    facts.hasInstallPhase = phase.has_value();
    facts.installPhaseFailed = phase && phase->kind == qm::InstallPhase::Kind::failed;
    facts.downloadPaused = m_host.isDownloadPaused(m_item->id());
    auto large = [](const QString& text, SoftCapsuleButton::Prominence prominence) {
        return new SoftCapsuleButton(text, prominence, SoftCapsuleButton::Size::large);
    };
    // The click handlers run after this method has returned. Each copies the shared pointer item;
    // host names the window's host itself and not a local object, so a reference to it stays valid
    // for as long as the host lives.
    auto item = m_item;
    auto& host = m_host;
    switch (qm::StoppedPage::status(facts)) {
    case qm::StoppedStatus::busy:
        column->addWidget(new ActivitySpinner(18), 0, Qt::AlignHCenter);
        column->addWidget(
            label(qs(qm::StoppedPage::stateWord(runner.state())), TarnwellType::Style::callout, secondaryOnDark));
        break;
    case qm::StoppedStatus::problem: {
        // Reads the problem without testing it, so status() must choose this case only when
        // hasProblem is true. The install progress case depends on hasInstallPhase in the same
        // way.
        auto* problem = new StartProblemView(m_item, *runner.problem(), false, m_host);
        darken(problem);
        column->addWidget(problem);
        if (auto* eject = setupDiscsButton(m_item, m_host))
            column->addWidget(eject, 0, Qt::AlignHCenter);
        break;
    }
    case qm::StoppedStatus::startButton: {
        // Built first and asked afterwards whether it has something to say. An empty one was given
        // no parent, so it has to be deleted by hand.
        auto* note = new InstallerStageNote(m_item, false, m_host);
        if (!note->isEmpty()) {
            darken(note);
            column->addWidget(note);
        } else {
            delete note;
        }
        auto stage = m_host.installerStage(*m_item);
        bool pending
            = stage == qm::InstallerSession::Stage::notInstalledYet || stage == qm::InstallerSession::Stage::installing;
        auto* start = large(
            qs(qm::StoppedPage::startTitle(m_item->hasSavedState(), pending)), SoftCapsuleButton::Prominence::accent);
        start->setObjectName(QStringLiteral("start"));
        start->setShortcut(QKeySequence(Qt::Key_Return));
        connect(start, &QAbstractButton::clicked, this, [item, &host] { host.perform(qm::VMAction::start, item); });
        column->addWidget(start, 0, Qt::AlignHCenter);
        if (auto* eject = setupDiscsButton(m_item, m_host))
            column->addWidget(eject, 0, Qt::AlignHCenter);
        break;
    }
    case qm::StoppedStatus::installProgress: {
        auto text = qs(phase->statusText());
        auto* status = label(text, TarnwellType::Style::callout, secondaryOnDark);
        status->setObjectName(QStringLiteral("installStatus"));
        status->setToolTip(text);
        status->setText(status->fontMetrics().elidedText(text, Qt::ElideRight, 420));
        // Without a fraction there is nothing to measure: a spinner instead of the ring.
        if (auto fraction = phase->progressFraction())
            column->addWidget(new RingView(*fraction, 56), 0, Qt::AlignHCenter);
        else
            column->addWidget(new ActivitySpinner(18), 0, Qt::AlignHCenter);
        column->addWidget(status);
        break;
    }
    case qm::StoppedStatus::downloadPaused: {
        column->addWidget(label(QStringLiteral("Download paused."), TarnwellType::Style::callout, secondaryOnDark));
        auto* resume = large(QStringLiteral("Resume Download"), SoftCapsuleButton::Prominence::primary);
        connect(resume, &QAbstractButton::clicked, this, [item, &host] { host.resumeDownload(item); });
        column->addWidget(resume, 0, Qt::AlignHCenter);
        break;
    }
    case qm::StoppedStatus::installStopped: {
        // The message has two sources: the error recorded with the pending install and the status
        // of the present phase. Either may be missing, and installStoppedMessage() makes the text
        // from what it gets.
        std::optional<std::string> recorded;
        if (config && config->pendingInstall)
            recorded = config->pendingInstall->lastError;
        auto* message = label(qs(qm::StoppedPage::installStoppedMessage(
                                  recorded, phase ? std::optional(phase->statusText()) : std::nullopt)),
            TarnwellType::Style::callout, secondaryOnDark);
        // Unlike the progress status, which is cut to one line, this message is shown whole and
        // wraps inside the panel's fixed width.
        message->setWordWrap(true);
        column->addWidget(message);
        auto* retry = large(QStringLiteral("Try Again"), SoftCapsuleButton::Prominence::primary);
        connect(retry, &QAbstractButton::clicked, this, [item, &host] { host.retryInstall(item); });
        column->addWidget(retry, 0, Qt::AlignHCenter);
        break;
    }
    }
    return backdrop;
}

// No value hides the pill, while an empty text still counts as a hint and shows an empty capsule.
// The pill is resized before layoutChildren(), which centres it by its width.
void VMWindowContent::setHint(std::optional<QString> hint)
{
    auto* pill = static_cast<QLabel*>(m_hint);
    pill->setText(hint.value_or(QString()));
    pill->setVisible(hint.has_value());
    pill->adjustSize();
    layoutChildren();
}

void VMWindowContent::resizeEvent(QResizeEvent*)
{
    layoutChildren();
}

void VMWindowContent::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Qt::black);
}

// Runs after each refresh, hint change and resize, as no layout manages these children. Stage
// view, cover and pause overlays fill the content; the hint sits centred 12 from the top, so a
// pill 200 wide in a content of 800 starts at x = 300.
void VMWindowContent::layoutChildren()
{
    if (m_stageView)
        m_stageView->setGeometry(rect());
    if (m_cover)
        m_cover->setGeometry(rect());
    m_paused->setGeometry(rect());
    m_autoPaused->setGeometry(rect());
    m_hint->move((width() - m_hint->width()) / 2, 12);
    if (m_recovery) {
        // The badge's own margin keeps the capsule clear of the corner.
        auto size = m_recovery->sizeHint();
        // Held against the right edge at the size the badge asks for: 120 wide in a content of
        // 800, it starts at 680.
        m_recovery->setGeometry(width() - size.width(), 0, size.width(), size.height());
    }
}

}

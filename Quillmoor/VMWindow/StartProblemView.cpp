/*
 * Builds the two widgets that tell a user where a stuck or half-installed VM stands: a report of a
 * failed start with buttons to act on it, and a note on an installation's stage. Both read the
 * VM's state once, while being constructed, and do not follow it afterwards, so a changed problem,
 * state or stage needs a new widget. Clicks that act on the VM go to the VMWindowHost, which is
 * held by reference and must outlive the widgets. The `compact` flag runs through everything and
 * picks alignment, fonts, colours and which row helper lays out a symbol beside its text.
 */
#include "Quillmoor/VMWindow/StartProblemView.h"

#include "Quillmoor/Shell/QtText.h"
#include "Quillmoor/VMWindow/ActivitySpinner.h"
#include "Quillmoor/VMWindow/VMWindowHost.h"
#include "QuillmoorKit/Library/SavedStateRestore.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace quillmoor {

using namespace tarnwell;

namespace {

    // Returns the row without a parent, so the caller must put it into a layout, which then hands
    // it to its widget. The text has the only stretch and takes all the width the symbol leaves;
    // top alignment keeps the symbol at the first line when the text wraps.
    QWidget* labelled(const QString& symbol, const QColor& color, QLabel* text, int size)
    {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(new SymbolView(symbol, size, color), 0, Qt::AlignTop);
        layout->addWidget(text, 1);
        return row;
    }

    // A symbol and a wrapping text centred together, the symbol just before the text's widest line
    // rather than at the far end of a full-width row.
    class CentredLabel : public QWidget {
    public:
        // Takes both widgets as children, so Qt deletes them with this one. There is no layout:
        // resizeEvent() places them by hand, and the size methods below have to agree with it.
        CentredLabel(QWidget* symbol, QLabel* text)
            : m_symbol(symbol)
            , m_text(text)
        {
            symbol->setParent(this);
            text->setParent(this);
            QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            // Says in the size policy what hasHeightForWidth() reports, so code that asks either
            // way learns that the height depends on the width.
            policy.setHeightForWidth(true);
            setSizePolicy(policy);
        }

        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int width) const override
        {
            // The text is measured at the width it will really get, not at the full width, since a
            // narrower label may wrap to more lines. A short text never makes the row lower than
            // its symbol.
            return std::max(symbolSize().height(), m_text->heightForWidth(textWidth(width)));
        }
        QSize sizeHint() const override
        {
            // The width for the text on one line. The 2 matches the spare in textWidth(): with a
            // symbol 16 wide and a text of 200 this asks for 16 + 6 + 200 + 2 = 224, which leaves
            // a room of 202 for the text.
            int width = symbolSize().width() + gap + m_text->fontMetrics().horizontalAdvance(m_text->text()) + 2;
            return { width, heightForWidth(width) };
        }
        // Leaves at least 80 for the text. The height is 0 here because the real one comes from
        // heightForWidth().
        QSize minimumSizeHint() const override { return { symbolSize().width() + gap + 80, 0 }; }

    protected:
        void resizeEvent(QResizeEvent*) override
        {
            int textWide = textWidth(width());
            auto symbol = symbolSize();
            // Centres symbol, gap and text as one block. At a width of 400, with a symbol of 16
            // and a text width of 202, the block is 224 wide, so the symbol starts at 88 and the
            // text at 110.
            int left = (width() - (symbol.width() + gap + textWide)) / 2;
            int line = m_text->fontMetrics().height();
            // Centres the symbol on the first text line, not on the whole block: a symbol of 16
            // beside a line of 20 sits 2 down. One taller than the line stays at the top edge.
            m_symbol->setGeometry(left, std::max(0, (line - symbol.height()) / 2), symbol.width(), symbol.height());
            m_text->setGeometry(left + symbol.width() + gap, 0, textWide, height());
        }

    private:
        static constexpr int gap = 6;

        // A symbol view has a fixed size and no hint.
        QSize symbolSize() const
        {
            return m_symbol->sizeHint().isValid() ? m_symbol->sizeHint() : m_symbol->minimumSize();
        }

        // The width the wrapped text really takes in the room beside the symbol, with a little
        // spare so the label wraps it as measured.
        int textWidth(int width) const
        {
            // Stays at 1 or more, so a widget narrower than its symbol and gap still gives a
            // usable rectangle to measure in.
            int room = std::max(1, width - symbolSize().width() - gap);
            // With word wrap the bounding rectangle is as wide as the widest line. Its great
            // height only keeps the measurement from running out of space.
            int block
                = m_text->fontMetrics()
                      .boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap | Qt::AlignHCenter, m_text->text())
                      .width();
            // The spare may not push the text beyond the room it has, so a text that fills the
            // room gets exactly the room.
            return std::min(room, block + 2);
        }

        QWidget* m_symbol;
        QLabel* m_text;
    };

    // The full forms stand on the VM window's dark page; the compact ones in the inspector.
    QColor secondary(const QWidget* widget, bool compact)
    {
        auto color = compact ? widget->palette().color(QPalette::WindowText) : QColor(Qt::white);
        color.setAlphaF(0.62);
        return color;
    }

}

// Details are worth a section only when there is an underlying text that is not empty and says
// something other than the message. The constructor dereferences underlying() only after this has
// returned true.
bool StartProblemView::showsDetails(const qm::VMProblem& problem)
{
    auto& underlying = problem.underlying();
    return underlying && !underlying->empty() && *underlying != problem.message();
}

// All three conditions must hold: there is a saved state, the VM is stopped or in error, and the
// problem concerns that state. A VM in another state gets no offer, even with a saved state on
// disk.
bool StartProblemView::offersDiscard(const qm::VMProblem& problem, bool hasSavedState, qm::VMState state)
{
    bool stopped = state == qm::VMState::stopped || state == qm::VMState::error;
    return hasSavedState && stopped && qm::SavedStateRestore::concernsSavedState(problem, true);
}

StartProblemView::StartProblemView(
    std::shared_ptr<qm::VMItem> item, qm::VMProblem problem, bool compact, VMWindowHost& host, QWidget* parent)
    : QWidget(parent)
{
    auto align = compact ? Qt::AlignLeft : Qt::AlignHCenter;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* title = new QLabel(qs(problem.title()));
    title->setFont(TarnwellType::font(compact ? TarnwellType::Style::headline : TarnwellType::Style::title3));
    // Only the narrow form wraps its title; the full form keeps it on one line and can therefore
    // align the heading by its natural width.
    title->setWordWrap(compact);
    auto* heading
        = labelled(QStringLiteral("exclamationmark.triangle"), QColor(0xFF, 0x45, 0x3A), title, compact ? 16 : 22);
    // Aligned, a wrapping title would get its one-line width and lose its second line.
    column->addWidget(heading, 0, compact ? Qt::Alignment() : align);

    auto* message = new QLabel(qs(problem.message()));
    message->setFont(TarnwellType::font(TarnwellType::Style::callout));
    message->setWordWrap(true);
    message->setAlignment(compact ? Qt::AlignLeft : Qt::AlignHCenter);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A copy of the label's palette with just the text colour changed; the details label below
    // uses it too.
    QPalette muted = message->palette();
    muted.setColor(QPalette::WindowText, secondary(this, compact));
    message->setPalette(muted);
    column->addWidget(message);

    if (showsDetails(problem)) {
        auto* toggle = new QToolButton;
        toggle->setText(QStringLiteral("Details"));
        toggle->setCheckable(true);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setAutoRaise(true);
        toggle->setFont(TarnwellType::font(TarnwellType::Style::footnote));
        auto* detail = new QLabel(qs(*problem.underlying()));
        detail->setFont(TarnwellType::font(TarnwellType::Style::monoSmall));
        detail->setWordWrap(true);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        detail->setPalette(muted);
        // Hidden explicitly, so showing the view does not show it as well; only the toggle brings
        // it up.
        detail->setVisible(false);
        if (!compact)
            detail->setMaximumWidth(360);
        connect(toggle, &QToolButton::toggled, this, [toggle, detail](bool open) {
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            detail->setVisible(open);
        });
        column->addWidget(toggle, 0, align);
        column->addWidget(detail, 0, align);
    }

    auto size = compact ? SoftCapsuleButton::Size::small : SoftCapsuleButton::Size::large;
    // The inspector's column is narrow: there the buttons stand one under the other.
    QBoxLayout* buttons = compact ? static_cast<QBoxLayout*>(new QVBoxLayout) : new QHBoxLayout;
    buttons->setSpacing(compact ? 6 : 8);
    auto* retry = new SoftCapsuleButton(QStringLiteral("Try Again"), SoftCapsuleButton::Prominence::accent, size);
    retry->setObjectName(QStringLiteral("tryAgain"));
    // Chosen from the saved state as it is now; the click itself asks for the same start action in
    // both cases.
    retry->setToolTip(item->hasSavedState() ? QStringLiteral("Try to resume the suspended state again")
                                            : QStringLiteral("Try to start again"));
    // Return works as a shortcut in the full form only. In the inspector the key is left to
    // whatever has the focus.
    if (!compact)
        retry->setShortcut(QKeySequence(Qt::Key_Return));
    // The captured shared pointer keeps the VM item alive for as long as the connection exists.
    connect(retry, &QAbstractButton::clicked, this, [&host, item] { host.perform(qm::VMAction::start, item); });
    buttons->addWidget(retry, 0, compact ? align : Qt::Alignment());
    if (offersDiscard(problem, item->hasSavedState(), item->runner()->state())) {
        auto* discard
            = new SoftCapsuleButton(QString::fromUtf8(qm::SavedStateRestore::discardButtonTitle) + QStringLiteral("…"),
                SoftCapsuleButton::Prominence::secondary, size);
        discard->setObjectName(QStringLiteral("discard"));
        discard->setToolTip(QStringLiteral("Deletes the suspended state (you're asked first) and starts the VM fresh"));
        connect(discard, &QAbstractButton::clicked, this, [&host, item] { host.discardSavedStateAndStart(item); });
        buttons->addWidget(discard, 0, compact ? align : Qt::Alignment());
    }
    if (auto& recovery = problem.recovery(); recovery.kind == qm::VMProblem::Recovery::Kind::openURL) {
        auto* open = new QPushButton(qs(recovery.title));
        open->setObjectName(QStringLiteral("recoveryLink"));
        open->setFlat(true);
        open->setCursor(Qt::PointingHandCursor);
        // Copied into the handler below, because `problem` and the recovery it holds are gone once
        // the constructor returns.
        auto url = QUrl(qs(recovery.url));
        connect(open, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
        buttons->addWidget(open, 0, compact ? align : Qt::Alignment());
    }
    if (!compact)
        column->addSpacing(4);
    column->addLayout(buttons);
    // Has to follow addLayout(), since the column can only align a layout it already contains.
    column->setAlignment(buttons, align);
}

InstallerStageNote::InstallerStageNote(
    std::shared_ptr<qm::VMItem> item, bool compact, VMWindowHost& host, QWidget* parent)
    : QWidget(parent)
{
    auto stage = host.installerStage(*item);
    auto state = item->runner()->state();
    // The last argument is true for every state but stopped and error, so the wording can differ
    // while the VM is in use. No value means there is nothing to say about this stage.
    auto note = qm::InstallerSession::stageNote(
        stage, host.distributionName(*item), state != qm::VMState::stopped && state != qm::VMState::error);
    m_empty = !note.has_value();
    // With no note the widget gets no layout or children, hides and gives up its claim to space.
    // isEmpty() lets the owner tell this case.
    if (m_empty) {
        setVisible(false);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return;
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* text = new QLabel(qs(*note));
    text->setFont(TarnwellType::font(TarnwellType::Style::callout));
    text->setWordWrap(true);
    text->setAlignment(compact ? Qt::AlignLeft : Qt::AlignHCenter);
    if (!compact) {
        QPalette muted = text->palette();
        muted.setColor(QPalette::WindowText, secondary(this, compact));
        text->setPalette(muted);
    }
    // The finished installation is shown in the muted colour with an eject symbol; other stages
    // that have a note get an orange disc.
    bool installed = stage == qm::InstallerSession::Stage::installedWithInstaller;
    auto color = installed ? secondary(this, compact) : QColor(0xFF, 0x9F, 0x0A);
    auto symbol = installed ? QStringLiteral("eject") : QStringLiteral("opticaldisc");
    // No alignment: the row takes the full width and the wrapped note its full height.
    if (compact)
        column->addWidget(labelled(symbol, color, text, 16));
    else
        column->addWidget(new CentredLabel(new SymbolView(symbol, 16, color), text));
    // Ejecting is offered only once the installation is done and the VM is stopped or in error. In
    // other states the note stands without a button.
    if (installed && (state == qm::VMState::stopped || state == qm::VMState::error)) {
        auto* eject = new QPushButton(QStringLiteral("Eject Installer"));
        eject->setObjectName(QStringLiteral("ejectInstaller"));
        eject->setFlat(true);
        eject->setCursor(Qt::PointingHandCursor);
        eject->setFont(TarnwellType::font(TarnwellType::Style::callout));
        eject->setToolTip(QStringLiteral("The VM then starts from its own disk"));
        connect(eject, &QPushButton::clicked, this, [&host, item] { host.finishInstallerSession(item); });
        column->addWidget(eject, 0, compact ? Qt::AlignLeft : Qt::AlignHCenter);
    }
}

}

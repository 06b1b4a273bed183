#include "Quillmoor/Shell/TroubleshootingWindow.h"

#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/RevealInFiles.h"
#include "Quillmoor/Shell/WindowFrame.h"
#include "QuillmoorKit/Shell/TroubleshootingGuide.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/ScrolledPage.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellLinkLabel.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    namespace TarnwellType = tarnwell::TarnwellType;

    // A one-line label that ends in an ellipsis when it doesn't fit; the whole text is its tooltip.
    class TailLabel : public QLabel {
    public:
        explicit TailLabel(const QString& text)
            : m_text(text)
        {
            setToolTip(text);
            setMinimumWidth(60);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            QLabel::resizeEvent(event);
            setText(fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
        }

    private:
        QString m_text;
    };

    // A row's header: the chevron and the title, one button, so the whole line opens and closes the
    // row, and the arrow keys do what they do on a tree's disclosure.
    class RowHeader : public QAbstractButton {
    public:
        static constexpr int chevronWidth = 18;

        RowHeader(const QString& title, QWidget* parent)
            : QAbstractButton(parent)
        {
            setFocusPolicy(Qt::StrongFocus);
            setCursor(Qt::PointingHandCursor);
            setAccessibleName(title);
            setToolTip(title);
            auto* line = new QHBoxLayout(this);
            line->setContentsMargins(chevronWidth + 6, 8, 4, 8);
            line->setSpacing(0);
            auto* label = new TailLabel(title);
            label->setParent(this);
            label->setToolTip({});
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(label, 1);
        }
        void setOpen(bool open)
        {
            setProperty("open", open);
            update();
        }
        QSize sizeHint() const override { return layout()->sizeHint(); }
        QSize minimumSizeHint() const override { return layout()->minimumSize(); }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QColor text = palette().color(QPalette::WindowText);
            if (hasFocus()) {
                QColor ring = palette().color(QPalette::Highlight);
                painter.setPen(QPen(ring, 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
            } else if (underMouse() || isDown()) {
                QColor hover = text;
                hover.setAlphaF(isDown() ? 0.10 : 0.05);
                painter.setPen(Qt::NoPen);
                painter.setBrush(hover);
                painter.drawRoundedRect(QRectF(rect()), 5, 5);
            }
            const QPointF centre(chevronWidth / 2.0 + 2, rect().center().y() + 0.5);
            QRectF box(centre.x() - 4.5, centre.y() - 4.5, 9, 9);
            tarnwell::paintSymbol(painter,
                property("open").toBool() ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), box, text,
                1.6);
        }
        void enterEvent(QEnterEvent* event) override
        {
            QAbstractButton::enterEvent(event);
            update();
        }
        void leaveEvent(QEvent* event) override
        {
            QAbstractButton::leaveEvent(event);
            update();
        }
        void keyPressEvent(QKeyEvent* event) override
        {
            const bool open = property("open").toBool();
            switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                click();
                return;
            case Qt::Key_Right:
                if (!open)
                    click();
                return;
            case Qt::Key_Left:
                if (open)
                    click();
                return;
            default:
                QAbstractButton::keyPressEvent(event);
            }
        }
    };

    QLabel* wrapping(const QString& text, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    }

}

TroubleshootingWindow::TroubleshootingWindow(
    qm::Preferences& store, std::function<void()> showProblemReport, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_store(store)
{
    setObjectName(QStringLiteral("QuillmoorTroubleshooting"));
    setWindowTitle(QStringLiteral("Troubleshooting"));
    WindowFrame::closesWithKeys(*this, true);
    setMinimumSize(smallestSize);
    resize(defaultSize);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    tarnwell::scrollsPastControls(scroll);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(20, 16, 20, 16);
    rows->setSpacing(0);

    std::map<QString, std::pair<RowHeader*, QWidget*>> rowParts;
    bool first = true;
    for (auto& entry : qm::TroubleshootingGuide::entries()) {
        auto id = QString::fromStdString(entry.id);
        if (!first) {
            auto* line = new QFrame(list);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setForegroundRole(QPalette::Mid);
            rows->addWidget(line);
        }
        first = false;

        auto* disclosure = new RowHeader(QString::fromStdString(entry.problem.title()), list);
        disclosure->setObjectName(QStringLiteral("disclosure"));
        rows->addWidget(disclosure);

        auto* detail = new QWidget(list);
        auto* detailColumn = new QVBoxLayout(detail);
        detailColumn->setContentsMargins(24, 4, 0, 12);
        detailColumn->setSpacing(8);
        // The problem's message in the text colour like its fix: in the secondary colour it fell
        // too faint to read on dark windows.
        auto* message = wrapping(QString::fromStdString(entry.problem.message()), detail);
        detailColumn->addWidget(message);
        detailColumn->addWidget(wrapping(QString::fromStdString(entry.fix), detail));
        if (auto url = entry.guideURL()) {
            auto* more = new tarnwell::TarnwellLinkLabel(
                QString::fromStdString(*url), QStringLiteral("More in the Guide"), detail);
            more->setFont(TarnwellType::font(TarnwellType::Style::callout));
            more->setToolTip(QString::fromStdString(*url));
            detailColumn->addWidget(more);
        }
        detail->setAccessibleName(QString::fromStdString(entry.problem.title()));
        detail->hide();
        rows->addWidget(detail);
        rowParts[id] = { disclosure, detail };

        connect(disclosure, &QAbstractButton::clicked, this, [this, id] { setExpanded(id, !m_expanded.contains(id)); });
    }
    m_setOpen = [rowParts](const QString& id, bool open) {
        auto found = rowParts.find(id);
        if (found == rowParts.end())
            return;
        auto [button, detail] = found->second;
        button->setOpen(open);
        detail->setVisible(open);
    };
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setForegroundRole(QPalette::Mid);
    column->addWidget(separator);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 12, 20, 12);
    footer->setSpacing(8);
    auto* guide
        = new tarnwell::TarnwellButton(QStringLiteral("Quillmoor Guide"), tarnwell::TarnwellButton::Kind::quiet, this);
    connect(guide, &QAbstractButton::clicked, this, &TroubleshootingWindow::openGuide);
    auto* report = new tarnwell::TarnwellButton(
        QStringLiteral("Report a Problem…"), tarnwell::TarnwellButton::Kind::quiet, this);
    report->setEnabled(bool(showProblemReport));
    connect(report, &QAbstractButton::clicked, this, [showProblemReport] {
        if (showProblemReport)
            showProblemReport();
    });
    footer->addWidget(guide);
    footer->addStretch(1);
    footer->addWidget(report);
    column->addLayout(footer);
}

HelpGuideLink::HelpGuideLink(QWidget* parent)
    : tarnwell::TarnwellLinkLabel(
        QString::fromStdString(qm::QuillmoorHelpLinks::guide()), QStringLiteral("Read the Quillmoor Guide"), parent)
{
    setFont(TarnwellType::font(TarnwellType::Style::callout));
    setToolTip(url());
}

void TroubleshootingWindow::openGuide()
{
    openWebPage(qm::QuillmoorHelpLinks::guideURL(std::nullopt));
}

void TroubleshootingWindow::setExpanded(const QString& id, bool open)
{
    if (open)
        m_expanded.insert(id);
    else
        m_expanded.remove(id);
    if (m_setOpen)
        m_setOpen(id, open);
}

void TroubleshootingWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (std::exchange(m_placed, true))
        return;
    // Centred the first time; a frame kept from an earlier run wins.
    WindowFrame::restoreOrCentre(*this, m_store, frameKey);
}

void TroubleshootingWindow::closeEvent(QCloseEvent* event)
{
    WindowFrame::save(*this, m_store, frameKey);
    // Closed, it is hidden and kept for next time; a close it refused would stop Quit half-way.
    QWidget::closeEvent(event);
}

}

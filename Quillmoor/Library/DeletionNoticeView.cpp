#include "Quillmoor/Library/DeletionNoticeView.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace quillmoor {

using namespace tarnwell;

namespace {

    constexpr int radius = 12;
    constexpr int bottomMargin = 20;

    QPixmap symbolPixmap(const QString& name, const QColor& color, int side, double ratio)
    {
        QPixmap pixmap(QSize(side, side) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSymbol(painter, name, QRectF(1, 1, side - 2, side - 2), color, 1.5);
        return pixmap;
    }

    class CloseButton : public QToolButton {
    public:
        explicit CloseButton(QWidget* parent)
            : QToolButton(parent)
        {
            setAutoRaise(true);
            setFixedSize(22, 22);
            setToolTip(QStringLiteral("Close"));
            setAccessibleName(QStringLiteral("Close"));
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            if (underMouse())
                painter.fillPath(capsule(QRectF(rect())), TarnwellFlat::quietFill(isDark(this), true));
            paintSymbol(painter, QStringLiteral("xmark"), QRectF(rect()).adjusted(7, 7, -7, -7),
                themeColor(this, ThemeToken::textSecondary), 1.5);
        }
    };

}

DeletionNoticeView::DeletionNoticeView(qm::DeletionToast& toast, QWidget* host)
    : QWidget(host)
    , m_toast(toast)
{
    setObjectName(QStringLiteral("deletionNotice"));
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(18, 18);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("deletionStatus"));
    m_text->setFont(TarnwellType::font(TarnwellType::Style::callout));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    m_reveal = new TarnwellButton(QStringLiteral("Show in Trash"), TarnwellButton::Kind::quiet, this);
    row->addWidget(m_reveal, 0, Qt::AlignVCenter);
    connect(m_reveal, &QAbstractButton::clicked, this, [this] {
        if (m_message && m_message->shownFile && m_toast.revealItem)
            m_toast.revealItem(*m_message->shownFile);
        else if (m_message)
            m_toast.reveal(m_message->trashedURL);
    });
    auto* close = new CloseButton(this);
    m_close = close;
    row->addWidget(close, 0, Qt::AlignVCenter);
    connect(close, &QAbstractButton::clicked, this, &QWidget::hide);
    setGraphicsEffect(new SoftShadowEffect(
        [this] {
            auto flat = TarnwellFlat::shadow(isDark(this), true);
            return SoftShadow { { flat.contact.opacity, flat.contact.radius, flat.contact.y },
                { flat.ambient.opacity, flat.ambient.radius, flat.ambient.y } };
        },
        radius, false, this));
    m_timer.setSingleShot(true);
    m_timer.setInterval(std::chrono::milliseconds(shownFor));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!underMouse())
            hide();
    });
    host->installEventFilter(this);
    hide();
    m_watching = m_toast.latest.subscribe([this](const std::optional<qm::DeletionToast::Message>& message) {
        if (message)
            present(*message);
    });
}

DeletionNoticeView::~DeletionNoticeView()
{
    // Its shadow reads this widget: it goes while the widget is whole (see tarnwell::SoftShadowEffect).
    setGraphicsEffect(nullptr);
}

QString DeletionNoticeView::text() const
{
    return m_text->text();
}

bool DeletionNoticeView::offersReveal() const
{
    return !m_reveal->isHidden();
}

QWidget* DeletionNoticeView::status() const
{
    return m_text;
}

void DeletionNoticeView::present(const qm::DeletionToast::Message& message)
{
    m_message = message;
    m_text->setText(QString::fromStdString(message.text));
    m_reveal->setText(message.shownFile ? QStringLiteral("Show in Files") : QStringLiteral("Show in Trash"));
    m_reveal->setVisible(message.wentToTrash || message.shownFile);
    m_icon->setPixmap(symbolPixmap(message.shownFile ? QStringLiteral("checkmark.circle") : QStringLiteral("trash"),
        themeColor(this, ThemeToken::textSecondary), 18, devicePixelRatioF()));
    place();
    show();
    raise();
    m_timer.start();
}

void DeletionNoticeView::announce(const QString& text)
{
    // Qt has no announcement of its own: a status whose name changes is read out.
    m_text->setAccessibleName(text);
    m_text->setAccessibleDescription(text);
    QAccessibleEvent named(m_text, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent described(m_text, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
}

QSize DeletionNoticeView::sizeHint() const
{
    auto* host = parentWidget();
    int widest = host ? std::max(240, host->width() - 48) : 520;
    int width = std::min(520, widest);
    return { width, layout()->heightForWidth(width) };
}

void DeletionNoticeView::place()
{
    auto* host = parentWidget();
    if (!host)
        return;
    auto size = sizeHint();
    setGeometry(
        (host->width() - size.width()) / 2, host->height() - size.height() - bottomMargin, size.width(), size.height());
}

bool DeletionNoticeView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden())
        place();
    return QWidget::eventFilter(watched, event);
}

void DeletionNoticeView::enterEvent(QEnterEvent* event)
{
    m_timer.stop();
    QWidget::enterEvent(event);
}

void DeletionNoticeView::leaveEvent(QEvent* event)
{
    if (isVisible())
        m_timer.start();
    QWidget::leaveEvent(event);
}

void DeletionNoticeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this), contrast = increasedContrast();
    QRectF body(rect());
    painter.fillPath(roundedRect(body, radius), TarnwellFlat::surface(dark));
    strokeInside(painter, body, radius, TarnwellFlat::hairline(dark, contrast), TarnwellFlat::strokeWidth(contrast));
}

}

#include "Quillmoor/Shell/UpdateAvailableRow.h"

#include "QuillmoorKit/Shell/UpdatesSettings.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

namespace quillmoor {

namespace {

    // One line, cut in the middle when too long, the whole of it in the tooltip then.
    class ElidedText : public QLabel {
    public:
        explicit ElidedText(QWidget* parent)
            : QLabel(parent)
        {
            setTextFormat(Qt::PlainText);
            setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }
        void setFullText(const QString& text)
        {
            m_full = text;
            elide();
        }
        QSize minimumSizeHint() const override { return { 40, QLabel::minimumSizeHint().height() }; }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            QLabel::resizeEvent(event);
            elide();
        }

    private:
        void elide()
        {
            setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(0, width())));
            setToolTip(text() == m_full ? QString() : m_full);
        }
        QString m_full;
    };

    // The symbol in the accent of the window it is in, read when it is drawn: the shade that reads
    // on that window, so that it doesn't sink into a dark one.
    class TintedSymbol : public QWidget {
    public:
        explicit TintedSymbol(QWidget* parent)
            : QWidget(parent)
        {
            setFixedSize(16, 16);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            tarnwell::paintSymbol(painter, QString::fromUtf8(qm::UpdatesSettings::availableSymbol), QRectF(rect()),
                tarnwell::linkColor(this));
        }
    };

}

UpdateAvailableRow::UpdateAvailableRow(
    std::shared_ptr<qm::TarnwellUpdater> updater, std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent)
    , m_updater(std::move(updater))
    , m_onOpen(std::move(onOpen))
    , m_icon(new TintedSymbol(this))
    , m_text(new ElidedText(this))
    , m_button(new QPushButton(QString::fromUtf8(qm::UpdatesSettings::updateButton), this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    QFont font = m_text->font();
    font.setPointSizeF(12);
    m_text->setFont(font);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    m_button->setObjectName(QStringLiteral("updateButton"));
    m_button->setAutoDefault(false);
    QFont small = m_button->font();
    small.setPointSizeF(small.pointSizeF() - 1);
    m_button->setFont(small);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_onOpen)
            m_onOpen();
        m_updater->checkForUpdates();
    });
    m_subscriptions.push_back(m_updater->pendingUpdateVersion.subscribe([this](const auto&) { refresh(); }));
    refresh();
}

void UpdateAvailableRow::refresh()
{
    auto version = m_updater->pendingUpdateVersion.get();
    setVisible(version.has_value());
    if (!version)
        return;
    auto shown = QString::fromStdString(qm::UpdatesSettings::availableText(*version));
    // Read as one element: the text and its button.
    setAccessibleName(shown);
    static_cast<ElidedText*>(m_text)->setFullText(shown);
}

}

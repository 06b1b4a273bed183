/*
 * Builds settings tabs out of plain Qt layouts. A page stacks its sections in one column and puts
 * a line above each section after the first; an event filter on the section keeps that line hidden
 * whenever the section is. A section holds a form layout inside a column of its own, so rows go
 * into the form while the header, footers and extra widgets go around it. Sections must be added
 * before the page is finished, as finishing appends the stretch that pushes them up.
 */
#include "Quillmoor/Shell/SettingsForm.h"

#include "Quillmoor/Library/InspectorWidgets.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    QLabel* footnote(const QString& text, QWidget* parent)
    {
        auto* label
            = new KitLabel(text, int(tarnwell::TarnwellType::Style::footnote), KitLabel::Tone::secondary, parent);
        label->setWordWrap(true);
        return label;
    }

    class Hairline : public QWidget {
    public:
        explicit Hairline(QWidget* parent)
            : QWidget(parent)
        {
            setFixedHeight(1);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            // The colour is looked up at each paint and not stored, so a repaint after a theme
            // change picks up the new one.
            painter.fillRect(rect(), tarnwell::themeColor(this, tarnwell::ThemeToken::separator));
        }
    };

    // Copies a section's hidden state to the line above it. The section owns the filter, but the
    // line belongs to the page and may be deleted first; the QPointer is then null and events just
    // pass through.
    class SectionVisibility : public QObject {
    public:
        SectionVisibility(QWidget* line, QObject* parent)
            : QObject(parent)
            , m_line(line)
        {
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // isHidden speaks of the section itself, unlike isVisible, which is also false while
            // the window around it isn't shown.
            if (m_line && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
                m_line->setHidden(static_cast<QWidget*>(watched)->isHidden());
            return QObject::eventFilter(watched, event);
        }

    private:
        QPointer<QWidget> m_line;
    };

}

SettingsSection::SettingsSection(QWidget* parent, const QString& header)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
    , m_form(new QFormLayout)
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    if (!header.isEmpty())
        m_column->addWidget(new tarnwell::TarnwellSectionHeader(header, nullptr, this));
    m_form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_form->setHorizontalSpacing(16);
    m_form->setVerticalSpacing(10);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    // The form keeps this place in the column, so a row added after a footer still appears above
    // it.
    m_column->addLayout(m_form);
}

void SettingsSection::addRow(const QString& label, QWidget* field)
{
    auto* title = new QLabel(label, this);
    // A fixed width lines the fields up between sections, whose form layouts know nothing of each
    // other. A longer label wraps.
    title->setFixedWidth(labelWidth);
    title->setWordWrap(true);
    m_form->addRow(title, field);
}

void SettingsSection::addRow(const QString& label, QLayout* field)
{
    auto* title = new QLabel(label, this);
    title->setFixedWidth(labelWidth);
    title->setWordWrap(true);
    m_form->addRow(title, field);
}

void SettingsSection::addRow(const QString& label, const QString& subtitle, QWidget* field)
{
    auto* titles = new QWidget(this);
    titles->setFixedWidth(labelWidth);
    auto* column = new QVBoxLayout(titles);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new QLabel(label, titles));
    column->addWidget(footnote(subtitle, titles));
    m_form->addRow(titles, field);
}

void SettingsSection::addRow(QWidget* label, QWidget* field)
{
    m_form->addRow(label, field);
}

void SettingsSection::addFullWidth(QWidget* widget)
{
    m_form->addRow(widget);
}

QLabel* SettingsSection::addFooter(const QString& text)
{
    auto* footer = footnote(text, this);
    m_column->addWidget(footer);
    return footer;
}

void SettingsSection::addWidget(QWidget* widget)
{
    m_column->addWidget(widget);
}

SettingsPage::SettingsPage(QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(20, 16, 20, 20);
    m_column->setSpacing(14);
}

void SettingsPage::addSection(QWidget* section)
{
    if (m_sections > 0) {
        auto* line = new Hairline(this);
        m_column->addWidget(line);
        // A section that hides itself (one that has nothing to offer here) takes its line along.
        line->setHidden(section->isHidden());
        section->installEventFilter(new SectionVisibility(line, section));
    }
    section->setParent(this);
    m_column->addWidget(section);
    ++m_sections;
}

void SettingsPage::finish()
{
    m_column->addStretch(1);
}

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void MiddleElidedLabel::setText(const QString& shown, const QString& full)
{
    // The uncut text is kept apart from the label's own, which refit overwrites; otherwise
    // widening the label could not bring the missing middle back.
    m_shown = shown;
    setToolTip(full);
    refit();
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    // QLabel would ask for the width of its text here, and a long path could keep the row from
    // shrinking. With 60 the layout may squeeze the label, and refit cuts the text.
    return { 60, QLabel::minimumSizeHint().height() };
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refit();
}

void MiddleElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refit();
}

void MiddleElidedLabel::refit()
{
    QLabel::setText(fontMetrics().elidedText(m_shown, Qt::ElideMiddle, width()));
}

QAbstractButton* settingsButton(const QString& text, QWidget* parent)
{
    return new tarnwell::SoftCapsuleButton(text, tarnwell::SoftCapsuleButton::Prominence::secondary,
        tarnwell::SoftCapsuleButton::Size::small, std::nullopt, parent);
}

}

#include "Quillmoor/NewVM/NewFromTemplatePrompt.h"

#include "Platform/Text/Text.h"
#include "Quillmoor/NewVM/NewVMWidgets.h"
#include "QuillmoorKit/Bundles/TemplateNaming.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;

NewFromTemplatePrompt::NewFromTemplatePrompt(
    const std::string& templateName, std::vector<std::string> existing, bool startNow, Create create, QWidget* parent)
    : QDialog(parent)
    , m_existing(std::move(existing))
    , m_create(std::move(create))
{
    setWindowTitle(QStringLiteral("New from Template"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(8);
    auto* title = new AssistantLabel(
        QStringLiteral("New from \u201C") + QString::fromStdString(templateName) + QStringLiteral("\u201D"),
        TarnwellType::Style::headline);
    column->addWidget(title);
    auto* info = new AssistantLabel(
        QStringLiteral("A copy of the template that you can use and change. The template stays as it is."),
        TarnwellType::Style::callout, AssistantLabel::Tone::secondary);
    info->setWordWrap(true);
    info->setFixedWidth(260 + 40);
    column->addWidget(info);
    column->addSpacing(4);
    m_name = new QLineEdit(QString::fromStdString(qm::TemplateNaming::suggestedName(templateName, m_existing)), this);
    m_name->setPlaceholderText(QStringLiteral("Name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    m_name->setFixedWidth(260);
    column->addWidget(m_name);
    // A space keeps the line's height while there is nothing to say.
    m_problem
        = new AssistantLabel(QStringLiteral(" "), TarnwellType::Style::subheadline, AssistantLabel::Tone::error, this);
    column->addWidget(m_problem);
    m_start = new QCheckBox(QStringLiteral("Start it now"), this);
    m_start->setChecked(startNow);
    column->addWidget(m_start);
    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new SoftCapsuleButton(
        QStringLiteral("Cancel"), SoftCapsuleButton::Prominence::secondary, SoftCapsuleButton::Size::regular);
    m_createButton = new SoftCapsuleButton(QStringLiteral("Create"), SoftCapsuleButton::Prominence::accent,
        SoftCapsuleButton::Size::regular, QStringLiteral("\u21A9"));
    buttons->addWidget(cancel);
    buttons->addWidget(m_createButton);
    column->addLayout(buttons);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_createButton, &QAbstractButton::clicked, this, &NewFromTemplatePrompt::answer);
    connect(m_name, &QLineEdit::returnPressed, this, &NewFromTemplatePrompt::answer);
    connect(m_name, &QLineEdit::textChanged, this, &NewFromTemplatePrompt::validate);
    validate();
    m_name->setFocus();
}

QString NewFromTemplatePrompt::problemText() const
{
    return m_problem->text().trimmed();
}

bool NewFromTemplatePrompt::canCreate() const
{
    return m_createButton->isEnabled();
}

void NewFromTemplatePrompt::validate()
{
    auto typed = m_name->text().toStdString();
    auto problem = qm::TemplateNaming::validate(typed, m_existing);
    m_createButton->setEnabled(!problem);
    bool blank = qm::Text::trimmed(typed).empty();
    m_problem->showText(problem && !blank ? QString::fromStdString(*problem) : QStringLiteral(" "));
}

void NewFromTemplatePrompt::answer()
{
    auto name = qm::Text::trimmed(m_name->text().toStdString());
    if (qm::TemplateNaming::validate(name, m_existing))
        return;
    bool start = m_start->isChecked();
    auto create = m_create;
    accept();
    if (create)
        create(name, start);
}

void NewFromTemplatePrompt::run(
    const std::string& templateName, std::vector<std::string> existing, bool startNow, Create create)
{
    auto* window = QApplication::activeWindow();
    bool free = window && window->isVisible() && !window->findChild<QDialog*>(QString(), Qt::FindDirectChildrenOnly)
        && !qobject_cast<QDialog*>(window);
    if (free) {
        auto* prompt
            = new NewFromTemplatePrompt(templateName, std::move(existing), startNow, std::move(create), window);
        prompt->setAttribute(Qt::WA_DeleteOnClose);
        prompt->open();
        return;
    }
    // Over the window it belongs to, though that one already has a sheet.
    NewFromTemplatePrompt prompt(templateName, std::move(existing), startNow, std::move(create), window);
    prompt.setWindowModality(Qt::ApplicationModal);
    prompt.exec();
}

}

/*
 * Builds the network part of a VM's settings: a row for the main network mode, and a section with
 * the connected switch and the list of further cards. User actions go through the editor functions
 * to the configuration, and the controls are filled from it again in refresh. Both widgets observe
 * the item and its runner, since what they show depends on the settings and on whether the VM is
 * running. Those refreshes are queued, which matters most for the card list, because it is deleted
 * and built anew each time.
 */
#include "Quillmoor/VMSettings/NetworkCardsSection.h"

#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/VMSettings/EditorWidgets.h"
#include "QuillmoorKit/VMEditors/NetworkCardsEditor.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace quillmoor {

using EditorText::qs;
namespace Editor = qm::NetworkCardsEditor;

namespace {

    // A picker over the mode choices; entries that can't be chosen are greyed out.
    QComboBox* modePicker(bool shortTitles, QWidget* parent)
    {
        // Each entry carries the mode's id as its data. modeAt turns it back into a mode and
        // refresh finds the entry by it, so titles can be short or long without affecting either.
        auto* picker = new QComboBox(parent);
        picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        for (const auto& choice : qm::NetworkModeChoice::all()) {
            picker->addItem(qs(shortTitles ? choice.shortTitle : choice.title), qs(choice.id()));
            // The entry just added is the last row. Greying out needs the standard item model,
            // which a QComboBox has by default; with another model the entry would stay
            // selectable.
            if (!choice.isSelectable)
                if (auto* model = qobject_cast<QStandardItemModel*>(picker->model()))
                    model->item(picker->count() - 1)->setEnabled(false);
        }
        return picker;
    }

    // Gives nothing when the entry's id doesn't parse as a mode, and the callers then leave the
    // configuration alone.
    std::optional<qm::NetworkCardMode> modeAt(const QComboBox* picker, int index)
    {
        return qm::NetworkCardMode::parse(picker->itemData(index).toString().toStdString());
    }

    // A two-line label: the title, and a second line in the footnote style.
    QWidget* titled(const QString& title, QLabel*& second, QWidget* parent)
    {
        // The second label is handed back through the reference so that the caller can fill it in;
        // it belongs to the returned widget and goes with it.
        auto* titles = new QWidget(parent);
        titles->setFixedWidth(SettingsSection::labelWidth);
        auto* column = new QVBoxLayout(titles);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(new QLabel(title, titles));
        second = EditorText::note({}, titles);
        column->addWidget(second);
        return titles;
    }

}

NetworkModeRow::NetworkModeRow(std::shared_ptr<qm::VMItem> item, qm::Prompter& prompter, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_prompter(prompter)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(titled(QStringLiteral("Network"), m_note, this), 0, Qt::AlignTop);
    m_note->setText(QString::fromUtf8(Editor::vmNetworkNote));
    m_value = new QLabel(this);
    row->addWidget(m_value, 0, Qt::AlignTop);
    m_picker = modePicker(false, this);
    m_picker->setAccessibleName(QStringLiteral("Network"));
    row->addWidget(m_picker, 0, Qt::AlignTop);
    row->addStretch(1);
    // activated comes only from a user's choice, so the setCurrentIndex in refresh doesn't write
    // the mode back. The refresh at the end puts the picker back on the stored mode if the change
    // wasn't made.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        auto mode = modeAt(m_picker, index);
        if (mode)
            Editor::applyChange(*m_item, m_prompter, [&](qm::VMConfig& config) { config.setNetworkMode(*mode); });
        refresh();
    });
    // Queued, so the refresh runs after the change that caused it has finished; Qt drops the call
    // if the row is gone by then.
    auto later = [this] { QMetaObject::invokeMethod(this, &NetworkModeRow::refresh, Qt::QueuedConnection); };
    m_subscriptions.push_back(m_item->observe(later));
    m_subscriptions.push_back(m_item->runner()->observe(later));
    refresh();
}

void NetworkModeRow::refresh()
{
    // A missing configuration counts as not being on a VM network, so the plain NAT label shows
    // and the picker stays hidden.
    const auto& config = m_item->config();
    bool vmNetwork = config && config->networkMode().kind == qm::NetworkCardMode::Kind::vmNetwork;
    m_value->setText(qs(qm::NetworkCardMode::nat().label()));
    m_value->setVisible(!vmNetwork);
    m_note->setVisible(vmNetwork);
    m_picker->setVisible(vmNetwork);
    // findData gives -1 for an id that isn't among the choices, which leaves the picker with
    // nothing selected.
    if (vmNetwork)
        m_picker->setCurrentIndex(m_picker->findData(qs(config->networkMode().id())));
    m_picker->setEnabled(!Editor::isRunning(*m_item));
}

NetworkCardsSection::NetworkCardsSection(std::shared_ptr<qm::VMItem> item, qm::Prompter& prompter, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_prompter(prompter)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_connected = new QCheckBox(QStringLiteral("Connected"), this);
    m_connected->setAccessibleDescription(QString::fromUtf8(Editor::connectedNote));
    column->addWidget(m_connected);
    auto* connectedNote = EditorText::note(QString::fromUtf8(Editor::connectedNote), this);
    // Indents the note by the box and its gap so that it starts under the checkbox's text: a 16
    // wide indicator with a spacing of 6 would give 22.
    int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_connected)
        + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_connected);
    connectedNote->setContentsMargins(indent, 0, 0, 4);
    column->addWidget(connectedNote);
    // clicked rather than toggled: refresh calls setChecked, and that must not be taken for a
    // user's change and written back.
    connect(m_connected, &QCheckBox::clicked, this, [this](bool on) { Editor::setConnected(m_item, on); });

    column->addWidget(new tarnwell::TarnwellSectionHeader(QStringLiteral("More Network Cards"), nullptr, this));
    auto* rows = new QWidget(this);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    column->addWidget(rows);
    auto* addRow = new QHBoxLayout;
    m_add = new tarnwell::SoftCapsuleButton(QStringLiteral("Add Network Card"),
        tarnwell::SoftCapsuleButton::Prominence::secondary, tarnwell::SoftCapsuleButton::Size::small, std::nullopt,
        this);
    // Leaves the new row to the observers below; nothing is added to the list here.
    connect(m_add, &QAbstractButton::clicked, this, [this] {
        Editor::applyChange(
            *m_item, m_prompter, [](qm::VMConfig& config) { config.addNetworkCard(qm::NetworkCardMode::nat()); });
    });
    addRow->addWidget(m_add);
    addRow->addStretch(1);
    column->addLayout(addRow);
    m_footer = new ProblemNote({}, this);
    column->addWidget(m_footer);

    // Must stay queued. A change can start in a row's own picker or remove button, and refresh
    // deletes those; run directly, it could destroy a widget that is still emitting its signal.
    auto later = [this] { QMetaObject::invokeMethod(this, &NetworkCardsSection::refresh, Qt::QueuedConnection); };
    m_subscriptions.push_back(m_item->observe(later));
    m_subscriptions.push_back(m_item->runner()->observe(later));
    refresh();
}

QString NetworkCardsSection::footerText() const
{
    // isHidden tells whether the footer itself was hidden, so its text is still returned while the
    // whole section is off screen.
    return m_footer->isHidden() ? QString() : m_footer->text();
}

QList<QWidget*> NetworkCardsSection::cardRows() const
{
    QList<QWidget*> rows;
    for (int i = 0; i < m_rows->count(); ++i)
        rows.push_back(m_rows->itemAt(i)->widget());
    return rows;
}

// Rebuilds the list from nothing, so pointers from an earlier cardRows call are dangling
// afterwards.
void NetworkCardsSection::refresh()
{
    setVisible(Editor::showsCards(*m_item));
    // A layout item doesn't own its widget, so both are deleted, the widget first because it is
    // reached through the item.
    while (auto* entry = m_rows->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    const auto& config = m_item->config();
    // The old rows are already gone here, so an unreadable configuration leaves an empty list.
    if (!config)
        return;
    bool running = Editor::isRunning(*m_item);
    m_connected->setChecked(!config->networkDisconnected());
    auto cards = config->networkCards().value_or(std::vector<qm::NetworkCardConfig> {});
    for (size_t i = 0; i < cards.size(); ++i) {
        const auto& card = cards[i];
        auto title = qs(Editor::cardTitle(i));
        // Has no parent until addWidget at the end of the loop hands it to the layout's widget.
        auto* row = new QWidget;
        row->setObjectName(title);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(16);
        QLabel* address = nullptr;
        line->addWidget(titled(title, address, row), 0, Qt::AlignTop);
        address->setText(qs(card.macAddress));
        address->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::monoSmall));
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* content = new QWidget(row);
        auto* controls = new QHBoxLayout(content);
        controls->setContentsMargins(0, 0, 0, 0);
        controls->setSpacing(8);
        // Copied for the handlers, which outlive the local list of cards. The id also still names
        // the same card after another is removed, which an index wouldn't.
        auto id = card.id;
        if (card.mode.kind == qm::NetworkCardMode::Kind::vmNetwork) {
            auto* picker = modePicker(true, content);
            picker->setAccessibleName(QStringLiteral("Mode"));
            picker->setCurrentIndex(picker->findData(qs(card.mode.id())));
            connect(picker, &QComboBox::activated, this, [this, picker, id](int index) {
                if (auto mode = modeAt(picker, index))
                    Editor::applyChange(
                        *m_item, m_prompter, [&](qm::VMConfig& config) { config.setNetworkCardMode(*mode, id); });
            });
            controls->addWidget(picker);
        } else {
            controls->addWidget(EditorText::note(QStringLiteral("NAT"), content));
        }
        // The numbering starts at two: the first entry, i = 0, reads "Remove Card 2".
        auto* remove
            = new GlyphButton(QStringLiteral("minus.circle"), QStringLiteral("Remove Card %1").arg(i + 2), content);
        connect(remove, &QToolButton::clicked, this, [this, id] {
            Editor::applyChange(*m_item, m_prompter, [&](qm::VMConfig& config) { config.removeNetworkCard(id); });
        });
        controls->addWidget(remove);
        // Covers the picker and the remove button in one go; the address lies outside it and can
        // still be selected while the VM runs.
        content->setEnabled(!running);
        line->addWidget(content, 0, Qt::AlignTop);
        line->addStretch(1);
        m_rows->addWidget(row);
    }
    m_add->setEnabled(Editor::canAddCard(*m_item));
    // Without a footer the text is cleared, the problem state is reset and the label is hidden, so
    // nothing is left over from the previous refresh.
    auto footer = Editor::footer(*m_item);
    m_footer->setText(footer ? qs(footer->text) : QString());
    m_footer->setProblem(footer && footer->isProblem);
    m_footer->setVisible(footer.has_value());
}

}

#include "Quillmoor/VMSettings/PortForwardsSection.h"

#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/VMSettings/EditorWidgets.h"
#include "QuillmoorKit/VMEditors/PortForwardsEditor.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace quillmoor {

using EditorText::qs;
using Transport = qm::QEMUPortForwardRule::TransportProtocol;

namespace {

    QLabel* columnTitle(const QString& text, int width, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::footnote));
        label->setFixedWidth(width);
        label->setForegroundRole(QPalette::PlaceholderText);
        return label;
    }

    // A port number field: digits only, never grouped, handed over when editing ends.
    QLineEdit* portField(int64_t port, const QString& label, QWidget* parent)
    {
        auto* field = new QLineEdit(qs(qm::PortForwardsEditor::portText(port)), parent);
        field->setAccessibleName(label);
        field->setFixedWidth(64);
        field->setAlignment(Qt::AlignRight);
        auto font = field->font();
        font.setStyleHint(QFont::Monospace);
        font.setFamily(QStringLiteral("monospace"));
        field->setFont(font);
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), field));
        return field;
    }

}

PortForwardsSection::PortForwardsSection(std::shared_ptr<qm::VMItem> item, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_editor(std::make_unique<qm::PortForwardsEditor>(m_item))
{
    m_editor->load();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* cardLine = new QHBoxLayout;
    cardLine->setSpacing(16);
    auto* titles = new QWidget(this);
    titles->setFixedWidth(SettingsSection::labelWidth);
    auto* titleColumn = new QVBoxLayout(titles);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(2);
    titleColumn->addWidget(new QLabel(QStringLiteral("Network card"), titles));
    m_caption = EditorText::note({}, titles);
    titleColumn->addWidget(m_caption);
    cardLine->addWidget(titles, 0, Qt::AlignTop);
    m_card = new QComboBox(this);
    m_card->setAccessibleName(QStringLiteral("Network card"));
    for (auto card : { qm::QEMUNetworkCard::automatic, qm::QEMUNetworkCard::virtio, qm::QEMUNetworkCard::e1000e,
             qm::QEMUNetworkCard::usbNet })
        m_card->addItem(QString::fromUtf8(std::string(qm::title(card)).c_str()), int(card));
    connect(m_card, &QComboBox::activated, this, [this](int index) {
        m_editor->setCard(qm::QEMUNetworkCard(m_card->itemData(index).toInt()));
        refreshNotes();
    });
    cardLine->addWidget(m_card, 0, Qt::AlignTop);
    cardLine->addStretch(1);
    column->addLayout(cardLine);

    m_drivers = new QCheckBox(QStringLiteral("VirtIO drivers installed"), this);
    m_drivers->setAccessibleDescription(QString::fromUtf8(qm::PortForwardsEditor::driversNote));
    connect(m_drivers, &QCheckBox::clicked, this, [this](bool on) {
        m_editor->setDriversInstalled(on);
        refreshNotes();
    });
    column->addWidget(m_drivers);
    auto* driversNote = EditorText::note(QString::fromUtf8(qm::PortForwardsEditor::driversNote), this);
    driversNote->setContentsMargins(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_drivers)
            + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_drivers),
        0, 0, 4);
    m_driversNote = driversNote;
    column->addWidget(driversNote);
    m_cardFooter = EditorText::note(QString::fromUtf8(qm::PortForwardsEditor::nextStartNote), this);
    column->addWidget(m_cardFooter);

    m_add = new GlyphButton(QStringLiteral("plus"), QStringLiteral("Add Port Forward"), this);
    m_add->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_add);
    for (const auto& preset : qm::QEMUPortForwardRule::Service::presets())
        connect(menu->addAction(qs(qm::PortForwardsEditor::presetTitle(preset))), &QAction::triggered, this,
            [this, preset] {
                m_editor->addPreset(preset);
                rebuildRules();
            });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Other Port")), &QAction::triggered, this, [this] {
        m_editor->addOtherPort();
        rebuildRules();
    });
    m_add->setMenu(menu);
    column->addSpacing(6);
    column->addWidget(new tarnwell::TarnwellSectionHeader(QStringLiteral("Port Forwarding"), m_add, this));

    m_columns = new QWidget(this);
    auto* header = new QHBoxLayout(m_columns);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    header->addWidget(columnTitle(QStringLiteral("Protocol"), 72, m_columns));
    header->addWidget(columnTitle(QStringLiteral("Host"), 64, m_columns));
    header->addWidget(columnTitle({}, 12, m_columns));
    m_guestColumn = columnTitle({}, 64, m_columns);
    header->addWidget(m_guestColumn);
    header->addStretch(1);
    column->addWidget(m_columns);
    m_empty = EditorText::note(QString::fromUtf8(qm::PortForwardsEditor::emptyText), this);
    column->addWidget(m_empty);
    auto* rules = new QWidget(this);
    m_rules = new QVBoxLayout(rules);
    m_rules->setContentsMargins(0, 0, 0, 0);
    m_rules->setSpacing(6);
    column->addWidget(rules);
    column->addWidget(EditorText::note(QString::fromUtf8(qm::PortForwardsEditor::forwardingNote), this));
    m_runningNote = EditorText::note(QString::fromUtf8(qm::PortForwardsEditor::nextStartNote), this);
    column->addWidget(m_runningNote);

    auto later = [this] { QMetaObject::invokeMethod(this, &PortForwardsSection::refresh, Qt::QueuedConnection); };
    m_subscriptions.push_back(m_item->observe(later));
    m_subscriptions.push_back(m_item->runner()->observe(later));
    refresh();
}

PortForwardsSection::~PortForwardsSection() = default;

void PortForwardsSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_editor->isLoaded()) {
        m_editor->load();
        refresh();
    }
}

QList<QWidget*> PortForwardsSection::ruleRows() const
{
    QList<QWidget*> rows;
    for (int i = 0; i < m_rules->count(); ++i)
        rows.push_back(m_rules->itemAt(i)->widget());
    return rows;
}

void PortForwardsSection::refresh()
{
    m_card->setCurrentIndex(m_card->findData(int(m_editor->card())));
    m_drivers->setChecked(m_editor->driversInstalled());
    bool windows = m_editor->isWindows();
    m_drivers->setVisible(windows);
    m_driversNote->setVisible(windows);
    m_guestColumn->setText(qs(m_editor->guestColumnTitle()));
    refreshNotes();
    rebuildRules();
}

void PortForwardsSection::refreshNotes()
{
    m_caption->setText(qs(m_editor->cardCaption()));
    bool running = m_editor->isRunning();
    m_cardFooter->setVisible(running);
    m_runningNote->setVisible(running);
}

void PortForwardsSection::rebuildRules()
{
    while (auto* entry = m_rules->takeAt(0)) {
        if (auto* widget = entry->widget())
            widget->deleteLater();
        delete entry;
    }
    const auto& rules = m_editor->rules();
    m_empty->setVisible(rules.empty());
    m_columns->setVisible(!rules.empty());
    auto warnings = m_editor->warnings();
    for (size_t i = 0; i < rules.size(); ++i) {
        const auto& rule = rules[i];
        auto id = rule.id;
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* protocol = new QComboBox(row);
        protocol->setAccessibleName(QStringLiteral("Protocol"));
        protocol->setFixedWidth(72);
        protocol->addItem(QStringLiteral("TCP"), int(Transport::tcp));
        protocol->addItem(QStringLiteral("UDP"), int(Transport::udp));
        protocol->setCurrentIndex(rule.transport == Transport::tcp ? 0 : 1);
        connect(protocol, &QComboBox::activated, this, [this, protocol, id](int index) {
            m_editor->setTransport(id, Transport(protocol->itemData(index).toInt()));
            rebuildRules();
        });
        line->addWidget(protocol);
        auto* host = portField(rule.hostPort, QStringLiteral("Host port"), row);
        connect(host, &QLineEdit::editingFinished, this, [this, host, id] {
            if (!host->isModified())
                return;
            host->setModified(false);
            m_editor->setHostPort(id, host->text().toLongLong());
            rebuildRules();
        });
        line->addWidget(host);
        auto* arrow = new QLabel(QStringLiteral("\u2192"), row);
        arrow->setFixedWidth(12);
        arrow->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(arrow);
        auto* guest = portField(rule.guestPort, qs(m_editor->guestPortLabel()), row);
        connect(guest, &QLineEdit::editingFinished, this, [this, guest, id] {
            if (!guest->isModified())
                return;
            guest->setModified(false);
            m_editor->setGuestPort(id, guest->text().toLongLong());
            rebuildRules();
        });
        line->addWidget(guest);
        if (auto service = rule.knownServiceName()) {
            auto* name = EditorText::note(qs(*service), row);
            name->setWordWrap(false);
            name->setToolTip(qs(*service));
            line->addWidget(name);
        }
        line->addStretch(1);
        if (const auto& warning = warnings[i]) {
            auto* mark = new EditorGlyph(QStringLiteral("exclamationmark.triangle.fill"), 18, row);
            mark->setSymbol(mark->symbol(), EditorGlyph::Tint::problem);
            mark->setToolTip(qs(warning->help));
            mark->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            mark->setAccessibleName(qs(warning->accessibilityLabel));
            line->addWidget(mark);
        }
        auto* remove = new GlyphButton(QStringLiteral("minus.circle"), QStringLiteral("Remove"), row);
        remove->setAccessibleName(qs(qm::PortForwardsEditor::removeLabel(rule)));
        connect(remove, &QToolButton::clicked, this, [this, id] {
            m_editor->remove(id);
            rebuildRules();
        });
        line->addWidget(remove);
        m_rules->addWidget(row);
    }
}

}

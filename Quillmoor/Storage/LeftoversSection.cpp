#include "Quillmoor/Storage/LeftoversSection.h"

#include "Quillmoor/Shell/RevealInFiles.h"
#include "Quillmoor/Storage/StorageWidgets.h"
#include "QuillmoorKit/AppModel/LeftoverCleanupModel.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

namespace quillmoor {

using namespace tarnwell;
using Style = TarnwellType::Style;
using Fit = StorageLabel::Fit;

namespace {

    // One leftover: its title and why it is left over, its size, and "Show in Files".
    class LeftoverItemRow : public QWidget {
    public:
        LeftoverItemRow(const qm::LeftoverItem& item, QWidget* parent)
            : QWidget(parent)
            , m_item(item)
        {
            auto* row = new QHBoxLayout(this);
            row->setContentsMargins(36, 2, 0, 2);
            row->setSpacing(8);
            auto* lines = new QVBoxLayout;
            lines->setSpacing(1);
            auto* title = new StorageLabel(qs(item.title), Style::body, false, Fit::middle);
            // The first file's path, or the title itself for an item without files.
            title->setToolTip(item.urls.empty() ? qs(item.title) : qs(item.urls.front().string()));
            lines->addWidget(title);
            lines->addWidget(new StorageLabel(qs(item.detail), Style::footnote, true, Fit::end));
            row->addLayout(lines, 1);
            row->addWidget(new StorageLabel(qs(qm::VMFormat::bytes(item.bytes)), Style::body, true, Fit::none, true), 0,
                Qt::AlignTop);
        }

    protected:
        void contextMenuEvent(QContextMenuEvent* event) override
        {
            if (m_item.urls.empty())
                return;
            QMenu menu(this);
            menu.addAction(QStringLiteral("Show in Files"), [url = m_item.urls.front()] { revealInFileManager(url); });
            menu.exec(event->globalPos());
        }

    private:
        qm::LeftoverItem m_item;
    };

    // The disclosure triangle and the group's title and size; a click opens or closes the group.
    class GroupHeader : public QWidget {
    public:
        std::function<void()> toggled;
        bool expanded = false;

        GroupHeader(const QString& title, const QString& size, QWidget* parent)
            : QWidget(parent)
        {
            auto* row = new QHBoxLayout(this);
            row->setContentsMargins(20, 2, 0, 2);
            row->setSpacing(8);
            auto* label = new StorageLabel(title, Style::body, false, Fit::middle);
            label->setObjectName(QStringLiteral("groupTitle"));
            row->addWidget(label, 1);
            row->addWidget(new StorageLabel(size, Style::body, true, Fit::none, true));
            setCursor(Qt::PointingHandCursor);
            setAccessibleName(title + QStringLiteral(", ") + size);
        }

    protected:
        void mouseReleaseEvent(QMouseEvent* event) override
        {
            if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && toggled)
                toggled();
        }
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            paintSymbol(painter, expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                QRectF(2, (height() - 12) / 2.0, 12, 12), themeColor(this, ThemeToken::textSecondary));
        }
    };

}

LeftoverGroupRow::LeftoverGroupRow(const qm::LeftoverReport::Group& group, QWidget* parent)
    : QWidget(parent)
    , m_group(group)
    , m_items(new QWidget(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* header = new GroupHeader(title(), qs(qm::VMFormat::bytes(group.bytes)), this);
    header->toggled = [this] { setExpanded(!m_expanded); };
    m_header = header;
    column->addWidget(header);
    auto* items = new QVBoxLayout(m_items);
    items->setContentsMargins(0, 0, 0, 4);
    items->setSpacing(6);
    for (auto& item : group.items)
        items->addWidget(new LeftoverItemRow(item, m_items));
    column->addWidget(m_items);
    m_items->setVisible(false);
}

QString LeftoverGroupRow::title() const
{
    return qs(qm::LeftoverItem::kindTitle(m_group.kind)) + QStringLiteral(" (%1)").arg(m_group.items.size());
}

void LeftoverGroupRow::setExpanded(bool expanded)
{
    m_expanded = expanded;
    static_cast<GroupHeader*>(m_header)->expanded = expanded;
    m_header->update();
    m_items->setVisible(expanded);
}

StorageSettingsSection::StorageSettingsSection(QWidget* parent)
    : StorageSettingsSection(qm::LeftoverCleanupModel::shared(), parent)
{
}

StorageSettingsSection::StorageSettingsSection(std::shared_ptr<qm::LeftoverCleanupModel> model, QWidget* parent)
    : SettingsSection(parent, QStringLiteral("Leftovers"))
    , m_model(std::move(model))
    , m_listBox(new QWidget(this))
{
    setObjectName(QStringLiteral("leftovers"));
    m_list = new QVBoxLayout(m_listBox);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(6);
    addWidget(m_listBox);

    auto* actions = new QWidget(this);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    m_lastResult = new StorageLabel({}, Style::footnote, true, Fit::end);
    m_lastResult->setObjectName(QStringLiteral("lastResult"));
    row->addWidget(m_lastResult, 1, Qt::AlignVCenter);
    m_rescan = new tarnwell::TarnwellButton(QStringLiteral("Rescan"), tarnwell::TarnwellButton::Kind::quiet, actions);
    row->addWidget(m_rescan, 0, Qt::AlignVCenter);
    m_cleanUp
        = new tarnwell::TarnwellButton(QStringLiteral("Clean Up"), tarnwell::TarnwellButton::Kind::quiet, actions);
    row->addWidget(m_cleanUp, 0, Qt::AlignVCenter);
    addWidget(actions);
    addFooter(QStringLiteral("Files and settings Quillmoor kept for VMs that no longer exist, and installers no VM "
                             "uses. Installers can be downloaded again. Nothing your VMs use is listed."));

    auto shared = m_model;
    connect(m_rescan, &QAbstractButton::clicked, this, [shared] {
        if (shared)
            shared->scan();
    });
    connect(m_cleanUp, &QAbstractButton::clicked, this, [shared] {
        if (shared)
            shared->cleanUp();
    });
    if (m_model) {
        auto changed = [this] {
            if (m_rebuildPending)
                return;
            m_rebuildPending = true;
            QTimer::singleShot(0, this, [this] {
                m_rebuildPending = false;
                rebuild();
            });
        };
        m_subscriptions.push_back(m_model->report.subscribe([changed](auto&) { changed(); }));
        m_subscriptions.push_back(m_model->isScanning.subscribe([changed](auto&) { changed(); }));
        m_subscriptions.push_back(m_model->isCleaning.subscribe([changed](auto&) { changed(); }));
        m_subscriptions.push_back(m_model->lastResult.subscribe([changed](auto&) { changed(); }));
    }
    rebuild();
}

StorageSettingsSection::~StorageSettingsSection() = default;

void StorageSettingsSection::showEvent(QShowEvent* event)
{
    SettingsSection::showEvent(event);
    if (m_model)
        m_model->scanIfNeeded();
}

std::vector<LeftoverGroupRow*> StorageSettingsSection::groupRows() const
{
    std::vector<LeftoverGroupRow*> rows;
    for (int i = 0; i < m_list->count(); ++i)
        if (auto* row = qobject_cast<LeftoverGroupRow*>(m_list->itemAt(i)->widget()))
            rows.push_back(row);
    return rows;
}

QString StorageSettingsSection::stateText() const
{
    return m_state ? m_state->fullText() : QString();
}

void StorageSettingsSection::rebuild()
{
    // Keep the groups the user opened open across a redraw of the same report.
    std::set<QString> open;
    for (auto* row : groupRows())
        if (row->isExpanded())
            open.insert(row->title());
    m_state = nullptr;
    while (auto* item = m_list->takeAt(0)) {
        if (auto* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const auto* report = m_model && m_model->report.get() ? &*m_model->report.get() : nullptr;
    bool scanning = m_model && m_model->isScanning.get();
    bool cleaning = m_model && m_model->isCleaning.get();
    if (report && !scanning) {
        if (report->isEmpty()) {
            auto* line = new QWidget(m_listBox);
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            row->addWidget(
                new StorageSymbol(
                    QStringLiteral("checkmark.circle"),
                    [](const QWidget* w) { return themeColor(w, ThemeToken::textSecondary); }, QSize(16, 16), line),
                0, Qt::AlignVCenter);
            auto* text
                = new StorageLabel(QStringLiteral("No leftovers. Quillmoor's folders hold only what your VMs use."),
                    Style::body, true, Fit::wrap);
            m_state = text;
            row->addWidget(text, 1);
            m_list->addWidget(line);
        } else {
            for (auto& group : report->groups()) {
                auto* row = new LeftoverGroupRow(group, m_listBox);
                row->setExpanded(open.count(row->title()) != 0);
                m_list->addWidget(row);
            }
            if (auto count = report->settingsCount(); count >= 1) {
                auto* line = new QWidget(m_listBox);
                auto* row = new QHBoxLayout(line);
                row->setContentsMargins(20, 2, 0, 2);
                row->addWidget(
                    new StorageLabel(QStringLiteral("Saved settings for deleted VMs"), Style::body, false), 1);
                auto* value = new StorageLabel(QString::number(count), Style::body, true, Fit::none, true);
                value->setObjectName(QStringLiteral("settingsCount"));
                row->addWidget(value);
                m_list->addWidget(line);
            }
        }
    } else {
        auto* line = new QWidget(m_listBox);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* spinner = new QProgressBar(line);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 8);
        row->addWidget(spinner, 0, Qt::AlignVCenter);
        auto* text = new StorageLabel(QStringLiteral("Looking for leftovers\u2026"), Style::body, true);
        m_state = text;
        row->addWidget(text, 1, Qt::AlignVCenter);
        m_list->addWidget(line);
    }
    auto result = m_model && m_model->lastResult.get() ? qs(*m_model->lastResult.get()) : QString();
    m_lastResult->setFullText(result);
    m_lastResult->setVisible(!result.isEmpty());
    m_rescan->setEnabled(m_model && !scanning && !cleaning);
    m_cleanUp->setText(m_model ? qs(m_model->cleanUpTitle()) : QStringLiteral("Clean Up"));
    m_cleanUp->setEnabled(report && !report->isEmpty() && !scanning && !cleaning);
    m_cleanUp->setToolTip(report ? qs(report->summary()) : QString());
}

}

#pragma once

#include "Quillmoor/Library/LibraryHooks.h"
#include "QuillmoorKit/AppModel/LibraryDownloads.h"

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>
#include <variant>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace quillmoor {

// The Downloads pane's rows: section titles, running and paused downloads, cached images and
// unfinished downloads no VM waits for.
class DownloadsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Section {
        QString title;
    };
    struct Download {
        std::shared_ptr<qm::VMItem> item;
        qm::DownloadProgress progress;
        bool paused = false;
    };
    using Row = std::variant<Section, Download, qm::DownloadsModel::ImageRow, qm::PartialDownload>;

    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<Row> rows);
    const Row& rowAt(int row) const { return m_rows.at(size_t(row)); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The row's title and detail lines, as drawn.
    QString title(int row) const;
    QString detail(int row) const;

private:
    std::vector<Row> m_rows;
};

class DownloadsPane : public QWidget {
    Q_OBJECT
public:
    DownloadsPane(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent = nullptr);
    ~DownloadsPane() override;
    qm::LibraryDownloads& downloads() { return *m_downloads; }
    DownloadsListModel* listModel() const { return m_list; }
    bool showsEmptyState() const;
    // Rebuilds the rows from both models now.
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void press(int row, int button);

    std::shared_ptr<qm::AppModel> m_model;
    const LibraryHooks& m_hooks;
    std::unique_ptr<qm::LibraryDownloads> m_downloads;
    DownloadsListModel* m_list;
    QListView* m_view;
    QStackedWidget* m_stack;
    QLabel* m_usage;
    QPushButton* m_removeUnused;
    std::vector<qm::Subscription> m_subscriptions;
    size_t m_runningCount = 0;
    size_t m_vmCount = 0;
};

}

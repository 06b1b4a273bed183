#pragma once

#include "Quillmoor/Library/LibraryHooks.h"
#include "QuillmoorKit/AppModel/LibraryDownloads.h"

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>
#include <variant>

class QAbstractButton;
class QLabel;
class QMenu;
class QStackedWidget;
class QTimer;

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
    // What a row's buttons and context menu do.
    enum class Action { pause, resume, cancel, reveal, deleteImage, deleteUnfinished };

    DownloadsPane(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent = nullptr);
    ~DownloadsPane() override;
    qm::LibraryDownloads& downloads() { return *m_downloads; }
    DownloadsListModel* listModel() const { return m_list; }
    QListView* listView() const { return m_view; }
    bool showsEmptyState() const;
    // Rebuilds the rows from both models now.
    void rebuild();
    // The row's context menu; none for rows without one.
    QMenu* contextMenu(int row, QWidget* parent);
    void perform(const DownloadsListModel::Row& row, Action action);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addRowButtons();

    std::shared_ptr<qm::AppModel> m_model;
    const LibraryHooks& m_hooks;
    std::shared_ptr<qm::LibraryDownloads> m_downloads;
    DownloadsListModel* m_list;
    QListView* m_view;
    // Moves the indeterminate bars while a download of unknown size runs.
    QTimer* m_sweep;
    QStackedWidget* m_stack;
    QLabel* m_usage;
    QAbstractButton* m_removeUnused;
    std::vector<qm::Subscription> m_subscriptions;
    size_t m_runningCount = 0;
    size_t m_vmCount = 0;
};

}

#pragma once

#include "Quillmoor/Library/LibraryHooks.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Library/Tags.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

class QLineEdit;

namespace quillmoor {

class FlowLayout;

// A VM's notes, saved 0.6 s after the last keystroke and at once when the editor loses focus, is
// hidden, is switched to another VM (saving to the VM it showed) or the application quits.
class NotesEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int delayMs = 600;

    NotesEditor(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent = nullptr);
    ~NotesEditor() override;
    void setItem(const std::shared_ptr<qm::VMItem>& item);
    QPlainTextEdit* editor() const { return m_editor; }
    // Saves the text now when a save is pending.
    void flush();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void save();

    std::shared_ptr<qm::AppModel> m_model;
    const LibraryHooks& m_hooks;
    std::optional<qm::UUID> m_itemID;
    QPlainTextEdit* m_editor;
    QTimer m_timer;
    bool m_loading = false;
};

// A VM's tags as chips that wrap, a field to add tags, and suggestions from the library.
class TagEditor : public QWidget {
    Q_OBJECT
public:
    TagEditor(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent = nullptr);
    void setItem(const std::shared_ptr<qm::VMItem>& item);
    void refresh();
    QLineEdit* field() const { return m_field; }
    QStringList chipTexts() const;
    QStringList suggestionTexts() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void submit();
    void rebuildSuggestions();
    std::vector<qm::TagSummary> libraryTags() const;

    std::shared_ptr<qm::AppModel> m_model;
    const LibraryHooks& m_hooks;
    std::shared_ptr<qm::VMItem> m_item;
    QWidget* m_chips;
    FlowLayout* m_chipLayout;
    QLineEdit* m_field;
    QWidget* m_suggestions;
    FlowLayout* m_suggestionLayout;
    std::vector<std::string> m_shownTags;
};

// Tags above notes.
class OrganizeSection : public QWidget {
    Q_OBJECT
public:
    OrganizeSection(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent = nullptr);
    void setItem(const std::shared_ptr<qm::VMItem>& item);
    void refresh();
    TagEditor* tags() const { return m_tags; }
    NotesEditor* notes() const { return m_notes; }

private:
    TagEditor* m_tags;
    NotesEditor* m_notes;
};

}

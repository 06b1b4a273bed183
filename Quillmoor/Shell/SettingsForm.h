#pragma once

#include <QLabel>
#include <QWidget>

class QAbstractButton;
class QFormLayout;
class QLayout;
class QVBoxLayout;

namespace quillmoor {

// One section of a settings tab: an optional header, rows of a label and a control, and footers in
// the secondary colour. Labels of every section share one width so that the controls line up down
// the whole tab.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int labelWidth = 190;

    explicit SettingsSection(QWidget* parent = nullptr, const QString& header = {});
    void addRow(const QString& label, QWidget* field);
    void addRow(const QString& label, QLayout* field);
    // A label with a second line in the footnote style under it.
    void addRow(const QString& label, const QString& subtitle, QWidget* field);
    // Shown under the rows, wrapped, in the footnote style.
    QLabel* addFooter(const QString& text);
    // A row whose label is a widget of its own (a title with a second line that changes).
    void addRow(QWidget* label, QWidget* field);
    // A widget across the whole width, under the rows so far.
    void addFullWidth(QWidget* widget);
    // A part of the whole width under the rows and the footer.
    void addWidget(QWidget* widget);

private:
    QVBoxLayout* m_column;
    QFormLayout* m_form;
};

// A tab's column of sections, each separated by a hairline.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);
    void addSection(QWidget* section);
    int sectionCount() const { return m_sections; }
    // After the last section: the rest of the height stays empty.
    void finish();

private:
    QVBoxLayout* m_column;
    int m_sections = 0;
};

// A settings row's button: the kit's small secondary capsule, as the VM settings' buttons.
QAbstractButton* settingsButton(const QString& text, QWidget* parent);

// Text on one line, cut in its middle when it doesn't fit; the whole text in its tooltip.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& shown, const QString& full);
    QString fullText() const { return m_shown; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();
    QString m_shown;
};

}

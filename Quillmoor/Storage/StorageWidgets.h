#pragma once

#include "Quillmoor/Shell/QtText.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace quillmoor {

// A text of the storage page in a type-scale style, primary or secondary, elided on one line or
// wrapped; an elided text carries the whole text as its tooltip. Follows theme changes.
class StorageLabel : public QLabel {
public:
    enum class Fit { none, middle, end, wrap };
    StorageLabel(const QString& text, tarnwell::TarnwellType::Style style, bool secondary, Fit fit = Fit::none,
        bool tabularDigits = false, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return m_text; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();
    void restyle();
    QString m_text;
    bool m_secondary;
    Fit m_fit;
};

// Rows stacked without space on a rounded surface with a hairline border; every row but the first
// gets a divider indented past the row's icon.
class StorageCard : public QWidget {
public:
    static constexpr int dividerIndent = 44;
    explicit StorageCard(QWidget* parent = nullptr);
    void addRow(QWidget* row);
    int rowCount() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* m_column;
    int m_rows = 0;
};

// A symbol of the design kit in a fixed box, in a colour that follows the appearance.
class StorageSymbol : public QWidget {
public:
    StorageSymbol(QString name, std::function<QColor(const QWidget*)> color, QSize size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_name;
    std::function<QColor(const QWidget*)> m_color;
};

// The colours the storage page draws its bars and icons with, for the widget's appearance.
namespace StorageColors {
    QColor icon(const QWidget* widget);
    QColor savedState(const QWidget* widget);
    QColor segment(const QWidget* widget, qm::StorageOverview::Segment::Kind kind);
    QColor part(const QWidget* widget, qm::BundleUsage::Part part);
    QColor hairline(const QWidget* widget);
    // The volume bar's outline under increased contrast; it also rings the free space's legend dot.
    QColor outline(const QWidget* widget);
}

// One VM's space split into disk, snapshots, saved state and other files, to a scale shared by
// every row so the rows compare at a glance.
class UsageBar : public QWidget {
public:
    UsageBar(const qm::BundleUsage& usage, int64_t largest, QWidget* parent = nullptr);
    QSize sizeHint() const override { return { 120, 6 }; }
    QSize minimumSizeHint() const override { return { 0, 6 }; }
    // The parts' rectangles for a bar this wide, in drawing order (tests).
    static std::vector<std::pair<qm::BundleUsage::Part, QRectF>> layout(
        const qm::BundleUsage& usage, int64_t largest, double width);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qm::BundleUsage m_usage;
    int64_t m_largest;
};

// What the colours of the VMs' bars stand for: a dot and a name per part, in one row.
class UsageBarLegend : public QWidget {
public:
    UsageBarLegend(std::vector<qm::BundleUsage::Part> parts, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<qm::BundleUsage::Part> m_parts;
};

// The library's volume: its name and free space, the bar split into VMs, downloads, other files
// and free space, a legend, and the low-space warning.
class VolumeSummary : public QWidget {
public:
    VolumeSummary(
        const qm::StorageOverview& overview, const std::optional<std::string>& volumeName, QWidget* parent = nullptr);
    // Segment widths for a bar this wide: a segment of at least 1 byte is at least 2 points.
    static std::vector<QRectF> barLayout(const std::vector<qm::StorageOverview::Segment>& segments, double width);
};

}

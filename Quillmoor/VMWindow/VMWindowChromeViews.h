#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>
#include <optional>

namespace quillmoor {

// The border around a VM window's content, drawn inside its edges over whatever it shows.
class ChromeBorder : public QWidget {
    Q_OBJECT
public:
    explicit ChromeBorder(QWidget* content);
    void setColor(std::optional<QColor> color);
    std::optional<QColor> color() const { return m_color; }
    static constexpr double lineWidth = 3;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QColor> m_color;
};

// The orange "Disposable" capsule of a run that discards its changes.
class DisposableBadge : public QLabel {
    Q_OBJECT
public:
    explicit DisposableBadge(QWidget* parent = nullptr);
    static QColor orange() { return QColor(0xFF, 0x9F, 0x0A); }

protected:
    void paintEvent(QPaintEvent*) override;
};

}

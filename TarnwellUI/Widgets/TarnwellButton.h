#pragma once

#include <QAbstractButton>

namespace tarnwell {

// The kit's flat rounded button: accent-filled (prominent) or neutral (quiet).
class TarnwellButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { prominent, quiet };
    explicit TarnwellButton(const QString& text, Kind kind = Kind::quiet, QWidget* parent = nullptr);
    ~TarnwellButton() override;

    Kind kind() const { return m_kind; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Room left around the body for its shadow.
    static constexpr int shadowMargin = 0;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Kind m_kind;
};

}

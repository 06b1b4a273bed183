#pragma once

#include <QLabel>

namespace tarnwell {

// A link that opens in the desktop's browser, drawn in the link colour of the window it is in.
// Rich-text links take their colour from the application palette when the text is set, so a
// window with a look of its own, or a theme changed later, would leave them unreadable; this label
// writes its colour again whenever its palette changes.
class TarnwellLinkLabel : public QLabel {
    Q_OBJECT
public:
    TarnwellLinkLabel(const QString& url, const QString& title, QWidget* parent = nullptr);
    void setLink(const QString& url, const QString& title);
    QString url() const { return m_url; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();
    QString m_url;
    QString m_title;
};

}

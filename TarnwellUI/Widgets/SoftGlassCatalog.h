#pragma once

#include <QScrollArea>

class QLabel;

namespace tarnwell {

class SoftSegmented;
class SoftDockTextField;
class SoftCapsuleButton;
class SoftAppear;
class SoftHover;
class SoftTransition;

// The glass kit's reference page: every glass component on one scrolling page, each under a caption
// naming how it is built.
class SoftGlassCatalog : public QScrollArea {
    Q_OBJECT
public:
    explicit SoftGlassCatalog(QWidget* parent = nullptr);
    QString segment() const;
    QString note() const;
    bool showsCard() const { return m_showsCard; }
    SoftSegmented* segmentedControl() const { return m_segmented; }
    SoftDockTextField* noteField() const { return m_note; }
    SoftCapsuleButton* toggleButton() const { return m_toggle; }
    QWidget* popover() const { return m_popover; }
    const QList<SoftAppear*>& cardAppears() const { return m_cardAppears; }
    const QList<SoftHover*>& cardHovers() const { return m_cardHovers; }
    SoftTransition* popoverTransition() const { return m_popoverTransition; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    void setShowsCard(bool shows);
    bool m_showsCard = true;
    SoftSegmented* m_segmented = nullptr;
    SoftDockTextField* m_note = nullptr;
    SoftCapsuleButton* m_toggle = nullptr;
    QWidget* m_popover = nullptr;
    QList<SoftAppear*> m_cardAppears;
    QList<SoftHover*> m_cardHovers;
    SoftTransition* m_popoverTransition = nullptr;
    QWidget* m_page = nullptr;
    QList<QLabel*> m_secondary;
    QList<QLabel*> m_tertiary;
    QWidget* m_statusDot = nullptr;
};

}

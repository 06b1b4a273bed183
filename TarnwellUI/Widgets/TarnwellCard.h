#pragma once

#include <QFrame>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace tarnwell {

// A padded, rounded, bordered surface with the flat shadow; it may lift under the pointer.
class TarnwellCard : public QWidget {
    Q_OBJECT
public:
    explicit TarnwellCard(bool lifts = false, double padding = 16, QWidget* parent = nullptr);
    ~TarnwellCard() override;
    // Where the caller puts the card's content.
    QVBoxLayout* contentLayout() const { return m_content; }
    bool isLifted() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;

private:
    bool m_lifts;
    QVBoxLayout* m_content;
};

// A small upper-case caption with optional trailing widgets on the same line.
class TarnwellSectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit TarnwellSectionHeader(const QString& title, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    QString shownTitle() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    QLabel* m_title;
};

// The placeholder of an empty area: an icon tile, a title, a message and optional actions.
class TarnwellEmptyState : public QWidget {
    Q_OBJECT
public:
    TarnwellEmptyState(const QString& symbol, const QString& title, const QString& message, QWidget* parent = nullptr);
    QHBoxLayout* actionsLayout() const { return m_actions; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    void fitMessage(int width);
    QLabel* m_title;
    QLabel* m_message;
    QHBoxLayout* m_actions;
};

}

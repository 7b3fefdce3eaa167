// A label that works as a hyperlink: clicking it opens its address with the desktop's program for
// it; hovering shows it in its hover colour with a pointing hand.
#pragma once

#include <QColor>
#include <QCursor>
#include <QLabel>
#include <QString>

class TLink : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString URL MEMBER URL)
    Q_PROPERTY(QColor HoverColor MEMBER HoverColor)

public:
    explicit TLink(QWidget* parent = nullptr);

    QString URL;                     // opened on click; empty: the click signal fires instead
    QColor HoverColor = Qt::black;   // font colour while the pointer is over the label

    QColor FontColor() const;
    void SetFontColor(const QColor& color);

    // Opens URL through the shell (its answer is not checked); with no URL, emits clicked().
    void Click();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_pressed = false;
    bool m_hovering = false;
    QColor m_savedColor;
    QCursor m_savedCursor;
    bool m_hadCursor = false;
};

namespace Maker {
// What the maker's links show and open.
QString WebAddress();   // "www.halvard.example"
QString WebSite();      // "https://www.halvard.example"
}   // namespace Maker

// The look both of the program's links to the maker share: Arial 10 point, red on hover, the
// maker's address as caption and the maker's site as URL.
void SetupMakerLink(TLink* link);

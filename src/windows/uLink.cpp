/*
 * Turns a label into a link for mouse and keyboard. A completed left click and the activating keys
 * both end in Click, which opens the address or emits the signal. Entering the label saves its
 * colour and cursor before changing them, and leaving puts them back.
 */
#include "uLink.h"

#include "HvsShell.h"

#include <QKeyEvent>
#include <QMouseEvent>

TLink::TLink(QWidget* parent) : QLabel(parent)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    SetFontColor(Qt::blue);
    resize(50, height());
    // Reachable from the keyboard as well; Return or Space opens it.
    setFocusPolicy(Qt::TabFocus);
}

QColor TLink::FontColor() const { return palette().color(QPalette::WindowText); }

void TLink::SetFontColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void TLink::Click()
{
    if (!URL.isEmpty())
        Shell::OpenUrl(URL);
    else
        emit clicked();
}

void TLink::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void TLink::mouseReleaseEvent(QMouseEvent* event)
{
    // Press and release must both be over the label: dragging off before letting go cancels the
    // click, and so does pressing another button meanwhile.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        Click();
}

void TLink::keyPressEvent(QKeyEvent* event)
{
    // These keys stop here; others go on to the base class, so Esc can still reach the dialog
    // around the link.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Click();
        return;
    }
    QLabel::keyPressEvent(event);
}

void TLink::enterEvent(QEnterEvent* event)
{
    // Saves only on the first enter, so a repeated one can't store the hover colour as the normal
    // one.
    if (!m_hovering) {
        m_hovering = true;
        m_savedColor = FontColor();
        m_hadCursor = testAttribute(Qt::WA_SetCursor);
        m_savedCursor = cursor();
    }
    SetFontColor(HoverColor);
    setCursor(Qt::PointingHandCursor);
    QLabel::enterEvent(event);
}

void TLink::leaveEvent(QEvent* event)
{
    if (m_hovering) {
        m_hovering = false;
        SetFontColor(m_savedColor);
        // Without a cursor of its own before, the label goes back to inheriting its parent's.
        if (m_hadCursor)
            setCursor(m_savedCursor);
        else
            unsetCursor();
    }
    QLabel::leaveEvent(event);
}

namespace Maker {
QString WebAddress() { return QStringLiteral("www.halvard.example"); }
QString WebSite() { return QStringLiteral("https://www.halvard.example"); }
}   // namespace Maker

void SetupMakerLink(TLink* link)
{
    QFont f = link->font();
    f.setFamily(QStringLiteral("Arial"));
    f.setPointSize(10);
    link->setFont(f);
    link->HoverColor = Qt::red;
    link->setText(Maker::WebAddress());
    link->URL = Maker::WebSite();
    // Comes after font and text, since both decide the size.
    link->adjustSize();
}

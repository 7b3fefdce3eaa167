/*
 * Shows the traffic ring as text and keeps it current at little cost. Schedule gathers bursts of
 * polls into one delayed Refresh, which appends the new exchanges and cuts the oldest lines, or
 * calls Rebuild when nothing on show can be kept. Shown holds the ring's total at the last update,
 * and LineCounts holds how many text lines belong to each exchange; both must change together with
 * the text.
 */
#include "MonitorTrafficView.h"

#include "MonitorTraffic.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

TMonitorTrafficView::TMonitorTrafficView(const TMonitorTraffic& traffic, QWidget* parent)
    : QWidget(parent), Traffic(traffic)
{
    setObjectName(QStringLiteral("MonitorTraffic"));
    HexBox = new QCheckBox(QStringLiteral("&Hexadecimal bytes"));
    HexBox->setChecked(true);
    Lines = new QPlainTextEdit;
    Lines->setObjectName(QStringLiteral("MonitorTrafficLines"));
    Lines->setReadOnly(true);
    Lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    Lines->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(HexBox);
    layout->addWidget(Lines, 1);
    connect(HexBox, &QCheckBox::toggled, this, &TMonitorTrafficView::Rebuild);
    Pending = new QTimer(this);
    Pending->setSingleShot(true);
    Pending->setInterval(250);
    connect(Pending, &QTimer::timeout, this, &TMonitorTrafficView::Refresh);
}

void TMonitorTrafficView::Schedule()
{
    // A running timer is left alone, not restarted: restarting it at every poll would put the
    // update off for as long as polls come faster than 250 ms.
    if (isVisible() && !Pending->isActive())
        Pending->start();
}

void TMonitorTrafficView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Refresh();
}

void TMonitorTrafficView::Rebuild()
{
    QStringList all;
    LineCounts.clear();
    for (const TTrafficExchange& e : Traffic.Exchanges()) {
        const QStringList lines = TMonitorTraffic::Lines(e, HexBox->isChecked());
        LineCounts.push_back(int(lines.size()));
        all << lines;
    }
    Lines->setPlainText(all.join(u'\n'));
    Lines->moveCursor(QTextCursor::End);
    Shown = Traffic.Added();
}

void TMonitorTrafficView::Refresh()
{
    // Out of sight it costs nothing; shown again it is filled from the ring.
    if (!isVisible() || Shown == Traffic.Added())
        return;
    // With Shown 68 and Added 70, fresh is 2 and the last two ring entries are appended. With
    // Shown 10 and 50 entries in the ring, fresh is 60: nothing on show is still in the ring, so
    // it is rebuilt.
    const uint64_t fresh = Traffic.Added() - Shown;
    const auto& ring = Traffic.Exchanges();
    if (Shown == 0 || fresh >= ring.size() || Lines->document()->isEmpty()) {
        Rebuild();
        return;
    }
    for (std::size_t i = ring.size() - std::size_t(fresh); i < ring.size(); ++i) {
        const QStringList lines = TMonitorTraffic::Lines(ring[i], HexBox->isChecked());
        LineCounts.push_back(int(lines.size()));
        if (!lines.isEmpty())
            Lines->appendPlainText(lines.join(u'\n'));
    }
    // The ring let its oldest go: so do the lines.
    while (LineCounts.size() > ring.size()) {
        QTextCursor top(Lines->document());
        // Moving by blocks selects the line breaks too, so no blank line is left at the top.
        top.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, LineCounts.front());
        top.removeSelectedText();
        LineCounts.pop_front();
    }
    Shown = Traffic.Added();
}

QString TMonitorTrafficView::Text()
{
    Refresh();
    return Lines->toPlainText();
}

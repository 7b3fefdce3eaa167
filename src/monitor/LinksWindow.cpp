/*
 * Shows one table row per link, built from the list the link service returns, with its flags,
 * monitors, counts and lateness turned into text. The timer and the service's ClaimChanged signal
 * both lead to Refresh, which reads a new list and updates the cells in place. Showing the window
 * starts the timer and hiding it stops it, while a claim change refreshes the table in either
 * state.
 */
#include "LinksWindow.h"

#include "LinkService.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr int RefreshMs = 500;
}

TLinksWindow::TLinksWindow(TLinkService& links, QWidget* parent) : QWidget(parent, Qt::Window), Links(links)
{
    setObjectName(QStringLiteral("LinksWindow"));
    setWindowTitle(QStringLiteral("Links"));
    Table = new QTableWidget(this);
    Table->setObjectName(QStringLiteral("LinksTable"));
    Table->setColumnCount(lcColumnCount);
    Table->setHorizontalHeaderLabels({QStringLiteral("Link"), QStringLiteral("State"), QStringLiteral("Monitors"),
                                      QStringLiteral("Queue"), QStringLiteral("Requests"),
                                      QStringLiteral("Late mean / max (ms)"), QStringLiteral("Last error")});
    Table->verticalHeader()->setVisible(false);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->horizontalHeader()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Table);
    resize(820, 260);
    Every.setInterval(RefreshMs);
    connect(&Every, &QTimer::timeout, this, &TLinksWindow::Refresh);
    connect(&Links, &TLinkService::ClaimChanged, this, &TLinksWindow::Refresh);
    Refresh();
}

void TLinksWindow::showEvent(QShowEvent* event)
{
    // Read before the timer starts, since its first tick comes a whole interval later and the
    // table could show old figures until then.
    Refresh();
    Every.start();
    QWidget::showEvent(event);
}

void TLinksWindow::hideEvent(QHideEvent* event)
{
    Every.stop();
    QWidget::hideEvent(event);
}

void TLinksWindow::Refresh()
{
    const QList<TLinkService::TLinkInfo> links = Links.Links();
    // A shorter list drops the surplus rows with their items. Added rows begin without items,
    // which the cell loop creates.
    Table->setRowCount(int(links.size()));
    for (int r = 0; r < links.size(); ++r) {
        const TLinkService::TLinkInfo& l = links[r];
        // The first match wins: a claimed link shows as held even if it is also busy or open.
        const QString state = l.Claimed ? QStringLiteral("Held by the console's run")
                              : l.Busy  ? (l.Running.isEmpty() ? QStringLiteral("Open, exchanging")
                                                               : QStringLiteral("Open, exchanging: ") + l.Running)
                              : l.Open  ? QStringLiteral("Open")
                                        : QStringLiteral("Closed");
        // The order must follow TLinksColumn, because the loop below uses the column number as the
        // index into this list.
        const QStringList cells{l.Text,
                                state,
                                l.Pollers.join(QStringLiteral(", ")),
                                QString::number(l.QueuedJobs),
                                QString::number(l.Requests),
                                QStringLiteral("%1 / %2").arg(l.LateMeanMs, 0, 'f', 1).arg(l.LateMaxMs),
                                l.LastError};
        for (int c = 0; c < lcColumnCount; ++c) {
            QTableWidgetItem* item = Table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                Table->setItem(r, c, item);
            }
            // Unchanged text is not set again, so a refresh with the same figures changes no item.
            if (item->text() != cells[c])
                item->setText(cells[c]);
        }
        Table->item(r, lcLink)->setToolTip(l.Key);
    }
}

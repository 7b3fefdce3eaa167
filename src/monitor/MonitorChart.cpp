/*
 * Draws polled row values as lines over time and exports them as a picture or as CSV. Each
 * successful poll leads to Sample, which adds the values to one ring per row and starts a short
 * timer; when it fires, Redraw copies a thinned part of each ring into its Qt series and fits the
 * axes. SetRows must have named a row before points for it are kept. Zooming or panning clears
 * Following, and Redraw then leaves the picture alone until the span, the axis kind or the Follow
 * button sets it again. The CSV exports read the rings, not the drawn points.
 */
#include "MonitorChart.h"

#include "HvsDialogs.h"
#include "MonitorPoll.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineSeries>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <QWheelEvent>
#include <map>

#include <cmath>

namespace {
// Points one series hands to the view: more than a view's width gains nothing.
constexpr int DrawnPoints = 2000;
constexpr int RedrawMs = 250;
}   // namespace

// Times must arrive in ascending order, because nothing is sorted here and Since searches by time.
// A full ring is thinned before the new point goes in: with a capacity of 8, points 0 and 2 of the
// older half stay, 4 to 7 stay whole, and the new one makes 7.
void TPointRing::Add(qint64 ms, double value)
{
    if (Points.size() >= Capacity) {
        const std::size_t half = Points.size() / 2;
        std::size_t out = 0;
        for (std::size_t i = 0; i < half; i += 2)
            Points[out++] = Points[i];
        // Compacting in place works because out never runs ahead of i, so no point is overwritten
        // before it is read.
        for (std::size_t i = half; i < Points.size(); ++i)
            Points[out++] = Points[i];
        Points.resize(out);
    }
    Points.emplace_back(double(ms), value);
}

// A binary search finds the first point at or after ms, then every step-th point is taken. The
// step is rounded up: 4500 points with maxPoints 2000 give (4500 + 1999) / 2000 = 3, so 1500
// points are picked. maxPoints must be at least 1, as it is the divisor.
QList<QPointF> TPointRing::Since(qint64 ms, int maxPoints) const
{
    auto first = std::lower_bound(Points.begin(), Points.end(), double(ms),
                                  [](const QPointF& p, double t) { return p.x() < t; });
    const auto n = std::size_t(Points.end() - first);
    QList<QPointF> out;
    if (n == 0)
        return out;
    const std::size_t step = std::max<std::size_t>(1, (n + std::size_t(maxPoints) - 1) / std::size_t(maxPoints));
    out.reserve(qsizetype(n / step + 2));
    for (std::size_t i = 0; i < n; i += step)
        out.append(*(first + long(i)));
    // The stride can stop short of the newest point, which is then added so that the line reaches
    // the present. With 4500 points and step 3 the last pick is index 4497, so index 4499 is
    // appended.
    if ((n - 1) % step != 0)
        out.append(Points.back());
    return out;
}

TMonitorChart::TMonitorChart(TMonitor* monitor, QWidget* parent) : QWidget(parent), Monitor(monitor)
{
    setObjectName(QStringLiteral("MonitorChart"));
    Chart = new QChart;
    Chart->legend()->setVisible(true);
    Chart->legend()->setAlignment(Qt::AlignBottom);
    // Seconds before the newest point, whose clock time the axis title gives: labels that stay
    // short at any span.
    TimeAxis = new QValueAxis;
    TimeAxis->setLabelFormat(QStringLiteral("%.0f"));
    TimeAxis->setTickCount(7);
    ValueAxis = new QValueAxis;
    // Kept before Redraw can change the format, so that the axis's own one can be put back when
    // the values return to an ordinary scale.
    DefaultValueFormat = ValueAxis->labelFormat();
    Chart->addAxis(TimeAxis, Qt::AlignBottom);
    Chart->addAxis(ValueAxis, Qt::AlignLeft);
    View = new QChartView(Chart);
    View->setObjectName(QStringLiteral("MonitorChartView"));
    View->setRenderHint(QPainter::Antialiasing, false);
    // Drag a rectangle to zoom, right-click to zoom out; the wheel zooms, arrow keys pan.
    View->setRubberBand(QChartView::RectangleRubberBand);
    // Key presses go to the view, while wheel and mouse events go to its viewport, so the filter
    // has to sit on both.
    View->installEventFilter(this);
    View->viewport()->installEventFilter(this);

    SpanBox = new QComboBox;
    for (int s : ChartSpans)
        SpanBox->addItem(s == 0     ? QStringLiteral("All kept")
                         : s < 3600 ? QStringLiteral("%1 min").arg(s / 60)
                                    : QStringLiteral("%1 h").arg(s / 3600),
                         s);
    // Entry 1 of ChartSpans is 600 seconds, ten minutes. It is chosen before the signal is
    // connected, so it does not cause a redraw of a half-built chart.
    SpanBox->setCurrentIndex(1);
    PauseButton = new QPushButton(QStringLiteral("Pause"));
    PauseButton->setCheckable(true);
    ResetZoomButton = new QPushButton(QStringLiteral("Follow"));
    ResetZoomButton->setToolTip(QStringLiteral("Undo zoom and pan and follow the newest points"));
    PngButton = new QPushButton(QStringLiteral("Export PNG..."));
    CsvButton = new QPushButton(QStringLiteral("Export CSV..."));
    ClockBox = new QCheckBox(QStringLiteral("C&lock time"));
    ClockBox->setToolTip(QStringLiteral("The time axis in clock time instead of seconds before the newest point"));
    auto* bar = new QHBoxLayout;
    bar->addWidget(SpanBox);
    bar->addWidget(ClockBox);
    bar->addWidget(PauseButton);
    bar->addWidget(ResetZoomButton);
    bar->addStretch();
    bar->addWidget(PngButton);
    bar->addWidget(CsvButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(View, 1);

    RedrawTimer = new QTimer(this);
    // Single shot: each firing draws once, and the next point to arrive starts the timer again.
    RedrawTimer->setSingleShot(true);
    RedrawTimer->setInterval(RedrawMs);
    connect(RedrawTimer, &QTimer::timeout, this, &TMonitorChart::Redraw);
    connect(SpanBox, &QComboBox::currentIndexChanged, this, [this] {
        // Set before Redraw, which would otherwise return at once on a zoomed chart and leave the
        // new span without effect.
        Following = true;
        Redraw();
    });
    connect(PauseButton, &QPushButton::toggled, this, &TMonitorChart::SetPaused);
    connect(ClockBox, &QCheckBox::toggled, this, &TMonitorChart::SetClockTime);
    connect(ResetZoomButton, &QPushButton::clicked, this, [this] {
        Chart->zoomReset();
        Following = true;
        Redraw();
    });
    connect(PngButton, &QPushButton::clicked, this, &TMonitorChart::ExportPngClick);
    connect(CsvButton, &QPushButton::clicked, this, &TMonitorChart::ExportCsvClick);
    if (Monitor)
        connect(Monitor, &TMonitor::Polled, this, [this](bool ok) {
            // A failed poll adds no point, so old row values are not recorded again under a new
            // time.
            if (ok)
                Sample(Monitor->LastPollTime().toMSecsSinceEpoch());
        });
}

QString TMonitorChart::SeriesName(uint16_t address) const
{
    if (!Monitor)
        return QString::number(address);
    const TPollDefinition& d = Monitor->Definition();
    const QString text = QString::fromStdString(AddressText(address, d.Object, d.Base));
    const QString alias = d.Aliases.value(address);
    return alias.isEmpty() ? text : alias + QStringLiteral(" (") + text + u')';
}

// Rebuilds the series for a new selection. Rows that stay selected carry their rings over with
// their history, newly selected rows start with an empty ring, and the points of deselected rows
// are dropped.
void TMonitorChart::SetRows(const QList<uint16_t>& addresses)
{
    // removeSeries hands ownership back to the caller, so each series has to be deleted here.
    for (QLineSeries* s : Series)
        Chart->removeSeries(s), delete s;
    Series.clear();
    QMap<uint16_t, TPointRing> kept;
    for (uint16_t a : addresses)
        kept[a] = Rings.value(a);
    Rings = kept;
    Addresses = addresses;
    for (uint16_t a : addresses) {
        auto* s = new QLineSeries;
        s->setName(SeriesName(a));
        s->setUseOpenGL(false);
        Chart->addSeries(s);
        // A series can be attached only to an axis of the chart it belongs to, so addSeries comes
        // first. The axis must be the one now on the chart, which depends on the clock setting.
        s->attachAxis(ClockTime() ? static_cast<QAbstractAxis*>(ClockAxis) : TimeAxis);
        s->attachAxis(ValueAxis);
        Series[a] = s;
    }
    Redraw();
}

void TMonitorChart::UpdateNames()
{
    for (auto it = Series.begin(); it != Series.end(); ++it)
        it.value()->setName(SeriesName(it.key()));
}

void TMonitorChart::SetSpan(int seconds)
{
    // A span that is not on offer falls back to entry 1, ten minutes. A changed index redraws
    // through the box's signal, so no call is needed here.
    const int index = SpanBox->findData(seconds);
    SpanBox->setCurrentIndex(index >= 0 ? index : 1);
}

int TMonitorChart::Span() const { return SpanBox->currentData().toInt(); }

// Works from code and from the button. Setting the button's state re-enters this method through
// toggled, and the inner call finds the state already equal and goes no deeper. Pausing only keeps
// new points from starting the timer; changing the span still draws.
void TMonitorChart::SetPaused(bool paused)
{
    IsPaused = paused;
    if (PauseButton->isChecked() != paused)
        PauseButton->setChecked(paused);
    PauseButton->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (!paused)
        Redraw();
}

// Needs a monitor. Values that are not finite are skipped, so one bad reading cannot spoil the
// axis range, and the line joins the points on either side of it.
void TMonitorChart::Sample(qint64 ms)
{
    for (uint16_t a : Addresses) {
        const double v = Monitor->RowNumber(a);
        if (!std::isnan(v) && std::isfinite(v))
            Rings[a].Add(ms, v);
    }
    // Moves on even if no row gave a value, so the time window keeps advancing. The maximum keeps
    // a late, older sample from pulling it back.
    LastMs = std::max(LastMs, ms);
    ScheduleRedraw();
}

void TMonitorChart::AddPoint(uint16_t address, qint64 ms, double value)
{
    // Indexing the map with an unknown address would create a ring for a row that is not selected.
    if (!Rings.contains(address))
        return;
    Rings[address].Add(ms, value);
    LastMs = std::max(LastMs, ms);
    ScheduleRedraw();
}

// The pointer leads into the map of rings, so it must not be kept across SetRows, which replaces
// that map.
const TPointRing* TMonitorChart::Ring(uint16_t address) const
{
    const auto it = Rings.constFind(address);
    return it == Rings.constEnd() ? nullptr : &it.value();
}

void TMonitorChart::ScheduleRedraw()
{
    // Paused: the points are still kept, the view stands still.
    if (!IsPaused && Following && !RedrawTimer->isActive())
        RedrawTimer->start();
}

void TMonitorChart::SetClockTime(bool on)
{
    // Setting the box calls this method again through toggled. The inner call does the whole
    // switch, and the outer one then returns at the comparison below.
    if (ClockBox->isChecked() != on)
        ClockBox->setChecked(on);
    if (on == ClockTime())
        return;
    if (!ClockAxis) {
        ClockAxis = new QDateTimeAxis(this);
        ClockAxis->setFormat(QStringLiteral("HH:mm:ss"));
        ClockAxis->setTickCount(7);
    }
    QAbstractAxis* from = on ? static_cast<QAbstractAxis*>(TimeAxis) : ClockAxis;
    QAbstractAxis* to = on ? static_cast<QAbstractAxis*>(ClockAxis) : TimeAxis;
    for (QLineSeries* s : Series)
        s->detachAxis(from);
    // The chart lets go of the axis it removes; this chart keeps both.
    Chart->removeAxis(from);
    from->setParent(this);
    // The new axis has to be on the chart before the series are attached to it, just as they were
    // detached from the old one before it was removed.
    Chart->addAxis(to, Qt::AlignBottom);
    for (QLineSeries* s : Series)
        s->attachAxis(to);
    ClockOn = on;
    // The incoming axis has no range that fits the current points, so following is switched on to
    // make Redraw set one, even if the chart was zoomed.
    Following = true;
    Redraw();
}

void TMonitorChart::Redraw()
{
    const int span = Span();
    const qint64 from = span > 0 ? LastMs - qint64(span) * 1000 : std::numeric_limits<qint64>::min();
    // Both limits start inverted. If no series has points they stay that way, and ChartValueScale
    // reads low above high as an empty chart.
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    qint64 first = LastMs;
    // Zoomed or panned: the picture stays as the operator left it.
    if (!Following)
        return;
    const qint64 end = LastMs > 0 ? LastMs : QDateTime::currentMSecsSinceEpoch();
    const bool clock = ClockTime();
    for (auto it = Series.begin(); it != Series.end(); ++it) {
        QList<QPointF> points = Rings[it.key()].Since(from, DrawnPoints);
        for (QPointF& p : points) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
            first = std::min(first, qint64(p.x()));
            // The points are copies, so shifting them leaves the rings in clock time. A point
            // 10000 ms before the end lands at -10 on the seconds axis.
            if (!clock)
                p.setX((p.x() - double(end)) / 1000.0);
        }
        it.value()->replace(points);
    }
    QString format;
    ChartValueScale(low, high, format);
    if (format.isEmpty())
        format = DefaultValueFormat;
    if (ValueAxis->labelFormat() != format)
        ValueAxis->setLabelFormat(format);
    // With everything kept, the range starts at the oldest point drawn but is at least one second
    // wide, so a single point still gets an axis with some length.
    const qint64 start = span > 0 ? end - qint64(span) * 1000 : std::min(first, end - 1000);
    if (clock) {
        ClockAxis->setRange(QDateTime::fromMSecsSinceEpoch(start), QDateTime::fromMSecsSinceEpoch(end));
        // Beyond a day the time alone would be ambiguous, so the labels include the date. A span
        // of exactly 24 hours still uses the time format.
        ClockAxis->setFormat(end - start > 24 * 3600 * 1000 ? QStringLiteral("MM-dd HH:mm")
                                                            : QStringLiteral("HH:mm:ss"));
        ClockAxis->setTitleText(QDateTime::fromMSecsSinceEpoch(end).toString(QStringLiteral("yyyy-MM-dd")));
    }
    TimeAxis->setRange(double(start - end) / 1000.0, 0);
    TimeAxis->setTitleText(
        QStringLiteral("seconds before %1")
            .arg(QDateTime::fromMSecsSinceEpoch(end).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    ValueAxis->setRange(low, high);
}

// Widens low and high in place and picks the label format from the widened range. Points from 10
// to 30 get a pad of 1 on each side, giving 9 to 31. Low above high means there are no points and
// gives 0 to 1.
void ChartValueScale(double& low, double& high, QString& labelFormat)
{
    if (low > high) {
        low = 0;
        high = 1;
    } else if (low == high) {
        // A flat line: a margin of its own size (1 around zero), not 1 around a tiny value.
        const double pad = low == 0 ? 1.0 : std::abs(low) * 0.05;
        low -= pad;
        high += pad;
    } else {
        const double pad = (high - low) * 0.05;
        low -= pad;
        high += pad;
    }
    // The axis's own labels read well from about 0.1 to a million; outside that the values' own
    // digits. Empty: the axis's own format.
    const double size = std::max(std::abs(low), std::abs(high));
    const double span = high - low;
    // A flat 1e-28 has a span of about 1e-29 and gets %.4g, as does a value of two million because
    // of its size. A range of 0 to 10 becomes -0.5 to 10.5 and keeps the axis's own format.
    labelFormat = size >= 1e6 || span < 0.05 ? QStringLiteral("%.4g") : QString();
}

bool TMonitorChart::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        Following = false;
        // The two factors cancel out, 1.25 times 0.8 being 1, so a step in and a step out restore
        // the scale. Returning true keeps the view from handling the wheel as well.
        Chart->zoom(wheel->angleDelta().y() > 0 ? 1.25 : 0.8);
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int dx = key->key() == Qt::Key_Left ? -20 : key->key() == Qt::Key_Right ? 20 : 0;
        const int dy = key->key() == Qt::Key_Up ? 20 : key->key() == Qt::Key_Down ? -20 : 0;
        // Other keys fall through to the view and do not stop the following.
        if (dx || dy) {
            Following = false;
            Chart->scroll(dx, dy);
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonRelease && watched == View->viewport())
        Following = false;   // a rubber band zoom (or a right-click zoom out)
    return QWidget::eventFilter(watched, event);
}

bool TMonitorChart::ExportPng(const QString& fileName, QString& why)
{
    // Brings a following chart up to date first, also when it is paused or a timer redraw is still
    // pending.
    Redraw();
    const QString title = Chart->title();
    if (Monitor)
        Chart->setTitle(QStringLiteral("%1 - %2").arg(Monitor->Definition().Title(),
                                                      QDateTime::fromMSecsSinceEpoch(
                                                          LastMs > 0 ? LastMs : QDateTime::currentMSecsSinceEpoch())
                                                          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    const QPixmap picture = View->grab();
    // The title is only for the picture, so the earlier one is put back before either return.
    Chart->setTitle(title);
    if (picture.isNull() || !picture.save(fileName, "PNG")) {
        why = QStringLiteral("The picture could not be written to %1.").arg(fileName);
        return false;
    }
    return true;
}

bool TMonitorChart::ExportCsv(const QString& fileName, QString& why)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        why = file.errorString();
        return false;
    }
    QByteArray out("time,address,alias,value\n");
    const TPollDefinition* d = Monitor ? &Monitor->Definition() : nullptr;
    for (uint16_t a : Addresses) {
        const QString address = d ? QString::fromStdString(AddressText(a, d->Object, d->Base)) : QString::number(a);
        const QString alias = d ? CsvField(d->Aliases.value(a)) : QString();
        for (const QPointF& p : Rings[a].All())
            out += (Rfc3339(QDateTime::fromMSecsSinceEpoch(qint64(p.x()))) + u',' + address + u',' + alias + u',' +
                    QString::number(p.y(), 'g', 15) + u'\n')
                       .toUtf8();
        // Checked after each row, so memory holds at most about one row's lines plus a megabyte (1
        // << 20 bytes) left from the rows before.
        if (out.size() > (1 << 20)) {
            if (file.write(out) != out.size()) {
                why = file.errorString();
                return false;
            }
            out.clear();
        }
    }
    // Flushing here brings out write errors that buffering would otherwise hold back until the
    // file closes, when they could no longer be reported.
    if (file.write(out) != out.size() || !file.flush()) {
        why = file.errorString();
        return false;
    }
    return true;
}

bool TMonitorChart::ExportCsvColumns(const QString& fileName, QString& why)
{
    // The data goes to a temporary file that commit renames over the target, so a failed export
    // leaves an existing file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        why = file.errorString();
        return false;
    }
    const TPollDefinition* d = Monitor ? &Monitor->Definition() : nullptr;
    QStringList titles{QStringLiteral("time")};
    // Every sample time of any row, each row's value at it (empty where that row has none).
    std::map<qint64, std::vector<QString>> lines;
    for (int c = 0; c < Addresses.size(); ++c) {
        const uint16_t a = Addresses[c];
        const QString alias = d ? d->Aliases.value(a) : QString();
        titles << CsvField(!alias.isEmpty() ? alias
                           : d              ? QString::fromStdString(AddressText(a, d->Object, d->Base))
                                            : QString::number(a));
        for (const QPointF& p : Rings[a].All()) {
            // Rows sampled at the same millisecond share a line, and the map keeps the lines in
            // time order. If A has points at 1000 and 2000 and B only at 2000, the first line has
            // an empty B column and the second has both.
            std::vector<QString>& line = lines[qint64(p.x())];
            line.resize(std::size_t(Addresses.size()));
            line[std::size_t(c)] = QString::number(p.y(), 'g', 15);
        }
    }
    QByteArray out = (titles.join(u',') + u'\n').toUtf8();
    for (auto& [ms, values] : lines) {
        values.resize(std::size_t(Addresses.size()));
        QString line = Rfc3339(QDateTime::fromMSecsSinceEpoch(ms));
        for (const QString& v : values)
            line += u',' + v;
        out += (line + u'\n').toUtf8();
    }
    file.write(out);
    // Also fails if the write before it failed, so this one check covers both steps.
    if (!file.commit()) {
        why = file.errorString();
        return false;
    }
    return true;
}

void TMonitorChart::ExportPngClick()
{
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Export Chart as PNG");
    request.Filter = QStringLiteral("PNG Picture|*.png");
    request.DefaultExt = QStringLiteral("png");
    // The chart may be destroyed while the dialog is open. The pointer then reads null in the
    // callback and nothing is exported.
    QPointer<TMonitorChart> self(this);
    Dialogs::OpenSaveFile(this, request, [self](const Dialogs::SaveAnswer& answer) {
        QString why;
        if (self && answer.Accepted && !self->ExportPng(answer.FileName, why))
            Dialogs::OpenMessageBox(self, why, Dialogs::Kind::Error);
    });
}

void TMonitorChart::ExportCsvClick()
{
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Export Chart Data as CSV");
    // The order matters: the callback compares FilterIndex with 2 for the column form, and other
    // values give a line per point.
    request.Filter = QStringLiteral("CSV File, a line per point|*.csv|CSV File, a column per row|*.csv");
    request.DefaultExt = QStringLiteral("csv");
    QPointer<TMonitorChart> self(this);
    Dialogs::OpenSaveFile(this, request, [self](const Dialogs::SaveAnswer& answer) {
        QString why;
        if (self && answer.Accepted &&
            !(answer.FilterIndex == 2 ? self->ExportCsvColumns(answer.FileName, why)
                                      : self->ExportCsv(answer.FileName, why)))
            Dialogs::OpenMessageBox(self, why, Dialogs::Kind::Error);
    });
}

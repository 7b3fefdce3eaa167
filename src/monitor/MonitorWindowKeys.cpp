// A monitor window's keys, its clipboard and its table as CSV.
#include "HvsDialogs.h"
#include "MonitorWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTextDocument>

// Each shortcut is an action made by the add helper below, which names it, gives it its keys and a
// slot, and keeps it in Shortcuts, the list ShortcutActions() hands out. A new key belongs here as
// one more add call.
void TMonitorWindow::BuildShortcuts()
{
    // Window shortcuts: they act in this window only, and the console's keys stay its own.
    auto add = [this](const char* name, const QString& text, const QList<QKeySequence>& keys, auto slot) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        // Being the action's parent is not enough: Qt delivers a shortcut only for an action that
        // has been added to a widget, so without this call the keys would do nothing.
        addAction(a);
        Shortcuts << a;
    };
    add("MonitorCopy", QStringLiteral("&Copy Rows"), {QKeySequence::Copy}, [this] { CopySelection(); });
    add("MonitorNew", QStringLiteral("&New Monitor..."), {QKeySequence(Qt::CTRL | Qt::Key_N)},
        [this] { emit NewMonitorAsked(); });
    add("MonitorOpenWorkspace", QStringLiteral("&Open Workspace..."), {QKeySequence(Qt::CTRL | Qt::Key_O)},
        [this] { emit OpenWorkspaceAsked(); });
    add("MonitorSaveWorkspace", QStringLiteral("&Save Workspace..."), {QKeySequence(Qt::CTRL | Qt::Key_S)},
        [this] { emit SaveWorkspaceAsked(); });
    add("MonitorPrint", QStringLiteral("&Print..."), {QKeySequence::Print}, [this] { PrintClick(); });
    add("MonitorPause", QStringLiteral("&Pause / Resume"), {QKeySequence(Qt::Key_F5), QKeySequence(Qt::Key_Pause)},
        [this] { PauseClick(); });
}

// Walks the header by visual position and turns each into the model's column number, so columns
// the user has dragged come out as seen. With columns 0, 1, 2, the last dragged to the front and 1
// hidden, the answer is 2, 0. Copying, CSV and printing all take their columns from here.
QList<int> TMonitorWindow::ShownColumns() const
{
    QList<int> columns;
    const QHeaderView* header = Table->horizontalHeader();
    for (int v = 0; v < header->count(); ++v) {
        const int c = header->logicalIndex(v);
        if (!header->isSectionHidden(c))
            columns << c;
    }
    return columns;
}

void TMonitorWindow::ShowRawWords(bool on)
{
    // The model and the view are switched together. Since ShownColumns() leaves hidden columns
    // out, the raw words also enter or leave copies, exports and prints with this.
    Model->SetShowRaw(on);
    Table->setColumnHidden(mcRaw, !on);
}

QString TMonitorWindow::RowsAsTsv(const QList<int>& rows) const
{
    // A tab or line break inside a cell (an alias) would split it: they become spaces.
    auto cell = [](QString text) {
        // Replaced one for one, so a CR LF pair turns into two spaces.
        text.replace(u'\t', u' ');
        text.replace(u'\n', u' ');
        text.replace(u'\r', u' ');
        return text;
    };
    const QList<int> columns = ShownColumns();
    QStringList lines;
    QStringList titles;
    for (int c : columns)
        titles << cell(Model->headerData(c, Qt::Horizontal).toString());
    lines << titles.join(u'\t');
    // Rows come out in the order given, so the caller sorts them; the titles pass through the same
    // cell helper and column list, which keeps them above their values.
    for (int r : rows) {
        QStringList cells;
        for (int c : columns)
            cells << cell(Model->data(Model->index(r, c)).toString());
        lines << cells.join(u'\t');
    }
    return lines.join(u'\n') + u'\n';
}

void TMonitorWindow::CopySelection()
{
    QList<int> rows;
    // selectedRows() lists only rows selected across their whole width, so a single selected cell
    // may give nothing here; the current cell's row then stands in.
    for (const QModelIndex& i : Table->selectionModel()->selectedRows())
        rows << i.row();
    if (rows.isEmpty() && Table->currentIndex().isValid())
        rows << Table->currentIndex().row();
    // With neither a selection nor a current cell, the clipboard keeps what it had.
    if (rows.isEmpty())
        return;
    // The selection model reports rows in no promised order; sorting puts them back in table
    // order.
    std::sort(rows.begin(), rows.end());
    QApplication::clipboard()->setText(RowsAsTsv(rows));
}

QString TMonitorWindow::TableCsv() const
{
    const QList<int> columns = ShownColumns();
    QStringList lines;
    QStringList titles;
    for (int c : columns)
        titles << CsvField(Model->headerData(c, Qt::Horizontal).toString());
    lines << titles.join(u',');
    // Takes all rows whatever is selected, but only the columns in sight. CsvField handles each
    // cell, so text is not altered here as RowsAsTsv does.
    for (int r = 0; r < Model->rowCount(); ++r) {
        QStringList cells;
        for (int c : columns)
            cells << CsvField(Model->data(Model->index(r, c)).toString());
        lines << cells.join(u',');
    }
    return lines.join(u'\n') + u'\n';
}

bool TMonitorWindow::ExportCsv(const QString& fileName, QString& why) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        why = file.errorString();
        return false;
    }
    // The result of write() needs no check here: QSaveFile remembers a write error and commit()
    // then fails, leaving an existing file of that name as it was.
    file.write(TableCsv().toUtf8());
    if (!file.commit()) {
        why = file.errorString();
        return false;
    }
    return true;
}

void TMonitorWindow::ExportCsvClick()
{
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Export the Table as CSV");
    request.Filter = QStringLiteral("CSV File|*.csv");
    request.DefaultExt = QStringLiteral("csv");
    QPointer<TMonitorWindow> self(this);
    Dialogs::OpenSaveFile(this, request, [self](const Dialogs::SaveAnswer& answer) {
        QString why;
        // A cancelled dialog ends quietly, and ExportCsv runs only after the two checks before it.
        // The guarded pointer is there because the window can be closed while the dialog is open.
        if (self && answer.Accepted && !self->ExportCsv(answer.FileName, why))
            Dialogs::OpenMessageBox(self, QStringLiteral("The table could not be exported: ") + why,
                                    Dialogs::Kind::Error);
    });
}

QString TMonitorWindow::TableHtml() const
{
    const QList<int> columns = ShownColumns();
    // The three texts go in through one arg() call, which fills all places in a single pass;
    // chained calls would treat a "%2" inside a monitor's title as a place to fill. Escaping keeps
    // < and & in titles and aliases from being read as markup.
    QString html = QStringLiteral("<h3>%1</h3><p>%2 &nbsp; %3</p><table border=\"1\" cellspacing=\"0\" "
                                  "cellpadding=\"3\"><tr>")
                       .arg(windowTitle().toHtmlEscaped(), Rfc3339(QDateTime::currentDateTime()).toHtmlEscaped(),
                            Poll->StatusText().toHtmlEscaped());
    for (int c : columns)
        html += QStringLiteral("<th>%1</th>").arg(Model->headerData(c, Qt::Horizontal).toString().toHtmlEscaped());
    html += QStringLiteral("</tr>");
    for (int r = 0; r < Model->rowCount(); ++r) {
        html += QStringLiteral("<tr>");
        for (int c : columns)
            html += QStringLiteral("<td>%1</td>").arg(Model->data(Model->index(r, c)).toString().toHtmlEscaped());
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

bool TMonitorWindow::PrintToPdf(const QString& fileName, QString& why) const
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    QTextDocument document;
    document.setHtml(TableHtml());
    document.print(&printer);
    // QTextDocument::print() returns nothing, so a missing or empty file is what counts as
    // failure.
    if (!QFileInfo(fileName).isFile() || QFileInfo(fileName).size() == 0) {
        why = QStringLiteral("%1 could not be written.").arg(fileName);
        return false;
    }
    return true;
}

void TMonitorWindow::PrintClick()
{
    // The printer outlives its dialog, which the seam deletes after the answer.
    auto* printer = new QPrinter(QPrinter::HighResolution);
    auto* dialog = new QPrintDialog(printer, this);
    // No context object is given, so the printer is deleted with the dialog even if this window is
    // already going away.
    connect(dialog, &QObject::destroyed, [printer] { delete printer; });
    QPointer<TMonitorWindow> self(this);
    Dialogs::Open(dialog, [self, printer](int result) {
        if (!self || result != Dialogs::mrOk)
            return;
        // The table is rendered when the answer comes, so the print shows the values of that
        // moment and not those from when the dialog opened.
        QTextDocument document;
        document.setHtml(self->TableHtml());
        document.print(printer);
    });
}

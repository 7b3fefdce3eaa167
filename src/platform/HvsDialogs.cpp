/*
 * Asks the operator questions through Qt's message boxes and file dialogs, either waiting in a
 * nested event loop or returning at once and calling back later. Each request first looks for its
 * answerer, a replaceable function held in a variable shared by the whole program, and builds the
 * real dialog only when none is set. The blocking and the callback forms share the same helpers
 * for filling a dialog and reading its result, so both give the same answers. Answerers must be
 * set before the question is asked.
 */
#include "HvsDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace Dialogs {
namespace {
// An empty function means the real dialog is used. The list of shown messages grows only while
// messageAnswerer is set.
MessageAnswerer messageAnswerer;
ModalAnswerer modalAnswerer;
SaveAnswerer saveAnswerer;
OpenAnswerer openAnswerer;
QList<Message> shown;

QMessageBox::Icon IconOf(Kind kind)
{
    switch (kind) {
    case Kind::Error: return QMessageBox::Critical;
    case Kind::Warning: return QMessageBox::Warning;
    case Kind::Information: return QMessageBox::Information;
    case Kind::Confirmation: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QString CaptionOf(Kind kind)
{
    switch (kind) {
    case Kind::Error: return QStringLiteral("Error");
    case Kind::Warning: return QStringLiteral("Warning");
    case Kind::Information: return QStringLiteral("Information");
    case Kind::Confirmation: return QStringLiteral("Confirm");
    }
    return {};
}

// "RTF File|*.rtf|Text File|*.txt" -> {"RTF File (*.rtf)", "Text File (*.txt)"}
QStringList QtFilters(const QString& filter)
{
    // Takes the parts two by two; a last part without a partner is dropped. "PEM
    // files|*.pem;*.crt|All files|*" gives "PEM files (*.pem *.crt)" and "All files (*)", since Qt
    // separates patterns by spaces. The order is kept, because FilterIndex counts along it.
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(u';', u' '));
    return out;
}
}   // namespace

QString SuffixOfFilter(const QString& qtFilter)
{
    // "Text File (*.txt)" -> "txt"; a pattern without a plain extension gives nothing.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    // Only the first match counts: "PEM files (*.pem *.crt)" gives pem, while "All files (*)" has
    // no dot and gives nothing.
    const QRegularExpressionMatch m = pattern.match(qtFilter);
    return m.hasMatch() ? m.captured(1) : QString();
}

namespace {
void Fill(QMessageBox& box, const Message& message)
{
    box.setIcon(IconOf(message.MessageKind));
    box.setWindowTitle(message.Caption.isEmpty() ? CaptionOf(message.MessageKind) : message.Caption);
    box.setText(message.Text);
    switch (message.ButtonSet) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::YesCancel: box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel); break;
    case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Escape and the window's close button give Cancel, so leaving the box is not taken for a
        // No.
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
}

// Qt's button codes differ from the program's results: QMessageBox::Yes is 0x4000, mrYes is 6. A
// box that ends with no button known here counts as cancelled.
int ResultOf(int button)
{
    switch (button) {
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    case QMessageBox::Cancel: return mrCancel;
    default: return mrCancel;
    }
}
}   // namespace

int MessageBox(QWidget* parent, const Message& message)
{
    if (messageAnswerer) {
        // Noted before the answerer runs, so a further message raised from inside the answerer
        // comes after this one in the list.
        shown.append(message);
        return messageAnswerer(message);
    }
    QMessageBox box(parent);
    Fill(box, message);
    return ResultOf(box.exec());
}

int MessageBox(QWidget* parent, const QString& text, Kind kind, Buttons buttons, const QString& caption)
{
    return MessageBox(parent, Message{caption, text, kind, buttons});
}

int ShowModal(QDialog* dialog)
{
    if (modalAnswerer)
        return modalAnswerer(dialog);
    return dialog->exec();
}

namespace {
// The save dialog as the request asks for it; its answer once it has closed.
QStringList ConfigureSave(QFileDialog& dialog, const SaveRequest& request)
{
    dialog.setWindowTitle(request.Title);
    if (!request.InitialDir.isEmpty())
        dialog.setDirectory(request.InitialDir);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filters = QtFilters(request.Filter);
    dialog.setNameFilters(filters);
    // The extension added to a bare name follows the chosen file type, as the operator expects:
    // "Text File" and "mylog" give mylog.txt, not a text file named .rtf.
    const auto suffixFor = [request](const QString& filter) {
        const QString suffix = SuffixOfFilter(filter);
        return suffix.isEmpty() ? request.DefaultExt : suffix;
    };
    // The plain default stands when FilterIndex is out of range. Filters are counted from 0 in the
    // list, so FilterIndex 2 picks filters[1]; its suffix is set directly, as the signal is not
    // connected yet.
    dialog.setDefaultSuffix(request.DefaultExt);
    if (request.FilterIndex >= 1 && request.FilterIndex <= filters.size()) {
        dialog.selectNameFilter(filters[request.FilterIndex - 1]);
        dialog.setDefaultSuffix(suffixFor(filters[request.FilterIndex - 1]));
    }
    // This handler runs after ConfigureSave has returned, and in OpenSaveFile possibly after the
    // caller's request is gone, so suffixFor holds a copy of the request. With the dialog as
    // context, the connection ends with the dialog.
    QFileDialog* d = &dialog;
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [d, suffixFor](const QString& filter) { d->setDefaultSuffix(suffixFor(filter)); });
    if (!request.FileName.isEmpty())
        dialog.selectFile(request.FileName);
    if (!request.OverwritePrompt)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    return filters;
}

SaveAnswer AnswerOf(const QFileDialog& dialog, int result, const QStringList& filters)
{
    SaveAnswer answer;
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return answer;
    answer.Accepted = true;
    answer.FileName = dialog.selectedFiles().first();
    // Finds the chosen filter by its text in the list ConfigureSave returned: the second is at 1
    // and gives 2. One that is not found gives -1 + 1 = 0, which is raised to 1 to stay a valid
    // number.
    answer.FilterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (answer.FilterIndex < 1)
        answer.FilterIndex = 1;
    return answer;
}

void ConfigureOpen(QFileDialog& dialog, const OpenRequest& request)
{
    dialog.setWindowTitle(request.Title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QtFilters(request.Filter));
    if (!request.FileName.isEmpty())
        dialog.selectFile(request.FileName);
}
}   // namespace

SaveAnswer SaveFile(QWidget* parent, const SaveRequest& request)
{
    if (saveAnswerer)
        return saveAnswerer(request);
    QFileDialog dialog(parent);
    const QStringList filters = ConfigureSave(dialog, request);
    // Through ShowModal, so a test can look at and drive the real dialog.
    return AnswerOf(dialog, ShowModal(&dialog), filters);
}

QString OpenFile(QWidget* parent, const OpenRequest& request)
{
    if (openAnswerer)
        return openAnswerer(request);
    QFileDialog dialog(parent);
    ConfigureOpen(dialog, request);
    // The dialog is run directly, not through ShowModal, so a modal answerer does not get it;
    // openAnswerer is the way to answer this question.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

// With a modal answerer the answer runs before Open returns, otherwise later from the finished
// signal, so a caller must cope with both orders. Whatever answer refers to must live until then.
void Open(QDialog* dialog, std::function<void(int result)> answer)
{
    if (modalAnswerer) {
        const int result = modalAnswerer(dialog);
        if (answer)
            answer(result);
        dialog->deleteLater();
        return;
    }
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        // Once: the dialog goes after its answer.
        QObject::disconnect(dialog, &QDialog::finished, dialog, nullptr);
        if (answer)
            answer(result);
        // Deletion waits for the event loop because this code runs inside the dialog's own signal,
        // which still needs the object.
        dialog->deleteLater();
    });
    dialog->open();
}

void OpenMessageBox(QWidget* parent, const Message& message, std::function<void(int result)> answer)
{
    if (messageAnswerer) {
        shown.append(message);
        const int result = messageAnswerer(message);
        if (answer)
            answer(result);
        return;
    }
    auto* box = new QMessageBox(parent);
    Fill(*box, message);
    // For standard buttons finished carries a QMessageBox code, which ResultOf must translate.
    // Open would pass the raw code on, so the box has a connection of its own.
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int button) {
        QObject::disconnect(box, &QMessageBox::finished, box, nullptr);
        if (answer)
            answer(ResultOf(button));
        box->deleteLater();
    });
    box->open();
}

void OpenMessageBox(QWidget* parent, const QString& text, Kind kind, Buttons buttons, const QString& caption,
                    std::function<void(int result)> answer)
{
    OpenMessageBox(parent, Message{caption, text, kind, buttons}, std::move(answer));
}

void OpenSaveFile(QWidget* parent, const SaveRequest& request, std::function<void(const SaveAnswer& answer)> answer)
{
    if (saveAnswerer) {
        const SaveAnswer given = saveAnswerer(request);
        if (answer)
            answer(given);
        return;
    }
    auto* dialog = new QFileDialog(parent);
    const QStringList filters = ConfigureSave(*dialog, request);
    // Open runs this before it deletes the dialog, so AnswerOf can still read the chosen file and
    // filter. It also lets a modal answerer drive the save dialog.
    Open(dialog, [dialog, filters, answer = std::move(answer)](int result) {
        if (answer)
            answer(AnswerOf(*dialog, result, filters));
    });
}

void OpenOpenFile(QWidget* parent, const OpenRequest& request, std::function<void(const QString& fileName)> answer)
{
    if (openAnswerer) {
        const QString given = openAnswerer(request);
        if (answer)
            answer(given);
        return;
    }
    auto* dialog = new QFileDialog(parent);
    ConfigureOpen(*dialog, request);
    // A cancelled dialog and one accepted without a file both give an empty name, so the receiver
    // has one case to test.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        QObject::disconnect(dialog, &QDialog::finished, dialog, nullptr);
        if (answer)
            answer(result == QDialog::Accepted && !dialog->selectedFiles().isEmpty() ? dialog->selectedFiles().first()
                                                                                     : QString());
        dialog->deleteLater();
    });
    dialog->open();
}

// An empty answerer brings the real boxes back. The list is cleared either way, so messages from
// an earlier answerer are not counted with later ones.
void SetMessageAnswerer(MessageAnswerer answerer)
{
    messageAnswerer = std::move(answerer);
    shown.clear();
}
void SetModalAnswerer(ModalAnswerer answerer) { modalAnswerer = std::move(answerer); }
void SetSaveAnswerer(SaveAnswerer answerer) { saveAnswerer = std::move(answerer); }
void SetOpenAnswerer(OpenAnswerer answerer) { openAnswerer = std::move(answerer); }

QList<Message> TakeShownMessages()
{
    // The swap hands the list over and leaves shown empty, so calling again at once gives nothing.
    QList<Message> out;
    out.swap(shown);
    return out;
}

}   // namespace Dialogs

#include "HvsDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace Dialogs {
namespace {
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
    const QRegularExpressionMatch m = pattern.match(qtFilter);
    return m.hasMatch() ? m.captured(1) : QString();
}

int MessageBox(QWidget* parent, const Message& message)
{
    if (messageAnswerer) {
        shown.append(message);
        return messageAnswerer(message);
    }
    QMessageBox box(IconOf(message.MessageKind),
                    message.Caption.isEmpty() ? CaptionOf(message.MessageKind) : message.Caption, message.Text,
                    QMessageBox::NoButton, parent);
    switch (message.ButtonSet) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::YesCancel: box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel); break;
    case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    case QMessageBox::Cancel: return mrCancel;
    default: return mrCancel;
    }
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

SaveAnswer SaveFile(QWidget* parent, const SaveRequest& request)
{
    if (saveAnswerer)
        return saveAnswerer(request);
    QFileDialog dialog(parent, request.Title, request.InitialDir);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filters = QtFilters(request.Filter);
    dialog.setNameFilters(filters);
    // The extension added to a bare name follows the chosen file type, as the operator expects:
    // "Text File" and "mylog" give mylog.txt, not a text file named .rtf.
    const auto suffixFor = [&request](const QString& filter) {
        const QString suffix = SuffixOfFilter(filter);
        return suffix.isEmpty() ? request.DefaultExt : suffix;
    };
    dialog.setDefaultSuffix(request.DefaultExt);
    if (request.FilterIndex >= 1 && request.FilterIndex <= filters.size()) {
        dialog.selectNameFilter(filters[request.FilterIndex - 1]);
        dialog.setDefaultSuffix(suffixFor(filters[request.FilterIndex - 1]));
    }
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, suffixFor](const QString& filter) { dialog.setDefaultSuffix(suffixFor(filter)); });
    if (!request.FileName.isEmpty())
        dialog.selectFile(request.FileName);
    if (!request.OverwritePrompt)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    SaveAnswer answer;
    // Through ShowModal, so a test can look at and drive the real dialog.
    if (ShowModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return answer;
    answer.Accepted = true;
    answer.FileName = dialog.selectedFiles().first();
    answer.FilterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (answer.FilterIndex < 1)
        answer.FilterIndex = 1;
    return answer;
}

QString OpenFile(QWidget* parent, const OpenRequest& request)
{
    if (openAnswerer)
        return openAnswerer(request);
    QFileDialog dialog(parent, request.Title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QtFilters(request.Filter));
    if (!request.FileName.isEmpty())
        dialog.selectFile(request.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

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
    QList<Message> out;
    out.swap(shown);
    return out;
}

}   // namespace Dialogs

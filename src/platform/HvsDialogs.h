// Every modal question of the program passes through here, so a test can answer it without
// timers: set an answerer and it is called in place of the real dialog.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
class QDialog;

namespace Dialogs {

enum class Kind { Error, Warning, Information, Confirmation };
enum class Buttons { Ok, YesCancel, YesNo, OkCancel, YesNoCancel };
// Results as the toolkit's modal results.
enum Result : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

struct Message {
    QString Caption;
    QString Text;
    Kind MessageKind = Kind::Information;
    Buttons ButtonSet = Buttons::Ok;
};

// Shows a modal message box and gives the button pressed.
int MessageBox(QWidget* parent, const Message& message);
int MessageBox(QWidget* parent, const QString& text, Kind kind, Buttons buttons = Buttons::Ok,
               const QString& caption = QString());

// Shows a dialog modally (nested event loop) and gives its result.
int ShowModal(QDialog* dialog);

struct SaveRequest {
    QString Title;
    QString Filter;        // "RTF File|*.rtf|Text File|*.txt"
    int FilterIndex = 1;   // counted from 1
    QString DefaultExt;
    QString InitialDir;
    QString FileName;
    bool OverwritePrompt = true;
};
struct SaveAnswer {
    bool Accepted = false;
    QString FileName;
    int FilterIndex = 1;   // counted from 1
};
SaveAnswer SaveFile(QWidget* parent, const SaveRequest& request);
// An existing file to read (certificates, keys); "" when the operator cancels.
struct OpenRequest {
    QString Title;
    QString Filter;     // "PEM files|*.pem;*.crt|All files|*"
    QString FileName;   // the current choice, where the dialog starts
};
QString OpenFile(QWidget* parent, const OpenRequest& request);
// The extension of a filter's first pattern: "Text File (*.txt)" -> "txt".
QString SuffixOfFilter(const QString& qtFilter);

// The same questions without an event loop of their own: the dialog opens window-modal, the call
// returns at once, and answer runs with the result when the operator closes it (a test's
// answerer answers in place, before the call returns). What runs meanwhile (a console run, the
// monitors) goes on. Open takes a dialog made with new and deletes it after its answer.
void Open(QDialog* dialog, std::function<void(int result)> answer);
void OpenMessageBox(QWidget* parent, const Message& message, std::function<void(int result)> answer = {});
void OpenMessageBox(QWidget* parent, const QString& text, Kind kind, Buttons buttons = Buttons::Ok,
                    const QString& caption = QString(), std::function<void(int result)> answer = {});
void OpenSaveFile(QWidget* parent, const SaveRequest& request, std::function<void(const SaveAnswer& answer)> answer);
void OpenOpenFile(QWidget* parent, const OpenRequest& request, std::function<void(const QString& fileName)> answer);

// Test seams. An answerer returns the result the real dialog would have given; a modal
// answerer may also change the dialog (tick boxes, press buttons) before returning.
using MessageAnswerer = std::function<int(const Message&)>;
using ModalAnswerer = std::function<int(QDialog*)>;
using SaveAnswerer = std::function<SaveAnswer(const SaveRequest&)>;
using OpenAnswerer = std::function<QString(const OpenRequest&)>;
void SetMessageAnswerer(MessageAnswerer answerer);
void SetModalAnswerer(ModalAnswerer answerer);
void SetSaveAnswerer(SaveAnswerer answerer);
void SetOpenAnswerer(OpenAnswerer answerer);
// Every message shown since the last call, oldest first (kept only while an answerer is set).
QList<Message> TakeShownMessages();

}   // namespace Dialogs

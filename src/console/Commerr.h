// The communication error dialog "Error Detected" (unit Commerr): one instance, shown modally by
// the error hook; the operator's answer travels back through RetryRequested and IgnoreRequested.
#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

class TERRFORM : public QDialog {
    Q_OBJECT
public:
    explicit TERRFORM(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;    // "Communication Error" in the red band
    QLabel* ErrMes2 = nullptr;   // the message
    QPushButton* RetryB = nullptr;
    QPushButton* Ignore = nullptr;
    QPushButton* AbortB = nullptr;

    void RETRYBClick();
    void IGNOREClick();
    void ABORTBClick();

    // Escape and the close box end as Abort: neither answer is set.
    void reject() override;
};

// The operator's answer to the last showing; reset by the caller before each one.
extern bool RetryRequested;
extern bool IgnoreRequested;

// The program's one instance, created at start; null until then and after it is destroyed.
extern QPointer<TERRFORM> ERRFORM;
// ERRFORM, created on first use (without a parent) when the program has not made it yet.
TERRFORM* ErrorForm();

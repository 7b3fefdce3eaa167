// The about box: the program's picture, its version and a link to the maker's web site. Made once
// at start, shown modelessly on request, closed by its button, by Esc or when it loses the focus.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TLink;

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* Version = nullptr;
    TLink* URL = nullptr;
    QPushButton* CloseButton = nullptr;

    void CloseButtonClick();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormDeactivate();
};

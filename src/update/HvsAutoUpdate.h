// TUpdateAvailableDialog: the automatic update wizard. It configures the update component, asks the
// operator at every step on one of its nine pages, and reports the component's failures once.
// Its own settings (start-up check, first-time notice, proxy) are in HvsAutoUpdateSettings.cpp.
#pragma once

#include "HvsWebUpdate.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TReg;

class TUpdateAvailableDialog : public QDialog {
    Q_OBJECT

public:
    explicit TUpdateAvailableDialog(QWidget* parent = nullptr);
    ~TUpdateAvailableDialog() override;

    void InitAutoUpdate(const QString& registryPath, const QString& title, const QString& serverUserID,
                        const QString& serverPassword, const QString& controlFileURL, const QString& productID);
    bool CheckForUpdateAuto(bool force);
    // The start-up check as the console runs it: never waits. The first-time notice comes first
    // when it is due (a modal page, as in CheckForUpdateAuto); then the quiet check starts and
    // this returns. `done` gets the answer when it arrives; it is not called when nothing was
    // checked, or when the program began to close meanwhile. With LoginProblem set it skips.
    void StartCheckForUpdateAuto(bool force, std::function<void(bool available)> done);
    // The program is closing: a check or update stops at once, an open page closes, and nothing
    // more is shown or started.
    void CancelForClose();
    bool CheckForUpdate(bool showNoUpdateMessage);
    bool ShowUpdateDialog(const QString& captionPrefix);
    int ShowProxySettingDialog();
    int process_next_step();

    // Start-up check and proxy settings.
    void SetUpdateNotification(bool value);
    void Load_AutoUpdate_Check_Setting();
    void Save_AutoUpdate_Check_Setting();
    void Load_Proxy_settings();
    // False when the port box holds no whole number from 1 to 65535; "USE" and "ADDR" are written
    // all the same.
    bool Save_Proxy_settings();
    void Transfer_Settings();

    // State.
    bool Initialised = false;
    bool AutoCheck = true;
    bool UpdateAvailable = false;
    bool Checking = false;
    bool CheckRunning = false;   // a check is under way; its waits let clicks and menus in
    bool QuietErrors = false;
    bool ErrorShown = false;
    int StepResult = 0;   // 0 waiting, 1 next, 2 cancel
    int ReturnPage = 0;   // page to go back to from the proxy page; -1 closes the dialog
    QString Title;
    QString ProductID;
    bool FirstTimeNotice = false;
    // Why the stored update-server login cannot be used, said in one sentence with its mend; empty
    // when it can. Set before InitAutoUpdate. The quiet check skips while it is set, and a check
    // asked for without a usable login shows this instead of "Automatic Update Not Initialized!".
    QString LoginProblem;
    bool Closing = false;   // CancelForClose ran

    TWebUpdate* WebUpdate1 = nullptr;
    TReg* REGIST = nullptr;

    // Pages and controls, in page order.
    QStackedWidget* cxUpdatePageControl = nullptr;
    QRadioButton* R1 = nullptr;
    QRadioButton* R2 = nullptr;
    QPushButton* ProxyFirstStartBtn = nullptr;
    QPushButton* AutoUpdateNoteCloseBtn = nullptr;
    QLabel* lblUpdateLabelStatus = nullptr;
    QCheckBox* AutoUpdateNoteCheckBox = nullptr;
    QPushButton* ProxyBtn = nullptr;
    QPushButton* CheckforUpdateBtn = nullptr;
    QPushButton* CancelTab1Btn = nullptr;
    QPushButton* UpdateNowBtn = nullptr;
    QPushButton* CancelTab2Btn = nullptr;
    QPlainTextEdit* WhatsNewMemo = nullptr;
    QPushButton* NextTab3Btn = nullptr;
    QPushButton* CancelTab3Btn = nullptr;
    QPlainTextEdit* EulaMemo = nullptr;
    QCheckBox* AcceptEulaCheckBox = nullptr;
    QPushButton* NextTab4Btn = nullptr;
    QPushButton* CancelTab4Btn = nullptr;
    QListWidget* FileList = nullptr;
    QLabel* FileCountLabel = nullptr;
    QPushButton* NextTab5Btn = nullptr;
    QPushButton* CancelTab5Btn = nullptr;
    QLabel* NumberOfFilesLabel = nullptr;
    QLabel* ActiveFileLabel = nullptr;
    QProgressBar* FileProgressBar = nullptr;
    QPushButton* AbortUpdateBtn = nullptr;
    QPushButton* RestartNowBtn = nullptr;
    QPushButton* CancelTab7Btn = nullptr;
    QCheckBox* UseProxy = nullptr;
    QLineEdit* ProxyAddress = nullptr;
    QLineEdit* ProxyPortNumber = nullptr;
    QLineEdit* ProxyUsername = nullptr;
    QLineEdit* ProxyPassword = nullptr;
    QCheckBox* AutoUpdateNoteCheckBox2 = nullptr;
    QPushButton* AcceptBtn = nullptr;
    QPushButton* CancelTab8Btn = nullptr;

    // Handlers of the update component's events.
    void WebUpdate1Status(const QString& text, int status, int error);
    void WebUpdate1DownloadedWhatsNew(const QString& text, int& answer);
    void WebUpdate1DownloadedEULA(const QString& text, int& answer);
    void WebUpdate1GetFileList(QStringList& files);
    void WebUpdate1FileProgress(const QString& fileName, qint64 position, qint64 size);
    void WebUpdate1AppRestart(bool& allow);

    // Button handlers.
    void CheckforUpdateBtnClick();
    void CancelTab1BtnClick();
    void UpdateNowBtnClick();
    void NextBtnClick();
    void CancelStepBtnClick();
    void AbortUpdateBtnClick();
    void AutoUpdateNoteCloseBtnClick();
    void ProxySettingsBtnClick();
    void AcceptBtnClick();
    void CancelTab8BtnClick();
    void AutoUpdateNoteCheckBoxClick();
    void AutoUpdateNoteCheckBox2Click();
    void R1Click();
    void R2Click();

protected:
    // The close box: cancel the step and the component, then close.
    void closeEvent(QCloseEvent* event) override;
    // Esc presses the page's cancelling button; page 0 has none.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildPages();
    void WireControls();
    void ShowPage(int page);
    void CloseDialog();
    void RefreshFileCount();
    void SyncCheckBoxes();
    bool RunCheck();
    void SetCheckControlsEnabled(bool enabled);
    void ShowNotInitialised();
    bool m_syncingChoice = false;   // the start-up controls are being set to one choice
};

// The instance the console creates at start and keeps for the whole run.
extern TUpdateAvailableDialog* UpdateAvailableDialog;

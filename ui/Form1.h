#pragma once

#include "desktop/PageOpener.h"
#include "ui/ProcessColumn.h"
#include "ui/WatchListBox.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsStore.h"
#include "desktop/SecretStore.h"
#include "desktop/XdgAutostart.h"

#include "engine/AlertText.h"
#include "notify/AlertDispatcher.h"
#include "notify/AlertWindow.h"
#include "notify/MailProfile.h"
#include "notify/MailSender.h"

#include "engine/WatchList.h"
#include "engine/WatchListFile.h"
#include "engine/WatchListSync.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTimer;

namespace wardkeep {

class AlertDispatcher;
class Clock;
class HistoryLog;
class HistoryWindow;
class ProcessSource;
struct ProcessTable;
struct Failure;
class ProgramLauncher;
class ListPreload;
class Monitor;
class MetricsReporter;

// The main window: the watch-list editor, the process list, the interval, the
// On/Off switch, the sound and mail options, and the way to the tray. It only
// wires its controls to the engine and the settings store.
class Form1 : public QWidget
{
    Q_OBJECT

public:
    struct Setup
    {
        // Where whx3 and ding.wav are, and Data.txt when it may be written.
        QString programDirectory;
        // Where Data.txt lives, when the caller has decided it already; empty
        // to decide it from the program directory.
        QString listDirectory;
        // The settings file; empty for the user's own.
        QString settingsFile;
        // The pause before each Data.txt write.
        WatchListWriter::Wait listWait = WatchListWriter::eventLoopWait(std::chrono::seconds(1));
        // Where Refresh List and the check pass read the running processes;
        // null for the system's.
        ProcessSource* processSource = nullptr;
        // What starts the program of a missing process; null for the system's.
        ProgramLauncher* launcher = nullptr;
        // The time of day; null for the system's.
        Clock* clock = nullptr;
        // Where the Gmail profile sends and how long a mail may take.
        MailSettings mail;
        // How long the failure of "Test Email" stays in the alert window
        // before its box says the test is complete.
        std::chrono::milliseconds mailFailurePause{10000};
        // The history file; empty for the user's own.
        QString historyFile;
        // Data.txt already being read, for the start-up to take when it was
        // read from the folder the window keeps its list in; null to read it
        // at start-up.
        ListPreload* listPreload = nullptr;
    };

    explicit Form1(Setup setup, QWidget* parent = nullptr);
    ~Form1() override;

    // Everything the program does between creating the window and showing it:
    // the start-up size, the settings, and the watch list.
    void startUp();

    // What start-up could not do (a list or settings file it could not read)
    // is told once the window is on the screen, so the message has a window to
    // stand over; the program calls this right after showing it.
    void tellStartUpProblems();

    // Reads the settings into the controls, in the fixed order the store has
    // always been read in. A stored value is never changed by being loaded:
    // the handlers write only what differs from it in meaning.
    void LoadSettings();

    // Rewrites Data.txt from the watch list; a failure is shown to the user,
    // and so is why the file may not be written, when it may not.
    void LogData();

    // Shows the tray icon (added on the first call) with an up-to-date tool tip.
    void IconTray();

    // Brings the window back and to the front, from the tray or the taskbar:
    // the tray icon's click, and a second start of the program.
    void showFromTray();

    // The start at login (--tray), in place of showing the window: straight
    // into the tray when there is one, or as soon as one comes within
    // `patience` (panels often start after the programs of a login); the
    // window is shown when none has come by then. Monitoring runs meanwhile.
    void startInTray(std::chrono::milliseconds patience);

    // One check pass, as monitoring runs it: a fresh process list into List2,
    // the watch list walked against it, the program of a missing process
    // started. Returns why it failed.
    std::optional<QString> CheckRun();

    // Monitoring: the minute count, the checks, the alerts and the watch.
    Monitor& monitor() { return *m_monitor; }
    AlertWindow& alertWindow() { return m_alert; }
    AlertDispatcher& alertDispatcher() { return *m_dispatcher; }

    // Starts a mail as the mail boxes say when it goes out: an alert's text
    // (if any) after the message, an all-clear's under its own subject.
    // Returns at once; done says later whether the server took it.
    void SendEmail(const AlertDispatcher::Mail& mail, AlertDispatcher::MailDone done);

    // Opens the history window, or brings it to the front.
    void showHistory();
    HistoryLog& history() { return *m_history; }
    // Null until the history was first opened.
    HistoryWindow* historyWindow() const { return m_historyWindow; }

    QString watchListDirectory() const { return m_listDirectory; }
    const WatchList& watchList() const { return m_list.list(); }
    QSystemTrayIcon* trayIcon() const { return m_tray; }

    // The client size for an outer window size given in twips.
    QSize clientSizeForOuterTwips(int width, int height) const;

    // Controls, named as the window has always named them.
    QLabel* Label2;
    QLineEdit* TextWhen;
    QRadioButton* Opt1;
    QRadioButton* Opt2;
    QLabel* Label4;
    QGroupBox* Frame2;
    QGroupBox* Frame5;
    QCheckBox* CMail;
    QPushButton* Command17;
    QPushButton* Command1;
    QPushButton* Command8;
    QPushButton* Command12;
    QPushButton* Command9;
    QPushButton* Command2;
    QPushButton* Command14;
    QPushButton* Command10;
    QLabel* Label1;
    QListWidget* List2;
    QPushButton* Command11;
    QGroupBox* Frame77;
    QTimer* TimerData;

    QLabel* Label1777;
    QLineEdit* TextUrls;
    QLabel* Label17777;
    QLineEdit* Text1;
    QGroupBox* Frame27;
    QGroupBox* Frame44;
    QPushButton* Command3;
    WatchListBox* List1;
    QPushButton* Command5;

    QRadioButton* OptionFound;
    QRadioButton* OptionNotFound;
    QRadioButton* OptionExactMatch;
    QRadioButton* OptionContains;
    QRadioButton* OptionExamples;
    QRadioButton* OptionCommandLine;

    QCheckBox* Check2;
    QCheckBox* Check3;
    QCheckBox* CheckEmail;
    QCheckBox* CheckOnOff;
    QLabel* Label5;
    QLineEdit* Text2;

    QLabel* Label10;
    QLineEdit* TextUserName;
    QLabel* Label14;
    QLineEdit* TextEmailFrom;
    QLabel* Label11;
    QLineEdit* TextPassword;
    QLabel* Label15;
    QLineEdit* TextEmailTo;
    QLabel* Label17;
    QLineEdit* TextEmailSubject;
    QLabel* Label19;
    QLineEdit* TextMessage;
    QLabel* Label12;
    QLineEdit* TextSMTP;
    QCheckBox* CheckAuth;
    QPushButton* Command4;

    // Opens the history; Ctrl+H does too.
    QPushButton* CommandHistory;
    // Whether the session starts sentrel at login; the autostart entry itself
    // is the only record of it.
    QCheckBox* CheckAutostart;
    // Keeps the mail password in the desktop's keyring while ticked.
    QCheckBox* CheckRemember;

Q_SIGNALS:
    // The user confirmed Exit: the program ends now, without closing anything.
    void exitConfirmed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void setTabOrder();
    // Screen readers name each input by the caption that stands for it.
    void nameControls();
    void tabIntoSelectedOptions();
    void connectHandlers();
    void setOuterSize(int widthTwips, int heightTwips);

    // The control a key of the settings file belongs to.
    QLineEdit* settingBox(const SettingKey& key) const;
    QCheckBox* settingCheck(const SettingKey& key) const;
    void saveText(const char* key, const QString& text);
    void saveCheck(const char* key, bool checked);
    void saveOnOff();
    void reportSettingsFailure(const SettingsStore::Failure& failure);

    // True, after telling the user why, when the watch list must not change.
    bool refuseListChange();
    // What a write or a change of Data.txt by others brought, for the user.
    void showListOutcome(const WatchListSync::Outcome& outcome);
    // Data.txt may have changed under us: the list shown follows it.
    void followListFile();
    void showWatchList();
    // A message now, or once the window is shown when start-up is running.
    void tell(const QString& text);
    void addProcess();
    void removeProcess();
    void refreshProcessList();
    // The match mode the options say; Show Examples selects Exact Match.
    MatchMode matchMode() const;
    // Follows the name box and the match mode with the process column.
    void previewEntry();
    // A snapshot for the column alone, with command lines when it shows them.
    void snapshotForColumn();
    void pickProcessName();
    void showHideProcesses();
    void showExamples();
    void openPage(const QString& address);
    void showPageFailure(const QUrl& url, const QString& reason);
    void saveMailSettings();
    void minimizeToTray();
    void confirmExit();
    void switchAutostart(bool on);
    QString trayTip() const;

    // The mail password in the keyring, behind "Remember".
    void connectKeyring();
    // At start-up, before the settings are loaded into the boxes: a restored
    // "On" may mail at once, and by then the password should be on its way.
    void recallPassword();
    SecretStore::Account mailAccount(const QString& user, const QString& smtp) const;
    void rememberClicked(bool on);
    // The password as the box holds it now goes to the keyring (or leaves it,
    // when the box is empty), while "Remember" is ticked.
    void keepPassword();
    void keyringAnswered(const SecretStore::Answer& answer);
    void keyringUnavailable(const QString& reason);
    // Said once, at start-up, when alert mails need a password nobody gave.
    void notePasswordMissing();
    void followPasswordNote();
    // Mails held back while the password is still being read from the
    // keyring go out now.
    void sendMailsAwaitingPassword();
    void startMail(const AlertDispatcher::Mail& mail, AlertDispatcher::MailDone done);

    void monitoringOn();
    void monitoringOff();
    // The monitor's side of the window: what it reports, and what the boxes
    // it reads say whenever they change.
    void connectMonitor();
    void tellMonitorChoices();
    void showCheckTime(const QDateTime& at);
    void showCheckedProcesses(const ProcessTable& processes);
    void showMonitorFailure(const Failure& failure);
    void testEmail();
    void testEmailComplete();

    Setup m_setup;
    SettingsStore m_settings;
    QString m_listDirectory;
    // The list and Data.txt kept in step; its problem, why Data.txt must be
    // left as it is, is shown again at each attempt to change the list.
    WatchListSync m_list;
    // Messages from start-up, held until the window is shown.
    QStringList m_startUpProblems;
    bool m_startingUp = false;
    QSystemTrayIcon* m_tray = nullptr;
    // Where the window was when Minimize hid it into the tray.
    std::optional<QPoint> m_trayPosition;
    qreal m_dpi = 96;
    bool m_settingsFailureShown = false;
    bool m_loadingSettings = false;
    AlertWindow m_alert;
    std::unique_ptr<AlertDispatcher> m_dispatcher;
    Monitor* m_monitor = nullptr;
    MetricsReporter* m_metrics = nullptr;
    PageOpener m_pages;
    std::unique_ptr<HistoryLog> m_history;
    HistoryWindow* m_historyWindow = nullptr;
    std::optional<ProcessColumn> m_processColumn;
    XdgAutostart m_autostart;
    SecretStore m_secrets;
    // The password typed and not yet handed to the keyring.
    bool m_passwordEdited = false;
    QTimer* m_passwordPause = nullptr;
    bool m_lookupPending = false;
    bool m_passwordChecked = false;
    // Alert mails cannot go out until the password is typed: the tray's tool
    // tip and the empty password box say so.
    bool m_passwordMissing = false;
    // The start at login, looking for a tray.
    QTimer* m_trayWait = nullptr;
    // Mails that wait for the keyring's answer, which comes within its own limit.
    QList<std::function<void()>> m_mailsAwaitingPassword;
    // Last, so it is gone, its transfers stopped, before what it reports to.
    MailSender m_mailSender;
};

} // namespace wardkeep

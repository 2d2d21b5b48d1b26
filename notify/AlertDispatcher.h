#pragma once

#include "notify/AlertSound.h"
#include "notify/DesktopNotifier.h"
#include "notify/HistoryEvent.h"

#include "base/Failure.h"
#include "engine/AlertText.h"
#include "engine/AllClearWatch.h"
#include "engine/CheckPass.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace wardkeep {

class AlertWindow;
class Clock;

// Tells an alert of one entry or several through its outlets (the window,
// the sound, the history, the notifications, the mail) in that fixed order,
// after the auto-off its caller has done, and what follows it: each entry's
// all-clear once it no longer holds, and the line of a sound player or a mail
// that failed. Nothing waits for the mail: its failure, whenever it comes, is
// added to the alert it belongs to while that is still on the screen, and to
// the history. The window that owns the boxes only says what they choose.
// Each entry has its own desktop notification and its own records in the
// history; one sound, one mail and one window tell them all.
class AlertDispatcher : public QObject
{
    Q_OBJECT

public:
    // What one mail says.
    struct Mail
    {
        // An alert's lines, which go after the text of the message box; an
        // all-clear's line, which is the whole body.
        QString text;
        // An all-clear's own subject; nothing for an alert, which goes out
        // under the subject box's.
        std::optional<QString> subject;
    };
    // Why a mail was not sent, or nothing when the server took it.
    using MailDone = std::function<void(const std::optional<QString>& failure)>;

    // The outlets that belong to the main window.
    struct Outlets
    {
        // Starts the mail and returns at once; done comes later, once.
        std::function<void(const Mail& mail, MailDone done)> sendMail;
        // Keeps a record of each thing told and each way of telling that
        // failed; none kept when empty.
        HistoryOutlet history;
    };

    // What the boxes say when the alert goes out.
    struct Choices
    {
        // Monitoring ends with the alert (its caller ends it): no all-clear
        // can follow.
        bool switchOff = false;
        // The sound file, when the alert plays one.
        std::optional<QString> soundFile;
        // The sound file, when the alert window plays it again and again.
        std::optional<QString> replayFile;
        bool mail = false;
        // The alert window comes up; when false, one that is open only takes
        // the new text (an alert of an entry that loops, told again within
        // its minute).
        bool window = true;
    };

    // One entry of the alert, as the check pass left it.
    struct Alert
    {
        // The lower-cased entry whose condition holds.
        QString entry;
        std::optional<ProgramStart> program;
    };

    AlertDispatcher(AlertWindow& window, const QString& programDirectory, const Clock& clock, Outlets outlets,
                    QObject* parent = nullptr);

    // Tells the alert of these entries, in list order: the first entry's
    // lines first, then each further entry's. A player that cannot be
    // started is told under the alert's text, once, as one that fails. An
    // entry without a condition (step 33) ends it where it stands; the steps
    // before stay done.
    std::optional<Failure> dispatch(const QList<Alert>& alerts, const Choices& choices);

    // After every check pass: each entry of an alert that no longer holds is
    // told so in the open alert window, its notification and the history,
    // and by a mail of its own when mail is chosen ("NAME is running again").
    // Once per alert of the entry; no sound, and no window is opened for it.
    void afterPass(const CheckOutcome& outcome, const QStringList& entries, bool mail);

    // An entry's program was started, or tried, after the alert that told of
    // its entry (when a pause kept it back): the history and the entry's
    // notification say so.
    void programStarted(const QString& entry, const ProgramStart& program);

    // Monitoring was switched off: no all-clear is owed for the last alert.
    void monitoringStopped() { m_allClear.forget(); }

    // The continuous replay: the sound again, a failure to start told to no one.
    void replay(const QString& soundFile);

    AlertSound& sound() { return m_sound; }
    AlertWindow& window() { return m_window; }
    // Its activated() is a click on one of the alert's notifications.
    DesktopNotifier& notifier() { return m_notifier; }

    // The mail of "Test Email" could not be sent: the window shows why, in
    // place of what it held (an alert's mail failing later adds nothing under
    // it), and the history keeps it with the rest.
    void testMailFailed(const QString& failure);

private:
    // Sends the mail; its failure goes under the text the window shows now,
    // as long as that is still shown, and into the history.
    void sendMail(const Mail& mail);
    void playerFailed(const QString& line);
    // Puts the alert's texts in the window and brings it up, as chosen.
    void showAlert(const QStringList& texts, const Choices& choices);
    void recordAlert(const QString& text, const std::optional<ProgramStart>& program);
    void recordPlayerLine();
    void record(HistoryEvent::Kind kind, const QString& text);

    AlertWindow& m_window;
    const Clock& m_clock;
    Outlets m_outlets;
    AlertSound m_sound;
    DesktopNotifier m_notifier;
    AllClearWatch m_allClear;
    // The player's line, shown once per alert, not at every replay.
    std::optional<QString> m_playerLine;
    // The alert is in the history: a player's line goes in after it at once.
    bool m_alertRecorded = false;
    // Counts the texts put into the window, so a mail's late failure is added
    // only under the text it went out with.
    quint64 m_shownText = 0;
};

} // namespace wardkeep

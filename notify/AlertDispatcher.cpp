#include "notify/AlertDispatcher.h"

#include "notify/AlertWindow.h"

#include "base/Clock.h"
#include "base/TextCleaning.h"

#include <QPointer>

#include <utility>

namespace wardkeep {

AlertDispatcher::AlertDispatcher(AlertWindow& window, const QString& programDirectory, const Clock& clock,
                                 Outlets outlets, QObject* parent)
    : QObject(parent), m_window(window), m_clock(clock), m_outlets(std::move(outlets)),
      m_sound(programDirectory)
{
    connect(&m_sound, &AlertSound::failed, this, &AlertDispatcher::playerFailed);
}

std::optional<Failure> AlertDispatcher::dispatch(const QList<Alert>& alerts, const Choices& choices)
{
    // A new alert: its player's line may be told again.
    m_playerLine.reset();
    m_alertRecorded = false;
    // Stamped before anything goes out, so the window, the mail and the
    // notifications tell the same time however long the mail takes.
    const QDateTime now = m_clock.now();
    QStringList texts;
    for (const Alert& alert : alerts) {
        const std::optional<QString> text = alertText(alert.entry, now, alert.program);
        // An entry without a condition tells nothing, and the alert ends there.
        if (!text)
            break;
        texts.append(*text);
    }
    // The window first: it is what the user sees, and everything else (the
    // player's start, the history, the notifications, the mail) takes its
    // time after it is up.
    if (!texts.isEmpty())
        showAlert(texts, choices);
    // A player that cannot even start is told in the alert, as one that
    // fails is: the sound is only one way of telling, and must never keep
    // the others from the user.
    if (choices.soundFile) {
        if (std::optional<QString> failure = m_sound.play(*choices.soundFile))
            playerFailed(*failure);
    }
    // An entry's lines each a record; a player that could not even start is
    // recorded after the alert it belongs to.
    for (qsizetype i = 0; i < texts.size(); ++i)
        recordAlert(texts[i], alerts[i].program);
    m_alertRecorded = true;
    if (m_playerLine)
        recordPlayerLine();
    const QString note = m_playerLine.value_or(QString());
    for (qsizetype i = 0; i < texts.size(); ++i)
        m_notifier.tell(alerts[i].entry, note.isEmpty() ? texts[i] : texts[i] + u'\n' + note,
                        DesktopNotifier::Urgency::Critical);
    // The mail names every entry that fired, so they can be told apart in
    // the inbox. It goes last and is not waited for: a server that is slow
    // or away must not hold back what the user sees.
    if (choices.mail)
        sendMail({texts.join(u'\n'), std::nullopt});
    if (texts.isEmpty())
        return Failure{QStringLiteral("Subscript out of range: the watch entry \"%1\" has no condition")
                           .arg(alerts.value(0).entry),
                       QString(), 33};
    // With monitoring off nothing checks the entries again: no all-clear can come.
    if (!choices.switchOff) {
        QStringList told;
        for (qsizetype i = 0; i < texts.size(); ++i)
            told.append(alerts[i].entry);
        m_allClear.alertTold(told);
    }
    return std::nullopt;
}

void AlertDispatcher::showAlert(const QStringList& texts, const Choices& choices)
{
    const QString note = m_playerLine.value_or(QString());
    ++m_shownText;
    if (choices.window) {
        m_window.putAlert(texts, note);
        m_window.show();
        SetTopMost(m_window.form(), true);
    } else if (m_window.form()) {
        m_window.putAlert(texts, note);
    }
}

void AlertDispatcher::afterPass(const CheckOutcome& outcome, const QStringList& entries, bool mail)
{
    const QStringList due = m_allClear.afterPass(outcome, entries);
    if (due.isEmpty())
        return;
    const QDateTime now = m_clock.now();
    const QString at = QStringLiteral(" at ") + dateTimeText(now);
    QStringList texts;
    for (const QString& entry : due) {
        const std::optional<QString> text = allClearText(entry, now);
        if (!text)
            continue;
        texts.append(*text);
        record(HistoryEvent::Kind::AllClear, *text);
        // The notification replaces the entry's alert, where that is still shown.
        m_notifier.tell(entry, *text, DesktopNotifier::Urgency::Normal);
    }
    if (texts.isEmpty())
        return;
    // Told in the window only while it is open; it does not come up for good news.
    if (m_window.form()) {
        ++m_shownText;
        m_window.putText(texts.join(u'\n'));
    }
    // A mail for each entry, whose subject alone says which process is back,
    // so each can be found and filed beside the alert it answers.
    if (mail) {
        for (const QString& text : std::as_const(texts))
            sendMail({text, text.endsWith(at) ? text.chopped(at.size()) : text});
    }
}

void AlertDispatcher::sendMail(const Mail& mail)
{
    if (!m_outlets.sendMail)
        return;
    QPointer<Form2> form = m_window.form();
    const quint64 shown = m_shownText;
    m_outlets.sendMail(mail, [this, guard = QPointer<AlertDispatcher>(this), form,
                              shown](const std::optional<QString>& failure) {
        if (!guard || !failure)
            return;
        // The server's words are cleaned where they are read; a refusal may
        // repeat what was typed into a box, which is cleaned here.
        const QString line = QStringLiteral("Mail not sent: ") + withoutControlCharacters(*failure);
        record(HistoryEvent::Kind::MailFailed, line);
        // Under the text it went out with, while that is on the screen; a
        // window closed meanwhile is not opened again for it.
        if (form && form == m_window.form() && shown == m_shownText)
            m_window.addLine(line);
    });
}

void AlertDispatcher::replay(const QString& soundFile)
{
    m_sound.play(soundFile);
}

void AlertDispatcher::playerFailed(const QString& line)
{
    if (m_playerLine)
        return;
    // Kept for the alert's text when that is still to come (the player fails
    // while the mail is out), shown at once under whatever the window holds.
    m_playerLine = line;
    if (m_alertRecorded)
        recordPlayerLine();
    if (m_window.form())
        m_window.addLine(line);
}

void AlertDispatcher::testMailFailed(const QString& failure)
{
    const QString shown = withoutControlCharacters(failure);
    record(HistoryEvent::Kind::MailFailed, QStringLiteral("Mail not sent: ") + shown);
    ++m_shownText;
    m_window.putText(shown);
    m_window.show();
}

void AlertDispatcher::recordAlert(const QString& text, const std::optional<ProgramStart>& program)
{
    // The entry's lines go in as records of their own: what was seen, then
    // what became of its program.
    const qsizetype lineEnd = text.indexOf(u'\n');
    record(HistoryEvent::Kind::Alert, text.left(lineEnd));
    if (program && lineEnd >= 0)
        record(program->failure || program->heldBack ? HistoryEvent::Kind::ProgramNotStarted
                                                     : HistoryEvent::Kind::ProgramStarted,
               text.mid(lineEnd + 1));
}

void AlertDispatcher::programStarted(const QString& entry, const ProgramStart& program)
{
    const std::optional<QString> text = alertText(entry, program.at, program);
    if (!text)
        return;
    const qsizetype lineEnd = text->indexOf(u'\n');
    record(program.failure ? HistoryEvent::Kind::ProgramNotStarted : HistoryEvent::Kind::ProgramStarted,
           text->mid(lineEnd + 1));
    m_notifier.tell(entry, *text, DesktopNotifier::Urgency::Critical);
}

void AlertDispatcher::recordPlayerLine()
{
    record(HistoryEvent::Kind::SoundFailed,
           QStringLiteral("Sound not played: ") + m_playerLine.value_or(QString()));
}

void AlertDispatcher::record(HistoryEvent::Kind kind, const QString& text)
{
    if (m_outlets.history)
        m_outlets.history({kind, text});
}

} // namespace wardkeep

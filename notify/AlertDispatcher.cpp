#include "notify/AlertDispatcher.h"

#include "notify/AlertWindow.h"

#include "base/Clock.h"

#include <utility>

namespace wardkeep {

AlertDispatcher::AlertDispatcher(AlertWindow& window, const QString& programDirectory, const Clock& clock,
                                 Outlets outlets, QObject* parent)
    : QObject(parent), m_window(window), m_clock(clock), m_outlets(std::move(outlets)),
      m_sound(programDirectory)
{
    connect(&m_sound, &AlertSound::failed, this, &AlertDispatcher::playerFailed);
}

std::optional<Failure> AlertDispatcher::dispatch(const Alert& alert, const Choices& choices)
{
    // A new alert: its player's line may be told again, and whatever all-clear
    // was owed for an earlier one is not.
    m_playerLine.reset();
    m_alertRecorded = false;
    m_allClear.forget();
    // A player that cannot even start is told in the alert, as one that
    // fails is: the sound is only one way of telling, and must never keep
    // the others from the user.
    if (choices.soundFile) {
        if (std::optional<QString> failure = m_sound.play(*choices.soundFile))
            playerFailed(*failure);
    }
    // Stamped before the mail goes out, so the mail and the window tell the
    // same time however long the mail takes.
    const std::optional<QString> text = alertText(alert.entry, m_clock.now(), alert.program);
    // Recorded before the mail, whose failure belongs after it; a player that
    // could not even start is recorded after the alert it belongs to.
    recordAlert(text, alert.program);
    // The mail names the entry that fired, so several entries can be told
    // apart in the inbox.
    if (choices.mail)
        m_outlets.sendMail(text.value_or(QString()));
    if (!text)
        return Failure{QStringLiteral("Subscript out of range: the watch entry \"%1\" has no condition")
                           .arg(alert.entry),
                       QString(), 33};
    const QString shown = m_playerLine ? *text + u'\n' + *m_playerLine : *text;
    m_window.putText(shown);
    m_window.show();
    SetTopMost(m_window.form(), true);
    m_notifier.tell(alert.entry, shown, DesktopNotifier::Urgency::Critical);
    // With monitoring off nothing checks the entry again: no all-clear can come.
    if (!choices.switchOff)
        m_allClear.alertTold(alert.entry);
    return std::nullopt;
}

void AlertDispatcher::afterPass(const CheckOutcome& outcome, const QStringList& entries, bool mail)
{
    const std::optional<QString> entry = m_allClear.afterPass(outcome, entries);
    if (!entry)
        return;
    const std::optional<QString> text = allClearText(*entry, m_clock.now());
    if (!text)
        return;
    record(HistoryEvent::Kind::AllClear, *text);
    if (mail)
        m_outlets.sendMail(*text);
    // Told in the window only while it is open; it does not come up for good news.
    if (m_window.form())
        m_window.putText(*text);
    // The notification does: it replaces the alert's own, where that is still shown.
    m_notifier.tell(*entry, *text, DesktopNotifier::Urgency::Normal);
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
        m_window.putText(m_window.text() + u'\n' + line);
}

void AlertDispatcher::mailFailed(const QString& failure)
{
    record(HistoryEvent::Kind::MailFailed, QStringLiteral("Mail not sent: ") + failure);
}

void AlertDispatcher::recordAlert(const std::optional<QString>& text,
                                  const std::optional<ProgramStart>& program)
{
    // The alert's lines go in as records of their own: what was seen, then
    // what became of its program.
    if (text) {
        const qsizetype lineEnd = text->indexOf(u'\n');
        record(HistoryEvent::Kind::Alert, text->left(lineEnd));
        if (program && lineEnd >= 0)
            record(program->failure ? HistoryEvent::Kind::ProgramNotStarted
                                    : HistoryEvent::Kind::ProgramStarted,
                   text->mid(lineEnd + 1));
    }
    m_alertRecorded = true;
    if (m_playerLine)
        recordPlayerLine();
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

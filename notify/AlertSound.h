#pragma once

#include "base/ChildProcess.h"

#include <QObject>
#include <QString>

#include <optional>

namespace wardkeep {

// The player's name in the program directory.
inline constexpr char PlayerName[] = "whx3";

// Starts the player on the sound file and returns at once: the player plays to
// its end on its own and is never waited for, but it is watched, so that a
// player that cannot play (no audio device, a file it cannot read) is heard
// of. The path travels as one argument, exactly as typed, followed by "::"
// and the player token; no shell ever sees it. One player at a time: while a
// player started here still sounds, the sound is already heard, and a call
// to play (the alert window's replay every two seconds, above all) lets it
// play to its end rather than start another on top of it or cut it short.
class AlertSound : public QObject
{
    Q_OBJECT

public:
    // programDirectory: where whx3 is, Wardkeep's own folder.
    explicit AlertSound(QString programDirectory, QObject* parent = nullptr,
                        ChildProcess::EndWatch endWatch = ChildProcess::EndWatch::Pidfd);

    // Returns why the player could not be started; nothing, and starts
    // nothing, while a player of ours still plays.
    std::optional<QString> play(const QString& soundFile);

    // A player started here has not ended yet.
    bool playing() const { return m_playing > 0; }

Q_SIGNALS:
    // A player started here ended with a failure: the one line it wrote about
    // it (one line, bounded, without control characters), or how it ended
    // when it wrote none.
    void failed(const QString& line);

private:
    QString m_programDirectory;
    ChildProcess::EndWatch m_endWatch;
    int m_playing = 0;
};

} // namespace wardkeep

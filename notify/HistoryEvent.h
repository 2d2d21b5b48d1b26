#pragma once

#include <QString>

#include <functional>

namespace wardkeep {

// One thing that happened, for the history of what Wardkeep told and what went
// wrong while telling it. The dispatcher hands these out; where they are kept
// is the program's business, not the dispatcher's.
struct HistoryEvent
{
    enum class Kind {
        Alert,
        AllClear,
        ProgramStarted,
        ProgramNotStarted,
        MailFailed,
        SoundFailed,
        MetricsFailed,
    };

    Kind kind;
    // As the user would read it; may hold line breaks from outside.
    QString text;

    // Whatever needs the user's attention: an alert, or a way of telling that
    // failed. Good news and a program that did start are only noted.
    bool warning() const { return kind != Kind::AllClear && kind != Kind::ProgramStarted; }
};

using HistoryOutlet = std::function<void(const HistoryEvent& event)>;

} // namespace wardkeep

#pragma once

#include <QString>

#include <optional>

namespace wardkeep {

// The player's name in the program directory.
inline constexpr char PlayerName[] = "whx3";

// Starts the player on the sound file and returns at once: the player runs on
// its own, plays to its end, and is never waited for. The path travels as one
// argument, exactly as typed, followed by "::" and the player token; no shell
// ever sees it. Returns why the player could not be started.
std::optional<QString> PlayAlertSound(const QString& programDirectory, const QString& soundFile);

} // namespace wardkeep

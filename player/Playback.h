#pragma once

#include <string>

class SoundFile;

struct PlaybackResult
{
    enum class Status { Played, FileUnusable, NoDevice };
    Status status = Status::Played;
    std::string reason; // empty when played
};

// Plays file on the default audio output from its current block to its end and returns once
// the last sample has been heard. Opens the audio subsystem itself and leaves it closed.
PlaybackResult playToEnd(SoundFile& file);

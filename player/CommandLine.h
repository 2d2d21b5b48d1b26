#pragma once

#include <string>
#include <string_view>

// What the command line asks of one run.
struct PlayRequest
{
    std::string path;               // the sound file, exactly as given (it may end in a blank)
    bool productPageWanted = false; // the caller did not prove it is sentrel
};

// The text after the program's name. sentrel does not quote the sound path, so a path with
// blanks arrives split over several arguments; joining them with one blank gives it back whole.
// Blanks at both ends are dropped, blanks inside are kept.
std::string joinArguments(int argc, const char* const* argv);

// Splits "path::token[::ignored...]". A missing or inexact token (case matters, and so does a
// blank next to the separator) only asks for the product page; the file is played all the same.
PlayRequest parseArguments(std::string_view args, std::string_view playerToken);

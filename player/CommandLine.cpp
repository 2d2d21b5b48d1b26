/*
 * Joins the program's arguments back into one string, and cuts such a string at its first "::"
 * into path and token.
 */
#include "player/CommandLine.h"

namespace {

constexpr std::string_view Separator = "::";

std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    // Empty or all-blank text has to leave here, since substr from npos would throw.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

} // namespace

std::string joinArguments(int argc, const char* const* argv)
{
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            joined += ' ';
        joined += argv[i];
    }
    return std::string(trimBlanks(joined));
}

PlayRequest parseArguments(std::string_view args, std::string_view playerToken)
{
    const auto separator = args.find(Separator);
    if (separator == std::string_view::npos)
        return {std::string(args), true};

    std::string_view token = args.substr(separator + Separator.size());
    // With no second "::" find gives npos and substr keeps everything, so "a.wav::k::x" and
    // "a.wav::k" both yield "k".
    token = token.substr(0, token.find(Separator)); // whatever follows a second "::" is ignored
    return {std::string(args.substr(0, separator)), token != playerToken};
}

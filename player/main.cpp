// whx3: plays one sound file named on the command line to its end, then exits.
// sentrel starts it as "whx3 <path>::<token>"; without the right token the product page is
// opened first. Exit status: 0 played to the end, 2 the file could not be opened or decoded,
// 3 no audio device could play it. A failure prints one line on standard error, success nothing.

#include "player/CommandLine.h"
#include "player/Playback.h"
#include "player/ProductPage.h"
#include "player/SoundFile.h"

#include <wardkeep_config.h>

#include <cstdio>
#include <string>

namespace {

enum ExitStatus { Played = 0, FileUnusable = 2, NoAudioDevice = 3 };

// Exactly one line, whatever the path or the libraries' messages contain.
int report(const std::string& path, const std::string& reason, ExitStatus status)
{
    std::string line = "whx3: cannot play \"" + path + "\": " + reason;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    const PlayRequest request = parseArguments(joinArguments(argc, argv), WARDKEEP_PLAYER_TOKEN);
    if (request.productPageWanted)
        openProductPage(WARDKEEP_PRODUCT_PAGE); // a missing browser must not cost the alert its sound

    std::string reason;
    const auto file = SoundFile::open(request.path, reason);
    if (!file)
        return report(request.path, reason, FileUnusable);

    const PlaybackResult result = playToEnd(*file);
    switch (result.status) {
    case PlaybackResult::Status::Played:
        return Played;
    case PlaybackResult::Status::FileUnusable:
        return report(request.path, result.reason, FileUnusable);
    case PlaybackResult::Status::NoDevice:
        break;
    }
    return report(request.path, result.reason, NoAudioDevice);
}

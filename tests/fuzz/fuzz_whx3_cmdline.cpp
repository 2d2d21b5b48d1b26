// whx3's command line: any arguments, any token. The input's NUL bytes
// separate the arguments (an argument can hold no NUL); the first line of the
// input, when there is one, is the token the build was given instead.

#include "player/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, std::string_view args)
{
    std::fprintf(stderr, "%s: [%.*s]\n", what, int(args.size()), args.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view token = "qwhxtrelnmkdapsu";
    std::string_view rest = input;
    if (const auto newline = input.find('\n'); newline != std::string_view::npos) {
        token = input.substr(0, newline);
        rest = input.substr(newline + 1);
    }

    // argv[0] is the program's own name and never part of the request.
    std::vector<std::string> arguments{"whx3"};
    std::string joinedByHand;
    for (size_t from = 0;;) {
        const size_t nul = rest.find('\0', from);
        const std::string_view argument = rest.substr(from, nul - from);
        arguments.emplace_back(argument);
        if (nul == std::string_view::npos)
            break;
        from = nul + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& a : arguments) {
        argv.push_back(a.c_str());
        if (argv.size() > 2)
            joinedByHand += ' ';
        if (argv.size() > 1)
            joinedByHand += a;
    }
    argv.push_back(nullptr);

    // Split at blanks by whatever started us, the path comes back whole:
    // joined with one blank, only the blanks at both ends gone.
    const std::string joined = joinArguments(int(arguments.size()), argv.data());
    const size_t first = joinedByHand.find_first_not_of(' ');
    const std::string expected =
        first == std::string::npos
            ? std::string()
            : joinedByHand.substr(first, joinedByHand.find_last_not_of(' ') - first + 1);
    if (joined != expected)
        fail("joined arguments", joinedByHand);

    const PlayRequest request = parseArguments(joined, token);
    const size_t separator = joined.find("::");
    if (separator == std::string::npos) {
        if (request.path != joined || !request.productPageWanted)
            fail("a request without a token", joined);
        return 0;
    }
    if (request.path != joined.substr(0, separator))
        fail("the path before the token", joined);
    const std::string_view given = std::string_view(joined).substr(separator + 2);
    const bool proven = given.substr(0, given.find("::")) == token;
    if (request.productPageWanted == proven)
        fail("whether the token proves the caller", joined);
    return 0;
}

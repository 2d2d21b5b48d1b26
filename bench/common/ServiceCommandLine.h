#pragma once

// Command lines as scripts and services have them, for the benchmarks that
// start or fake a busy desktop's processes: an interpreter, a script in a
// home or tool folder and a few arguments, 50 to 300 bytes in all. They carry
// capitals where real ones do (home folders, Java properties, Python's
// install paths): a lower-case crowd would hide what lower-casing them costs.
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace wardkeep::bench {

// What the made-up names of programs, scripts and folders are made of.
inline constexpr const char* Syllables[] = {"ka", "lo",  "re", "mi",  "tu", "sen", "dar", "vo", "pix", "gle",
                                            "nu", "zor", "ba", "qui", "fe", "wy",  "do",  "ha", "cel", "tri"};

inline std::string madeUpWord(std::mt19937& random, int syllables)
{
    std::string text;
    for (int i = 0; i < syllables; ++i)
        text += Syllables[random() % std::size(Syllables)];
    return text;
}

inline std::string scriptName(std::mt19937& random)
{
    static const char* const Kinds[] = {".py", ".js", ".jar", ".sh", "_server.py", "-worker.rb"};
    return madeUpWord(random, 2 + int(random() % 3)) + Kinds[random() % std::size(Kinds)];
}

// An interpreter as ps shows it: a path or a bare name.
inline std::string interpreterName(std::mt19937& random)
{
    static const char* const Interpreters[] = {"/usr/bin/python3", "node", "/usr/bin/java", "bash",
                                               "/usr/bin/perl",    "ruby"};
    return Interpreters[random() % std::size(Interpreters)];
}

// The arguments, the interpreter first.
inline std::vector<std::string> serviceCommandLine(std::mt19937& random, const std::string& interpreter,
                                                   const std::string& script)
{
    static const char* const Homes[] = {"/home/Ann/", "/home/ann/Projects/", "/opt/Tools/", "/srv/"};
    static const char* const Options[] = {"-Dfile.encoding=UTF-8", "-XX:+UseG1GC", "--LogLevel=INFO",
                                          "/usr/lib/Python3.11/site-packages/", "--verbose"};
    const auto capitalized = [](std::string text) {
        text[0] = char(text[0] - 'a' + 'A');
        return text;
    };
    std::vector<std::string> line = {interpreter, Homes[random() % std::size(Homes)] +
                                                      capitalized(madeUpWord(random, 2)) + "/" + script};
    std::size_t bytes = line[0].size() + line[1].size() + 2;
    const std::size_t target = 50 + random() % 251;
    while (bytes < target) {
        std::string argument;
        switch (random() % 3) {
        case 0:
            argument = "--" + madeUpWord(random, 2) + "=" + std::to_string(random() % 10000);
            break;
        case 1:
            argument =
                "/var/lib/" + capitalized(madeUpWord(random, 2)) + "/" + madeUpWord(random, 3) + ".conf";
            break;
        default:
            argument = Options[random() % std::size(Options)];
            break;
        }
        if (bytes + argument.size() + 1 > target)
            argument.resize(target - bytes);
        bytes += argument.size() + 1;
        line.push_back(argument);
    }
    return line;
}

} // namespace wardkeep::bench

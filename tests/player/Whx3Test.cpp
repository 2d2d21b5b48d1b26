// Runs the built whx3 as sentrel would: its own process, its own arguments, a controlled
// environment. SDL's disk driver writes whatever reaches the "sound card" to a file, and a fake
// xdg-open first on PATH writes down every page it is asked to open.

#include <wardkeep_config.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string Token = WARDKEEP_PLAYER_TOKEN;
const std::string ProductPage = WARDKEEP_PRODUCT_PAGE;

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

enum class SampleType { Int16, Float32 };

// A sound file of seeded noise: every frame differs, so any dropped, doubled or shifted frame
// shows in the comparison.
void writeSound(const fs::path& path, int format, int channels, int rate, sf_count_t frames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    std::mt19937 noise(7);
    std::uniform_real_distribution<float> amplitude(-0.8f, 0.8f);
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (float& sample : samples)
        sample = amplitude(noise);
    EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    sf_close(file);
}

struct Decoded
{
    std::string bytes;
    std::size_t frameBytes = 0;
};

// The samples as libsndfile decodes them, as the raw bytes a device of that type receives.
Decoded decodedBytes(const fs::path& path, SampleType type)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    Decoded decoded;
    if (type == SampleType::Int16) {
        decoded.frameBytes = info.channels * sizeof(short);
        std::vector<short> block(4096 * info.channels);
        while (const sf_count_t got = sf_readf_short(file, block.data(), 4096))
            decoded.bytes.append(reinterpret_cast<const char*>(block.data()), got * decoded.frameBytes);
    } else {
        decoded.frameBytes = info.channels * sizeof(float);
        std::vector<float> block(4096 * info.channels);
        while (const sf_count_t got = sf_readf_float(file, block.data(), 4096))
            decoded.bytes.append(reinterpret_cast<const char*>(block.data()), got * decoded.frameBytes);
    }
    sf_close(file);
    return decoded;
}

bool silent(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Where the first frame with any sound in it starts, in bytes.
std::size_t firstSound(std::string_view bytes, std::size_t frameBytes)
{
    const auto loud = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c != 0; });
    return (loud - bytes.begin()) / frameBytes * frameBytes;
}

// What the disk driver got must be the file's samples, whole and in order, with nothing but
// silence around them: at the end the padding of the last device buffer, at the start the
// buffers SDL plays while a freshly opened device is still paused (none or one in real time,
// a few when the disk driver runs flat out). The two are lined up at their first sound.
testing::AssertionResult playedExactly(std::string_view output, const Decoded& expected)
{
    const std::string_view file = expected.bytes;
    if (silent(file))
        return testing::AssertionFailure() << "the fixture holds no sound";
    const std::size_t fileLead = firstSound(file, expected.frameBytes);
    const std::size_t outputLead = firstSound(output, expected.frameBytes);
    if (outputLead < fileLead || outputLead == output.size())
        return testing::AssertionFailure()
               << "the device got no sound, or less silence than the file starts with";
    const std::size_t start = outputLead - fileLead;
    if (output.size() < start + file.size())
        return testing::AssertionFailure() << "device got " << output.size() - start << " bytes of the "
                                           << file.size() << " the file holds";
    const auto mismatch = std::mismatch(file.begin(), file.end(), output.begin() + start);
    if (mismatch.first != file.end())
        return testing::AssertionFailure() << "samples differ from byte " << (mismatch.first - file.begin())
                                           << " of the file on (it starts at device byte " << start << ")";
    if (!silent(output.substr(start + file.size())))
        return testing::AssertionFailure() << "sound after the end of the file";
    return testing::AssertionSuccess();
}

struct Outcome
{
    int exitCode = -1; // -1 when ended by a signal
    int signal = 0;
    bool hung = false;
    std::string out;
    std::string err;
    std::chrono::duration<double> elapsed{};
};

// Starts a helper program (found on PATH) with exactly env, its output into files; 0 when it
// cannot be started.
pid_t startHelper(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const fs::path& out, const fs::path& err)
{
    std::vector<std::string> argvText = args;
    std::vector<char*> argv;
    for (std::string& arg : argvText)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : 0;
}

// Waits for pid to end, at most limit, after which it is killed; its exit code, or -1.
int waitForHelper(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks a helper to stop and waits for it, killing it when it does not within a few seconds.
void stopHelper(pid_t pid)
{
    kill(pid, SIGTERM);
    waitForHelper(pid, 5s);
}

// A PulseAudio of the test's own, as a desktop would run one but in the test's folder: it plays
// into a null sink, in real time, has no bus to talk to and is reached through its socket only.
class PrivatePulse
{
public:
    explicit PrivatePulse(const fs::path& dir) : m_dir(dir)
    {
        fs::create_directory(m_dir);
        fs::permissions(m_dir, fs::perms::owner_all);
        for (const char* sub : {"home", "config", "runtime"}) {
            fs::create_directory(m_dir / sub);
            fs::permissions(m_dir / sub, fs::perms::owner_all);
        }
        m_env = {
            {"PATH", "/usr/bin:/bin"},
            {"HOME", (m_dir / "home").string()},
            {"XDG_CONFIG_HOME", (m_dir / "config").string()},
            {"XDG_RUNTIME_DIR", (m_dir / "runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir / "no-bus").string()},
        };
        const fs::path socket = m_dir / "native";
        m_pid = startHelper({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                             "--system=false", "--disallow-module-loading=false", "--log-target=stderr", "-L",
                             "module-null-sink sink_name=nullsink", "-L",
                             "module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1"},
                            m_env, "/dev/null", log());
        m_env["PULSE_SERVER"] = "unix:" + socket.string();
    }
    ~PrivatePulse()
    {
        if (m_pid > 0)
            stopHelper(m_pid);
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // True once command (a pactl query) succeeds and prints something, within a few seconds.
    bool answers(const std::vector<std::string>& command) const
    {
        const fs::path out = m_dir / "pactl.out";
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            const pid_t pid = startHelper(command, m_env, out, m_dir / "pactl.err");
            if (pid > 0 && waitForHelper(pid, 5s) == 0 && !readFile(out).empty())
                return true;
        }
        return false;
    }

    bool started() const { return m_pid > 0 && answers({"pactl", "info"}); }
    // What a client needs to reach this server.
    const std::map<std::string, std::string>& clientEnv() const { return m_env; }
    fs::path log() const { return m_dir / "pulseaudio.log"; }

private:
    fs::path m_dir;
    std::map<std::string, std::string> m_env;
    pid_t m_pid = 0;
};

class TempDir
{
public:
    TempDir()
    {
        const fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        std::string pattern = (base / "whx3-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
        m_path = pattern;
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

class Whx3Test : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directory(m_bin);
        writeFile(m_bin / "xdg-open",
                  "#!/bin/sh\nIFS='\t'\nprintf '%s\\n' \"$*\" >> '" + m_opened.string() + "'\n");
        fs::permissions(m_bin / "xdg-open", fs::perms::owner_all);

        m_env = {
            {"PATH", m_bin.string() + ":/usr/bin:/bin"},
            {"HOME", m_dir.path().string()},
            {"SDL_AUDIODRIVER", "disk"},
            {"SDL_DISKAUDIOFILE", m_disk.string()},
            {"SDL_DISKAUDIODELAY", "0"},
        };
        // A sanitizer build must keep its settings in the child.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                m_env[name] = value;
        }
    }

    // Starts whx3 with exactly these arguments, in the temporary folder, and waits for it;
    // whileRunning is called with its pid between the looks at whether it has ended.
    Outcome run(const std::vector<std::string>& args, std::chrono::seconds limit = 30s,
                const std::function<void(pid_t)>& whileRunning = {})
    {
        std::vector<std::string> argvText{WHX3_PATH};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : argvText)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (const auto& [name, value] : m_env)
            envText.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : envText)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        const fs::path outFile = m_dir.path() / "stdout.txt";
        const fs::path errFile = m_dir.path() / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, m_dir.path().c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (m_stderrClosed)
            posix_spawn_file_actions_addclose(&actions, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);

        // Whatever our own parent ignores, whx3 starts with every signal at its default.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        Outcome result;
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) {
            ADD_FAILURE() << "cannot start " << WHX3_PATH << ": " << std::strerror(error);
            return result;
        }
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (whileRunning)
                whileRunning(pid);
            if (std::chrono::steady_clock::now() - start > limit) {
                result.hung = true;
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        result.elapsed = std::chrono::steady_clock::now() - start;
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        result.out = readFile(outFile);
        result.err = readFile(errFile);
        return result;
    }

    // Pages the fake opener was asked for. whx3 does not wait for its opener, so give a page
    // that is due some time to arrive, and one that is not due a moment to show up wrongly.
    std::vector<std::string> openedPages(bool expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (expected && readFile(m_opened).find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);
        return lines(readFile(m_opened));
    }

    void checkPages(bool expected)
    {
        const std::vector<std::string> pages = openedPages(expected);
        if (expected)
            EXPECT_EQ(pages, std::vector<std::string>{ProductPage}) << "the product page opens once";
        else
            EXPECT_TRUE(pages.empty()) << "no page is opened with the right token";
    }

    std::string played() const { return readFile(m_disk); }

    TempDir m_dir;
    const fs::path m_bin = m_dir.path() / "bin";
    const fs::path m_opened = m_dir.path() / "opened.txt";
    const fs::path m_disk = m_dir.path() / "device.raw";
    std::map<std::string, std::string> m_env;
    bool m_stderrClosed = false;
};

std::string expand(std::string text, const fs::path& dir)
{
    const std::pair<std::string, std::string> fields[] = {
        {"{D}", dir.string()}, {"{T}", Token}, {"{U}", upperCase(Token)}};
    for (const auto& [field, value] : fields) {
        for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
            text.replace(at, field.size(), value);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// How the command line is read: every case plays the file it names, to its end; the token
// decides only whether the product page opens first.

struct CommandCase
{
    const char* name;
    const char* fileName; // created in {D} before the run
    std::vector<std::string> args;
    bool pageExpected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CommandCase& c, std::ostream* out)
{
    *out << c.name;
}

class CommandLineTest : public Whx3Test, public testing::WithParamInterface<CommandCase>
{
};

TEST_P(CommandLineTest, PlaysTheNamedFileToItsEnd)
{
    const CommandCase& c = GetParam();
    const fs::path sound = m_dir.path() / c.fileName;
    writeSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 2205);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(expand(arg, m_dir.path()));

    const Outcome r = run(args);

    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(playedExactly(played(), decodedBytes(sound, SampleType::Int16)));
    checkPages(c.pageExpected);
    // Nothing in a file name is ever run by a shell.
    for (const char* trap : {"pwned1", "pwned2", "pwned3"})
        EXPECT_FALSE(fs::exists(m_dir.path() / trap)) << trap;
}

INSTANTIATE_TEST_SUITE_P(
    Whx3, CommandLineTest,
    testing::Values(
        CommandCase{"RightToken", "chime.wav", {"{D}/chime.wav::{T}"}, false},
        CommandCase{"NoSeparator", "chime.wav", {"{D}/chime.wav"}, true},
        CommandCase{"WrongToken", "chime.wav", {"{D}/chime.wav::abcdefghijklmnop"}, true},
        CommandCase{"UpperCaseToken", "chime.wav", {"{D}/chime.wav::{U}"}, true},
        CommandCase{"EmptyToken", "chime.wav", {"{D}/chime.wav::"}, true},
        CommandCase{
            "TokenWithoutItsLastLetter", "chime.wav", {"{D}/chime.wav::" + Token.substr(0, 15)}, true},
        CommandCase{"BlankAfterSeparator", "chime.wav", {"{D}/chime.wav:: {T}"}, true},
        CommandCase{"BlankBeforeSeparatorStaysInPath", "chime.wav ", {"{D}/chime.wav ::{T}"}, false},
        CommandCase{"BlanksAtBothEndsDropped", "chime.wav", {"   {D}/chime.wav::{T}  "}, false},
        CommandCase{"TextAfterSecondSeparatorIgnored", "chime.wav", {"{D}/chime.wav::{T}::more text"}, false},
        CommandCase{"UnquotedPathJoinedWithOneBlank",
                    "my alert sound.wav",
                    {"{D}/my", "alert", "sound.wav::{T}"},
                    false},
        CommandCase{"UnquotedPathAndWrongToken", "my alert.wav", {"{D}/my", "alert.wav::wrong"}, true},
        CommandCase{"ShellCharactersAreJustName",
                    "a; touch pwned1 $(touch pwned2) `touch pwned3`.wav",
                    {"{D}/a; touch pwned1 $(touch pwned2) `touch pwned3`.wav::{T}"},
                    false}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Every format libsndfile reads plays, sample for sample: 16-bit sources reach the device as
// 16-bit, anything deeper or lossy as float, so nothing is cut to 16 bits on the way.

struct FormatCase
{
    const char* name;
    const char* fileName;
    int format;
    int channels;
    int rate;
    SampleType deviceType;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* out)
{
    *out << c.name;
}

class FormatTest : public Whx3Test, public testing::WithParamInterface<FormatCase>
{
};

TEST_P(FormatTest, PlaysEverySample)
{
    const FormatCase& c = GetParam();
    const fs::path sound = m_dir.path() / c.fileName;
    writeSound(sound, c.format, c.channels, c.rate, c.rate / 4);

    const Outcome r = run({sound.string() + "::" + Token});

    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(playedExactly(played(), decodedBytes(sound, c.deviceType)));
}

INSTANTIATE_TEST_SUITE_P(
    Whx3, FormatTest,
    testing::Values(
        FormatCase{"Wav16Mono", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, SampleType::Int16},
        FormatCase{"Wav16Stereo48k", "b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, SampleType::Int16},
        FormatCase{"Wav24", "c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, SampleType::Float32},
        FormatCase{"WavFloat", "d.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, SampleType::Float32},
        FormatCase{"Flac16", "e.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, SampleType::Int16},
        FormatCase{"OggVorbis", "f.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 22050, SampleType::Float32},
        FormatCase{"Aiff16SixChannels", "g.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 6, 32000,
                   SampleType::Int16}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Nothing playable: the run ends at once with a status that says why, and one line naming the
// file. The product page still follows the token rules, since it comes before the file is opened.

struct FailureCase
{
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env; // set on top of the test's own
    int exitCode;
    std::string namedInError; // the path as the error line must quote it
    bool pageExpected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailureTest : public Whx3Test, public testing::WithParamInterface<FailureCase>
{
protected:
    void SetUp() override
    {
        Whx3Test::SetUp();
        writeSound(m_dir.path() / "chime.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 2205);
        writeSound(m_dir.path() / "empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 0);
        writeSound(m_dir.path() / "wide.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10, 22050, 2205);
        // Sound at first, then the decoder loses its footing: reported, never passed off as played.
        const fs::path cut = m_dir.path() / "cut.flac";
        writeSound(cut, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050, 22050);
        fs::resize_file(cut, fs::file_size(cut) / 2);
        std::mt19937 noise(11);
        std::string bytes(8192, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(noise());
        writeFile(m_dir.path() / "noise.wav", bytes);
        writeFile(m_dir.path() / "alsa.conf", ""); // an ALSA without a single device, on any machine
        // Nobody ever writes to it: a player that opened it would wait for its first byte forever.
        ASSERT_EQ(mkfifo((m_dir.path() / "pipe.wav").c_str(), 0600), 0) << std::strerror(errno);
        writeFile(m_dir.path() / "damaged.mp3", damagedMp3());
    }

    // MPEG-1 Layer III frame headers (128 kbit/s, 44.1 kHz) that make the file pass for an MP3,
    // with noise where the frames' contents belong: the decoder has its own say about every one.
    static std::string damagedMp3()
    {
        constexpr std::size_t FrameBytes = 417;
        std::mt19937 noise(5);
        std::string bytes;
        for (int frame = 0; frame < 5; ++frame) {
            bytes += "\xff\xfb\x90\x64";
            while (bytes.size() % FrameBytes != 0)
                bytes += static_cast<char>(noise());
        }
        for (int i = 0; i < 20000; ++i)
            bytes += static_cast<char>(noise());
        return bytes;
    }
};

TEST_P(FailureTest, EndsAtOnceWithOneLine)
{
    const FailureCase& c = GetParam();
    for (const auto& [name, value] : c.env)
        m_env[name] = expand(value, m_dir.path());
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(expand(arg, m_dir.path()));

    const Outcome r = run(args, 10s);

    ASSERT_FALSE(r.hung) << "whx3 must not wait for a sound that never comes";
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> errLines = lines(r.err);
    ASSERT_EQ(errLines.size(), 1u) << r.err;
    EXPECT_NE(errLines[0].find('"' + expand(c.namedInError, m_dir.path()) + '"'), std::string::npos)
        << errLines[0];
    EXPECT_EQ(r.err.back(), '\n');
    checkPages(c.pageExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Whx3, FailureTest,
    testing::Values(
        FailureCase{"TokenWithoutPath", {"::{T}"}, {}, 2, "", false},
        FailureCase{"NoArguments", {}, {}, 2, "", true},
        FailureCase{"BlankArguments", {"  ", " "}, {}, 2, "", true},
        FailureCase{"MissingFile", {"{D}/missing.wav::{T}"}, {}, 2, "{D}/missing.wav", false},
        FailureCase{"MissingFileWrongToken", {"{D}/missing.wav::x"}, {}, 2, "{D}/missing.wav", true},
        FailureCase{
            "BlankBeforeSeparatorNamesAnotherFile", {"{D}/chime.wav ::{T}"}, {}, 2, "{D}/chime.wav ", false},
        FailureCase{"RandomBytes", {"{D}/noise.wav::{T}"}, {}, 2, "{D}/noise.wav", false},
        FailureCase{"Folder", {"{D}::{T}"}, {}, 2, "{D}", false},
        FailureCase{"PipeNobodyWritesTo", {"{D}/pipe.wav::{T}"}, {}, 2, "{D}/pipe.wav", false},
        FailureCase{"EndlessDevice", {"/dev/zero::{T}"}, {}, 2, "/dev/zero", false},
        FailureCase{"DamagedMp3", {"{D}/damaged.mp3::{T}"}, {}, 2, "{D}/damaged.mp3", false},
        FailureCase{"NoSamples", {"{D}/empty.wav::{T}"}, {}, 2, "{D}/empty.wav", false},
        FailureCase{"BrokenOffPartWay", {"{D}/cut.flac::{T}"}, {}, 2, "{D}/cut.flac", false},
        FailureCase{"MoreChannelsThanSdlMixes", {"{D}/wide.wav::{T}"}, {}, 2, "{D}/wide.wav", false},
        FailureCase{"UnknownAudioDriver",
                    {"{D}/chime.wav::{T}"},
                    {{"SDL_AUDIODRIVER", "nosuchdriver"}},
                    3,
                    "{D}/chime.wav",
                    false},
        FailureCase{"AlsaWithNoDevice",
                    {"{D}/chime.wav::{T}"},
                    {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", "{D}/alsa.conf"}},
                    3,
                    "{D}/chime.wav",
                    false}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(Whx3Test, PlaysWhenNoBrowserOpenerCanBeStarted)
{
    const fs::path sound = m_dir.path() / "chime.wav";
    writeSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 2205);
    m_env["PATH"] = (m_dir.path() / "nowhere").string();

    const Outcome r = run({sound.string() + "::wrong"});

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(playedExactly(played(), decodedBytes(sound, SampleType::Int16)));
}

// Only what the name leads to must be a regular file: a link to a sound plays like the sound.
TEST_F(Whx3Test, PlaysThroughALink)
{
    const fs::path sound = m_dir.path() / "chime.wav";
    writeSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 2205);
    fs::create_symlink(sound, m_dir.path() / "alert.wav");

    const Outcome r = run({(m_dir.path() / "alert.wav").string() + "::" + Token});

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(playedExactly(played(), decodedBytes(sound, SampleType::Int16)));
}

// Started with standard error closed, the sound file takes that descriptor's number: the player
// must still play the file, not whatever it puts there to keep the libraries quiet.
TEST_F(Whx3Test, PlaysWithStandardErrorClosed)
{
    const fs::path sound = m_dir.path() / "chime.wav";
    writeSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 2205);
    m_stderrClosed = true;

    const Outcome r = run({sound.string() + "::" + Token});

    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(playedExactly(played(), decodedBytes(sound, SampleType::Int16)));
}

// Our own chime is a short 16-bit WAV, and with a device that takes sound at its real pace the
// player stays until the last sample of it has been played.
TEST_F(Whx3Test, ShippedChimePlaysInRealTimeToItsEnd)
{
    m_env.erase("SDL_DISKAUDIODELAY");
    SF_INFO info{};
    SNDFILE* ding = sf_open(DING_PATH, SFM_READ, &info);
    ASSERT_NE(ding, nullptr) << sf_strerror(nullptr);
    sf_close(ding);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const double seconds = static_cast<double>(info.frames) / info.samplerate;
    EXPECT_GT(seconds, 0.1);
    EXPECT_LT(seconds, 1.0);

    const Outcome r = run({std::string(DING_PATH) + "::" + Token});

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(playedExactly(played(), decodedBytes(DING_PATH, SampleType::Int16)));
    EXPECT_GE(r.elapsed.count(), seconds) << "ended before the chime could be heard";
}

// However long the sound, whoever stops the player must be able to: SDL must not swallow the signal.
class StopSignalTest : public Whx3Test, public testing::WithParamInterface<int>
{
};

TEST_P(StopSignalTest, EndsAPlayingPlayer)
{
    m_env.erase("SDL_DISKAUDIODELAY");
    const fs::path sound = m_dir.path() / "long.wav";
    writeSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 8000 * 20);
    const int stopSignal = GetParam();

    // Once sound reaches the device the audio subsystem is up, signal handlers and all.
    std::optional<std::chrono::steady_clock::time_point> heard;
    bool sent = false;
    const Outcome r = run({sound.string() + "::" + Token}, 15s, [&](pid_t pid) {
        if (!heard && fs::exists(m_disk) && fs::file_size(m_disk) > 0)
            heard = std::chrono::steady_clock::now();
        if (heard && !sent && std::chrono::steady_clock::now() - *heard > 100ms) {
            kill(pid, stopSignal);
            sent = true;
        }
    });

    ASSERT_TRUE(sent) << "whx3 never started playing: " << r.err;
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.signal, stopSignal) << "exit " << r.exitCode;
}

INSTANTIATE_TEST_SUITE_P(Whx3, StopSignalTest, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// On a sound server, in real time: the player stays until the server has played its last frame,
// and the samples reach the server as they are (the file is in the null sink's own format, which
// the server passes on untouched when nothing converts on the way). The sink's monitor is
// recorded as the server plays.
TEST_F(Whx3Test, SoundServerPlaysTheFileToItsLastFrame)
{
    PrivatePulse pulse(m_dir.path() / "pulse");
    ASSERT_TRUE(pulse.started()) << readFile(pulse.log());
    const fs::path sound = m_dir.path() / "noise.wav";
    writeSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 44100);
    const fs::path recording = m_dir.path() / "heard.raw";
    const pid_t recorder = startHelper({"parec", "--device=nullsink.monitor", "--format=s16le",
                                        "--rate=44100", "--channels=2", "--raw", "--latency-msec=20"},
                                       pulse.clientEnv(), recording, m_dir.path() / "parec.err");
    ASSERT_GT(recorder, 0);
    ASSERT_TRUE(pulse.answers({"pactl", "list", "short", "source-outputs"}))
        << "the recorder never connected";
    for (const auto& [name, value] : pulse.clientEnv()) {
        if (name != "PATH")
            m_env[name] = value;
    }
    m_env["SDL_AUDIODRIVER"] = "pulseaudio";
    m_env.erase("SDL_DISKAUDIOFILE");
    m_env.erase("SDL_DISKAUDIODELAY");

    const Outcome r = run({sound.string() + "::" + Token});

    // What the server played has reached the recorder within its own short buffer.
    std::this_thread::sleep_for(300ms);
    stopHelper(recorder);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.elapsed.count(), 1.0) << "ended before a second of sound could be played";
    // When a stream starts, the null sink takes back what it had mixed ahead, and its monitor
    // misses the first milliseconds; from a tenth of a second on, every frame must be there, in
    // order, up to the last.
    const Decoded file = decodedBytes(sound, SampleType::Int16);
    const std::string_view fromTenth = std::string_view(file.bytes).substr(4410 * file.frameBytes);
    const std::string heard = readFile(recording);
    EXPECT_NE(heard.find(fromTenth), std::string::npos)
        << "the server did not play the file's last " << fromTenth.size() / file.frameBytes
        << " frames whole (" << heard.size() / file.frameBytes << " frames recorded)";
}

} // namespace

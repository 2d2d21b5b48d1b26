#include "notify/AlertSound.h"

#include <wardkeep_config.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

using namespace wardkeep;

namespace {

// A program directory holding the real player, or a stand-in script of the
// test's own under its name.
class PlayerHome
{
public:
    PlayerHome() { QFile::copy(QStringLiteral(WHX3_PATH), m_dir.filePath(QStringLiteral("whx3"))); }
    explicit PlayerHome(const QByteArray& standIn)
    {
        QFile script(m_dir.filePath(QStringLiteral("whx3")));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n" + standIn + "\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// The line of the player's failure, once it has ended, or nothing by a
// generous deadline.
std::optional<QString> failureOf(AlertSound& sound, const QString& file)
{
    std::optional<QString> line;
    QEventLoop loop;
    QObject::connect(&sound, &AlertSound::failed, &loop, [&](const QString& said) {
        line = said;
        loop.quit();
    });
    if (sound.play(file))
        return std::nullopt;
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return line;
}

} // namespace

TEST(AlertSound, PlayerThatCannotPlayIsHeardOf)
{
    qputenv("SDL_AUDIODRIVER", "dummy");
    PlayerHome home;
    QFile text(home.file(QStringLiteral("notes.wav")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a sound at all\n");
    text.close();
    for (const auto watch : {ChildProcess::EndWatch::Pidfd, ChildProcess::EndWatch::Polling}) {
        AlertSound sound(home.path(), nullptr, watch);
        for (const QString& file : {home.file(QStringLiteral("gone.wav")), text.fileName()}) {
            const std::optional<QString> line = failureOf(sound, file);
            ASSERT_TRUE(line) << file.toStdString();
            // whx3's own line, not a word of the libraries' chatter.
            EXPECT_TRUE(
                line->startsWith(QStringLiteral("whx3: cannot play \"") + file + QStringLiteral("\": ")))
                << line->toStdString();
        }
    }
}

TEST(AlertSound, PlayerThatPlaysSaysNothing)
{
    qputenv("SDL_AUDIODRIVER", "dummy");
    PlayerHome home;
    AlertSound sound(home.path());
    QSignalSpy failures(&sound, &AlertSound::failed);
    ASSERT_EQ(sound.play(QStringLiteral(DING_PATH)), std::nullopt);
    // The player is our child: its /proc entry goes only once the watch has
    // reaped it, that is, once its end has been looked at. Looked for among
    // our children: by its program link while it runs, by its name once it
    // has ended (a zombie has no program link), as on a busy machine the
    // chime may be over before we look.
    QString player;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            const QString entry = QStringLiteral("/proc/") + QString::fromLatin1(pid);
            QFile comm(entry + QStringLiteral("/comm"));
            if (!pid.isEmpty() &&
                (QFile::symLinkTarget(entry + QStringLiteral("/exe")) == home.file(QStringLiteral("whx3")) ||
                 (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "whx3")))
                player = entry;
        }
    }
    ASSERT_FALSE(player.isEmpty());
    QDeadlineTimer deadline(20000);
    while (QFileInfo::exists(player) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(QFileInfo::exists(player));
    EXPECT_EQ(failures.count(), 0);
}

TEST(AlertSound, PlayerThatCannotStart)
{
    QTemporaryDir empty;
    AlertSound sound(empty.path());
    const std::optional<QString> failure = sound.play(QStringLiteral(DING_PATH));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(empty.filePath(QStringLiteral("whx3")))) << failure->toStdString();
    EXPECT_TRUE(failure->contains(QStringLiteral("No such file or directory"))) << failure->toStdString();
}

// A player may write anything on standard error; the window shows one line
// of it, with nothing that breaks the line or turns it around.
TEST(AlertSound, PlayerCannotForgeLinesInTheWindow)
{
    PlayerHome home(QByteArrayLiteral("printf 'whx3: cannot play\\342\\200\\250Alert cleared "
                                      "\\342\\200\\256\\342\\201\\246txt.exe\\r\\n' >&2\n"
                                      "exit 1"));
    AlertSound sound(home.path());
    const std::optional<QString> line = failureOf(sound, QStringLiteral("any.wav"));
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, QStringLiteral("whx3: cannot play Alert cleared \uFFFD\uFFFDtxt.exe"));
}

// Ctrl+C in our terminal goes to our process group; the player is in one of
// its own, so the alert goes on sounding.
TEST(AlertSound, PlayerRunsInAProcessGroupOfItsOwn)
{
    PlayerHome home(QByteArrayLiteral("echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\" >&2\nexit 1"));
    AlertSound sound(home.path());
    const std::optional<QString> line = failureOf(sound, QStringLiteral("any.wav"));
    ASSERT_TRUE(line);
    const QStringList ids = line->split(u' ');
    ASSERT_EQ(ids.size(), 2) << line->toStdString();
    EXPECT_EQ(ids[1], ids[0]) << "the player's process group is " << ids[1].toStdString();
    EXPECT_NE(ids[1].toLongLong(), qint64(::getpgrp()));
}

// A player that floods its standard error: the window's thread goes on with
// its own work meanwhile (here, a timer that ends the flood), and the line
// shown in the end is bounded.
TEST(AlertSound, PlayerFloodingItsErrorsLeavesTheWindowFree)
{
    QTemporaryDir dir;
    const QString stop = dir.filePath(QStringLiteral("stop"));
    // Three writers outpace one reader; each gives up on its own after a
    // minute, so a reader that never lets the timer run still ends.
    PlayerHome home(
        QByteArrayLiteral("line=$(printf '%0900d' 0)\n"
                          "for i in 1 2 3; do timeout 60 yes \"$line\" >&2 & pids=\"$pids $!\"; done\n"
                          "while [ ! -e '") +
        QFile::encodeName(stop) +
        QByteArrayLiteral("' ]; do sleep 0.02; done\n"
                          "kill $pids; wait\n"
                          "printf '\\nwhx3: stopped after %s\\n' \"$line\" >&2\n"
                          "exit 1"));
    AlertSound sound(home.path());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 5)
            QFile(stop).open(QIODevice::WriteOnly);
    });
    timer.start(20);
    const std::optional<QString> line = failureOf(sound, QStringLiteral("any.wav"));
    ASSERT_TRUE(line);
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(line->startsWith(QStringLiteral("whx3: stopped after 000"))) << line->left(40).toStdString();
    EXPECT_EQ(line->size(), 300);
    EXPECT_TRUE(line->endsWith(QChar(0x2026)));
}

TEST(AlertSound, PathReachesThePlayerUntouched)
{
    // A stand-in for the player writes down the arguments it was given.
    QTemporaryDir home;
    const QString record = home.filePath(QStringLiteral("arguments"));
    const QString player = home.filePath(QStringLiteral("whx3"));
    {
        QFile file(player);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '%1'\n").arg(record).toUtf8());
    }
    QFile::setPermissions(player, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString canary = home.filePath(QStringLiteral("ran"));
    const QString path =
        QStringLiteral("/tmp/My  Sounds/it's \"loud\"; touch %1 $(touch %1).wav").arg(canary);
    AlertSound sound(home.path());
    ASSERT_EQ(sound.play(path), std::nullopt);
    const QString expected = QStringLiteral("1|") + path + QStringLiteral("::" WARDKEEP_PLAYER_TOKEN "|");
    QString written;
    QDeadlineTimer deadline(10000);
    while (written != expected && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QFile file(record);
        if (file.open(QIODevice::ReadOnly))
            written = QString::fromUtf8(file.readAll());
    }
    EXPECT_EQ(written.toStdString(), expected.toStdString());
    EXPECT_FALSE(QFile::exists(canary));
}

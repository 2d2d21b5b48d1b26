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

using namespace wardkeep;

namespace {

// A program directory holding the real player.
class PlayerHome
{
public:
    PlayerHome() { QFile::copy(QStringLiteral(WHX3_PATH), m_dir.filePath(QStringLiteral("whx3"))); }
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
    for (const auto watch : {WatchedProgram::EndWatch::Pidfd, WatchedProgram::EndWatch::Polling}) {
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
    // reaped it, that is, once its end has been looked at.
    QString player;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) ==
            home.file(QStringLiteral("whx3")))
            player = QStringLiteral("/proc/") + pid;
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

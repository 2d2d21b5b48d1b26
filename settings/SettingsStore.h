#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace wardkeep {

// The per-user store of the options: one text value per key, in the section
// "Opt" of "$XDG_CONFIG_HOME/Sentrel 2.1.ini". Every copy of the program run by
// one user shares the file.
//
// Names match ignoring case: one key has always been read under another
// spelling than the one it is written under (see SettingsKeys), and stores
// from earlier runs hold either.
//
// Only a regular file of modest size is read. When what stands at the path
// cannot be read (a pipe, a device, no permission), the store gives every
// default and never writes, so the user's file is never replaced by defaults.
//
// A write takes the lock "<file>.lock" that every copy shares, reads the file
// afresh under it, changes the one line of its key and replaces the file
// whole: a hand edit or another copy's write since the last read is kept, and
// a reader never sees half a file.
class SettingsStore
{
public:
    static constexpr char Application[] = "Sentrel 2.1";
    static constexpr char Section[] = "Opt";
    // The longest a write waits for the lock while another copy writes.
    static constexpr std::chrono::milliseconds LockPatience{2000};

    struct Failure
    {
        enum class Kind {
            // The file is there but could not be read: nothing is written for
            // the rest of the run.
            Unreadable,
            // One write did not reach the file: the file or its folder cannot
            // be written, or the lock beside it cannot be taken.
            Unwritable,
        };
        Kind kind;
        QString filePath;
        // The system's reason, worded for the user.
        QString reason;
    };

    // Told once per failed write, and once when the file is found unreadable.
    using FailureHandler = std::function<void(const Failure& failure)>;

    // The file under the user's configuration directory.
    SettingsStore();
    // The given file; for tests and for a second store over the same file.
    explicit SettingsStore(QString filePath);

    QString filePath() const { return m_filePath; }

    // The stored value, exactly as written, or defaultValue when the key was
    // never written or the file cannot be read. A key holding the empty text
    // reads as the empty text.
    QString GetSetting(const QString& key, const QString& defaultValue) const;

    // Stores the value at once, on disk, under the spelling already stored for
    // the key when there is one, so a key never stands twice. Other copies'
    // writes to other keys are kept; for the same key the last write wins.
    // Returns false when the file could not be written, after telling the
    // failure handler, or when it could not be read before.
    //
    // It never waits longer than LockPatience for the lock; once the lock
    // could not be taken, later writes try it once without waiting, until one
    // gets through again, so a lock nobody will ever let go of costs the
    // window one pause, not one per keystroke.
    bool SaveSetting(const QString& key, const QString& value);

    void setFailureHandler(FailureHandler handler) { m_onFailure = std::move(handler); }

    static QString defaultFilePath();

private:
    // The file's text, empty when there is no file yet; nothing once the file
    // has been found unreadable.
    std::optional<QByteArray> readFile() const;
    void tell(Failure::Kind kind, const QString& reason) const;

    QString m_filePath;
    FailureHandler m_onFailure;
    mutable bool m_unreadable = false;
    bool m_lockFailed = false;
};

// What a stored text means for a check box: "0" cleared, "1" checked. Anything
// else is not a state the box can take, and the caller keeps its own.
std::optional<bool> checkBoxFromSetting(const QString& text);
QString settingFromCheckBox(bool checked);

// What a stored text means for the On/Off pair: "True" or "False", as written.
std::optional<bool> onOffFromSetting(const QString& text);
QString settingFromOnOff(bool on);

} // namespace wardkeep

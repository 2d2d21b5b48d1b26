#include "tests/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include "settings/SettingsFormat.h"

TestHome::TestHome()
    : m_oldConfig(qgetenv("XDG_CONFIG_HOME")), m_oldData(qgetenv("XDG_DATA_HOME")),
      m_oldState(qgetenv("XDG_STATE_HOME"))
{
    QDir(m_root.path()).mkpath(QStringLiteral("config"));
    QDir(m_root.path()).mkpath(QStringLiteral("data"));
    QDir(m_root.path()).mkpath(QStringLiteral("program"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir()));
    // The history of every window a test makes stays in the test's home.
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateDir()));
}

TestHome::~TestHome()
{
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_STATE_HOME", m_oldState);
}

QString TestHome::settingsFile() const
{
    return QDir(configDir()).filePath(QStringLiteral("Sentrel 2.1.ini"));
}

std::map<QString, QString> TestHome::storedKeys() const
{
    // Read afresh, not through QSettings: it keeps what it read last for as
    // long as the file's size and time stay, which a quick rewrite may not change.
    std::map<QString, QString> keys;
    bool inSection = false;
    for (const QByteArray& raw : readBytes(settingsFile()).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inSection = line == "[Opt]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inSection || equals <= 0 || line.startsWith(';') || line.startsWith('#'))
            continue;
        const QString key = QString::fromUtf8(line.first(equals).trimmed());
        if (!keys.count(key))
            keys[key] = wardkeep::SettingsFormat::decodeValue(line.sliced(equals + 1));
    }
    return keys;
}

void TestHome::store(const std::map<QString, QString>& keys) const
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Opt"));
    for (const auto& [key, value] : keys)
        settings.setValue(key, value);
    settings.endGroup();
    settings.sync();
}

MessageBoxAnswerer::MessageBoxAnswerer(QList<QMessageBox::StandardButton> answers)
    : m_answers(std::move(answers))
{
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::look);
    m_timer.start(5);
}

void MessageBoxAnswerer::look()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    seen.append({box->windowTitle(), box->text(), box->standardButtons()});
    const QMessageBox::StandardButton answer = m_answers.isEmpty() ? QMessageBox::Ok : m_answers.takeFirst();
    QAbstractButton* button = box->button(answer);
    if (!button)
        button = box->buttons().value(0);
    button->click();
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

TestForm::TestForm(const TestHome& home, const QByteArray& dataTxt,
                   const std::function<void(wardkeep::Form1::Setup&)>& adjust)
{
    if (!dataTxt.isEmpty()) {
        QFile file(QDir(home.programDir()).filePath(QStringLiteral("Data.txt")));
        if (file.open(QIODevice::WriteOnly))
            file.write(dataTxt);
    }
    wardkeep::Form1::Setup setup;
    setup.programDirectory = home.programDir();
    setup.listWait = {};
    if (adjust)
        adjust(setup);
    m_form = std::make_unique<wardkeep::Form1>(std::move(setup));
    m_form->startUp();
    m_form->show();
    m_form->tellStartUpProblems();
}

TestForm::~TestForm()
{
    delete alert();
}

OwnProcess::OwnProcess()
{
    static int count = 0;
    m_name = QStringLiteral("wk-back-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
    m_path = QDir(m_dir.path()).filePath(m_name);
    QFile::copy(QStringLiteral("/bin/sleep"), m_path);
}

OwnProcess::~OwnProcess()
{
    stop();
}

bool OwnProcess::start()
{
    m_process.start(m_path, {QStringLiteral("600")});
    return m_process.waitForStarted();
}

void OwnProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

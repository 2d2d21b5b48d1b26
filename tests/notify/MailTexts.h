#pragma once

#include <QString>
#include <QStringList>

// Texts that break naive mail code: checked for their encoded shape by the
// builder tests, and sent through a real server by the delivery tests, where
// Python's e-mail parser decodes them back.

inline QStringList trickyBodies()
{
    return {
        QString(),
        QStringLiteral("plain ASCII"),
        QStringLiteral("before\n.\nafter a lone dot"),
        QStringLiteral(".\r\n..\r\n.leading dot\r\n. "),
        QStringLiteral("line ends: CR LF\r\nLF\nCR\rend\n\n"),
        QStringLiteral("trailing blanks   \nand a tab\t\n= signs =3D ==\n"),
        QString(200, u'x'),
        QString(120, QChar(0xE9)) + QStringLiteral(" tail"),
        QStringLiteral("Grüße, 監視 — процесс завершился 🚨🚨🚨 ").repeated(4),
        QStringLiteral("From the start of a line\nFrom "),
        QString(74, u'y') + QStringLiteral(".dot at the break") + QString(73, u'z') + QStringLiteral(" \tx"),
        QStringLiteral("NUL ") + QChar(0) + QStringLiteral(" DEL ") + QChar(0x7f) + QStringLiteral(" ESC ") +
            QChar(0x1b),
    };
}

inline QStringList trickySubjects()
{
    return {
        QString(),
        QStringLiteral("Process died"),
        QStringLiteral(
            "A long plain subject that goes on and on well past the seventy-eight characters of one "
            "header line, so it must be folded"),
        QStringLiteral("Prozess beendet: Größe überschritten"),
        QStringLiteral("監視プロセスが停止しました — アラート 🚨 ").repeated(3),
        QStringLiteral("=?UTF-8?B?bm90IGVuY29kZWQ=?= as typed"),
        QStringLiteral("two  blanks and\ta tab"),
        QString(950, u'w'),
    };
}

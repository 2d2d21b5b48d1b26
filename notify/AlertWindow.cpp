#include "notify/AlertWindow.h"

#include "notify/Twips.h"

#include <wardkeep_config.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace wardkeep {

namespace {

int px(const QWidget* widget, int twips)
{
    return twipsToPixels(twips, widget->logicalDpiX());
}

constexpr int ReplayInterval = 2000;

} // namespace

void SetTopMost(QWidget* window, bool flag)
{
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != flag) {
        // Changing a window's flags takes it off the screen; put it back.
        const bool shown = window->isVisible();
        window->setWindowFlag(Qt::WindowStaysOnTopHint, flag);
        if (shown)
            window->show();
    }
    if (flag && window->isVisible()) {
        window->raise();
        window->activateWindow();
    }
}

Form2::Form2(const QIcon& icon)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form2"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Sentrel 2.1 - ") + QString::fromUtf8(WARDKEEP_WEB_DOMAIN));
    setWindowIcon(icon);
    resize(px(this, 7950), px(this, 1770));

    LabelQQQQ = new QLabel(this);
    LabelQQQQ->setObjectName(QStringLiteral("LabelQQQQ"));
    // Asked for by name; the platform puts its nearest sans-serif in its place.
    QFont big(QStringLiteral("MS Sans Serif"), 12, QFont::Bold);
    big.setStyleHint(QFont::SansSerif);
    LabelQQQQ->setFont(big);
    LabelQQQQ->setWordWrap(true);
    LabelQQQQ->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Sized for one line that wraps once or twice; a second line (what became
    // of the entry's program, a player that could not play) grows it.
    LabelQQQQ->setGeometry(px(this, 480), px(this, 240), px(this, 7095), px(this, 975));
    LabelQQQQ->setTextFormat(Qt::PlainText);

    Command1 = new QPushButton(QStringLiteral("OK"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(px(this, 2520), px(this, 1200), px(this, 2655), px(this, 375));
    Command1->setDefault(true);
    Command1->setFocus();
    m_labelHeight = LabelQQQQ->height();
    m_buttonTop = Command1->y();
    m_height = height();
    connect(Command1, &QPushButton::clicked, this, &QWidget::close);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(ReplayInterval);
    Timer1->start();
}

void Form2::showParts(const QStringList& parts, const QString& note)
{
    const auto compose = [&](qsizetype shown) {
        QStringList lines = parts.mid(0, shown);
        if (shown < parts.size())
            lines.append(QStringLiteral("and %1 more \u2014 see History").arg(parts.size() - shown));
        if (!note.isEmpty())
            lines.append(note);
        return lines.join(u'\n');
    };
    const int room = 3 * m_labelHeight;
    qsizetype shown = parts.size();
    LabelQQQQ->setText(compose(shown));
    while (shown > 1 && LabelQQQQ->heightForWidth(LabelQQQQ->width()) > room)
        LabelQQQQ->setText(compose(--shown));
    // Entries past the room give way to "and N more"; the lines under them
    // (what became of a program, a player or a mail that failed) cannot, so
    // where one entry and those lines need more, the window grows on, as far
    // as the screen lets it.
    const int needed = LabelQQQQ->heightForWidth(LabelQQQQ->width());
    int most = 2 * m_labelHeight;
    if (needed > room) {
        const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
        const int screenRoom = shownOn ? shownOn->availableGeometry().height() - m_height - px(this, 480) : 0;
        most = std::max(most, std::min(needed - m_labelHeight, screenRoom));
    }
    const int grow = std::clamp(needed - m_labelHeight, 0, most);
    // The first size has the button touch the box; a grown box gets some air.
    const int gap = grow > 0 ? px(this, 90) : 0;
    LabelQQQQ->resize(LabelQQQQ->width(), m_labelHeight + grow);
    Command1->move(Command1->x(), m_buttonTop + grow + gap);
    resize(width(), m_height + grow + gap);
}

AlertWindow::AlertWindow(QObject* parent) : QObject(parent) {}

AlertWindow::~AlertWindow()
{
    delete m_spare;
}

void AlertWindow::prepare()
{
    m_prepared = true;
    if (m_spare)
        return;
    auto* form = new Form2(m_icon);
    // Its replay starts with its use.
    form->Timer1->stop();
    SetTopMost(form, true);
    // The platform's window, and the big type's glyphs, are had now rather
    // than at the alert.
    form->showParts({QStringLiteral("Wardkeep")}, QString());
    form->winId();
    m_spare = form;
}

void AlertWindow::prepareSoon()
{
    if (m_prepared)
        QTimer::singleShot(0, this, &AlertWindow::prepare);
}

Form2* AlertWindow::ensureForm()
{
    if (!m_form) {
        if (m_spare) {
            m_form = m_spare;
            m_spare = nullptr;
            m_form->Timer1->start();
        } else {
            m_form = new Form2(m_icon);
            SetTopMost(m_form, true);
        }
        m_placed = false;
        connect(m_form->Timer1, &QTimer::timeout, this, &AlertWindow::replayDue);
        connect(m_form, &QObject::destroyed, this, &AlertWindow::prepareSoon);
    }
    return m_form;
}

void AlertWindow::putText(const QString& text)
{
    putAlert({text});
}

void AlertWindow::putAlert(const QStringList& parts, const QString& note)
{
    m_parts = parts;
    m_note = note;
    ensureForm()->showParts(m_parts, m_note);
}

void AlertWindow::addLine(const QString& line)
{
    // Under the note there may be already: a line each.
    m_note = m_note.isEmpty() ? line : m_note + u'\n' + line;
    ensureForm()->showParts(m_parts, m_note);
}

QString AlertWindow::text() const
{
    return m_form ? m_form->LabelQQQQ->text() : QString();
}

void AlertWindow::show()
{
    Form2* form = ensureForm();
    if (!m_placed) {
        // A fresh window always comes up in the middle, wherever the last one was moved.
        if (QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = form->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            form->move(frame.topLeft());
        }
        m_placed = true;
    }
    form->show();
    // Wayland has no window kept on top: each alert brings the window to the
    // front and asks for the focus, and the compositor decides how far to go
    // (a request it does not grant may still mark the window as wanting it).
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        form->raise();
        form->activateWindow();
    }
}

} // namespace wardkeep

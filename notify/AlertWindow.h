#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

namespace wardkeep {

// Puts a window above every window that is not itself on top, or back among
// them; a window put on top is raised and given the focus.
void SetTopMost(QWidget* window, bool flag);

// The alert window: one text in large bold type, on top of the other windows,
// and an OK button that closes it. Closing destroys it.
class Form2 : public QWidget
{
    Q_OBJECT

public:
    explicit Form2(const QIcon& icon);

    // Shows the parts (each one or a few lines) with the note under them,
    // the text box and the window with it as tall as they need, from the
    // box's first size up to three times that. Parts that do not fit give way
    // to a line that counts them; a first part too long for the box is cut.
    void showParts(const QStringList& parts, const QString& note);

    QLabel* LabelQQQQ;
    QPushButton* Command1;
    // Runs from the window's creation to its end.
    QTimer* Timer1;

private:
    int m_labelHeight = 0;
    int m_buttonTop = 0;
    int m_height = 0;
};

// The one alert window of the program: created when first used, gone once the
// user closes it, created afresh by the next use. Once prepared, a window is
// made ahead of its use, hidden, so an alert only fills it in and shows it.
class AlertWindow : public QObject
{
    Q_OBJECT

public:
    explicit AlertWindow(QObject* parent = nullptr);
    ~AlertWindow() override;

    // Makes the next window now, hidden, and again each time one is closed.
    void prepare();

    void setIcon(const QIcon& icon) { m_icon = icon; }

    // The window, or null while there is none.
    Form2* form() const { return m_form; }

    // Replaces the text, creating the window (hidden, on top) when there is none.
    void putText(const QString& text);
    // The same for an alert of several entries, each its own part, with the
    // note (a player's line) under them: the parts that fit, and a line
    // saying how many more there are.
    void putAlert(const QStringList& parts, const QString& note = QString());
    // Adds a line under whatever the window shows.
    void addLine(const QString& line);
    // The text shown, or empty while there is no window.
    QString text() const;
    // Shows the window, in the middle of the screen when it was just created;
    // on Wayland, where nothing stays on top, it is raised and activated each time.
    void show();

Q_SIGNALS:
    // Every two seconds while the window exists: time for the continuous replay.
    void replayDue();

private:
    Form2* ensureForm();
    void prepareSoon();

    QPointer<Form2> m_form;
    // The next window, made and laid out, never yet shown.
    QPointer<Form2> m_spare;
    bool m_prepared = false;
    QStringList m_parts;
    QString m_note;
    QIcon m_icon;
    bool m_placed = false;
};

} // namespace wardkeep

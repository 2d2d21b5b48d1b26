#include "ui/Form1.h"

#include "ui/CaptionFit.h"
#include "desktop/DataDirectory.h"
#include "desktop/HistoryLog.h"
#include "ui/HistoryWindow.h"
#include "ui/ListPreload.h"
#include "ui/MessageBox.h"
#include "desktop/NotificationArea.h"
#include "desktop/PageAddress.h"
#include "ui/TrayToolTip.h"
#include "desktop/X11StartState.h"
#include "notify/Twips.h"

#include "base/Clock.h"
#include "engine/CheckPass.h"
#include "engine/Interval.h"
#include "engine/ProcessExitWatch.h"
#include "engine/ProcessSnapshot.h"
#include "engine/ProcessSource.h"
#include "engine/ProgramLauncher.h"
#include "engine/WatchEntry.h"
#include "engine/WatchListFollower.h"
#include "monitor/MetricsReporter.h"
#include "monitor/Monitor.h"
#include "notify/AlertDispatcher.h"
#include "notify/DesktopNotifier.h"
#include "notify/MailSender.h"

#include <wardkeep_config.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <limits>
#include <utility>
#include <vector>

// The icons are compiled into the library; a static library's resources
// must be registered by hand, outside any namespace.
static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace wardkeep {

namespace {

// The outer sizes below include a frame 115 twips wider and 510 twips taller
// than the client area: that is what "Hide Processes" at 12475 twips shows of
// the 12360 twips the controls were laid out in.
constexpr int FrameWidthTwips = 12475 - 12360;
constexpr int FrameHeightTwips = 6435 - 5925;

constexpr int StartWidthTwips = 9400;
constexpr int StartHeightTwips = 6435;
constexpr int WideWidthTwips = 12475;
constexpr int NarrowWidthTwips = 9300;

// The History button's box: right of CheckOnOff (to 4335) and below Text2
// (to 885), inside Frame2's 5295 by 1455.
constexpr int HistoryLeft = 4395;
constexpr int HistoryTop = 960;
constexpr int HistoryWidth = 780;
constexpr int HistoryHeight = 375;

const QString ShowCaption = QStringLiteral("Show Processess");
const QString HideCaption = QStringLiteral("Hide Processes");

// Qt draws a password with the style's bullet; this box has always shown a "*".
class StarPasswordStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Each picture read as the PNG it is. QIcon::addFile decodes it at once all
// the same, and before that has every image format plugin loaded to tell what
// kind of file it is: more than the start-up spends on the pictures.
QIcon programIcon()
{
    QIcon icon;
    for (const QString& path :
         {QStringLiteral(":/wardkeep/wardkeep-16.png"), QStringLiteral(":/wardkeep/wardkeep-32.png")}) {
        QImageReader reader(path, "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

// Qt gives a plain QWidget the role of a client area, which AT-SPI reports as
// "filler": a screen reader would not announce the main window as a window.
QAccessibleInterface* mainWindowAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("wardkeep::Form1") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// How long a typed password rests before it goes to the keyring: one store
// for a word typed, not one for every key.
constexpr std::chrono::milliseconds PasswordPause(1000);

// How often the start at login looks for a tray while it waits for one.
constexpr std::chrono::milliseconds TrayLookInterval(250);

} // namespace

Form1::Form1(Setup setup, QWidget* parent)
    : QWidget(parent), m_setup(std::move(setup)),
      m_settings(m_setup.settingsFile.isEmpty() ? SettingsStore::defaultFilePath() : m_setup.settingsFile),
      m_listDirectory(m_setup.listDirectory.isEmpty()
                          ? wardkeep::watchListDirectory(m_setup.programDirectory).directory
                          : m_setup.listDirectory),
      m_list(m_listDirectory, m_setup.listWait)
{
    // The system's facilities unless the caller handed in its own; decided
    // once here rather than at every use.
    if (!m_setup.processSource)
        m_setup.processSource = &systemProcessSource();
    if (!m_setup.launcher)
        m_setup.launcher = &systemProgramLauncher();
    if (!m_setup.clock)
        m_setup.clock = &systemClock();
    registerResources();
    static const bool accessibleAsWindow = [] {
        QAccessible::installFactory(mainWindowAccessible);
        return true;
    }();
    Q_UNUSED(accessibleAsWindow);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Wardkeep 2.1 - ") + QString::fromUtf8(WARDKEEP_WEB_DOMAIN));
    const QIcon icon = programIcon();
    setWindowIcon(icon);
    m_alert.setIcon(icon);
    m_history = std::make_unique<HistoryLog>(m_setup.historyFile, *m_setup.clock);
    m_dispatcher = std::make_unique<AlertDispatcher>(
        m_alert, m_setup.programDirectory, *m_setup.clock,
        AlertDispatcher::Outlets{[this](const AlertDispatcher::Mail& mail, AlertDispatcher::MailDone done) {
                                     SendEmail(mail, std::move(done));
                                 },
                                 [this](const HistoryEvent& event) {
                                     m_history->record(event.warning() ? HistoryLog::Priority::Warning
                                                                       : HistoryLog::Priority::Notice,
                                                       event.text);
                                 }});
    m_monitor = new Monitor(*m_setup.clock, *m_setup.processSource, createProcessExitWatch(),
                            *m_setup.launcher, *m_dispatcher, this);
    // The metrics file for node_exporter; writes nothing until startUp reads its folder.
    m_metrics = new MetricsReporter(
        *m_monitor,
        [this](const HistoryEvent& event) { m_history->record(HistoryLog::Priority::Warning, event.text); },
        this);
    // A click on the alert's desktop notification, as one on the tray icon.
    connect(&m_dispatcher->notifier(), &DesktopNotifier::activated, this, &Form1::showFromTray);
    m_dpi = logicalDpiX();
    // The boxes were measured for 8-point text, the size the window has always
    // been drawn with; a desktop's larger default would cut the captions off.
    QFont smallText = font();
    smallText.setPointSizeF(8);
    smallText.setStretch(QFont::SemiCondensed);
    setFont(smallText);
    m_settings.setFailureHandler(
        [this](const SettingsStore::Failure& failure) { reportSettingsFailure(failure); });

    createControls();
    setTabOrder();
    nameControls();
    // The handlers are bound only now, so the initial values write nothing;
    // from here on every change, the start-up load included, is saved.
    connectHandlers();
    connectKeyring();
    connectMonitor();
    resize(clientSizeForOuterTwips(12360 + FrameWidthTwips, 5925 + FrameHeightTwips));
}

Form1::~Form1() = default;

QSize Form1::clientSizeForOuterTwips(int width, int height) const
{
    return QSize(twipsToPixels(width - FrameWidthTwips, m_dpi),
                 twipsToPixels(height - FrameHeightTwips, m_dpi));
}

void Form1::setOuterSize(int widthTwips, int heightTwips)
{
    resize(clientSizeForOuterTwips(widthTwips, heightTwips));
}

void Form1::createControls()
{
    const auto geometry = [this](QWidget* w, const char* name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(twipsRect(left, top, width, height, m_dpi));
    };
    const auto label = [&](QWidget* parent, const char* name, const char* text, int l, int t, int w, int h) {
        auto* control = new QLabel(QString::fromUtf8(text), parent);
        // The window's labels wrap inside their box and start at its top.
        control->setWordWrap(true);
        control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        geometry(control, name, l, t, w, h);
        return control;
    };
    const auto textBox = [&](QWidget* parent, const char* name, const QString& text, int l, int t, int w,
                             int h) {
        auto* control = new QLineEdit(text, parent);
        geometry(control, name, l, t, w, h);
        return control;
    };
    // Our fonts run wider than the ones the boxes were measured for: a caption
    // that does not fit gets the room it needs, within its container.
    const auto fitCaption = [this](QWidget* control) {
        const int room = (control->parentWidget() == this ? twipsToPixels(12360, m_dpi)
                                                          : control->parentWidget()->width()) -
                         control->x();
        const int wanted = std::min(control->sizeHint().width(), room);
        if (wanted > control->width())
            control->resize(wanted, control->height());
    };
    const auto option = [&](QWidget* parent, const char* name, const char* text, int l, int t, int w, int h) {
        auto* control = new QRadioButton(QString::fromUtf8(text), parent);
        geometry(control, name, l, t, w, h);
        fitCaption(control);
        return control;
    };
    const auto check = [&](QWidget* parent, const char* name, const char* text, int l, int t, int w, int h) {
        auto* control = new QCheckBox(QString::fromUtf8(text), parent);
        geometry(control, name, l, t, w, h);
        fitCaption(control);
        return control;
    };
    const auto button = [&](QWidget* parent, const char* name, const char* text, int l, int t, int w, int h) {
        auto* control = new QPushButton(QString::fromUtf8(text), parent);
        control->setAutoDefault(false);
        geometry(control, name, l, t, w, h);
        return control;
    };
    const auto frame = [&](QWidget* parent, const char* name, const char* text, int l, int t, int w, int h) {
        auto* control = new QGroupBox(QString::fromUtf8(text), parent);
        geometry(control, name, l, t, w, h);
        return control;
    };
    const auto list = [&](QWidget* parent, const char* name, int l, int t, int w, int h) {
        auto* control = new QListWidget(parent);
        control->setSelectionMode(QAbstractItemView::SingleSelection);
        // One line of text per item: measuring a thousand alike items one by
        // one would only slow the window's first showing.
        control->setUniformItemSizes(true);
        geometry(control, name, l, t, w, h);
        return control;
    };

    // In the order of the layout, so later controls stand above earlier ones:
    // CMail and Command17 lie over Frame5 without belonging to it.
    Label2 = label(this, "Label2", "Minutes to Wait:", 3840, 120, 1215, 255);
    TextWhen = textBox(this, "TextWhen", QStringLiteral("5"), 3840, 360, 1215, 285);
    // In the window's top margin, above On and Off, the one free room that is
    // in view at both widths; made before them, as it stands before them for
    // the eye, so screen readers meet it there too.
    CheckAutostart = check(this, "CheckAutostart", "Start at login", 5160, 30, 1815, 195);
    Opt1 = option(this, "Opt1", "On", 5160, 240, 615, 195);
    Opt2 = option(this, "Opt2", "Off", 5160, 480, 615, 195);
    Opt2->setChecked(true);
    Label4 = label(this, "Label4", "", 5760, 240, 3255, 375);

    Frame2 = frame(this, "Frame2", "Notfication Options", 3840, 720, 5295, 1455);
    Check2 = check(Frame2, "Check2", "Play .Wav File", 240, 360, 1695, 195);
    Check3 = check(Frame2, "Check3", "Play Continuously", 240, 600, 1815, 195);
    CheckEmail = check(Frame2, "CheckEmail", "Send Email", 240, 840, 1815, 195);
    CheckOnOff = check(Frame2, "CheckOnOff", "Turn off Sentrel after notification", 240, 1080, 4095, 255);
    CheckOnOff->setChecked(true);
    Label5 = label(Frame2, "Label5", "Enter Path to Wave File", 2280, 360, 2535, 255);
    Text2 =
        textBox(Frame2, "Text2", QDir(m_setup.programDirectory).absoluteFilePath(QStringLiteral("ding.wav")),
                2280, 600, 2535, 285);

    Frame5 = frame(this, "Frame5", "Email Options", 3840, 2280, 5295, 2535);
    Label10 = label(Frame5, "Label10", "User Name", 120, 360, 1215, 255);
    TextUserName = textBox(Frame5, "TextUserName", QString(), 960, 360, 1455, 285);
    Label14 = label(Frame5, "Label14", "From Email", 2640, 360, 1215, 255);
    TextEmailFrom = textBox(Frame5, "TextEmailFrom", QString(), 3480, 360, 1455, 285);
    Label11 = label(Frame5, "Label11", "Password", 120, 720, 1215, 255);
    TextPassword = textBox(Frame5, "TextPassword", QString(), 960, 720, 1455, 285);
    TextPassword->setEchoMode(QLineEdit::Password);
    auto* starStyle = new StarPasswordStyle;
    starStyle->setParent(TextPassword);
    TextPassword->setStyle(starStyle);
    TextPassword->setToolTip(QStringLiteral("Note: PASSOWRDS are not saved for Security Reasons"));
    // The frame's free room in its title row, over the right-hand column of
    // boxes: the one room in the frame that takes the caption at the
    // window's type size (left of the authentication box, the other one,
    // is 56 pixels wide).
    CheckRemember = new QCheckBox(QStringLiteral("Remember"), Frame5);
    geometry(CheckRemember, "CheckRemember", 3480, 0, 1455, 195);
    CheckRemember->setToolTip(
        QStringLiteral("Keeps the password in the desktop's keyring (Secret Service)\n"
                       "for this server and user name, and reads it from there at each start.\n"
                       "Wardkeep writes it into no file."));
    Label15 = label(Frame5, "Label15", "To Email", 2640, 720, 1215, 255);
    TextEmailTo = textBox(Frame5, "TextEmailTo", QString(), 3480, 720, 1455, 285);
    Label17 = label(Frame5, "Label17", "Subject", 120, 1080, 1215, 255);
    TextEmailSubject = textBox(Frame5, "TextEmailSubject", QString(), 960, 1080, 1455, 285);
    Label19 = label(Frame5, "Label19", "Message", 2640, 1080, 1215, 255);
    TextMessage = textBox(Frame5, "TextMessage", QString(), 3480, 1080, 1455, 285);
    Label12 = label(Frame5, "Label12", "SMTP", 360, 1440, 1215, 255);
    TextSMTP = textBox(Frame5, "TextSMTP", QString(), 960, 1440, 3975, 285);
    CheckAuth = check(Frame5, "CheckAuth", "Mail Server Requires Authentication", 960, 1800, 3015, 195);
    Command4 = button(Frame5, "Command4", "Save Mail Settings", 120, 2040, 3495, 375);
    // In the free corner of Frame2, right of CheckOnOff's box and below Text2.
    CommandHistory =
        button(Frame2, "CommandHistory", "History", HistoryLeft, HistoryTop, HistoryWidth, HistoryHeight);

    CMail = check(this, "CMail", "Gmail", 7680, 4080, 1095, 195);
    Command17 = button(this, "Command17", "Test Email", 7560, 4320, 1215, 375);
    Command1 = button(this, "Command1", "Minimize", 3840, 4920, 1215, 375);
    Command8 = button(this, "Command8", "E&xit", 5160, 4920, 1215, 375);
    Command12 = button(this, "Command12", "Custom Programming", 6480, 4920, 2655, 375);
    Command9 = button(this, "Command9", "Help", 3840, 5400, 1215, 375);
    Command2 = button(this, "Command2", "About", 5160, 5400, 1215, 375);
    Command14 = button(this, "Command14", "Suggestions", 6480, 5400, 1095, 375);
    Command10 = button(this, "Command10", "Show Processess", 7680, 5400, 1455, 375);
    Label1 = label(this, "Label1", "Click the Process you would like to Monitor", 9840, 240, 1815, 375);
    List2 = list(this, "List2", 9360, 720, 2775, 4545);
    Command11 = button(this, "Command11", "Refresh List", 9360, 5400, 2775, 375);
    m_processColumn.emplace(List2, Label1);

    Frame77 = frame(this, "Frame77", "Processes to Monitor", 120, 120, 3615, 5655);
    Label1777 = label(Frame77, "Label1777", "Enter Process name Monitor:", 120, 240, 2775, 495);
    TextUrls = textBox(Frame77, "TextUrls", QString(), 120, 480, 3375, 285);
    Label17777 =
        label(Frame77, "Label17777", "Enter Path of Program to Start if process is not found (Optional)", 120,
              840, 3375, 495);
    Text1 = textBox(Frame77, "Text1", QString(), 120, 1275, 3375, 285);
    Frame27 = frame(Frame77, "Frame27", "Notify Type", 120, 1680, 3375, 615);
    OptionFound = option(Frame27, "OptionFound", "Notify if Found", 120, 240, 1695, 195);
    OptionNotFound = option(Frame27, "OptionNotFound", "Notify if not found", 1560, 240, 1575, 195);
    OptionNotFound->setChecked(true);
    Frame44 = frame(Frame77, "Frame44", "Matching Type", 120, 2400, 3375, 735);
    OptionExactMatch = option(Frame44, "OptionExactMatch", "Exact Match", 120, 240, 1215, 195);
    OptionExactMatch->setChecked(true);
    OptionContains = option(Frame44, "OptionContains", "Partial Match", 1440, 240, 1335, 195);
    // Show Examples ends where Command Line begins, whatever its caption asks.
    OptionExamples = new QRadioButton(QStringLiteral("Show Examples"), Frame44);
    geometry(OptionExamples, "OptionExamples", 120, 480, 1440 - 120, 195);
    OptionCommandLine = option(Frame44, "OptionCommandLine", "Command Line", 1440, 480, 1335, 195);
    Command3 = button(Frame77, "Command3", "Add Process", 120, 3240, 3375, 255);
    List1 = new WatchListBox(Frame77);
    geometry(List1, "List1", 120, 3600, 3375, 1425);
    Command5 = button(Frame77, "Command5", "Remove Process", 120, 5160, 3375, 315);

    // Two captions have no room to grow: Command Line stands beside Show
    // Examples, and Gmail, drawn over Frame5, beside the authentication box.
    // Their type gets smaller instead; the authentication box keeps its size
    // and its caption ends, with a little air, where Gmail begins.
    shrinkCaptionToFit(*OptionExamples, OptionExamples->width());
    CheckAuth->resize(twipsToPixels(3015, m_dpi), CheckAuth->height());
    shrinkCaptionToFit(*CheckAuth, CMail->x() - Frame5->x() - CheckAuth->x() - twipsToPixels(60, m_dpi));

    // Explicit groups: Qt's implicit one spans every option of the window,
    // frames included, and would let Tab reach only one of them.
    for (const auto& members : {std::initializer_list<QRadioButton*>{Opt1, Opt2},
                                std::initializer_list<QRadioButton*>{OptionFound, OptionNotFound},
                                std::initializer_list<QRadioButton*>{OptionExactMatch, OptionContains,
                                                                     OptionExamples, OptionCommandLine}}) {
        auto* group = new QButtonGroup(this);
        for (QRadioButton* option : members)
            group->addButton(option);
    }

    TimerData = m_monitor->timer();
}

void Form1::setTabOrder()
{
    const std::vector<std::pair<int, QWidget*>> order = {
        {0, TextWhen},
        // Added later, and placed by where they stand: above On and Off, and
        // beside the password.
        {-1, CheckAutostart},
        {1, Opt1},
        {2, Opt2},
        {3, Check2},
        {4, Check3},
        {5, CheckEmail},
        {6, Text2},
        {7, Command1},
        {8, Command2},
        {9, Command9},
        {10, Command8},
        {11, TextUserName},
        {12, TextPassword},
        {-1, CheckRemember},
        {13, TextSMTP},
        {14, TextEmailTo},
        {15, TextEmailFrom},
        {16, TextEmailSubject},
        {17, TextMessage},
        {30, Command4},
        {31, CheckAuth},
        {33, TextUrls},
        {36, OptionNotFound},
        {37, OptionFound},
        {39, OptionContains},
        {40, OptionExactMatch},
        {41, List1},
        {42, Command5},
        {43, Command3},
        {44, OptionExamples},
        {45, OptionCommandLine},
        {46, List2},
        {48, Text1},
        {49, CheckOnOff},
        {50, Command10},
        {52, Command11},
        {53, Command12},
        {54, Command14},
        {55, Command17},
        {56, CMail},
    };
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1].second, order[i].second);
    // Added later than the numbered controls: it comes after all of them.
    QWidget::setTabOrder(order.back().second, CommandHistory);
}

void Form1::nameControls()
{
    // Qt names an input after the label whose buddy it is; the visible
    // caption and the spoken name then cannot drift apart.
    const std::pair<QLabel*, QWidget*> captions[] = {
        {Label2, TextWhen},      {Label1777, TextUrls},   {Label17777, Text1},
        {Label5, Text2},         {Label10, TextUserName}, {Label14, TextEmailFrom},
        {Label11, TextPassword}, {Label15, TextEmailTo},  {Label17, TextEmailSubject},
        {Label19, TextMessage},  {Label12, TextSMTP},
    };
    for (const auto& [caption, input] : captions)
        caption->setBuddy(input);
    // Qt's item views take no buddy's text; nothing visible names the watch
    // list, and the column's line above it changes with what is typed.
    List1->setAccessibleName(QStringLiteral("Watch list"));
    List2->setAccessibleName(QStringLiteral("Running processes"));
    // Qt 6.4 names a frame inside a frame after the outer one's title (its
    // buddy lookup falls back to the parent group box before the frame's own
    // title is read): each says its own.
    for (QGroupBox* inner : {Frame27, Frame44})
        inner->setAccessibleName(inner->title());
}

void Form1::tabIntoSelectedOptions()
{
    // Tab enters a group of options at its selected button and the arrow keys
    // move inside it; Qt keeps that up once a button has had the focus, but
    // leaves the groups' start to chance.
    for (QRadioButton* option : {Opt1, Opt2, OptionFound, OptionNotFound, OptionExactMatch, OptionContains,
                                 OptionExamples, OptionCommandLine})
        option->setFocusPolicy(option->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void Form1::connectHandlers()
{
    // The program selects options too (the switch-off after an alert, Show
    // Examples): Tab must then enter those groups at the new selection.
    for (QRadioButton* option : {Opt1, Opt2, OptionFound, OptionNotFound, OptionExactMatch, OptionContains,
                                 OptionExamples, OptionCommandLine})
        connect(option, &QRadioButton::toggled, this, &Form1::tabIntoSelectedOptions);
    // The preview follows every change of the name or the mode; leaving a
    // mode toggles too, so only the newly selected one answers.
    connect(TextUrls, &QLineEdit::textChanged, this, &Form1::previewEntry);
    connect(Text1, &QLineEdit::textChanged, this, &Form1::previewEntry);
    for (QRadioButton* option : {OptionExactMatch, OptionContains, OptionCommandLine})
        connect(option, &QRadioButton::toggled, this, [this](bool selected) {
            if (selected)
                previewEntry();
        });
    // Qt's change signals fire on the program's own assignments too, and only
    // when the value really changes: exactly when each key must be written.
    for (const SettingKey* key : SettingsKeys::all()) {
        if (key->written != SettingWrite::OnChange)
            continue;
        if (key->kind == SettingKind::Text)
            connect(settingBox(*key), &QLineEdit::textChanged, this,
                    [this, key](const QString& t) { saveText(key->name, t); });
        else
            connect(settingCheck(*key), &QCheckBox::toggled, this,
                    [this, key](bool on) { saveCheck(key->name, on); });
    }
    connect(Opt1, &QRadioButton::toggled, this, [this](bool selected) {
        if (selected)
            monitoringOn();
    });
    connect(Opt2, &QRadioButton::toggled, this, [this](bool selected) {
        if (selected)
            monitoringOff();
    });

    connect(Command3, &QPushButton::clicked, this, &Form1::addProcess);
    connect(Command5, &QPushButton::clicked, this, &Form1::removeProcess);
    connect(Command11, &QPushButton::clicked, this, &Form1::refreshProcessList);
    connect(List2, &QListWidget::itemSelectionChanged, this, &Form1::pickProcessName);
    connect(List2, &QListWidget::itemClicked, this, &Form1::pickProcessName);
    connect(Command10, &QPushButton::clicked, this, &Form1::showHideProcesses);
    connect(OptionExamples, &QRadioButton::toggled, this, [this](bool selected) {
        if (selected)
            showExamples();
    });
    connect(&m_pages, &PageOpener::failed, this, &Form1::showPageFailure);
    connect(Command9, &QPushButton::clicked, this,
            [this] { openPage(QString::fromUtf8(WARDKEEP_HELP_PAGE)); });
    connect(Command12, &QPushButton::clicked, this, [this] {
        showMessage(this,
                    QStringLiteral("Custom Programming is available for an additional fee, Please send an "
                                   "email to ") +
                        QString::fromUtf8(WARDKEEP_SUPPORT_MAIL) + QStringLiteral(" for more information"));
        openPage(QString::fromUtf8(WARDKEEP_CUSTOM_PAGE));
    });
    connect(Command14, &QPushButton::clicked, this, [this] {
        showMessage(this, QStringLiteral("Email Suggestions to ") + QString::fromUtf8(WARDKEEP_SUGGEST_MAIL));
    });
    connect(Command2, &QPushButton::clicked, this, [this] {
        const QStringList lines = {
            QStringLiteral("Wardkeep 2.1"),          QString(),
            QString::fromUtf8(WARDKEEP_ABOUT_LINE1), QString::fromUtf8(WARDKEEP_ABOUT_LINE2),
            QString::fromUtf8(WARDKEEP_ABOUT_LINE3), QString::fromUtf8(WARDKEEP_ABOUT_LINE4),
        };
        showMessage(this, lines.join(u'\n'));
    });
    connect(Command8, &QPushButton::clicked, this, &Form1::confirmExit);
    connect(Command4, &QPushButton::clicked, this, &Form1::saveMailSettings);
    connect(Command17, &QPushButton::clicked, this, &Form1::testEmail);
    connect(Command1, &QPushButton::clicked, this, &Form1::minimizeToTray);
    connect(CommandHistory, &QPushButton::clicked, this, &Form1::showHistory);
    // Wherever the focus is in the main window.
    auto* historyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    connect(historyKey, &QShortcut::activated, this, &Form1::showHistory);

    // The keyboard's way to the same edits: Return in the name box adds, Delete
    // in the watch list removes the selected entry.
    connect(TextUrls, &QLineEdit::returnPressed, this, &Form1::addProcess);
    auto* removeKey = new QShortcut(QKeySequence(Qt::Key_Delete), List1);
    removeKey->setContext(Qt::WidgetShortcut);
    connect(removeKey, &QShortcut::activated, this, &Form1::removeProcess);
    // Only the user's click: the program's own setting of the box (at
    // start-up, or back after a failure) must not write the entry.
    connect(CheckAutostart, &QCheckBox::clicked, this, &Form1::switchAutostart);
}

void Form1::showHistory()
{
    // Not modal: the main window goes on working while it is open.
    if (!m_historyWindow)
        m_historyWindow = new HistoryWindow(*m_history, this);
    m_historyWindow->show();
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
}

void Form1::startUp()
{
    m_startingUp = true;
    recallPassword();
    setOuterSize(StartWidthTwips, StartHeightTwips);
    // Metrics: before the list and On, so that they count from the start.
    m_metrics->setDirectory(m_settings.GetSetting(SettingsKeys::MetricsDirectory.readName(), QString()));
    // The list comes before the settings: restoring "On" checks at once, and
    // that check must see the list, or after a restart the window would say it
    // checked when nothing was, until the next check N minutes later.
    std::optional<ListPreload::Result> preloaded;
    if (m_setup.listPreload && m_setup.listPreload->directory() == m_listDirectory)
        preloaded = m_setup.listPreload->take();
    m_setup.listPreload = nullptr;
    const WatchListLoad load = preloaded ? m_list.load(std::move(*preloaded)) : m_list.load();
    List1->setEntries(m_list.list().entries());
    m_monitor->setWatchList(m_list.list().entries());
    LoadSettings();
    tabIntoSelectedOptions();
    CheckAutostart->setChecked(m_autostart.isEnabled());
    if (!m_lookupPending)
        notePasswordMissing();
    TextWhen->setFocus(Qt::OtherFocusReason);
    if (load.problem)
        tell(*load.problem);
    // Another copy of the program, an editor or a sync tool may change the
    // list while we run; a list we may not write is not followed either.
    if (!m_list.problem()) {
        auto* follower = new WatchListFollower(m_listDirectory, this);
        connect(follower, &WatchListFollower::mayHaveChanged, this, &Form1::followListFile);
        // A change made between the read and the watch's start would go
        // unseen until the next one; one look at the file costs a stat.
        followListFile();
    }
    m_startingUp = false;
}

void Form1::tell(const QString& text)
{
    if (m_startingUp)
        m_startUpProblems.append(text);
    else
        showMessage(this, text);
}

void Form1::tellStartUpProblems()
{
    const QStringList problems = std::exchange(m_startUpProblems, {});
    for (const QString& text : problems)
        showMessage(this, text);
}

void Form1::LoadSettings()
{
    m_loadingSettings = true;
    const auto loaded = qScopeGuard([this] { m_loadingSettings = false; });
    // The default is what the control starts with: the chime beside the
    // programs where the key has no fixed one.
    const auto defaultOf = [](const SettingKey& key, const QString& initial) {
        return key.defaultValue ? QString(key.defaultText()) : initial;
    };
    for (const SettingKey* key : SettingsKeys::all()) {
        if (!key->readAtStartUp)
            continue;
        if (key->kind == SettingKind::Text) {
            QLineEdit* box = settingBox(*key);
            box->setText(m_settings.GetSetting(key->readName(), defaultOf(*key, box->text())));
        } else if (key->kind == SettingKind::CheckBox) {
            // A value the box cannot take (hand-edited, or from another
            // program) leaves the box as it starts, and the start-up goes on.
            QCheckBox* box = settingCheck(*key);
            const QString text = m_settings.GetSetting(
                key->readName(), defaultOf(*key, settingFromCheckBox(box->isChecked())));
            if (const std::optional<bool> checked = checkBoxFromSetting(text))
                box->setChecked(*checked);
        }
    }
    // Written at every start, whatever was read.
    saveCheck(SettingsKeys::CheckEmail.name, CheckEmail->isChecked());
    // Last: restoring On starts monitoring, and its first tick, at once.
    const SettingKey& onOff = SettingsKeys::OptCheck;
    const QString on = m_settings.GetSetting(onOff.readName(), QString(onOff.defaultText()));
    if (onOffFromSetting(on).value_or(false))
        Opt1->setChecked(true);
}

QLineEdit* Form1::settingBox(const SettingKey& key) const
{
    auto* box = findChild<QLineEdit*>(QLatin1String(key.control));
    Q_ASSERT_X(box, key.control, "a text key names no text box");
    return box;
}

QCheckBox* Form1::settingCheck(const SettingKey& key) const
{
    auto* box = findChild<QCheckBox*>(QLatin1String(key.control));
    Q_ASSERT_X(box, key.control, "a check box key names no check box");
    return box;
}

void Form1::saveText(const char* key, const QString& text)
{
    const QString name = QString::fromLatin1(key);
    // While loading, a box shows the stored text, or as much of it as the box
    // takes: shortening the stored text to that is no change of the user's.
    if (m_loadingSettings && m_settings.GetSetting(name, QString()).startsWith(text))
        return;
    m_settings.SaveSetting(name, text);
}

void Form1::saveCheck(const char* key, bool checked)
{
    const QString name = QString::fromLatin1(key);
    // While loading, " 1" typed by hand ticks the box as "1" does; it stays as
    // the user wrote it. A missing or unusable value is written as the box is.
    if (m_loadingSettings && checkBoxFromSetting(m_settings.GetSetting(name, QString())) == checked)
        return;
    m_settings.SaveSetting(name, settingFromCheckBox(checked));
}

void Form1::saveOnOff()
{
    const QString name = SettingsKeys::OptCheck.writtenName();
    const bool on = Opt1->isChecked();
    // Restoring On at start-up keeps "true" as it was; a first check that
    // turns monitoring off while loading still stores Off.
    if (m_loadingSettings && onOffFromSetting(m_settings.GetSetting(name, QString())) == on)
        return;
    m_settings.SaveSetting(name, settingFromOnOff(on));
}

void Form1::reportSettingsFailure(const SettingsStore::Failure& failure)
{
    // Every keystroke writes a key: one message is news, a message per
    // keystroke would make the window unusable.
    if (m_settingsFailureShown)
        return;
    m_settingsFailureShown = true;
    const QString file = QDir::toNativeSeparators(failure.filePath);
    if (failure.kind == SettingsStore::Failure::Kind::Unreadable) {
        tell(QStringLiteral("Your settings could not be read from %1: %2. Wardkeep starts with "
                            "its default settings and leaves that file as it is, so changes "
                            "made now will not be saved.")
                 .arg(file, failure.reason));
        return;
    }
    tell(QStringLiteral("Your settings cannot be saved to %1: %2. Wardkeep goes on with the "
                        "values shown, but changes made now will be lost when it ends.")
             .arg(file, failure.reason));
}

bool Form1::refuseListChange()
{
    // The file holds more than we loaded (or we could not read it): any write
    // would replace entries we never saw.
    if (!m_list.problem())
        return false;
    showMessage(this, *m_list.problem());
    return true;
}

void Form1::addProcess()
{
    if (refuseListChange())
        return;
    const Condition condition = OptionFound->isChecked() ? Condition::Found : Condition::NotFound;
    const ListEdit edit = m_list.add(TextUrls->text(), condition, matchMode(), Text1->text());
    if (edit.refusal) {
        showMessage(this, *edit.refusal);
        return;
    }
    List1->entryInserted(edit.index, m_list.list().entries());
    m_monitor->setWatchList(m_list.list().entries());
    // Emptied before the write, whose pause keeps the window going: what is
    // typed meanwhile is the next name, and stays.
    TextUrls->setText(QString());
    LogData();
}

void Form1::removeProcess()
{
    if (refuseListChange())
        return;
    const int row = List1->selectedRow();
    const ListEdit edit = m_list.remove(row);
    if (edit.refusal) {
        showMessage(this, *edit.refusal);
        return;
    }
    List1->entryRemoved(row, m_list.list().entries());
    m_monitor->setWatchList(m_list.list().entries());
    LogData();
}

void Form1::LogData()
{
    if (refuseListChange())
        return;
    showListOutcome(m_list.save());
}

void Form1::followListFile()
{
    showListOutcome(m_list.follow());
}

void Form1::showListOutcome(const WatchListSync::Outcome& outcome)
{
    if (outcome.reloaded) {
        showWatchList();
        m_monitor->setWatchList(m_list.list().entries());
    }
    if (outcome.problem) {
        tell(*outcome.problem);
        return;
    }
    if (const std::optional<Failure>& failure = outcome.failure) {
        showMessage(this, failure->description + u'\n' + QDir::toNativeSeparators(failure->path) + u'\n' +
                              QString::number(failure->step));
    }
    if (outcome.dropped > 0)
        showMessage(this, listFullMessage());
}

void Form1::showWatchList()
{
    // The entry the user had selected stays selected where it is still there.
    const int current = List1->currentRow();
    const QString selected =
        current >= 0 && current == List1->selectedRow() ? List1->text(current) : QString();
    List1->setEntries(m_list.list().entries());
    if (selected.isEmpty())
        return;
    const qsizetype row = m_list.list().entries().indexOf(selected);
    if (row >= 0)
        List1->setCurrentRow(int(row));
}

void Form1::refreshProcessList()
{
    snapshotForColumn();
}

void Form1::snapshotForColumn()
{
    ProcessTable processes;
    enumerateProcesses(*m_setup.processSource,
                       matchMode() == MatchMode::CommandLine ? CommandLines::Read : CommandLines::Skip,
                       processes);
    m_processColumn->setProcesses(std::move(processes));
}

MatchMode Form1::matchMode() const
{
    if (OptionCommandLine->isChecked())
        return MatchMode::CommandLine;
    return OptionContains->isChecked() ? MatchMode::Contains : MatchMode::Exact;
}

void Form1::previewEntry()
{
    const std::optional<EntryTextProblem> problem = entryTextProblem(TextUrls->text(), Text1->text());
    m_processColumn->setEntry(TextUrls->text(), matchMode(),
                              problem ? std::optional<QString>(problem->brief) : std::nullopt);
    // A column filled before Command Line was chosen holds no command lines to
    // show: a new snapshot brings them.
    if (List2->count() > 0 && m_processColumn->needsCommandLines())
        snapshotForColumn();
}

void Form1::pickProcessName()
{
    const QList<QListWidgetItem*> selected = List2->selectedItems();
    if (selected.isEmpty())
        return;
    if (const std::optional<QString> picked = m_processColumn->pick(List2->row(selected.first())))
        TextUrls->setText(*picked);
}

void Form1::showHideProcesses()
{
    // The caption, not the width, says which state the window is in: a width
    // the user dragged to changes nothing here.
    const int height = this->height();
    if (Command10->text() == ShowCaption) {
        Command10->setText(HideCaption);
        resize(clientSizeForOuterTwips(WideWidthTwips, StartHeightTwips).width(), height);
    } else {
        Command10->setText(ShowCaption);
        resize(clientSizeForOuterTwips(NarrowWidthTwips, StartHeightTwips).width(), height);
    }
}

void Form1::showExamples()
{
    openPage(QString::fromUtf8(WARDKEEP_EXAMPLES_PAGE));
    OptionExactMatch->setChecked(true);
}

void Form1::openPage(const QString& address)
{
    const PageTarget page = resolvePage(address, m_setup.programDirectory);
    if (!page.problem.isEmpty()) {
        showMessage(this, page.problem);
        return;
    }
    if (const std::optional<QString> failure = m_pages.open(page.url))
        showPageFailure(page.url, *failure);
}

void Form1::showPageFailure(const QUrl& url, const QString& reason)
{
    const QString shown = url.isLocalFile() ? url.toLocalFile() : url.toString();
    showMessage(this, QStringLiteral("The page %1 could not be opened: %2. You can open the address in your "
                                     "browser yourself.")
                          .arg(shown, reason));
}

void Form1::saveMailSettings()
{
    for (const SettingKey* key : SettingsKeys::all()) {
        if (key->written != SettingWrite::MailSave)
            continue;
        if (key->kind == SettingKind::Text)
            saveText(key->name, settingBox(*key)->text());
        else
            saveCheck(key->name, settingCheck(*key)->isChecked());
    }
    showMessage(this, QStringLiteral("Mail Options Saved"));
}

void Form1::IconTray()
{
    if (!m_tray) {
        // Made only where it can be shown: making it is when Qt looks for a
        // panel on the session bus, once for the whole run.
        if (!notificationAreaMayExist())
            return;
        m_tray = new QSystemTrayIcon(windowIcon(), this);
        m_tray->setObjectName(QStringLiteral("TrayIcon"));
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A press of either button brings the window back; a double click
            // or the middle button adds nothing.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                showFromTray();
        });
    }
    // Updated at every call, so the tip always tells the last check's time.
    m_tray->setToolTip(trayTip());
    m_tray->show();
}

void Form1::minimizeToTray()
{
    // Without a notification area a hidden window could never be brought
    // back: the taskbar is the only way back there. Qt is asked only once
    // something is there to find, since it keeps its first answer.
    if (!notificationAreaMayExist() || !QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    // A window manager places a window mapped again as a new one, wherever
    // it finds room; the user's place for it is asked for again on the way back.
    m_trayPosition = pos();
    hide();
    IconTray();
}

void Form1::showFromTray()
{
    // Asked for by the user (a second start, say) while a start at login
    // still looks for a tray: the window stays.
    if (m_trayWait)
        m_trayWait->stop();
    clearIconicStartState(*this);
    // Asked of the platform window itself: QWidget::move() to where the widget
    // thinks it is already does nothing, and the window manager would go on
    // placing the window as one whose position nobody chose.
    if (const std::optional<QPoint> position = std::exchange(m_trayPosition, std::nullopt);
        position && isHidden() && windowHandle())
        windowHandle()->setFramePosition(*position);
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void Form1::confirmExit()
{
    if (askQuestion(this, QString(), QStringLiteral("Are you sure you want to Exit"),
                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        Q_EMIT exitConfirmed();
}

void Form1::switchAutostart(bool on)
{
    // An unknown program directory leaves the path empty, which enable()
    // refuses, rather than a guess from the working directory.
    const QString program = m_setup.programDirectory.isEmpty()
                                ? QString()
                                : QDir(m_setup.programDirectory).absoluteFilePath(QStringLiteral("sentrel"));
    const std::optional<QString> failure = on ? m_autostart.enable(program) : m_autostart.disable();
    if (failure)
        showMessage(this, *failure);
    // The box shows what the next login will do, whatever was asked.
    CheckAutostart->setChecked(m_autostart.isEnabled());
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Only Exit ends the program. The end of the user's session is not the
    // user asking to close: refusing it would hold up the log-out.
    if (qApp->isSavingSession()) {
        event->accept();
        return;
    }
    event->ignore();
    QFont font = Command8->font();
    font.setBold(!font.bold());
    Command8->setFont(font);
}

void Form1::monitoringOn()
{
    saveOnOff();
    m_monitor->switchOn();
}

void Form1::monitoringOff()
{
    m_monitor->switchOff();
    saveOnOff();
}

void Form1::connectMonitor()
{
    connect(m_monitor, &Monitor::checkStarted, this, &Form1::showCheckTime);
    connect(m_monitor, &Monitor::processesSeen, this, &Form1::showCheckedProcesses);
    connect(m_monitor, &Monitor::failed, this, &Form1::showMonitorFailure);
    connect(m_monitor, &Monitor::intervalNotNumeric, this,
            [this](const QString& text) { showMessage(this, text); });
    connect(m_monitor, &Monitor::intervalTextChanged, TextWhen, &QLineEdit::setText);
    // The alert's switch-off selects Off, as the user's click would.
    connect(m_monitor, &Monitor::switchedOff, this, [this] { Opt2->setChecked(true); });
    connect(TextWhen, &QLineEdit::textChanged, m_monitor, &Monitor::setIntervalText);
    m_monitor->setIntervalText(TextWhen->text());
    for (QCheckBox* box : {CheckOnOff, Check2, Check3, CheckEmail})
        connect(box, &QCheckBox::toggled, this, &Form1::tellMonitorChoices);
    connect(Text2, &QLineEdit::textChanged, this, &Form1::tellMonitorChoices);
    tellMonitorChoices();
}

void Form1::tellMonitorChoices()
{
    AlertDispatcher::Choices choices;
    choices.switchOff = CheckOnOff->isChecked();
    if (Check2->isChecked())
        choices.soundFile = Text2->text();
    if (Check3->isChecked())
        choices.replayFile = Text2->text();
    choices.mail = CheckEmail->isChecked();
    m_monitor->setChoices(choices);
}

std::optional<QString> Form1::CheckRun()
{
    return m_monitor->CheckRun();
}

void Form1::showCheckTime(const QDateTime& at)
{
    Label4->setText(QStringLiteral("Last Checked at \n") + dateTimeText(at));
    IconTray();
}

void Form1::showCheckedProcesses(const ProcessTable& processes)
{
    m_processColumn->setProcesses(processes);
    // A list without Command Line entries reads no command lines; a column
    // that shows them takes its own snapshot.
    if (m_processColumn->needsCommandLines())
        snapshotForColumn();
}

void Form1::showMonitorFailure(const Failure& failure)
{
    showMessage(this, failure.description + QStringLiteral("\n\n") + QString::number(failure.step));
}

void Form1::SendEmail(const AlertDispatcher::Mail& mail, AlertDispatcher::MailDone done)
{
    // A remembered password is still on its way from the keyring: the mail
    // goes as soon as it is here, and nothing waits for it meanwhile.
    if (m_lookupPending) {
        if (m_mailsAwaitingPassword.isEmpty())
            QTimer::singleShot(SecretStore::DefaultLimit + std::chrono::seconds(1), this,
                               &Form1::sendMailsAwaitingPassword);
        m_mailsAwaitingPassword.append(
            [this, mail, done = std::move(done)]() mutable { startMail(mail, std::move(done)); });
        return;
    }
    startMail(mail, std::move(done));
}

void Form1::startMail(const AlertDispatcher::Mail& mail, AlertDispatcher::MailDone done)
{
    // A Gmail address in the user name means the Gmail profile; the user's own
    // tick on "Gmail" is never taken back.
    if (isGmailUser(TextUserName->text()))
        CMail->setChecked(true);
    MailFields fields;
    fields.userName = TextUserName->text();
    fields.password = TextPassword->text();
    fields.to = TextEmailTo->text();
    fields.from = TextEmailFrom->text();
    if (mail.subject) {
        fields.subject = *mail.subject;
        fields.message = mail.text;
    } else {
        fields.subject = TextEmailSubject->text();
        fields.message = TextMessage->text();
        if (!mail.text.isEmpty())
            fields.message += QStringLiteral("\n\n") + mail.text;
    }
    fields.smtp = TextSMTP->text();
    fields.authRequired = CheckAuth->isChecked();
    fields.gmail = CMail->checkState() != Qt::Unchecked;
    m_mailSender.send(fields, m_setup.mail, std::move(done));
}

void Form1::sendMailsAwaitingPassword()
{
    // Whatever the keyring said, or did not say in time: with the password
    // the box holds now.
    const QList<std::function<void()>> waiting = std::exchange(m_mailsAwaitingPassword, {});
    for (const std::function<void()>& send : waiting)
        send();
}

void Form1::testEmail()
{
    // The user who clicked waits for the outcome: the failure in the alert
    // window, time to read it, then the box; or the box at once.
    SendEmail({}, [this](const std::optional<QString>& failure) {
        if (!failure) {
            testEmailComplete();
            return;
        }
        m_dispatcher->testMailFailed(*failure);
        QTimer::singleShot(m_setup.mailFailurePause, this, &Form1::testEmailComplete);
    });
}

void Form1::testEmailComplete()
{
    showMessage(this, QStringLiteral(
                          "Test Complete, Check your email to see if the test message has been received."));
}

void Form1::startInTray(std::chrono::milliseconds patience)
{
    const auto trayThere = [] {
        // Qt is asked only once something is there to find: it keeps its
        // first answer for the whole run.
        return notificationAreaMayExist() && QSystemTrayIcon::isSystemTrayAvailable();
    };
    if (trayThere()) {
        IconTray();
        return;
    }
    if (!m_trayWait) {
        m_trayWait = new QTimer(this);
        m_trayWait->setInterval(TrayLookInterval);
    }
    m_trayWait->disconnect();
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    connect(m_trayWait, &QTimer::timeout, this, [this, trayThere, giveUp] {
        if (trayThere()) {
            m_trayWait->stop();
            IconTray();
        } else if (std::chrono::steady_clock::now() >= giveUp) {
            // No tray came: a window nobody could bring back must not stay hidden.
            m_trayWait->stop();
            showFromTray();
        }
    });
    m_trayWait->start();
}

QString Form1::trayTip() const
{
    QString tip = trayToolTip(TextUrls->text(), Label4->text());
    if (m_passwordMissing)
        tip += QStringLiteral("\nAlert mails cannot be sent until the mail password is typed.");
    return tip;
}

void Form1::connectKeyring()
{
    m_passwordPause = new QTimer(this);
    m_passwordPause->setSingleShot(true);
    m_passwordPause->setInterval(PasswordPause);
    connect(m_passwordPause, &QTimer::timeout, this, &Form1::keepPassword);
    connect(&m_secrets, &SecretStore::answered, this, &Form1::keyringAnswered);
    // Only the user's click: the start-up's own setting of the box changes
    // nothing in the keyring.
    connect(CheckRemember, &QCheckBox::clicked, this, &Form1::rememberClicked);
    // textEdited is the user's typing alone; a password read from the
    // keyring is not written back.
    connect(TextPassword, &QLineEdit::textEdited, this, [this] {
        m_passwordEdited = true;
        m_passwordPause->start();
    });
    connect(TextPassword, &QLineEdit::editingFinished, this, [this] {
        if (m_passwordEdited)
            keepPassword();
    });
    connect(TextPassword, &QLineEdit::textChanged, this, &Form1::followPasswordNote);
    // Saving may have given the password another server or user name: the
    // keyring follows, so the next start finds it under the saved ones.
    connect(Command4, &QPushButton::clicked, this, [this] {
        if (!TextPassword->text().isEmpty())
            keepPassword();
    });
}

SecretStore::Account Form1::mailAccount(const QString& user, const QString& smtp) const
{
    // The server the password goes to: Gmail's for a Gmail address, whatever
    // the SMTP box says, as the mail itself does.
    if (isGmailUser(user)) {
        const QString gmail = m_setup.mail.gmailHost.isEmpty() ? QString::fromUtf8(WARDKEEP_GMAIL_HOST)
                                                               : m_setup.mail.gmailHost;
        return {gmail, user};
    }
    return {smtp, user};
}

void Form1::recallPassword()
{
    // Read ahead of the settings' load, each under its control's key.
    const auto stored = [this](const QWidget* control) {
        for (const SettingKey* key : SettingsKeys::all()) {
            if (control->objectName() == QLatin1String(key->control))
                return m_settings.GetSetting(key->readName(), QString(key->defaultText()));
        }
        return QString();
    };
    {
        // What was stored is shown, not written again.
        const QSignalBlocker quiet(CheckRemember);
        CheckRemember->setChecked(checkBoxFromSetting(stored(CheckRemember)).value_or(false));
    }
    if (!CheckRemember->isChecked()) {
        // Nothing to read; whether there is a keyring to keep one in decides
        // whether the box can be ticked.
        m_secrets.probe();
        return;
    }
    m_lookupPending = true;
    m_secrets.lookup(mailAccount(stored(TextUserName), stored(TextSMTP)));
}

void Form1::rememberClicked(bool on)
{
    // The key itself is written by the box's change, as every check box's is.
    if (on) {
        keepPassword();
        return;
    }
    m_passwordPause->stop();
    m_passwordEdited = false;
    m_secrets.clear();
}

void Form1::keepPassword()
{
    m_passwordPause->stop();
    if (!CheckRemember->isChecked() || !CheckRemember->isEnabled())
        return;
    // What is typed before the keyring's own answer comes goes in after it.
    if (m_lookupPending) {
        m_passwordEdited = true;
        return;
    }
    m_passwordEdited = false;
    if (TextPassword->text().isEmpty())
        m_secrets.clear();
    else
        m_secrets.store(mailAccount(TextUserName->text(), TextSMTP->text()), TextPassword->text());
}

void Form1::keyringAnswered(const SecretStore::Answer& answer)
{
    if (answer.unavailable) {
        keyringUnavailable(*answer.unavailable);
        if (answer.operation == SecretStore::Operation::Store ||
            answer.operation == SecretStore::Operation::Clear)
            m_history->record(HistoryLog::Priority::Warning,
                              QStringLiteral("The mail password could not be %1 the desktop's keyring: %2")
                                  .arg(answer.operation == SecretStore::Operation::Store
                                           ? QStringLiteral("kept in")
                                           : QStringLiteral("removed from"),
                                       *answer.unavailable));
    }
    if (answer.operation != SecretStore::Operation::Lookup)
        return;
    m_lookupPending = false;
    // A password typed meanwhile is the user's newer word.
    if (answer.password && TextPassword->text().isEmpty() && !m_passwordEdited)
        TextPassword->setText(*answer.password);
    if (m_passwordEdited)
        keepPassword();
    notePasswordMissing();
    sendMailsAwaitingPassword();
}

void Form1::keyringUnavailable(const QString& reason)
{
    m_passwordPause->stop();
    CheckRemember->setEnabled(false);
    CheckRemember->setToolTip(
        reason + QStringLiteral("\nThe password cannot be remembered: type it after each start."));
}

void Form1::notePasswordMissing()
{
    if (std::exchange(m_passwordChecked, true))
        return;
    const bool login = CheckAuth->isChecked() || isGmailUser(TextUserName->text()) || CMail->isChecked();
    if (!CheckEmail->isChecked() || !login || !TextPassword->text().isEmpty())
        return;
    m_passwordMissing = true;
    TextPassword->setPlaceholderText(QStringLiteral("needed for mail"));
    m_history->record(
        HistoryLog::Priority::Warning,
        QStringLiteral("Alert mails cannot be sent until the mail password is typed: Send Email "
                       "and the server's login are on, and no password is remembered."));
    if (m_tray)
        m_tray->setToolTip(trayTip());
}

void Form1::followPasswordNote()
{
    if (!m_passwordMissing || TextPassword->text().isEmpty())
        return;
    m_passwordMissing = false;
    TextPassword->setPlaceholderText(QString());
    if (m_tray)
        m_tray->setToolTip(trayTip());
}

} // namespace wardkeep

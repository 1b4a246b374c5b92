/*
 * Builds the classic window from one table of controls and places those controls again when the
 * window grows. buildClassicWindow walks kControls in order and makes each widget under its
 * already-made parent, with twips turned into pixels. It then collects the widgets by object name
 * into a ClassicWindow, checks the HEX options and shrinks the footer font to fit.
 * placeClassicWindow finds the same widgets by name under their parents and adds each control's
 * kFollows shares of the extra size to its classic place and size. The remaining functions give
 * the setting lists their items and default selections.
 */
#include "ClassicLayout.h"

#include "LinkLabel.h"
#include "PortComboBox.h"
#include "ReceivePane.h"
#include "SendEntry.h"
#include "Wording.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <string_view>
#include <utility>

namespace comdebug::ui {
namespace {

// What make builds for a row; it also decides whether the row is sized to its text (Label, Link)
// or to its width and height.
enum class Kind { Group, Label, List, PortList, Button, Pane, Option, Entry, Link };

struct Control {
    // Becomes the widget's objectName, which is how find, placeClassicWindow and other rows'
    // parent field reach it, so it must be unique among its siblings.
    const char* name;
    // Must name a row earlier in kControls, since the parent is looked up among widgets already
    // made.
    const char* parent; // nullptr: the window itself
    Kind kind;
    // Relative to the parent's top-left corner and turned into pixels by pixels(); for a label or
    // link, width and height are never read.
    int left, top, width, height; // twips; a label is sized to its text instead
    // Translated through Words::tr when not empty; for a link it is the text shown, and its
    // toolTip holds the phrase.
    const char* text = ""; // untranslated
    const char* toolTip = "";
    // Set as the palette's WindowText colour by setTextColor; only the credit label uses one.
    Qt::GlobalColor color = Qt::transparent; // transparent: the style's text colour
};

// Made in this order, which is also the order of the Tab key.
constexpr Control kControls[] = {
    {"settingsGroup", nullptr, Kind::Group, 180, 180, 2475, 2955,
        QT_TRANSLATE_NOOP("comdebug", "串行口设置")},
    {"portLabel", "settingsGroup", Kind::Label, 300, 360, 540, 180, QT_TRANSLATE_NOOP("comdebug", "串行口")},
    {"baudLabel", "settingsGroup", Kind::Label, 300, 780, 540, 180, QT_TRANSLATE_NOOP("comdebug", "波特率")},
    {"dataBitsLabel", "settingsGroup", Kind::Label, 300, 1200, 540, 180,
        QT_TRANSLATE_NOOP("comdebug", "数据位")},
    {"parityLabel", "settingsGroup", Kind::Label, 300, 1620, 540, 180,
        QT_TRANSLATE_NOOP("comdebug", "校验位")},
    {"stopBitsLabel", "settingsGroup", Kind::Label, 300, 2040, 540, 180,
        QT_TRANSLATE_NOOP("comdebug", "停止位")},
    {"portList", "settingsGroup", Kind::PortList, 960, 300, 1215, 300},
    {"baudList", "settingsGroup", Kind::List, 960, 720, 1215, 300},
    {"dataBitsList", "settingsGroup", Kind::List, 960, 1140, 1215, 300},
    {"parityList", "settingsGroup", Kind::List, 960, 1560, 1215, 300},
    {"stopBitsList", "settingsGroup", Kind::List, 960, 1980, 1215, 300},
    {"portButton", "settingsGroup", Kind::Button, 300, 2400, 1875, 375,
        QT_TRANSLATE_NOOP("comdebug", "打开串行口")},

    {"receiveGroup", nullptr, Kind::Group, 2880, 180, 6735, 3435, QT_TRANSLATE_NOOP("comdebug", "数据接收")},
    {"receivePane", "receiveGroup", Kind::Pane, 240, 360, 6255, 2775},

    {"receiveModeGroup", nullptr, Kind::Group, 180, 3360, 2475, 855,
        QT_TRANSLATE_NOOP("comdebug", "接收数据显示方式")},
    {"receiveHex", "receiveModeGroup", Kind::Option, 300, 300, 1935, 195,
        QT_TRANSLATE_NOOP("comdebug", "按 HEX 方式显示")},
    {"receiveText", "receiveModeGroup", Kind::Option, 300, 540, 1935, 195,
        QT_TRANSLATE_NOOP("comdebug", "按 ASCII 方式显示")},

    {"sendGroup", nullptr, Kind::Group, 2880, 3840, 6735, 795, QT_TRANSLATE_NOOP("comdebug", "数据发送")},
    {"sendEntry", "sendGroup", Kind::Entry, 240, 300, 4815, 360},
    {"sendButton", "sendGroup", Kind::Button, 5280, 240, 1215, 435, QT_TRANSLATE_NOOP("comdebug", "发　送")},

    {"sendModeGroup", nullptr, Kind::Group, 180, 4440, 2475, 855,
        QT_TRANSLATE_NOOP("comdebug", "发送数据输入方式")},
    {"sendHex", "sendModeGroup", Kind::Option, 300, 300, 1815, 195,
        QT_TRANSLATE_NOOP("comdebug", "按 HEX 方式显示")},
    {"sendText", "sendModeGroup", Kind::Option, 300, 540, 1995, 195,
        QT_TRANSLATE_NOOP("comdebug", "按 ASCII 方式显示")},

    {"clearButton", nullptr, Kind::Button, 2880, 4860, 1455, 435, QT_TRANSLATE_NOOP("comdebug", "清空显示")},
    {"topButton", nullptr, Kind::Button, 4640, 4860, 1455, 435, QT_TRANSLATE_NOOP("comdebug", "窗口置顶")},
    {"helpButton", nullptr, Kind::Button, 6400, 4860, 1455, 435, QT_TRANSLATE_NOOP("comdebug", "使用帮助")},
    {"exitButton", nullptr, Kind::Button, 8160, 4860, 1455, 435, QT_TRANSLATE_NOOP("comdebug", "退出程序")},

    {"creditLabel", nullptr, Kind::Label, 240, 5520, 3780, 180,
        QT_TRANSLATE_NOOP("comdebug", "Kestrune 电子　　　程序设计：Kestrune 软件组"), "", Qt::red},
    {"addressLabel", nullptr, Kind::Label, 4560, 5520, 5040, 180,
        QT_TRANSLATE_NOOP("comdebug", "地址：示例市示例区示例路 1 号")},
    {"webLink", nullptr, Kind::Link, 240, 5820, 1800, 180, kWebAddress,
        QT_TRANSLATE_NOOP("comdebug", "好工具，让调试更轻松")},
    {"mailLink", nullptr, Kind::Link, 2340, 5820, 1800, 180, "Email:support@kestrune.example",
        QT_TRANSLATE_NOOP("comdebug", "欢迎来信！")},
    {"phoneLabel", nullptr, Kind::Label, 4560, 5820, 5040, 180,
        QT_TRANSLATE_NOOP("comdebug", "电话：000-0000 0000　　　传真：000-0000 0001")},
};

// How a control follows a classic part larger than the classic size: the
// shares of the extra width and height its place moves by and its size grows
// by. Controls not named here keep their classic place and size.
struct Follow {
    const char* name;
    // Fractions of the extra width (left, width) and height (top, height), each rounded separately
    // with lround: 1 takes it all, 1.0 / 3 a third.
    double left, top, width, height;
};

// receiveGroup and receivePane both take the full extra, so the pane keeps its margins inside the
// growing group; likewise sendEntry widens with sendGroup while sendButton moves by the full width
// and keeps its distance from the group's right edge.
constexpr Follow kFollows[] = {
    {"receiveGroup", 0, 0, 1, 1},
    {"receivePane", 0, 0, 1, 1},
    // The left column's upper groups stay beside the pane's top; the send
    // mode sits beside the send row and the buttons, and moves down with them.
    {"sendModeGroup", 0, 1, 0, 0},
    {"sendGroup", 0, 1, 1, 0},
    {"sendEntry", 0, 0, 1, 0},
    {"sendButton", 1, 0, 0, 0},
    // The four buttons keep their even spacing from the pane's left edge to its
    // right edge.
    {"clearButton", 0, 1, 0, 0},
    {"topButton", 1.0 / 3, 1, 0, 0},
    {"helpButton", 2.0 / 3, 1, 0, 0},
    {"exitButton", 1, 1, 0, 0},
    {"creditLabel", 0, 1, 0, 0},
    {"addressLabel", 0, 1, 0, 0},
    {"webLink", 0, 1, 0, 0},
    {"mailLink", 0, 1, 0, 0},
    {"phoneLabel", 0, 1, 0, 0},
};

// Creates the widget for one row under `parent`, which then owns it through Qt's parent tree; only
// the receive pane uses `log`.
QWidget* make(const Control& control, QWidget* parent, capture::ReceiveLog& log)
{
    // Rows without a caption (lists, pane, entry) skip the translation lookup and get an empty
    // QString.
    const QString text = *control.text != '\0' ? Words::tr(control.text) : QString();
    switch (control.kind) {
    case Kind::Group:
        return new QGroupBox(text, parent);
    case Kind::Label:
        return new QLabel(text, parent);
    case Kind::Link:
        return new LinkLabel(text, parent);
    case Kind::List: {
        auto* list = new QComboBox(parent);
        // Plain lists are pick-only; the port list is its own PortComboBox and is not set here.
        list->setEditable(false);
        return list;
    }
    case Kind::PortList:
        return new PortComboBox(parent);
    case Kind::Button:
        return new QPushButton(text, parent);
    case Kind::Pane:
        return new ReceivePane(log, parent);
    case Kind::Option:
        return new QRadioButton(text, parent);
    case Kind::Entry:
        return new SendEntry(parent);
    }
    return nullptr;
}

// Copies the widget's palette and changes only WindowText, the role a QLabel's text is drawn in,
// so other colours stay as the style gives them.
void setTextColor(QWidget* widget, Qt::GlobalColor color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// The footer's places are fixed and the mail link's text is long: the footer
// takes the largest size (at most the interface's) at which no label runs
// into the next one on its line, whatever font the machine has.
void fitFooter(const ClassicWindow& w)
{
    // Pairs that share a line: the first is on the upper footer line, and on the lower one the web
    // link is checked against the mail link and the mail link against the phone label.
    const std::pair<QLabel*, QLabel*> neighbours[]
        = {{w.creditLabel, w.addressLabel}, {w.webLink, w.mailLink}, {w.mailLink, w.phoneLabel}};
    QFont font = w.creditLabel->font();
    // Steps down 0.5 pt at a time from the label's current size; when no size fits, the loop ends
    // with 6 pt set, the smallest tried.
    for (double size = font.pointSizeF(); size >= 6.0; size -= 0.5) {
        font.setPointSizeF(size);
        const QFontMetrics metrics(font);
        bool fits = true;
        for (const auto& [label, next] : neighbours)
            fits = fits && label->x() + metrics.horizontalAdvance(label->text()) + pixels(60) <= next->x();
        if (fits)
            break;
    }
    // Every footer label gets the one chosen size, even one that would fit larger, and is resized
    // to its new text width.
    for (QLabel* label : {w.creditLabel, w.addressLabel, static_cast<QLabel*>(w.webLink),
             static_cast<QLabel*>(w.mailLink), w.phoneLabel}) {
        label->setFont(font);
        label->adjustSize();
    }
}

// Null when no widget has that name or it is not a T, as qobject_cast gives.
template <class T> T* find(const QHash<QString, QWidget*>& made, const char* name)
{
    return qobject_cast<T*>(made.value(QString::fromLatin1(name)));
}

} // namespace

// Divides by 15 and rounds to nearest: 240 twips give 16 pixels, 2475 give 165, 4640 give 309.
int pixels(int twips)
{
    return static_cast<int>(std::lround(twips / 15.0));
}

ClassicWindow buildClassicWindow(QWidget* window, capture::ReceiveLog& log)
{
    QHash<QString, QWidget*> made;
    for (const Control& control : kControls) {
        // A missing parent would give nullptr from value and make the control a separate top-level
        // window, so table order matters here.
        QWidget* parent = control.parent ? made.value(QString::fromLatin1(control.parent)) : window;
        QWidget* widget = make(control, parent, log);
        widget->setObjectName(QString::fromLatin1(control.name));
        widget->move(pixels(control.left), pixels(control.top));
        if (control.kind == Kind::Label || control.kind == Kind::Link)
            widget->adjustSize();
        else
            widget->resize(pixels(control.width), pixels(control.height));
        if (*control.toolTip != '\0')
            widget->setToolTip(Words::tr(control.toolTip));
        if (control.color != Qt::transparent)
            setTextColor(widget, control.color);
        // Stored under the name just set; find reads the same keys below.
        made.insert(widget->objectName(), widget);
    }

    ClassicWindow w;
    w.settingsGroup = find<QGroupBox>(made, "settingsGroup");
    w.portLabel = find<QLabel>(made, "portLabel");
    w.baudLabel = find<QLabel>(made, "baudLabel");
    w.dataBitsLabel = find<QLabel>(made, "dataBitsLabel");
    w.parityLabel = find<QLabel>(made, "parityLabel");
    w.stopBitsLabel = find<QLabel>(made, "stopBitsLabel");
    w.portList = find<PortComboBox>(made, "portList");
    w.baudList = find<QComboBox>(made, "baudList");
    w.dataBitsList = find<QComboBox>(made, "dataBitsList");
    w.parityList = find<QComboBox>(made, "parityList");
    w.stopBitsList = find<QComboBox>(made, "stopBitsList");
    w.portButton = find<QPushButton>(made, "portButton");
    w.receiveGroup = find<QGroupBox>(made, "receiveGroup");
    w.receivePane = find<ReceivePane>(made, "receivePane");
    w.receiveModeGroup = find<QGroupBox>(made, "receiveModeGroup");
    w.receiveHex = find<QRadioButton>(made, "receiveHex");
    w.receiveText = find<QRadioButton>(made, "receiveText");
    w.sendGroup = find<QGroupBox>(made, "sendGroup");
    w.sendEntry = find<SendEntry>(made, "sendEntry");
    w.sendButton = find<QPushButton>(made, "sendButton");
    w.sendModeGroup = find<QGroupBox>(made, "sendModeGroup");
    w.sendHex = find<QRadioButton>(made, "sendHex");
    w.sendText = find<QRadioButton>(made, "sendText");
    w.clearButton = find<QPushButton>(made, "clearButton");
    w.topButton = find<QPushButton>(made, "topButton");
    w.helpButton = find<QPushButton>(made, "helpButton");
    w.exitButton = find<QPushButton>(made, "exitButton");
    w.creditLabel = find<QLabel>(made, "creditLabel");
    w.addressLabel = find<QLabel>(made, "addressLabel");
    w.webLink = find<LinkLabel>(made, "webLink");
    w.mailLink = find<LinkLabel>(made, "mailLink");
    w.phoneLabel = find<QLabel>(made, "phoneLabel");

    // Both display modes start as HEX; each pair sits in its own group box, so Qt's auto-exclusive
    // radio buttons leave the other option unchecked.
    w.receiveHex->setChecked(true);
    w.sendHex->setChecked(true);
    // Runs last, after every footer label is placed and sized to its text, since it measures from
    // their x positions and resizes them.
    fitFooter(w);
    return w;
}

void placeClassicWindow(const ClassicWindow& w, QSize extra)
{
    // The settings group's parent is the window, since its table row has no parent.
    QWidget* window = w.settingsGroup->parentWidget();
    // A share of an extra length, rounded to nearest: share(300, 1.0 / 3) is 100 and share(100,
    // 1.0 / 3) is 33.
    const auto share = [](int length, double part) { return static_cast<int>(std::lround(length * part)); };
    for (const Control& control : kControls) {
        const QString name = QString::fromLatin1(control.name);
        // Each name once among its parent's own children: widgets added to the
        // window or its groups later may share a name without being mistaken.
        QWidget* parent = control.parent
            ? window->findChild<QWidget*>(QString::fromLatin1(control.parent), Qt::FindDirectChildrenOnly)
            : window;
        QWidget* widget = parent->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
        // All-zero shares by default; scanning every entry leaves the last match, and each name
        // appears once in kFollows.
        Follow follow {control.name, 0, 0, 0, 0};
        for (const Follow& f : kFollows)
            if (std::string_view(f.name) == control.name)
                follow = f;
        // For extra (300, 60), topButton moves from (309, 324) to (309 + 100, 324 + 60), which is
        // (409, 384).
        widget->move(pixels(control.left) + share(extra.width(), follow.left),
            pixels(control.top) + share(extra.height(), follow.top));
        // Labels keep the size their text gave them.
        if (control.kind != Kind::Label && control.kind != Kind::Link)
            widget->resize(pixels(control.width) + share(extra.width(), follow.width),
                pixels(control.height) + share(extra.height(), follow.height));
    }
}

SettingList baudRates()
{
    // defaultIndex 6 selects 9600.
    return {{"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600",
                "115200", "128000", "256000"},
        6};
}

SettingList baudRatesWith(std::uint32_t rate)
{
    SettingList rates = baudRates();
    const QString item = QString::number(rate);
    auto at = rates.items.begin();
    // Walks past every rate below `rate`; the items are all digits, so toULongLong reads each
    // exactly.
    while (at != rates.items.end() && at->toULongLong() < rate)
        ++at;
    // Inserted unless the first rate not below it is the same: 9600 is found at index 6, 20000
    // goes before 38400 at index 9, and 500000 is appended at index 15.
    if (at == rates.items.end() || *at != item)
        at = rates.items.insert(at, item);
    rates.defaultIndex = static_cast<int>(at - rates.items.begin());
    return rates;
}

SettingList dataBits()
{
    // Default index 3 selects 8.
    return {{"5", "6", "7", "8"}, 3};
}

SettingList parities()
{
    // In the order of their codes: the list's index is the parity asked for.
    QStringList names;
    for (const comm::Parity parity :
        {comm::Parity::None, comm::Parity::Odd, comm::Parity::Even, comm::Parity::Mark, comm::Parity::Space})
        names << wording::parityName(parity);
    // Default index 0 is None.
    return {names, 0};
}

SettingList stopBits()
{
    // Default index 0 selects one stop bit.
    return {{"1", "1.5", "2"}, 0};
}

void fill(QComboBox* list, const SettingList& setting)
{
    // Cleared first, so filling again replaces the items rather than adding to them.
    list->clear();
    list->addItems(setting.items);
    list->setCurrentIndex(setting.defaultIndex);
}

} // namespace comdebug::ui

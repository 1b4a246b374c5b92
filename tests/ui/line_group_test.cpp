/*
 * Tests the line page widget alone, hosted in a plain window by a fixture that turns each of its
 * five signals into one entry of an ordered vector of Request variants and collects whatever it
 * passes to its message sink. Each test drives child widgets found by object name, then checks
 * which requests or messages appeared and in what order. Showing settings from outside must emit
 * nothing; buttons are enabled by the port and running-action state; lamps read a "state" property
 * and repaint only when their line changes; a custom rate is parsed strictly.
 */
#include "LineGroup.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <variant>

namespace comdebug::ui::testing {
namespace {

using comm::FlowControl;
using comm::OutputLine;

// What the page asked for, in order.
struct Pulse {
    // Holds which output line was pulsed, so a pulse of DTR and one of RTS stay apart in the
    // variant.
    OutputLine line;
};
// Break and AddDevice carry no data: recording that the signal fired is all the tests check.
struct Break { };
struct Baud {
    quint32 rate;
};
struct AddDevice { };
using Request = std::variant<LineSettings, Pulse, Break, Baud, AddDevice>;

// The page shown in a window of its own, everything it emits and tells caught.
class Line : public ::testing::Test {
protected:
    // The layout parents the group to the window, so resetting the window's unique_ptr deletes the
    // group as well.
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        group = new LineGroup;
        (new QVBoxLayout(window.get()))->addWidget(group);
        connect(&LineGroup::settingsEdited, [this](const LineSettings& s) { requests.emplace_back(s); });
        connect(&LineGroup::pulseClicked, [this](OutputLine line) { requests.emplace_back(Pulse {line}); });
        connect(&LineGroup::breakClicked, [this] { requests.emplace_back(Break {}); });
        connect(&LineGroup::customBaudChosen, [this](quint32 rate) { requests.emplace_back(Baud {rate}); });
        connect(&LineGroup::addDeviceClicked, [this] { requests.emplace_back(AddDevice {}); });
        // Messages go to this list instead of a dialog, so refusals can be counted and compared
        // word for word.
        group->setMessageSink([this](const QString& text) { messages << text; });
        window->show();
    }
    template <class Signal, class Slot> void connect(Signal signal, Slot slot)
    {
        // The group is both sender and context object, so the lambdas are disconnected once the
        // group is destroyed with the window.
        QObject::connect(group, signal, group, slot);
    }

    template <class T> T* get(const char* name) const
    {
        // EXPECT rather than ASSERT, since ASSERT only works in functions returning void; a
        // missing child is reported by its name.
        T* found = group->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) const { return get<QPushButton>(name); }
    QCheckBox* check(const char* name) const { return get<QCheckBox>(name); }
    // The lamp states seen in these tests are "unknown", "on", "off" and "unavailable".
    QString lampState(const char* name) const { return get<QWidget>(name)->property("state").toString(); }

    std::unique_ptr<QWidget> window;
    LineGroup* group = nullptr;
    std::vector<Request> requests;
    QStringList messages;
};

// Order matters: the lamp test pairs these index by index with its expected states.
const char* const kLamps[] = {"ctsLamp", "dsrLamp", "dcdLamp", "riLamp"};

TEST_F(Line, EditsCarryTheWholeSettingsAndShowingThemEmitsNothing)
{
    // The fields go flow control, DTR, RTS, reconnect, as the checks below read them.
    const LineSettings shown {FlowControl::XonXoff, false, true, true};
    group->showSettings(shown);
    EXPECT_TRUE(requests.empty());
    auto* flow = get<QComboBox>("flowControlList");
    EXPECT_EQ(itemsOf(flow), QStringList({U(u"无"), "RTS/CTS", "XON/XOFF"}));
    EXPECT_EQ(flow->currentText(), QStringLiteral("XON/XOFF"));
    EXPECT_FALSE(check("dtrCheck")->isChecked());
    EXPECT_TRUE(check("rtsCheck")->isChecked());
    EXPECT_TRUE(check("reconnectCheck")->isChecked());

    // Each edit builds on the one before.
    struct Step {
        const char* what;
        std::function<void()> act;
        LineSettings expected;
    };
    // Each expected value carries all earlier edits, because the signal sends the whole settings
    // and not just the field that changed.
    const Step steps[] = {
        {"flow RTS/CTS", [&] { flow->setCurrentIndex(1); }, {FlowControl::RtsCts, false, true, true}},
        {"DTR on", [&] { check("dtrCheck")->click(); }, {FlowControl::RtsCts, true, true, true}},
        {"RTS off", [&] { check("rtsCheck")->click(); }, {FlowControl::RtsCts, true, false, true}},
        {"no reconnect", [&] { check("reconnectCheck")->click(); },
            {FlowControl::RtsCts, true, false, false}},
        {"flow none", [&] { flow->setCurrentIndex(0); }, {FlowControl::None, true, false, false}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared for every step, so each action must produce exactly one request of its own.
        requests.clear();
        step.act();
        ASSERT_EQ(requests.size(), 1U);
        ASSERT_TRUE(std::holds_alternative<LineSettings>(requests[0]));
        EXPECT_TRUE(std::get<LineSettings>(requests[0]) == step.expected);
    }

    requests.clear();
    // Default settings show flow "无" with DTR checked, and showing them still emits no edit.
    group->showSettings({});
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(flow->currentText(), U(u"无"));
    EXPECT_TRUE(check("dtrCheck")->isChecked());
}

TEST_F(Line, ButtonsAskForTheirActionAndAreEnabledByThePortAndTheRunningAction)
{
    // The port is shown open first, because the pulse and break buttons are disabled while it is
    // closed.
    group->showPortOpen(true);
    button("pulseDtrButton")->click();
    button("pulseRtsButton")->click();
    button("breakButton")->click();
    button("addDeviceButton")->click();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(std::get<Pulse>(requests[0]).line, OutputLine::Dtr);
    EXPECT_EQ(std::get<Pulse>(requests[1]).line, OutputLine::Rts);
    EXPECT_TRUE(std::holds_alternative<Break>(requests[2]));
    EXPECT_TRUE(std::holds_alternative<AddDevice>(requests[3]));

    struct Case {
        bool open;
        bool running;
        bool closedOnly; // flow control and the custom rate
        bool actions; // pulses and break
    };
    // Each row sets the port state and then the running state; a running action disables the
    // actions even when the port is open, and the last row checks that they come back once it
    // ends.
    const Case cases[] = {
        {false, false, true, false}, {true, false, false, true}, {true, true, false, false},
        {false, true, true, false}, {true, false, false, true}, // running ended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "open " << c.open << ", running " << c.running);
        group->showPortOpen(c.open);
        group->showActionRunning(c.running);
        EXPECT_EQ(get<QComboBox>("flowControlList")->isEnabled(), c.closedOnly);
        EXPECT_EQ(get<QComboBox>("customBaudList")->isEnabled(), c.closedOnly);
        EXPECT_EQ(button("useCustomBaudButton")->isEnabled(), c.closedOnly);
        for (const char* name : {"pulseDtrButton", "pulseRtsButton", "breakButton"})
            EXPECT_EQ(button(name)->isEnabled(), c.actions) << name;
        for (const char* name : {"dtrCheck", "rtsCheck", "reconnectCheck"})
            EXPECT_TRUE(check(name)->isEnabled()) << name;
        // The add-device button and the three line switches stay enabled in every row.
        EXPECT_TRUE(button("addDeviceButton")->isEnabled());
    }
}

TEST_F(Line, LampsShowTheLinesOrThatThereAreNone)
{
    for (const char* lamp : kLamps) {
        EXPECT_EQ(lampState(lamp), QStringLiteral("unknown")) << lamp;
        EXPECT_TRUE(get<QWidget>(lamp)->toolTip().isEmpty()) << lamp;
    }

    comm::ModemLines lines;
    lines.dtr = lines.rts = true; // outputs: no lamps of their own
    lines.cts = true;
    lines.dcd = true;
    group->showModemLines(lines);
    // Matches kLamps in order: CTS on, DSR off, DCD on, RI off.
    const QStringList expected = {"on", "off", "on", "off"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lampState(kLamps[i]), expected[i]) << kLamps[i];
    EXPECT_EQ(get<QWidget>("ctsLamp")->toolTip(), U(u"CTS：有效"));
    EXPECT_EQ(get<QWidget>("dsrLamp")->toolTip(), U(u"DSR：无效"));

    // "unavailable" has a tooltip, unlike "unknown", so the two cases can be told apart.
    group->showModemLinesNotAvailable();
    for (const char* lamp : kLamps) {
        EXPECT_EQ(lampState(lamp), QStringLiteral("unavailable")) << lamp;
        EXPECT_EQ(get<QWidget>(lamp)->toolTip(), U(u"不可用")) << lamp;
    }

    group->showModemLinesUnknown();
    for (const char* lamp : kLamps) {
        EXPECT_EQ(lampState(lamp), QStringLiteral("unknown")) << lamp;
        EXPECT_TRUE(get<QWidget>(lamp)->toolTip().isEmpty()) << lamp;
    }
}

// The window passes on every reading; a lamp whose line stayed as it was
// must not be drawn again.
TEST_F(Line, ALampIsRedrawnOnlyWhenItsLineChanges)
{
    // Paint events only come to a widget that is shown, so the window must be exposed before
    // counting.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QWidget* cts = get<QWidget>("ctsLamp");
    int paints = 0;
    struct PaintCounter : QObject {
        int& count;
        explicit PaintCounter(int& c)
            : count(c)
        {
        }
        // Returning false lets each paint go through; the filter only counts them.
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++count;
            return false;
        }
    } counter(paints);
    cts->installEventFilter(&counter);

    comm::ModemLines lines;
    group->showModemLines(lines);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 5000)) << "the first reading is drawn";
    // Reset after the first reading is drawn, so five identical readings must add no paint within
    // 50 ms.
    paints = 0;
    for (int i = 0; i < 5; ++i)
        group->showModemLines(lines);
    QTest::qWait(50);
    EXPECT_EQ(paints, 0);

    lines.cts = true;
    group->showModemLines(lines);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 5000));
    EXPECT_TRUE(group->findChildren<QTimer*>().isEmpty()) << "the lamps wait for readings, never poll";
}

TEST_F(Line, ACustomRateIsWholeDigitsFromOneToTheLargestInt)
{
    auto* list = get<QComboBox>("customBaudList");
    EXPECT_EQ(itemsOf(list),
        QStringList({"230400", "460800", "500000", "921600", "1000000", "1500000", "2000000", "3000000"}));
    struct Case {
        const char* entry;
        quint32 rate; // 0: refused
    };
    // Leading zeros are accepted, as "0000250000" gives 250000; 2147483647 is the largest int and
    // is accepted, 2147483648 just past it is refused; signs, spaces and a decimal point are
    // refused as well.
    const Case cases[] = {
        {"921600", 921600},
        {"1", 1},
        {"0000250000", 250000},
        {"2147483647", 2147483647},
        {"0", 0},
        {"", 0},
        {"2147483648", 0},
        {"4294967296", 0},
        {"99999999999999999999999", 0},
        {"12a", 0},
        {"-9600", 0},
        {"+9600", 0},
        {" 9600", 0},
        {"9600.5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        requests.clear();
        messages.clear();
        list->setEditText(QString::fromLatin1(c.entry));
        button("useCustomBaudButton")->click();
        // A refused entry emits no rate and produces exactly one message.
        if (c.rate == 0) {
            EXPECT_TRUE(requests.empty());
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages[0], U(u"波特率须为 1 到 2147483647 之间的整数！"));
        } else {
            EXPECT_TRUE(messages.empty());
            ASSERT_EQ(requests.size(), 1U);
            EXPECT_EQ(std::get<Baud>(requests[0]).rate, c.rate);
        }
    }

    // Typed, only digits go in; Enter uses the rate, and the list stays as it
    // was. The keys go to the list, which hands them to its entry, as the
    // keyboard's focus does.
    requests.clear();
    messages.clear();
    list->setEditText({});
    // Only the digits are kept: "7a4 8-0+0" loses a, the space, - and +, leaving 74800.
    QTest::keyClicks(list, QStringLiteral("7a4 8-0+0"));
    EXPECT_EQ(list->currentText(), QStringLiteral("74800"));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(std::get<Baud>(requests[0]).rate, 74800U);
    // Using a typed rate does not add it to the list, which keeps its eight presets.
    EXPECT_EQ(list->count(), 8);
}

} // namespace
} // namespace comdebug::ui::testing

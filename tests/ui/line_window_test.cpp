#include "WindowFixture.h"

#include "ExtensionPanel.h"
#include "LineGroup.h"
#include "PtyDevice.h"
#include "SimProcess.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;
using comdebug::testing::SimProcess;

// The window's line page against a pseudo-terminal, which has no modem lines
// and no error counts, but takes a break, any rate and flow control.
class LineWindow : public WindowTest {
protected:
    void SetUp() override
    {
        device.holdDevice();
        makeWindow({QString::fromStdString(device.devicePath())});
        action("panelAction")->trigger();
    }

    QString lampState(const char* name) const { return get(name)->property("state").toString(); }
    QString count(const char* name) const { return get<QLabel>(name)->text(); }

    PtyDevice device;
};

TEST_F(LineWindow, LampsCountsAndActionsFollowTheOpening)
{
    EXPECT_EQ(lampState("ctsLamp"), QStringLiteral("unknown"));
    EXPECT_FALSE(button("breakButton")->isEnabled());
    open();
    ASSERT_TRUE(window->session().isOpen());
    // The device has none of them: said quietly, no message.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return lampState("ctsLamp") == QStringLiteral("unavailable"); }, 10000));
    for (const char* lamp : {"dsrLamp", "dcdLamp", "riLamp"})
        EXPECT_EQ(lampState(lamp), QStringLiteral("unavailable")) << lamp;
    get<ExtensionPanel>("extensionPanel")->refreshCounts();
    for (const char* name : {"overrunsCount", "parityErrorsCount", "framingErrorsCount", "breaksCount"})
        EXPECT_EQ(count(name), QStringLiteral(u"不可用")) << name;
    EXPECT_FALSE(comboBox("flowControlList")->isEnabled());
    EXPECT_TRUE(messages.empty());

    // A break goes through and frees the buttons when it ends.
    button("breakButton")->click();
    EXPECT_FALSE(button("pulseDtrButton")->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return button("breakButton")->isEnabled(); }, 10000));
    EXPECT_TRUE(messages.empty());

    // A pulse of a line the device lacks says so once it ends.
    button("pulseDtrButton")->click();
    ASSERT_TRUE(waitForMessage(10000));
    EXPECT_TRUE(messages.front().text.contains(QStringLiteral(u"没有可控制的线路")));
    EXPECT_TRUE(button("pulseRtsButton")->isEnabled());

    open(); // closes
    EXPECT_EQ(lampState("ctsLamp"), QStringLiteral("unknown"));
    get<ExtensionPanel>("extensionPanel")->refreshCounts();
    EXPECT_EQ(count("overrunsCount"), QStringLiteral(u"—"));
    EXPECT_FALSE(button("breakButton")->isEnabled());
    EXPECT_TRUE(comboBox("flowControlList")->isEnabled());
}

// Flow control and the line switches are settings: edited on the page, kept,
// and flow control is what the next opening asks the device for.
TEST_F(LineWindow, FlowControlAndLinesAreKeptAndAppliedAtOpen)
{
    comboBox("flowControlList")->setCurrentIndex(1);
    get<QCheckBox>("dtrCheck")->click();
    get<QCheckBox>("reconnectCheck")->click();
    const LineSettings expected {comm::FlowControl::RtsCts, false, true, true};
    EXPECT_TRUE(window->keptSettings().line == expected);

    open();
    ASSERT_TRUE(window->session().isOpen());
    EXPECT_EQ(window->session().settingsReport().asked.flowControl, comm::FlowControl::RtsCts);
    EXPECT_EQ(window->session().settingsReport().kept.flowControl, comm::FlowControl::RtsCts);
    open();

    window.reset();
    makeWindow({QString::fromStdString(device.devicePath())});
    EXPECT_TRUE(window->keptSettings().line == expected);
    EXPECT_EQ(comboBox("flowControlList")->currentIndex(), 1);
    EXPECT_FALSE(get<QCheckBox>("dtrCheck")->isChecked());
}

// A custom rate joins the classic list for the run and is what opens.
TEST_F(LineWindow, ACustomRateJoinsTheClassicListAndOpens)
{
    QComboBox* custom = comboBox("customBaudList");
    custom->setEditText(QStringLiteral("1500000"));
    button("useCustomBaudButton")->click();
    EXPECT_EQ(comboBox("baudList")->currentText(), QStringLiteral("1500000"));
    EXPECT_FALSE(comboBox("baudList")->isEditable());
    open();
    ASSERT_TRUE(window->session().isOpen());
    EXPECT_EQ(window->session().settingsReport().kept.baudRate, 1500000U);
    EXPECT_TRUE(messages.empty());
    // The custom rate waits for the port to close, as the classic list does.
    EXPECT_FALSE(custom->isEnabled());

    open();
    custom->setEditText(QStringLiteral("0"));
    button("useCustomBaudButton")->click();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(comboBox("baudList")->currentText(), QStringLiteral("1500000"));
}

// A device behind a stable link, as an adapter's by-id name, that goes and
// comes back.
class ReconnectWindow : public WindowTest {
protected:
    std::unique_ptr<SimProcess> plug()
    {
        auto sim = std::make_unique<SimProcess>(
            std::vector<std::string> {"--link", link.toStdString(), "--lines", "hello", "--interval", "20"});
        EXPECT_FALSE(sim->devicePath().empty()) << sim->err();
        return sim;
    }
    void start(bool reconnect)
    {
        StartOptions options;
        options.devices = {link.toStdString()};
        options.settings.give("--reconnect").line.reconnect = reconnect;
        options.receiveHex = false;
        makeWindow(options);
    }
    bool paneGrows()
    {
        const qsizetype before = paneText().size();
        return QTest::qWaitFor([&] { return paneText().size() > before; }, 10000);
    }

    QTemporaryDir folder;
    QString link = folder.filePath(QStringLiteral("port"));
};

TEST_F(ReconnectWindow, TheDeviceBackIsReopenedWithMarkedLinesAndNoMessage)
{
    auto sim = plug();
    start(true);
    open();
    ASSERT_TRUE(window->session().isOpen()) << messages.size();
    ASSERT_TRUE(paneGrows());

    sim->stop();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return button("portButton")->text() == QStringLiteral(u"停止等待"); }, 10000));
    EXPECT_FALSE(window->session().isOpen());
    EXPECT_FALSE(comboBox("baudList")->isEnabled());
    EXPECT_TRUE(paneText().contains(QStringLiteral(u"※ 端口 %1 已断开，正在等待它重新接入……").arg(link)));

    sim = plug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->session().isOpen(); }, 10000));
    EXPECT_EQ(button("portButton")->text(), QStringLiteral(u"关闭串行口"));
    ASSERT_TRUE(paneGrows());
    EXPECT_TRUE(paneText().contains(QStringLiteral(u"※ 端口 %1 已重新接入").arg(link)));
    EXPECT_TRUE(messages.empty());

    // Stopping the wait is the port button's while it waits.
    sim->stop();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return button("portButton")->text() == QStringLiteral(u"停止等待"); }, 10000));
    open();
    EXPECT_EQ(button("portButton")->text(), QStringLiteral(u"打开串行口"));
    EXPECT_TRUE(comboBox("baudList")->isEnabled());
    sim = plug();
    QTest::qWait(300);
    EXPECT_FALSE(window->session().isOpen());
    EXPECT_TRUE(messages.empty());

    // Switching reconnecting off ends a wait as well.
    open();
    ASSERT_TRUE(window->session().isOpen());
    sim->stop();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return button("portButton")->text() == QStringLiteral(u"停止等待"); }, 10000));
    get<QCheckBox>("reconnectCheck")->click();
    EXPECT_EQ(button("portButton")->text(), QStringLiteral(u"打开串行口"));
    EXPECT_TRUE(paneText().endsWith(QStringLiteral(u"※ 已停止等待端口 %1\r\n").arg(link)));
    sim = plug();
    QTest::qWait(300);
    EXPECT_FALSE(window->session().isOpen());
}

// Reconnecting off: the hang-up is told and the port closed, as always.
TEST_F(ReconnectWindow, OffTheHangUpIsToldAndThePortClosed)
{
    auto sim = plug();
    start(false);
    open();
    ASSERT_TRUE(window->session().isOpen());
    sim->stop();
    ASSERT_TRUE(waitForMessage(10000));
    EXPECT_EQ(messages.front().text, QStringLiteral(u"端口 %1 已断开！").arg(link));
    EXPECT_EQ(button("portButton")->text(), QStringLiteral(u"打开串行口"));
    sim = plug();
    QTest::qWait(300);
    EXPECT_FALSE(window->session().isOpen());
}

} // namespace
} // namespace comdebug::ui::testing

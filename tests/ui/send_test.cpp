#include "WindowFixture.h"

#include "PtyDevice.h"
#include "SimProcess.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyleHints>

#include <algorithm>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;
using Bytes = std::vector<std::uint8_t>;

// The values of a HEX pane (or of the simulator's dump), in order.
Bytes hexValues(const QString& text)
{
    Bytes values;
    for (const QString& token : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        values.push_back(static_cast<std::uint8_t>(token.toUInt(nullptr, 16)));
    return values;
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    for (const std::uint8_t b : bytes) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        if (!text.empty())
            text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

// The window with its port open on a simulated device.
class SendWindow : public WindowTest {
protected:
    void start(const std::vector<std::string>& simulatorArgs)
    {
        sim = std::make_unique<comdebug::testing::SimProcess>(simulatorArgs);
        const QString path = QString::fromStdString(sim->devicePath());
        ASSERT_FALSE(path.isEmpty());
        makeWindow({path});
        open();
        ASSERT_TRUE(messages.empty()) << messages.front().text.toStdString();
    }
    void SetUp() override { start({"--dump"}); }

    // What the device has received so far, from the simulator's dump.
    static Bytes bytesFromDump(const std::string& out)
    {
        const auto firstLineEnd = out.find('\n');
        return firstLineEnd == std::string::npos
            ? Bytes {}
            : hexValues(QString::fromStdString(out.substr(firstLineEnd)));
    }
    ::testing::AssertionResult deviceReceived(const Bytes& expected)
    {
        if (sim->waitForOutput([&](const std::string& out) { return bytesFromDump(out) == expected; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the device received " << hex(bytesFromDump(sim->out()))
                                             << "\n              expected " << hex(expected);
    }

    std::unique_ptr<comdebug::testing::SimProcess> sim;
};

TEST_F(SendWindow, SendsEachEntryAsTheRulesSayOrRefusesItAndAlwaysKeepsHistoryAndReception)
{
    const QString notHex = U(u"您输入了非 HEX 格式的数据，不能被发送！");
    const QString badCount = U(u"数据输入格式错误！");
    struct Case {
        const char16_t* entry;
        bool hex;
        Bytes bytes; // on the line
        QString message; // empty: none
    };
    const Case cases[] = {
        {u"55 AA 00 FF", true, {0x55, 0xAA, 0x00, 0xFF}, {}},
        {u"55aa00ff", true, {0x55, 0xAA, 0x00, 0xFF}, {}}, {u"0f", true, {0x0F}, {}},
        {u"00", true, {0x00}, {}}, {u"FF", true, {0xFF}, {}}, {u"ff", true, {0xFF}, {}},
        {u"12 3G 45", true, {}, notHex}, // checked whole: not even 12 goes out
        {u"12 3", true, {}, badCount}, {u" \t ", true, {}, {}}, // blanks only: not empty, nothing to send
        {u"123", false, {0x31, 0x32, 0x33}, {}}, {u"A B", false, {0x41, 0x42}, {}},
        {u"AT Z", false, {0x41, 0x54, 0x5A}, {}}, {u"中", false, {0xE4, 0xB8, 0xAD}, {}},
        {u"7e", true, {0x7E}, {}}, // last, so that a stray byte of a refusal would show
    };
    Bytes onTheLine;
    int historySize = 0;
    for (const Case& c : cases) {
        const QString entry = U(c.entry);
        SCOPED_TRACE(entry.toStdString());
        get<QRadioButton>(c.hex ? "sendHex" : "sendText")->click();
        messages.clear();
        bool readerRanDuringMessage = false;
        window->setMessageHandler([&](const QString& text, QMessageBox::Icon icon) {
            messages.push_back({text, icon});
            readerRanDuringMessage = window->session().hasReader();
        });
        entryBox()->setEditText(entry);
        button("sendButton")->click();

        onTheLine.insert(onTheLine.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_TRUE(deviceReceived(onTheLine));
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.message);
            EXPECT_EQ(messages[0].icon, QMessageBox::Information);
            EXPECT_TRUE(readerRanDuringMessage) << "reception waits for the message to be closed";
        }
        // History, entry and reader, refused or not.
        ++historySize;
        ASSERT_EQ(entryBox()->count(), historySize);
        EXPECT_EQ(entryBox()->itemText(historySize - 1), entry);
        EXPECT_EQ(entryBox()->currentText(), entry);
        EXPECT_TRUE(window->session().hasReader());
    }
}

TEST_F(SendWindow, AnEmptyEntryIsRefusedWithFocusBackAndReceptionUntouched)
{
    window->show();
    QApplication::setActiveWindow(window.get());
    button("sendButton")->setFocus();
    button("sendButton")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, U(u"请输入发送的数据！"));
    EXPECT_EQ(messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(entryBox()->count(), 0);
    EXPECT_TRUE(window->session().hasReader());
    EXPECT_TRUE(QTest::qWaitFor([&] { return entryBox()->lineEdit()->hasFocus(); }, 5000));
}

TEST_F(SendWindow, EnterSendsAFilledEntryLikeTheButtonAndDoesNothingInAnEmptyOne)
{
    // Keys go to the combo box, as a real keyboard's do (its line edit is
    // not the focus widget).
    QLineEdit* edit = entryBox()->lineEdit();
    QTest::keyClick(entryBox(), Qt::Key_Return);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(entryBox()->count(), 0);

    QTest::keyClicks(entryBox(), QStringLiteral("41 42"));
    QTest::keyClick(entryBox(), Qt::Key_Return);
    ASSERT_TRUE(deviceReceived({0x41, 0x42}));
    QTest::keyClick(entryBox(), Qt::Key_Enter); // the keypad's Enter too; the entry kept its text
    ASSERT_TRUE(deviceReceived({0x41, 0x42, 0x41, 0x42}));
    button("sendButton")->click();
    ASSERT_TRUE(deviceReceived({0x41, 0x42, 0x41, 0x42, 0x41, 0x42}));
    entryBox()->setEditText(QStringLiteral("43"));
    button("sendButton")->click();
    ASSERT_TRUE(deviceReceived({0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x43}));
    EXPECT_EQ(itemsOf(entryBox()), (QStringList {"41 42", "41 42", "41 42", "43"}))
        << "duplicates kept, in order";

    // Picking an item puts its text back; Enter sends it again.
    entryBox()->setCurrentIndex(0);
    EXPECT_EQ(edit->text(), QStringLiteral("41 42"));
    QTest::keyClick(entryBox(), Qt::Key_Return);
    ASSERT_TRUE(deviceReceived({0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x43, 0x41, 0x42}));
    EXPECT_EQ(entryBox()->count(), 5);
    EXPECT_TRUE(messages.empty());
}

// A pasted dump is slow to repaint, so its caret does not blink: that must
// hold for the send entry alone, only while it has the focus, and give the
// desktop's blink back to every other field (message boxes included).
TEST_F(SendWindow, ALongEntryStopsOnlyItsOwnCaretFromBlinking)
{
    QStyleHints* hints = QGuiApplication::styleHints();
    const int desktop = hints->cursorFlashTime();
    ASSERT_GT(desktop, 0);
    window->show();
    QApplication::setActiveWindow(window.get());
    const QString dump = QStringLiteral("55 ").repeated(30000);

    entryBox()->setEditText(dump);
    EXPECT_EQ(hints->cursorFlashTime(), desktop) << "the entry does not have the focus";

    entryBox()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entryBox()->hasFocus(); }, 5000));
    EXPECT_EQ(hints->cursorFlashTime(), 0);

    QLineEdit other;
    other.show();
    QApplication::setActiveWindow(&other);
    other.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.hasFocus(); }, 5000));
    EXPECT_EQ(hints->cursorFlashTime(), desktop) << "another field blinks as the desktop says";

    QApplication::setActiveWindow(window.get());
    entryBox()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entryBox()->hasFocus(); }, 5000));
    EXPECT_EQ(hints->cursorFlashTime(), 0);
    entryBox()->setEditText(QStringLiteral("55 AA"));
    EXPECT_EQ(hints->cursorFlashTime(), desktop) << "a short entry blinks again";

    entryBox()->setEditText(dump);
    EXPECT_EQ(hints->cursorFlashTime(), 0);
    window.reset();
    EXPECT_EQ(hints->cursorFlashTime(), desktop) << "given back when the window goes";
}

TEST_F(SendWindow, TypedTextIsNeverCompletedFromTheHistoryNorCutShort)
{
    entryBox()->setEditText(QStringLiteral("55 AA 00 FF"));
    button("sendButton")->click();
    entryBox()->clearEditText();
    QTest::keyClicks(entryBox(), QStringLiteral("55"));
    EXPECT_EQ(entryBox()->currentText(), QStringLiteral("55"));
    QTest::keyClick(entryBox(), Qt::Key_Return);
    ASSERT_TRUE(deviceReceived({0x55, 0xAA, 0x00, 0xFF, 0x55}));

    // A pasted dump longer than a line edit takes by default (32767
    // characters).
    Bytes dump(12000);
    QString text;
    for (std::size_t i = 0; i < dump.size(); ++i) {
        dump[i] = static_cast<std::uint8_t>(i * 7);
        text += QStringLiteral("%1 ").arg(dump[i], 2, 16, QLatin1Char('0'));
    }
    entryBox()->lineEdit()->selectAll();
    entryBox()->lineEdit()->insert(text);
    ASSERT_EQ(entryBox()->currentText().size(), text.size());
    button("sendButton")->click();
    Bytes all {0x55, 0xAA, 0x00, 0xFF, 0x55};
    all.insert(all.end(), dump.begin(), dump.end());
    EXPECT_TRUE(deviceReceived(all));
    EXPECT_EQ(entryBox()->itemText(entryBox()->count() - 1), text);
}

// The device echoes every byte and sends a line of its own every 10 ms: no
// byte of either stream may go missing or out of order around the sends.
class SendWhileReceiving : public SendWindow {
protected:
    void SetUp() override { start({"--dump", "--echo", "--lines", "tick", "--interval", "10"}); }
};

TEST_F(SendWhileReceiving, HundredSendsLoseNoReceivedByte)
{
    // Entries use bytes from 0x80 on and the device's line bytes below it,
    // so the pane splits back into the two streams.
    Bytes sent;
    for (int k = 0; k < 100; ++k) {
        const Bytes entry {
            static_cast<std::uint8_t>(0x80 | (k & 0x3F)), static_cast<std::uint8_t>(0xC0 | (k >> 6)), 0xFF};
        entryBox()->setEditText(QString::fromStdString(hex(entry)));
        button("sendButton")->click();
        sent.insert(sent.end(), entry.begin(), entry.end());
        if (k % 10 == 0)
            QTest::qWait(15); // let a line or two arrive between some of them
    }
    ASSERT_TRUE(deviceReceived(sent));

    const auto echoes = [&] {
        Bytes high;
        for (const std::uint8_t b : hexValues(paneText()))
            if (b >= 0x80)
                high.push_back(b);
        return high;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return echoes().size() >= sent.size(); }, 30000)) << echoes().size();
    EXPECT_EQ(hex(echoes()), hex(sent));

    const std::string line = "74 69 63 6B 0D 0A";
    Bytes low;
    for (const std::uint8_t b : hexValues(paneText()))
        if (b < 0x80)
            low.push_back(b);
    std::string expectedLines;
    while (expectedLines.size() < hex(low).size())
        expectedLines += (expectedLines.empty() ? "" : " ") + line;
    EXPECT_GE(low.size(), 60u) << "the device's stream ran during the sends";
    EXPECT_EQ(hex(low), expectedLines.substr(0, hex(low).size())) << "a line byte lost or out of order";
    EXPECT_TRUE(messages.empty());
}

// The device side stops reading: sends must neither freeze the window nor
// get lost or reordered, and closing must not wait for them.
class SendToABlockedDevice : public WindowTest {
protected:
    void SetUp() override
    {
        device.holdDevice();
        makeWindow({QString::fromStdString(device.devicePath())});
        open();
        ASSERT_TRUE(messages.empty());
        get<QRadioButton>("sendText")->click(); // ASCII: the entry's characters are its bytes
    }

    static Bytes bytesOf(const QString& text)
    {
        const QByteArray latin = text.toLatin1();
        return {latin.begin(), latin.end()};
    }
    PtyDevice device;
};

TEST_F(SendToABlockedDevice, SendsQueueInOrderWhileReceptionGoesOn)
{
    const QString first = letters(1 << 20, 'a');
    const QString second = letters(3000, 'A');
    sendText(first);
    const std::size_t waiting = window->session().pendingSendBytes();
    EXPECT_GT(waiting, 0u) << "the device took a whole megabyte without reading";
    sendText(second);
    EXPECT_EQ(window->session().pendingSendBytes(), waiting + static_cast<std::size_t>(second.size()));

    // The window still answers and shows what the device sends meanwhile.
    ASSERT_TRUE(device.writeAll(std::string_view("\x11\x22\x33")));
    EXPECT_TRUE(waitForPane(QStringLiteral("\r\n11 22 33 "))) << paneText().toStdString();
    EXPECT_EQ(entryBox()->count(), 2);

    Bytes expected = bytesOf(first);
    const Bytes tail = bytesOf(second);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(device.readExactly(expected.size(), std::chrono::seconds(60)), expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->session().pendingSendBytes() == 0; }, 20000));
    EXPECT_TRUE(messages.empty());
}

TEST_F(SendToABlockedDevice, ClosingThePortGivesUpWhatWaitsAndFlushesTheLine)
{
    const QString first = letters(1 << 20, 'a');
    sendText(first);
    sendText(letters(1 << 20, 'A'));
    ASSERT_GT(window->session().pendingSendBytes(), 0u);
    open(); // closes
    EXPECT_EQ(button("portButton")->text(), U(u"打开串行口"));
    EXPECT_EQ(window->session().pendingSendBytes(), 0u);
    EXPECT_FALSE(window->session().hasReader());

    // The device gets only what had already reached its side (a pseudo-
    // terminal's line discipline keeps up to 4 KiB, as a UART keeps its FIFO):
    // the output waiting in the port was flushed, the queue given up.
    const Bytes after = device.readUntilQuiet(std::chrono::milliseconds(300));
    EXPECT_LE(after.size(), 4096u); // unflushed, the pseudo-terminal's whole buffer follows (12 to 16 KiB)
    const Bytes firstBytes = bytesOf(first);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), firstBytes.begin()))
        << "not the head of the first send";

    // Nothing given up turns up after opening again.
    open();
    sendText(QStringLiteral("ok"));
    EXPECT_EQ(device.readUntilQuiet(std::chrono::milliseconds(300)), bytesOf(QStringLiteral("ok")));
}

TEST_F(SendToABlockedDevice, ClosingTheWindowDoesNotWaitForTheLine)
{
    sendText(letters(1 << 20, 'a'));
    ASSERT_GT(window->session().pendingSendBytes(), 0u);
    window->close();
    EXPECT_EQ(window->session().descriptor(), -1);
    EXPECT_FALSE(window->session().hasReader());
    window.reset();
}

} // namespace
} // namespace comdebug::ui::testing

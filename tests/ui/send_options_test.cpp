// The send group against a pseudo-terminal playing the device: what each
// option does to the bytes on the line, what the pane and the counters show,
// and the repeated send, from the panel, the entry's menu and the command line.
#include "WindowFixture.h"

#include "PtyDevice.h"
#include "SendGroup.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The six bytes the tests type, followed by the two bytes the first test expects the window to
// append with Modbus CRC-16 chosen and low byte first; high byte first the same two go out as 0B
// C4.
const Bytes kReadRequest {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};

class SendOptions : public WindowTest {
protected:
    void SetUp() override { start({}); }
    // Options are taken by value so the device list can be overwritten here; whatever devices the
    // caller set are replaced by this fixture's pseudo-terminal, so a second call builds a new
    // window on the same device.
    void start(StartOptions options)
    {
        options.devices = {device.devicePath()};
        makeWindow(options);
    }
    QString devicePath() const { return QString::fromStdString(device.devicePath()); }
    QString label(const char* name) const { return get<QLabel>(name)->text(); }
    // Picks `item` of the entry's right-click menu, in `submenu` when given.
    void pickFromEntryMenu(const QString& item, const QString& submenu = {})
    {
        QLineEdit* edit = entryBox()->lineEdit();
        // The lambda runs while the menu is shown; `opened` is expected true below, so a menu that
        // never appears fails the test instead of passing silently.
        const bool opened = withContextMenu(edit, edit->rect().center(), [&](QMenu& menu) {
            QMenu* in = &menu;
            // With a submenu name the search starts from null and keeps the last top-level submenu
            // whose text begins with that name; matching is by prefix, so names need only be the
            // start of the action text.
            if (!submenu.isEmpty()) {
                in = nullptr;
                for (QAction* a : menu.actions())
                    if (a->menu() != nullptr && a->text().startsWith(submenu))
                        in = a->menu();
            }
            // An ASSERT inside the lambda returns only from the lambda, so a missing submenu ends
            // the search here while the test goes on.
            ASSERT_NE(in, nullptr) << submenu.toStdString();
            for (QAction* a : in->actions())
                if (a->text().startsWith(item)) {
                    // The first action whose text starts with `item` is triggered and the search
                    // stops, so of two items sharing a prefix only the earlier is picked.
                    a->trigger();
                    return;
                }
            ADD_FAILURE() << "no item " << item.toStdString();
        });
        EXPECT_TRUE(opened);
    }
    // times(kReadRequest, 3) gives 24 bytes, the traffic of three repeated sends; n of zero or
    // less gives an empty vector.
    Bytes times(const Bytes& bytes, int n)
    {
        Bytes all;
        for (int i = 0; i < n; ++i)
            all.insert(all.end(), bytes.begin(), bytes.end());
        return all;
    }

    PtyDevice device;
};

TEST_F(SendOptions, TheChecksumAndLineEndingGoOutAndShowAndCount)
{
    // Turns on the echo of sent data, which the pane check below depends on.
    action("showSentAction")->trigger();
    comboBox("checksumList")
        ->setCurrentIndex(comboBox("checksumList")->findText(QStringLiteral("Modbus CRC-16")));
    open();
    sendText(QStringLiteral("01 03 00 00 00 02"));
    EXPECT_EQ(device.readUntilQuiet(100ms), kReadRequest);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The pane first tells what sends will append, then shows the sent line in hex, the
            // checksum included, each byte followed by a space.
            return paneText().startsWith(U(u"※ 发送时附加：Modbus CRC-16\r\n→ 01 03 00 00 00 02 C4 0B \r\n"));
        },
        20000))
        << paneText().toStdString();
    // The counter includes the appended checksum: 6 typed bytes plus 2 gives 8.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->session().counters().sentBytes == 8; }, 20000));
    EXPECT_EQ(entryBox()->itemText(entryBox()->count() - 1), QStringLiteral("01 03 00 00 00 02"))
        << "the history keeps what was typed";

    // High byte first, from the entry's menu; then the checksum off and an
    // AT command with spaces, escapes and CR LF.
    pickFromEntryMenu(QStringLiteral(u"高字节在前"), QStringLiteral(u"追加校验"));
    sendText(QStringLiteral("01 03 00 00 00 02"));
    EXPECT_EQ(device.readUntilQuiet(100ms), (Bytes {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x0B, 0xC4}));
    pickFromEntryMenu(QStringLiteral(u"无"), QStringLiteral(u"追加校验"));
    pickFromEntryMenu(QStringLiteral("CR LF"), QStringLiteral(u"追加换行"));
    pickFromEntryMenu(QStringLiteral(u"保留空格"));
    // Escapes and text mode together make the four typed characters \x1A go out as the single byte
    // 0x1A.
    get<QCheckBox>("escapesCheck")->setChecked(true);
    get<QRadioButton>("sendText")->setChecked(true);
    sendText(QStringLiteral(u"AT+CMGS=\"a b\"\\x1A"));
    // The space inside the quotes is kept, CR LF follows, and no checksum is added since it was
    // set to none.
    const std::string expected = "AT+CMGS=\"a b\"\x1A\r\n";
    EXPECT_EQ(device.readUntilQuiet(100ms), Bytes(expected.begin(), expected.end()));
    EXPECT_TRUE(window->keptSettings().send.keepSpaces);
    EXPECT_TRUE(get<QCheckBox>("keepSpacesCheck")->isChecked()) << "the menu and the panel agree";
    EXPECT_TRUE(messages.empty());
}

TEST_F(SendOptions, OptionsThatChangeTheBytesSentAreToldInThePaneAndOnTheButton)
{
    // The pointer is fetched again after start below, because start builds a new window.
    QPushButton* send = button("sendButton");
    open();
    EXPECT_FALSE(paneText().contains(U(u"※"))) << "nothing to tell when what is typed goes out";
    EXPECT_TRUE(send->toolTip().isEmpty());
    // open() toggles the port, so this second call closes it before the window is rebuilt.
    open();

    // Kept from an earlier run, the panel hidden: told as the port opens.
    StartOptions kept;
    kept.settings.give("--checksum").send.checksum = text::Checksum::Modbus;
    kept.settings.give("--eol").send.lineEnding = text::LineEnding::CrLf;
    start(kept);
    send = button("sendButton");
    // The note lists the line ending before the checksum, an order fixed by the window rather than
    // by the order the settings were given.
    const QString told = U(u"发送时附加：CR LF、Modbus CRC-16");
    EXPECT_EQ(send->toolTip(), told);
    open();
    // The whole pane is the one note, written as the port opens and before any data.
    EXPECT_EQ(paneText(), U(u"※ ") + told + QStringLiteral("\r\n"));

    // And as it changes; the options that leave the bytes alone say nothing.
    action("escapesAction")->trigger();
    pickFromEntryMenu(QStringLiteral(u"保留空格"));
    action("timestampsAction")->trigger();
    action("timestampsAction")->trigger();
    EXPECT_TRUE(paneText().endsWith(U(u"※ 发送时附加：CR LF、Modbus CRC-16、转义字符\r\n"
                                      u"※ 发送时附加：CR LF、Modbus CRC-16、保留空格、转义字符\r\n")))
        << paneText().toStdString();
    EXPECT_EQ(send->toolTip(), U(u"发送时附加：CR LF、Modbus CRC-16、保留空格、转义字符"));
    pickFromEntryMenu(QStringLiteral(u"无"), QStringLiteral(u"追加换行"));
    pickFromEntryMenu(QStringLiteral(u"无"), QStringLiteral(u"追加校验"));
    pickFromEntryMenu(QStringLiteral(u"保留空格"));
    action("escapesAction")->trigger();
    // Only the note after the last option is turned off is checked; the intermediate ones are not.
    EXPECT_TRUE(paneText().endsWith(U(u"※ 发送时不附加任何内容\r\n"))) << paneText().toStdString();
    EXPECT_TRUE(send->toolTip().isEmpty());
}

TEST_F(SendOptions, AMalformedEscapeIsNamedAndNothingGoesOut)
{
    get<QCheckBox>("escapesCheck")->setChecked(true);
    comboBox("lineEndingList")->setCurrentIndex(3);
    get<QRadioButton>("sendText")->setChecked(true);
    open();
    // Each pair is the typed text and the escape the message must name: the first has valid text
    // before the bad escape, the second a \x with a single digit.
    const std::pair<const char16_t*, const char16_t*> cases[] = {{u"ok\\q", u"\\q"}, {u"\\x4", u"\\x4"}};
    for (const auto& [typed, named] : cases) {
        messages.clear();
        sendText(QString::fromUtf16(typed));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages.front().text,
            QStringLiteral(u"转义字符“%1”无效，数据未发送！").arg(QString::fromUtf16(named)));
    }
    // Neither refusal put any byte on the line or in the counter, even where valid text came
    // before the bad escape.
    EXPECT_TRUE(device.readUntilQuiet(100ms).empty());
    EXPECT_EQ(window->session().counters().sentBytes, 0u);
}

TEST_F(SendOptions, ARepeatedSendRunsItsCountShowsItAndLeavesTheHistoryAlone)
{
    comboBox("checksumList")->setCurrentIndex(1);
    get<QSpinBox>("repeatIntervalSpin")->setValue(5);
    get<QSpinBox>("repeatCountSpin")->setValue(3);
    open();
    entryBox()->setEditText(QStringLiteral("01 03 00 00 00 02"));
    const int history = entryBox()->count();
    button("repeatButton")->click();
    EXPECT_TRUE(window->repeatSender().isRunning());
    EXPECT_EQ(button("repeatButton")->text(), QStringLiteral(u"停止"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->repeatSender().isRunning(); }, 20000));
    // The expected bytes are kReadRequest, so index 1 of the checksum list appends the same C4 0B;
    // three sends give 24 bytes.
    EXPECT_EQ(device.readUntilQuiet(100ms), times(kReadRequest, 3));
    EXPECT_TRUE(label("repeatStatus").startsWith(QStringLiteral(u"已发送 3 次，")))
        << label("repeatStatus").toStdString();
    EXPECT_EQ(button("repeatButton")->text(), QStringLiteral(u"开始"));
    // setEditText above added nothing to the history, and the repeated sends added nothing either.
    EXPECT_EQ(entryBox()->count(), history);

    // Until stopped: closing the port stops it.
    get<QSpinBox>("repeatCountSpin")->setValue(0);
    action("repeatAction")->trigger();
    // Two sends prove it is running before the close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->repeatSender().sentCount() >= 2; }, 20000));
    EXPECT_TRUE(action("repeatAction")->isChecked());
    open(); // closes
    EXPECT_FALSE(window->repeatSender().isRunning());
    EXPECT_FALSE(action("repeatAction")->isChecked());
    EXPECT_TRUE(messages.empty());

    // Closed: it does not start, and says why.
    action("repeatAction")->trigger();
    EXPECT_FALSE(window->repeatSender().isRunning());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().text, QStringLiteral(u"请先打开串行口！"));
}

TEST_F(SendOptions, ARepeatedSendOfABadEntryDoesNotStart)
{
    open();
    get<QRadioButton>("sendText")->setChecked(true);
    get<QCheckBox>("escapesCheck")->setChecked(true);
    entryBox()->setEditText(QStringLiteral("\\q"));
    button("repeatButton")->click();
    EXPECT_FALSE(window->repeatSender().isRunning());
    ASSERT_EQ(messages.size(), 1u);
    // A repeated send is refused with the same message a single send gives.
    EXPECT_EQ(messages.front().text, QStringLiteral(u"转义字符“\\q”无效，数据未发送！"));
    EXPECT_TRUE(device.readUntilQuiet(50ms).empty());
}

TEST_F(SendOptions, AFileGoesOutWholeShowsAsOneLineAndCanBeCancelled)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.bin"));
    // 300 KiB is 307200 bytes, the size the status and pane show; adding i / 251 keeps the pattern
    // from repeating every 256 bytes as i * 7 alone would, so a dropped or repeated block shows as
    // a mismatch.
    Bytes contents(300 * 1024);
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    {
        // The scope closes the file, so its data is written before sendFile reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(contents.data()), static_cast<qint64>(contents.size()));
    }
    action("showSentAction")->trigger();
    open();
    window->sendFile(path);
    // The writer thread sends while this one reads, as the device would.
    EXPECT_EQ(device.readExactly(contents.size(), 20s), contents);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return label("fileStatus") == QStringLiteral(u"firmware.bin 发送完毕（307200 字节）"); },
        20000))
        << label("fileStatus").toStdString();
    EXPECT_TRUE(button("sendFileButton")->isEnabled());
    EXPECT_FALSE(button("cancelFileButton")->isEnabled());
    EXPECT_EQ(window->session().counters().sentBytes, contents.size());
    EXPECT_TRUE(paneText().contains(QStringLiteral(u"→ 文件 firmware.bin（307200 字节）")))
        << paneText().toStdString();
    // A single newline means the pane holds only the file line and no dump of its bytes.
    EXPECT_EQ(paneText().count(QLatin1Char('\n')), 1) << "one line, not the bytes";

    // A device that stops reading: cancelled part-way, and the entry's sends
    // still go out behind it.
    window->sendFile(path);
    // Nothing reads the device now, so the send stalls once its buffer fills; waiting for some
    // progress makes sure the cancel lands mid-file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->session().fileProgress().sent > 0; }, 20000));
    EXPECT_TRUE(button("cancelFileButton")->isEnabled());
    button("cancelFileButton")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return label("fileStatus").startsWith(QStringLiteral(u"已取消：已发送 ")); }, 20000))
        << label("fileStatus").toStdString();
    EXPECT_TRUE(label("fileStatus").endsWith(QStringLiteral(u" / 307200 字节")));
    const Bytes partial = device.readUntilQuiet(200ms);
    EXPECT_LT(partial.size(), contents.size());
    // Whatever reached the device is an unbroken prefix of the file.
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), contents.begin()))
        << "what went out is the file's start";
    // A later entry send still goes out after the cancelled file.
    sendText(QStringLiteral("55 AA"));
    EXPECT_EQ(device.readUntilQuiet(200ms), (Bytes {0x55, 0xAA}));
    EXPECT_TRUE(messages.empty());

    // Closing the port ends a file send, and the page says so.
    window->sendFile(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->session().fileProgress().sent > 0; }, 20000));
    // open() toggles, so this closes the port in the middle of the third file send.
    open(); // closes
    EXPECT_TRUE(label("fileStatus").startsWith(QStringLiteral(u"已取消：已发送 ")))
        << label("fileStatus").toStdString();
    EXPECT_TRUE(button("sendFileButton")->isEnabled());
    EXPECT_FALSE(button("cancelFileButton")->isEnabled());
    open();
    // Reopens and drains any leftover bytes, so the check below sees only what the missing file
    // would send.
    device.readUntilQuiet(100ms);

    // A file that is not there: said, nothing sent.
    window->sendFile(dir.filePath(QStringLiteral("gone.bin")));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages.front().text.startsWith(QStringLiteral(u"文件 ")))
        << messages.front().text.toStdString();
    EXPECT_TRUE(messages.front().text.contains(QStringLiteral(u"无法发送！")));
    // The message ends with the system's own text for ENOENT, decoded from the local encoding.
    EXPECT_TRUE(messages.front().text.endsWith(QStringLiteral(u"系统报告：文件或文件夹不存在（")
        + QString::fromLocal8Bit(std::strerror(ENOENT)) + QStringLiteral(u"）")))
        << messages.front().text.toStdString();
    EXPECT_TRUE(device.readUntilQuiet(100ms).empty());
}

// comdebug --open --entry "01 03 00 00 00 02" --checksum modbus --repeat 10 --repeat-count 2 DEVICE
TEST(SendOptionsFromTheCommandLine, PollsADeviceFromAScript)
{
    PtyDevice device;
    StartOptions start;
    // Built without the fixture, so device, start options and window are all set up by hand as the
    // command line above would.
    start.devices = {device.devicePath()};
    start.open = true;
    start.entry = "01 03 00 00 00 02";
    start.settings.give("--checksum").send.checksum = text::Checksum::Modbus;
    start.settings.give("--repeat").send.repeatMs = 10;
    start.settings.give("--repeat-count").send.repeatCount = 2;
    Workspace workspace;
    MainWindow window(workspace, start);
    std::vector<QString> messages;
    // Collects every message text so the end can check that none appeared.
    window.setMessageHandler([&](const QString& text, QMessageBox::Icon) { messages.push_back(text); });
    // With a count of 2 at 10 ms the sender stops itself after the second send.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.repeatSender().sentCount() == 2; }, 20000));
    // Sixteen bytes: kReadRequest twice, the checksum appended each time.
    EXPECT_EQ(device.readUntilQuiet(100ms),
        (Bytes {
            0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}));
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace comdebug::ui::testing

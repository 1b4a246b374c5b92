/*
 * Tests the main window's commands against a pseudo-terminal device: the help text and its F1
 * shortcut, Ctrl+Q, the clear button, the line breaks a mode change adds, the link labels with
 * their hover underline, and what closing the window releases. Each test gets a fresh window
 * through the Commands fixture, which builds it with the device's path. LinkCatcher takes the
 * place of the desktop's URL handlers for the scope of one test, so the links the window opens can
 * be read back in order instead of launching anything.
 */
#include "WindowFixture.h"

#include "PtyDevice.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QUrl>

namespace comdebug::ui::testing {

// Takes the links the window hands to the desktop, so that no browser or
// mail program starts.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    // QDesktopServices finds the slot by its name, so the slot below must stay a slot called open
    // taking a QUrl.
    LinkCatcher()
    {
        for (const char* scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // Unregistering the schemes leaves no handler pointing at a destroyed catcher when later tests
    // open links.
    ~LinkCatcher() override
    {
        for (const char* scheme : {"http", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // A copy's destructor would unregister the schemes while the original still expects the URLs.
    LinkCatcher(const LinkCatcher&) = delete;
    LinkCatcher& operator=(const LinkCatcher&) = delete;

    // Kept in order of arrival; the link test reads index 0 for the web label and index 1 for the
    // mail label.
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

namespace {

using comdebug::testing::PtyDevice;

class Commands : public WindowTest {
protected:
    void SetUp() override
    {
        device.holdDevice();
        // The window is made only after the device is held, and gets the device's path in its
        // list.
        makeWindow({QString::fromStdString(device.devicePath())});
    }
    QComboBox* entryBox() const { return comboBox("sendEntry"); }
    QLabel* label(const char* name) const { return get<QLabel>(name); }

    PtyDevice device;
};

TEST_F(Commands, HelpShowsTheInputRulesToTheCharacter)
{
    button("helpButton")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].icon, QMessageBox::Information);
    const QString expected
        = U(u"数据发送输入方法：\r\n"
            u"\r\n"
            u"HEX 方式：可一次发送多个数据，数据之间可用空格分开，也可以不加空格，\r\n"
            u"\u3000\u3000\u3000\u3000\u3000如输入\u201C55 AA 00 FF\u201D或\u201C55aa00ff\u201D"
            u"是相同的发送数据。\r\n"
            u"\u3000\u3000\u3000\u3000\u3000注意如果发送 0-F 须在前补加\u201C0\u201D："
            u"00 01 02 \u2026\u2026 0f。\r\n"
            u"\r\n"
            u"ASCII 方式：以 ASCII 方式发送数据，如输入\u201C123\u201D即发送 31 32 33 数据。");
    EXPECT_EQ(messages[0].text, expected);
}

TEST_F(Commands, F1HelpsAndCtrlQQuitsAsTheirButtonsDo)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    open();
    entryBox()->setFocus();
    QTest::keyClick(entryBox(), Qt::Key_F1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(U(u"数据发送输入方法："))) << messages[0].text.toStdString();
    QTest::keyClick(entryBox(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->session().isOpen()) << "quitting lets the port go, as 退出程序 does";
}

TEST_F(Commands, ClearEmptiesPaneHistoryAndEntryButKeepsTheHexCounter)
{
    open();
    entryBox()->setEditText(QStringLiteral("01"));
    button("sendButton")->click();
    button("sendButton")->click();
    ASSERT_EQ(entryBox()->count(), 2);
    ASSERT_TRUE(device.writeAll(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08\x09")));
    // Nine received bytes, shown in hex as two digits plus a space each.
    ASSERT_TRUE(waitForPane(QStringLiteral("01 02 03 04 05 06 07 08 09 ")));

    button("clearButton")->click();
    EXPECT_EQ(paneText(), QString());
    EXPECT_EQ(entryBox()->count(), 0);
    EXPECT_EQ(entryBox()->currentText(), QString());
    EXPECT_TRUE(window->session().hasReader()) << "reception goes on";

    // New data starts at the pane's beginning; the line still breaks after
    // the sixteenth value counted across the clear.
    ASSERT_TRUE(device.writeAll(std::string_view("\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA")));
    // The hex counter survives the clear: 9 values came before it, so the 7th AA after it is the
    // 16th value overall, and the break comes before the 8th.
    EXPECT_TRUE(waitForPane(QStringLiteral("AA AA AA AA AA AA AA \r\nAA "))) << paneText().toStdString();
    EXPECT_TRUE(messages.empty());
}

TEST_F(Commands, EitherModeChangeAppendsALineBreakAfterWhatCameBefore)
{
    open();
    ASSERT_TRUE(device.writeAll(std::string_view("\x41\x42")));
    ASSERT_TRUE(waitForPane(QStringLiteral("41 42 ")));
    // The user selects text in the pane: the break still goes to the end.
    pane()->setSelection({0, 0}, {0, 2});

    get<QRadioButton>("sendText")->click();
    EXPECT_TRUE(waitForPane(QStringLiteral("41 42 \r\n")));
    // A click on the mode that is already selected must not add a break.
    get<QRadioButton>("sendText")->click(); // already selected: no change, no break
    get<QRadioButton>("receiveText")->click();
    EXPECT_TRUE(waitForPane(QStringLiteral("41 42 \r\n\r\n")));
    ASSERT_TRUE(device.writeAll(std::string_view("AB")));
    EXPECT_TRUE(waitForPane(QStringLiteral("41 42 \r\n\r\nAB"))) << "the receive mode took effect";
    // Two clicks, each an actual change, one on the receive mode and one on the send mode, so two
    // breaks follow.
    get<QRadioButton>("receiveHex")->click();
    get<QRadioButton>("sendHex")->click();
    EXPECT_TRUE(waitForPane(QStringLiteral("41 42 \r\n\r\nAB\r\n\r\n"))) << paneText().toStdString();
    EXPECT_EQ(pane()->selectedText(), QStringLiteral("41"));

    // With the port closed too.
    open();
    get<QRadioButton>("receiveText")->click();
    EXPECT_TRUE(waitForPane(QStringLiteral("41 42 \r\n\r\nAB\r\n\r\n\r\n")));
}

TEST_F(Commands, LinkLabelsOpenTheirAddressesAndUnderlineOnHover)
{
    LinkCatcher links;
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QLabel* web = label("webLink");
    QLabel* mail = label("mailLink");
    EXPECT_EQ(web->text(), QStringLiteral("https://www.kestrune.example/"));

    // Plain labels and a right click on a link label must open nothing.
    for (const char* other : {"creditLabel", "phoneLabel", "addressLabel"})
        QTest::mouseClick(label(other), Qt::LeftButton);
    QTest::mouseClick(web, Qt::RightButton);
    EXPECT_TRUE(links.opened.isEmpty()) << "only a left click on a link label opens anything";

    QTest::mouseClick(web, Qt::LeftButton);
    QTest::mouseClick(mail, Qt::LeftButton);
    ASSERT_EQ(links.opened.size(), 2);
    EXPECT_EQ(links.opened[0], QUrl(QStringLiteral("https://www.kestrune.example/")));
    EXPECT_EQ(links.opened[1].toString(), U(u"mailto:support@kestrune.example?subject=Kestrune客户信息"));
    // The mail subject goes out percent-encoded as UTF-8.
    EXPECT_EQ(links.opened[1].query(QUrl::FullyEncoded),
        QStringLiteral("subject=Kestrune%E5%AE%A2%E6%88%B7%E4%BF%A1%E6%81%AF"));

    // Hover: on over a link, kept over a control, off over the bare window.
    EXPECT_FALSE(web->font().underline());
    QTest::mouseMove(web);
    EXPECT_TRUE(QTest::qWaitFor([&] { return web->font().underline(); }, 5000));
    QTest::mouseMove(mail);
    EXPECT_TRUE(QTest::qWaitFor([&] { return mail->font().underline(); }, 5000));
    QTest::mouseMove(button("helpButton"));
    // The underline is expected not to change, so there is no condition to wait for and a short
    // fixed wait stands in.
    QTest::qWait(50);
    EXPECT_TRUE(web->font().underline() && mail->font().underline()) << "a control is not the bare window";
    QTest::mouseMove(window.get(), QPoint(4, 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !web->font().underline() && !mail->font().underline(); }, 5000));
}

TEST_F(Commands, ClosingTheWindowReleasesThePortAndEndsTheReader)
{
    // The close box and a window manager's request arrive as a close event,
    // the exit button goes the same way.
    for (const bool byButton : {false, true}) {
        SCOPED_TRACE(byButton ? "exit button" : "close request");
        // The window from the previous pass was reset at the end of that pass, so the second pass
        // builds a new one.
        if (!window)
            makeWindow({QString::fromStdString(device.devicePath())});
        window->show();
        open();
        // A descriptor of -1 means no port is held; the close must bring it back to that.
        ASSERT_NE(window->session().descriptor(), -1);
        if (byButton)
            button("exitButton")->click();
        else
            window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->session().descriptor(), -1);
        EXPECT_FALSE(window->session().hasReader());
        window.reset();
    }
}

} // namespace
} // namespace comdebug::ui::testing

#include "window_commands_test.moc"

// Saving and logging what was received, through the window: its group, its
// menu items and its command line, against a real pseudo-terminal.
#include "Eventually.h"
#include "PtyDevice.h"
#include "RecordGroup.h"
#include "Recorder.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;

// Fixture that gives each test its own pseudo-terminal and temporary folder. The window is built
// only by openOn or makeWindow, so recorder() and path-based checks that need the window must come
// after one of them.
class Record : public WindowTest {
protected:
    // The copy of the extra options always gets the pseudo-terminal as its only device. open() is
    // called only when the options did not already ask for the port to open at start. The wait
    // passes once the port button shows the label it carries while the port is open, within 5 s.
    void openOn(const StartOptions& extra = {})
    {
        StartOptions start = extra;
        start.devices = {device.devicePath()};
        makeWindow(start);
        if (!start.open)
            open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return button("portButton")->text() == U(u"关闭串行口"); }, 5000));
    }
    Recorder& recorder() const { return window->recorder(); }
    QString path(const QString& name) const { return folder.filePath(name); }
    // Waits up to 20 s for the saver to go idle, then up to 5 s for the file to hold exactly the
    // expected bytes. Because of the &&, the file is never read if the save never ends.
    bool saved(const QString& name, const QByteArray& expected)
    {
        return QTest::qWaitFor([&] { return !recorder().saver().progress().active; }, 20000)
            && QTest::qWaitFor([&] { return contentsOf(path(name)) == expected; }, 5000);
    }

    // Its device path is the only port the window is given.
    PtyDevice device;
    // Every save and log in these tests goes under this folder, so files from one test cannot meet
    // another's.
    QTemporaryDir folder;
};

// The second argument of save chooses the received bytes (true) over the pane's text (false). So
// all.bin keeps "\r\n" and the UTF-8 bytes of the Chinese text, while all.txt holds what the pane
// shows.
TEST_F(Record, SavesTheTextAsThePaneShowsItOrTheBytesOrTheSelection)
{
    openOn();
    get<QRadioButton>("receiveText")->setChecked(true);
    ASSERT_TRUE(device.writeAll(std::string_view("alpha\r\nbeta\r\n中文")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->toPlainText().endsWith(U(u"中文")); }, 20000));

    ASSERT_TRUE(recorder().save(path("all.txt"), false, false));
    EXPECT_TRUE(saved("all.txt", pane()->toPlainText().toUtf8()));
    ASSERT_TRUE(recorder().save(path("all.bin"), true, false));
    EXPECT_TRUE(saved("all.bin", QByteArray("alpha\r\nbeta\r\n中文")));

    pane()->setSelection({2, 0}, {1, 2});
    ASSERT_TRUE(recorder().save(path("part.txt"), false, false));
    // The pane's first line is the break of the mode change.
    EXPECT_EQ(pane()->selectedText(), U(u"pha\n"));
    EXPECT_TRUE(saved("part.txt", pane()->selectedText().toUtf8()));
    // No message box came up for any of these saves.
    EXPECT_TRUE(messages.empty());
    // Told once the window hears the save ended, which may come after the file.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return get<QLabel>("saveStatus")->text().startsWith(U(u"已保存：")); }, 5000))
        << get<QLabel>("saveStatus")->text().toStdString();
}

// Bytes whose text the selection holds, or cuts into, and none other.
TEST_F(Record, ARawSelectionIsTheBytesBehindItsText)
{
    // In hex mode each byte takes three columns, so byte i sits at columns 3i to 3i+2. Columns 4–5
    // fall inside byte 1 and give "B". Columns 3–9 cover bytes 1 and 2 and give "BC".
    openOn();
    ASSERT_TRUE(device.writeAll(std::string_view("ABC")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->toPlainText() == QStringLiteral("41 42 43 "); }, 20000));
    pane()->setSelection({0, 4}, {0, 5}); // the "2" of 42
    ASSERT_TRUE(recorder().save(path("hex.bin"), true, false));
    EXPECT_TRUE(saved("hex.bin", "B"));
    pane()->setSelection({0, 3}, {0, 9}); // "42 43 "
    ASSERT_TRUE(recorder().save(path("hex2.bin"), true, false));
    EXPECT_TRUE(saved("hex2.bin", "BC"));

    get<QRadioButton>("receiveText")->setChecked(true);
    ASSERT_TRUE(device.writeAll(std::string_view("alpha\r\n中b")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->toPlainText().endsWith(U(u"中b")); }, 20000));
    // The text just written fills the last two lines: "alpha" and "中b".
    const std::int64_t last = pane()->lineCount() - 1;
    // The raw save maps this back to the bytes received. The displayed break becomes the "\r\n"
    // that arrived, and "中" brings all three of its UTF-8 bytes.
    pane()->setSelection({last - 1, 1}, {last, 1}); // "lpha", the break, "中"
    ASSERT_TRUE(recorder().save(path("text.bin"), true, false));
    EXPECT_TRUE(saved("text.bin", QByteArray("lpha\r\n中")));
    EXPECT_TRUE(messages.empty());
}

TEST_F(Record, AnExistingFileStaysUnlessReplacingWasConfirmed)
{
    openOn();
    writeFile(path("kept.txt"), "old");
    ASSERT_TRUE(device.writeAll(std::string_view("\x01")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->toPlainText() == QStringLiteral("01 "); }, 20000));
    // The third argument says replacing was confirmed. Without it the existing file is left alone
    // and one message names it.
    ASSERT_TRUE(recorder().save(path("kept.txt"), false, false));
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(messages.front().text, U(u"文件 %1 已存在，未保存（没有替换它）。").arg(path("kept.txt")));
    EXPECT_EQ(contentsOf(path("kept.txt")), "old");
    ASSERT_TRUE(recorder().save(path("kept.txt"), false, true));
    EXPECT_TRUE(saved("kept.txt", "01 "));
    // Only the replaced file is left in the folder, hidden files included, so the save left
    // nothing beside it.
    EXPECT_EQ(
        QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("kept.txt")});
}

TEST_F(Record, SavingOffersADialogNamedForThePortAsText)
{
    openOn();
    ASSERT_TRUE(device.writeAll(std::string_view("\xAB")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->toPlainText() == QStringLiteral("AB "); }, 20000));
    bool dialogShown = false;
    // The timer fires inside the dialog's own event loop, since dialogShown is read as soon as
    // trigger() returns. If no file dialog is the active modal widget, the callback does nothing
    // and the test fails on dialogShown.
    QTimer::singleShot(100, window.get(), [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        dialogShown = true;
        // The name the dialog proposes ends in ".txt", the text form.
        EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral(".txt")));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path("keys.txt"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    // The key itself is pressed in the end-to-end test, under a window manager.
    action("saveAction")->trigger();
    EXPECT_TRUE(dialogShown);
    EXPECT_TRUE(saved("keys.txt", "AB "));
}

TEST_F(Record, TheSwitchLogsToANamedFileInTheKeptFolderUntilSwitchedOff)
{
    openOn();
    // The folder and raw form are put into the group as if kept from a previous run, so the switch
    // logs there.
    RecordSettings record;
    record.folder = folder.path();
    record.logRaw = true;
    recorder().showSettings(record);
    auto* check = get<QCheckBox>("loggingCheck");
    check->click();
    ASSERT_TRUE(recorder().logging());
    EXPECT_TRUE(action("logAction")->isChecked());
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The port part of the name is the device path without its first five characters, with slashes
    // turned to dashes. For example, "/dev/pts/3" gives "pts-3".
    const QString port
        = QString::fromStdString(device.devicePath()).mid(5).replace(QLatin1Char('/'), QLatin1Char('-'));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^comdebug-\\d{8}-\\d{6}-%1\\.log$").arg(port))
                    .match(files[0])
                    .hasMatch())
        << files[0].toStdString();

    // A raw log holds the bytes as received, NUL included, so the length is given explicitly.
    ASSERT_TRUE(device.writeAll(std::string_view("\x00\x01\x02", 3)));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return contentsOf(path(files[0])) == QByteArray("\x00\x01\x02", 3); }, 5000));
    check->click();
    EXPECT_FALSE(recorder().logging());
    EXPECT_FALSE(action("logAction")->isChecked());
    EXPECT_TRUE(messages.empty());
}

TEST_F(Record, TheFolderAndFormKeptForTheNextRun)
{
    makeWindow();
    // Index 1 of the form list is the one that clears logRaw, and both settings must survive the
    // window being destroyed and rebuilt.
    get<QComboBox>("logFormatList")->setCurrentIndex(1);
    EXPECT_FALSE(window->keptSettings().record.logRaw);
    window.reset();
    makeWindow();
    EXPECT_FALSE(window->keptSettings().record.logRaw);
    EXPECT_EQ(get<QComboBox>("logFormatList")->currentIndex(), 1);
}

TEST_F(Record, TheCommandLineLogsFromTheStartAsText)
{
    // These options log to run.log in text form from the start. They also open the port at start,
    // which is why openOn skips open(), and show reception as text.
    StartOptions start;
    start.logPath = path("run.log").toStdString();
    start.logRaw = false;
    start.open = true;
    start.receiveHex = false;
    openOn(start);
    ASSERT_TRUE(device.writeAll(std::string_view("one\r\ntwo")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pane()->toPlainText().endsWith(QStringLiteral("one\ntwo")); }, 20000));
    // The log starts after the break of the mode change, which came first.
    EXPECT_EQ(pane()->toPlainText(), QStringLiteral("\none\ntwo"));
    // The text log keeps the pane's "\n" breaks but not the leading break from the mode change.
    EXPECT_TRUE(QTest::qWaitFor([&] { return contentsOf(path("run.log")) == "one\ntwo"; }, 10000))
        << contentsOf(path("run.log")).toStdString();
}

// A log that cannot go on says so once, naming the file and the reason (in
// Chinese, the system's text after it); the switch goes off and reception
// goes on.
TEST_F(Record, AFaultStopsLoggingWithOneMessage)
{
    openOn();
    // /dev/full can be opened but every write to it fails with ENOSPC, so the fault shows only
    // once a byte arrives to log.
    ASSERT_TRUE(recorder().startLog(QStringLiteral("/dev/full"), true));
    ASSERT_TRUE(device.writeAll(std::string_view("\x10")));
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(messages.front().text,
        U(u"记录文件 /dev/full 写入失败：%1。记录已停止，接收照常进行。")
            .arg(U(u"磁盘空间已满（%1）").arg(QString::fromLocal8Bit(std::strerror(ENOSPC)))));
    EXPECT_FALSE(recorder().logging());
    EXPECT_FALSE(get<QCheckBox>("loggingCheck")->isChecked());
    ASSERT_TRUE(device.writeAll(std::string_view("\x11")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane()->toPlainText() == QStringLiteral("10 11 "); }, 20000));
    // The second byte reached the pane without a second message, so the fault is reported only
    // once.
    EXPECT_EQ(messages.size(), 1U);

    messages.clear();
    // A missing parent folder makes startLog return false at once, with a single message built
    // from ENOENT.
    EXPECT_FALSE(recorder().startLog(path("no/such/folder.log"), true));
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages.front().text,
        U(u"无法打开记录文件 %1：%2。未开始记录。")
            .arg(path("no/such/folder.log"),
                U(u"文件或文件夹不存在（%1）").arg(QString::fromLocal8Bit(std::strerror(ENOENT)))));
}

// A save started just as another ended: each end is told under its own file,
// the one before never under the new one's name.
TEST_F(Record, ASaveStartedAsAnotherEndsGetsItsOwnResult)
{
    openOn();
    writeFile(path("kept.txt"), "old");
    ASSERT_TRUE(device.writeAll(std::string_view("\x01")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->toPlainText() == QStringLiteral("01 "); }, 20000));
    // This save fails because kept.txt exists and replacing was not confirmed.
    ASSERT_TRUE(recorder().save(path("kept.txt"), false, false));
    // The first has ended (its file was there) before the window heard of it.
    ASSERT_TRUE(comdebug::testing::eventually([&] { return !recorder().saver().progress().active; }));
    ASSERT_TRUE(recorder().save(path("new.txt"), false, false));
    EXPECT_TRUE(saved("new.txt", "01 "));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return get<QLabel>("saveStatus")->text().startsWith(U(u"已保存：%1").arg(path("new.txt"))); },
        5000))
        << get<QLabel>("saveStatus")->text().toStdString();
    // The only message names kept.txt, and the status line above names new.txt.
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages.front().text.toStdString(),
        U(u"文件 %1 已存在，未保存（没有替换它）。").arg(path("kept.txt")).toStdString());
}

// A fresh account may have no documents folder: the first log goes to the
// one the desktop names when it is there, else to the home folder.
TEST_F(Record, TheFirstLogGoesToTheDocumentsFolderWhenThereIsOneElseHome)
{
    const QByteArray home = qgetenv("HOME");
    // HOME is restored on every exit from the test, including a failed ASSERT inside the loop.
    const auto restore = qScopeGuard([&] { qputenv("HOME", home); });
    // user-dirs.dirs is written under this configuration folder. The window is made once and
    // reused for every case.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    makeWindow();
    const struct {
        const char* name;
        QString named; // by user-dirs.dirs, when not empty
        QStringList made; // folders in the home folder
        QString expected; // where the log goes, below the home folder
    } cases[] = {
        {"nothing", {}, {}, {}},
        {"Documents", {}, {QStringLiteral("Documents")}, QStringLiteral("Documents")},
        {"named", U(u"文档"), {U(u"文档"), QStringLiteral("Documents")}, U(u"文档")},
        {"named but missing", U(u"文档"), {QStringLiteral("Documents")}, {}},
    };
    for (const auto& c : cases) {
        // Each case gets its own account folder, so logs from an earlier case are never counted.
        const QString account = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(account));
        qputenv("HOME", QFile::encodeName(account));
        for (const QString& made : c.made)
            ASSERT_TRUE(QDir(account).mkpath(made));
        // The previous case's user-dirs.dirs is removed first, so a case without a named folder
        // reads none.
        QFile::remove(config + QStringLiteral("/user-dirs.dirs"));
        if (!c.named.isEmpty())
            writeFile(config + QStringLiteral("/user-dirs.dirs"),
                QStringLiteral("XDG_DOCUMENTS_DIR=\"$HOME/%1\"\n").arg(c.named).toUtf8());
        EXPECT_TRUE(recorder().startLogInFolder()) << c.name;
        recorder().stopLog();
        // An empty expected value means the log lands directly in the account folder. This holds
        // in the last case even though Documents exists, because the folder that is named takes
        // precedence when it is missing.
        const QString expected = c.expected.isEmpty() ? account : QDir(account).filePath(c.expected);
        // entryList does not descend into subfolders, so a log under Documents is not counted when
        // the home folder is expected.
        EXPECT_EQ(QDir(expected).entryList({QStringLiteral("*.log")}, QDir::Files).size(), 1) << c.name;
    }
    // The streamed text is built only when the check fails, so front() is read only when a message
    // exists.
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
}

} // namespace
} // namespace comdebug::ui::testing

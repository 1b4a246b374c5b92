/*
 * Checks which settings outlive a restart of the main window and how the settings file, the
 * command line and the user's own changes combine. One table test saves, reloads, carries over and
 * parses every entry of the kept-setting table, and fails if the table gains an entry with no
 * case. The window tests make a window through the shared fixture, change controls, then restart
 * it against the same settings folder and compare its kept settings with a hand-built expectation.
 * Broken files are tried case by case, each under a fresh XDG_CONFIG_HOME, to check the defaults,
 * the backup beside the file and the single message.
 */
#include "ExtensionPanel.h"
#include "PtyDevice.h"
#include "SettingTable.h"
#include "Settings.h"
#include "WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSpinBox>
#include <QTemporaryDir>

#include <functional>
#include <set>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;

// Fixture whose restart stands for quitting and starting again, so a test can check what the
// second window reads back from the first one's settings.
class Kept : public WindowTest {
protected:
    // A window like the next start of the program: same settings folder.
    void restart(const StartOptions& start = {})
    {
        // The old window is dropped before the new one is made, and the collected messages are
        // cleared, so any message counted after a restart belongs to the new window alone.
        window.reset();
        messages.clear();
        makeWindow(start);
    }
};

// Every kept setting, changed from its default, comes back the same from the
// settings file and, where it has an option, from the command line over the
// defaults; the carry-over takes all of it. A setting added without a case
// here fails.
TEST(SettingTable, EverySettingRoundTripsThroughTheFileAndTheCommandLine)
{
    // One kept setting, the command-line arguments that should give it, and a change that moves it
    // away from its default.
    struct Case {
        const char* key;
        std::vector<const char*> args; // empty: no option
        std::function<void(KeptSettings&)> change;
    };
    // Some keys have two cases. The second receive/frameGapMs case changes only the remembered
    // gap, with frames left off, and receive/frames switches frames on by copying that remembered
    // gap into the view's gap.
    const Case cases[] = {
        {"extension/panelShown", {}, [](KeptSettings& k) { k.panelShown = true; }},
        {"receive/timestamps", {"--timestamps"}, [](KeptSettings& k) { k.view.timestamps = true; }},
        {"receive/frames", {}, [](KeptSettings& k) { k.view.frameGapMs = k.lastFrameGapMs; }},
        {"receive/frameGapMs", {"--frame-gap=250"},
            [](KeptSettings& k) { k.view.frameGapMs = k.lastFrameGapMs = 250; }},
        {"receive/frameGapMs", {}, [](KeptSettings& k) { k.lastFrameGapMs = 300; }}, // frames off
        {"receive/showSent", {"--show-sent"}, [](KeptSettings& k) { k.view.showSent = true; }},
        {"receive/encoding", {"--encoding", "BIG5"},
            [](KeptSettings& k) { k.view.encoding = text::Encoding::Big5; }},
        {"receive/encoding", {"--encoding=gbk"},
            [](KeptSettings& k) { k.view.encoding = text::Encoding::Gb18030; }},
        {"receive/hexChars", {"--hex-chars"}, [](KeptSettings& k) { k.view.hexChars = true; }},
        {"receive/ansi", {"--ansi"}, [](KeptSettings& k) { k.view.ansi = true; }},
        {"receive/zoom", {}, [](KeptSettings& k) { k.zoom = -3; }},
        {"receive/memoryBudgetMB", {"--memory-budget=64"}, [](KeptSettings& k) { k.memoryBudgetMb = 64; }},
        {"send/lineEnding", {"--eol=crlf"},
            [](KeptSettings& k) { k.send.lineEnding = text::LineEnding::CrLf; }},
        {"send/checksum", {"--checksum=crc32"},
            [](KeptSettings& k) {
                // Choosing a checksum also takes its usual byte order, so the value that
                // --checksum=crc32 alone gives must carry that same order.
                k.send.checksum = text::Checksum::Crc32;
                k.send.checksumOrder = text::usualOrder(text::Checksum::Crc32);
            }},
        {"send/checksumOrder", {"--checksum-order=high", "--checksum=modbus"},
            [](KeptSettings& k) {
                // Here the order option comes before the checksum option, so it must hold even
                // though a checksum given afterwards would otherwise bring its usual order.
                k.send.checksum = text::Checksum::Modbus;
                k.send.checksumOrder = text::ByteOrder::HighFirst;
            }},
        {"send/keepSpaces", {"--keep-spaces"}, [](KeptSettings& k) { k.send.keepSpaces = true; }},
        {"send/escapes", {"--escapes"}, [](KeptSettings& k) { k.send.escapes = true; }},
        {"send/repeatMs", {"--repeat=250"}, [](KeptSettings& k) { k.send.repeatMs = 250; }},
        {"send/repeatCount", {"--repeat-count", "7"}, [](KeptSettings& k) { k.send.repeatCount = 7; }},
        {"line/flowControl", {"--flow=rtscts"},
            [](KeptSettings& k) { k.line.flowControl = comm::FlowControl::RtsCts; }},
        {"line/dtr", {"--dtr=off"}, [](KeptSettings& k) { k.line.dtr = false; }},
        {"line/rts", {"--rts", "OFF"}, [](KeptSettings& k) { k.line.rts = false; }},
        {"line/reconnect", {"--reconnect"}, [](KeptSettings& k) { k.line.reconnect = true; }},
        {"console/terminal", {"--terminal"}, [](KeptSettings& k) { k.console.terminal = true; }},
        {"console/enter", {}, [](KeptSettings& k) { k.console.enter = text::LineEnding::CrLf; }},
        {"console/backspace", {}, [](KeptSettings& k) { k.console.backspace = BackspaceKey::BackSpace; }},
        {"console/scrollbackLines", {"--scrollback=5000"},
            [](KeptSettings& k) { k.console.scrollbackLines = 5000; }},
        {"window/resizable", {"--resizable"}, [](KeptSettings& k) { k.console.resizable = true; }},
        {"window/width", {}, [](KeptSettings& k) { k.console.width = 900; }},
        {"window/height", {}, [](KeptSettings& k) { k.console.height = 500; }},
        {"record/folder", {}, [](KeptSettings& k) { k.record.folder = QStringLiteral(u"/tmp/记录 logs"); }},
        {"record/format", {}, [](KeptSettings& k) { k.record.logRaw = false; }},
    };
    // Each case writes its own file in this folder. Keys that repeat reuse one file, which does no
    // harm because each case saves and reads within its own pass.
    const QTemporaryDir folder;
    // Keys that have a case at all, and keys whose option was actually tried. The table walk at
    // the end checks both sets.
    std::set<std::string> covered;
    std::set<std::string> givenOnTheCommandLine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        covered.insert(c.key);
        const KeptSettings defaults;
        KeptSettings changed;
        c.change(changed);
        // A change that leaves the settings equal to the defaults would let every check below pass
        // without proving anything.
        ASSERT_FALSE(changed == defaults);

        // The key's slash becomes a dash, so "send/checksum" is written to the file
        // "send-checksum".
        const QString path = folder.filePath(QString::fromLatin1(c.key).replace(u'/', u'-'));
        Settings(path).save(changed);
        Settings file(path);
        EXPECT_TRUE(file.load() == changed);
        // A clean load must also leave no problem text, since a problem is what would trigger the
        // backup and the message.
        EXPECT_TRUE(file.problem().isEmpty()) << file.problem().toStdString();

        KeptSettings saved;
        // saved starts at the defaults, so it can equal changed only if every difference between
        // defaults and changed is carried into it.
        carryChanges(defaults, changed, saved);
        EXPECT_TRUE(saved == changed) << "carried over";

        if (c.args.empty())
            continue;
        // Cases without arguments have already continued above, so only settings that have an
        // option reach the parser.
        const CommandLine line = parseCommandLine(c.args, "/");
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
        KeptSettings given;
        // The parsed settings are laid over a default-built value, so anything the arguments do
        // not set must stay at its default.
        overlay(line.start.settings, given);
        EXPECT_TRUE(given == changed) << "from the command line";
        // Cutting at '=' turns "--frame-gap=250" into "--frame-gap". A value given as its own
        // argument, such as "BIG5", is looked up as well, but only arguments that name an option
        // record a key.
        for (const char* arg : c.args)
            if (const SettingDescriptor* setting
                = settingWithOption(std::string_view(arg).substr(0, std::string_view(arg).find('='))))
                givenOnTheCommandLine.insert(setting->key);
    }
    // Walking the real table means a new setting with no case fails, and so does an option that no
    // case ever passes.
    for (const SettingDescriptor& setting : keptSettingTable()) {
        EXPECT_TRUE(covered.contains(setting.key)) << setting.key << " has no case";
        if (!setting.option.empty()) {
            EXPECT_TRUE(givenOnTheCommandLine.contains(setting.key)) << setting.option << " is not tried";
        }
    }
}

// Kept settings changed through the user's controls come back after a restart, while the classic
// controls (baud rate and the hex/text buttons) return to their start-up values.
TEST_F(Kept, PanelAndOptionsSurviveARestartTheClassicSettingsDoNot)
{
    makeWindow();
    action("panelAction")->trigger();
    action("timestampsAction")->trigger();
    // The gap is set before frames are switched on, so switching on takes 250 ms as the gap.
    get<QSpinBox>("frameGapSpin")->setValue(250);
    action("framesAction")->trigger();
    action("showSentAction")->trigger();
    comboBox("encodingList")->setCurrentIndex(2);
    action("hexCharsAction")->trigger();
    action("ansiAction")->trigger();
    pane()->setZoom(3);
    window->findChildren<QAction*>(QStringLiteral("lineEndingAction")).at(3)->trigger();
    // Item 1 is expected as Modbus with its low-first order.
    comboBox("checksumList")->setCurrentIndex(1);
    action("keepSpacesAction")->trigger();
    get<QSpinBox>("repeatIntervalSpin")->setValue(250);
    comboBox("baudList")->setCurrentText(QStringLiteral("115200"));
    get<QRadioButton>("receiveText")->setChecked(true);
    get<QRadioButton>("sendText")->setChecked(true);
    action("terminalAction")->trigger();
    comboBox("enterList")->setCurrentIndex(comboBox("enterList")->findText(QStringLiteral("CR LF")));
    comboBox("backspaceList")->setCurrentIndex(1);
    get<QSpinBox>("scrollbackSpin")->setValue(2000);
    // setValue alone does not emit editingFinished, so the signal is sent by hand, as a user
    // finishing the edit would.
    emit get<QSpinBox>("scrollbackSpin")->editingFinished();
    // Read before the restart so the check can show that the settings were already right in the
    // first window and not just in the file read back.
    const KeptSettings changed = window->keptSettings();

    restart();
    const SendSettings send {
        text::LineEnding::CrLf, text::Checksum::Modbus, text::ByteOrder::LowFirst, true, false, 250, 0};
    const ConsoleSettings console {true, text::LineEnding::CrLf, BackspaceKey::BackSpace, 2000, false, 0, 0};
    // Positional build: panel shown, view options with a 250 ms gap and Big5, remembered gap 250,
    // zoom 3, the send settings above, default line settings, default memory budget and the
    // console above.
    const KeptSettings expected {true, {true, 250, true, text::Encoding::Big5, true, true}, 250, 3, send, {},
        kDefaultMemoryBudgetMb, console, {}};
    EXPECT_TRUE(changed == expected);
    EXPECT_TRUE(window->keptSettings() == expected);
    EXPECT_TRUE(pane()->options() == expected.view);
    EXPECT_EQ(pane()->zoom(), 3);
    EXPECT_FALSE(get<ExtensionPanel>("extensionPanel")->isHidden());
    // The shown panel widens the window by exactly the panel's own width.
    EXPECT_EQ(window->width(), 653 + get<ExtensionPanel>("extensionPanel")->width());
    EXPECT_EQ(comboBox("baudList")->currentText(), QStringLiteral("9600"));
    EXPECT_TRUE(get<QRadioButton>("receiveHex")->isChecked());
    EXPECT_TRUE(get<QRadioButton>("sendHex")->isChecked());
    EXPECT_TRUE(messages.empty());
    // Passing makeWindow and restart no settings path still writes the file, and it lands under
    // the XDG_CONFIG_HOME folder.
    EXPECT_TRUE(QFileInfo(Settings::defaultPath()).isFile());
    EXPECT_TRUE(Settings::defaultPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
}

// Values given on the command line rule the run they are given for, but only the user's own
// changes are written back.
TEST_F(Kept, CommandLineValuesHoldForTheRunUnlessTheUserChangesThem)
{
    makeWindow();
    // These are user changes, so they form the saved baseline that the command line must not
    // overwrite.
    get<QSpinBox>("frameGapSpin")->setValue(40);
    action("hexCharsAction")->trigger();
    const KeptSettings saved = window->keptSettings();

    StartOptions start;
    // Each value goes in through give under its option's name, as parsing those options would
    // record it.
    start.settings.give("--timestamps").view.timestamps = true;
    start.settings.give("--frame-gap").view.frameGapMs = 100;
    start.settings.give("--encoding").view.encoding = text::Encoding::Gb18030;
    start.settings.give("--flow").line.flowControl = comm::FlowControl::XonXoff;
    start.settings.give("--dtr").line.dtr = false;
    start.settings.give("--reconnect").line.reconnect = true;
    start.settings.give("--memory-budget").memoryBudgetMb = 8;
    start.settings.give("--ansi").view.ansi = true;
    restart(start);
    EXPECT_EQ(window->keptSettings().memoryBudgetMb, 8);
    // Flow control, DTR and reconnect come from the command line, and RTS keeps its default.
    EXPECT_TRUE(
        (window->keptSettings().line == LineSettings {comm::FlowControl::XonXoff, false, true, true}));
    EXPECT_TRUE(window->keptSettings().view.timestamps);
    EXPECT_EQ(window->keptSettings().view.frameGapMs, 100);
    EXPECT_EQ(pane()->options().encoding, text::Encoding::Gb18030);
    EXPECT_TRUE(pane()->options().hexChars) << "kept settings the command line leaves alone hold";
    EXPECT_TRUE(pane()->options().ansi);
    EXPECT_TRUE(action("ansiAction")->isChecked());
    // The only user change in this run, so it is the only difference the next plain start should
    // see.
    action("showSentAction")->trigger();
    window->close(); // written at quit too

    restart();
    // Neither the command line's timestamps, gap, encoding, line settings, budget nor ANSI reached
    // the file, so the baseline plus the user's one change is expected.
    KeptSettings expected = saved;
    expected.view.showSent = true;
    EXPECT_TRUE(window->keptSettings() == expected);

    // Frames switched off by the user: the switch and the run's gap are kept.
    restart(start);
    action("framesAction")->trigger();
    restart();
    // Switching frames off is a user change, so it is kept: frames are off, and 100, the gap of
    // that run, is remembered. Timestamps, given only on the command line, are not kept.
    EXPECT_EQ(window->keptSettings().view.frameGapMs, 0);
    EXPECT_EQ(window->keptSettings().lastFrameGapMs, 100);
    EXPECT_FALSE(window->keptSettings().view.timestamps);
}

// Whatever is wrong with the file, the program starts with the defaults,
// keeps the file beside as a backup and says so once, naming the backup.
TEST_F(Kept, ABrokenFileGivesTheDefaultsABackupAndOneMessage)
{
    // One kind of bad settings file and the bytes written for it.
    struct Case {
        const char* what;
        QByteArray contents; // empty: the path is a folder, which cannot be read
    };
    const Case cases[] = {
        {"malformed", "[extension\npanelShown=true\n"},
        {"binary", QByteArray("\x00\xff\xfe garbage\n[[[\n==\n", 20)},
        {"a flag that is no flag", "[extension]\npanelShown=true\n[receive]\ntimestamps=maybe\n"},
        {"a list for a flag", "[extension]\npanelShown=true\n[receive]\nshowSent=true, false\n"},
        {"a gap out of range", "[extension]\npanelShown=true\n[receive]\nframeGapMs=0\n"},
        {"a gap that is no number", "[extension]\npanelShown=true\n[receive]\nframeGapMs=20ms\n"},
        {"a zoom out of range", "[extension]\npanelShown=true\n[receive]\nzoom=99\n"},
        {"an unknown encoding", "[extension]\npanelShown=true\n[receive]\nencoding=ebcdic\n"},
        {"an unknown checksum", "[extension]\npanelShown=true\n[send]\nchecksum=crc64\n"},
        {"an interval of 0", "[extension]\npanelShown=true\n[send]\nrepeatMs=0\n"},
        {"a byte order that is none", "[extension]\npanelShown=true\n[send]\nchecksumOrder=middle\n"},
        {"an unknown flow control", "[extension]\npanelShown=true\n[line]\nflowControl=cts\n"},
        {"an Enter that sends nothing", "[extension]\npanelShown=true\n[console]\nenter=none\n"},
        {"an unknown Backspace", "[extension]\npanelShown=true\n[console]\nbackspace=^H\n"},
        {"a width below 0", "[extension]\npanelShown=true\n[window]\nwidth=-5\n"},
        {"an unknown log format", "[extension]\npanelShown=true\n[record]\nformat=hex\n"},
        {"unreadable", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh config folder per case means no backup from an earlier case exists, so the
        // backup is always the plain ".bad" name.
        QTemporaryDir home;
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        const QString path = Settings::defaultPath();
        // An empty contents value makes a folder at the file's path, which cannot be read as a
        // file.
        if (c.contents.isEmpty())
            ASSERT_TRUE(QDir().mkpath(path));
        else
            writeFile(path, c.contents);

        restart();
        ASSERT_TRUE(waitForMessage());
        // Lets any further queued message arrive before counting, so a second message would fail
        // the count of one.
        QCoreApplication::processEvents();
        ASSERT_EQ(messages.size(), 1U);
        const QString backup = path + QStringLiteral(".bad");
        EXPECT_EQ(messages[0].icon, QMessageBox::Information);
        EXPECT_TRUE(messages[0].text.contains(backup)) << messages[0].text.toStdString();
        EXPECT_TRUE(window->keptSettings() == KeptSettings {});
        EXPECT_TRUE(get<ExtensionPanel>("extensionPanel")->isHidden());
        EXPECT_EQ(window->size(), QSize(653, 409));
        // The bad file or folder is moved aside unchanged, byte for byte.
        if (c.contents.isEmpty())
            EXPECT_TRUE(QFileInfo(backup).isDir());
        else
            EXPECT_EQ(contentsOf(backup), c.contents);

        // A change starts a good file, read without complaint next time.
        action("timestampsAction")->trigger();
        restart();
        QCoreApplication::processEvents();
        EXPECT_TRUE(messages.empty());
        EXPECT_TRUE(window->keptSettings().view.timestamps);
        // The window goes while this case's folder still exists, before the next case points
        // XDG_CONFIG_HOME elsewhere.
        window.reset();
    }
}

// With a ".bad" backup already present, the new backup takes ".bad.2", and the older backup keeps
// its bytes.
TEST_F(Kept, AnOlderBackupIsNotOverwritten)
{
    const QString path = Settings::defaultPath();
    writeFile(path + QStringLiteral(".bad"), "older");
    // "x" is no number, so this file counts as broken.
    writeFile(path, "[receive]\nzoom=x\n");
    makeWindow();
    ASSERT_TRUE(waitForMessage());
    EXPECT_TRUE(messages[0].text.contains(path + QStringLiteral(".bad.2"))) << messages[0].text.toStdString();
    EXPECT_EQ(contentsOf(path + QStringLiteral(".bad")), QByteArray("older"));
    EXPECT_EQ(contentsOf(path + QStringLiteral(".bad.2")), QByteArray("[receive]\nzoom=x\n"));
}

// Classic settings from the command line: for the run, through the lists
// and buttons the user has; an unlisted baud rate joins its list in order.
TEST_F(Kept, StartOptionsSetTheClassicControls)
{
    // Start options for the classic controls, given as the command line would give them.
    StartOptions start;
    start.baudRate = 250000;
    start.dataBits = 7;
    start.parity = 2;
    start.stopBits = 2;
    start.receiveHex = false;
    start.sendHex = false;
    makeWindow(start);
    QStringList rates = baudRates().items;
    // 250000 is not in the standard list, so it is expected to be placed just before 256000,
    // keeping the list in ascending order.
    rates.insert(rates.indexOf(QStringLiteral("256000")), QStringLiteral("250000"));
    EXPECT_EQ(itemsOf(comboBox("baudList")), rates);
    EXPECT_EQ(comboBox("baudList")->currentText(), QStringLiteral("250000"));
    EXPECT_EQ(comboBox("dataBitsList")->currentText(), QStringLiteral("7"));
    EXPECT_EQ(comboBox("parityList")->currentText(), QStringLiteral(u"偶校验"));
    EXPECT_EQ(comboBox("stopBitsList")->currentText(), QStringLiteral("2"));
    EXPECT_TRUE(get<QRadioButton>("receiveText")->isChecked());
    EXPECT_TRUE(get<QRadioButton>("sendText")->isChecked());

    // A listed rate is selected, not listed twice; the ends of the range
    // go to the ends of the list.
    const std::pair<std::uint32_t, int> listed[] = {{9600, 6}, {110, 0}, {1, 0}, {4000000, 15}};
    for (const auto& [rate, index] : listed) {
        const SettingList with = baudRatesWith(rate);
        EXPECT_EQ(with.defaultIndex, index) << rate;
        EXPECT_EQ(with.items[with.defaultIndex], QString::number(rate));
        EXPECT_EQ(with.items.size(), baudRates().items.size() + (rate == 9600 || rate == 110 ? 0 : 1))
            << rate;
    }

    // None of the start options are kept: the list loses the added rate, and data bits and the hex
    // button return to their defaults.
    restart();
    EXPECT_EQ(itemsOf(comboBox("baudList")), baudRates().items);
    EXPECT_EQ(comboBox("dataBitsList")->currentText(), QStringLiteral("8"));
    EXPECT_TRUE(get<QRadioButton>("receiveHex")->isChecked());
}

// A start with a device and open set opens the port without a click, and the command line's
// timestamps apply to that run.
TEST_F(Kept, OpenAtStart)
{
    // A pseudo-terminal plays the serial device, and its path is given as the device to open.
    PtyDevice device;
    StartOptions start;
    start.devices = {device.devicePath()};
    start.open = true;
    start.settings.give("--timestamps").view.timestamps = true;
    makeWindow(start);
    // Opening is waited for, up to 20 seconds, rather than expected at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->session().isOpen(); }, 20000));
    EXPECT_EQ(button("portButton")->text(), QStringLiteral(u"关闭串行口"));
    EXPECT_TRUE(pane()->options().timestamps);
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
}

} // namespace
} // namespace comdebug::ui::testing

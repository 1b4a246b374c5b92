// The window's parts that hold no widget, tested without a window: the
// settings every part hears, the table of actions, and what the port list
// offers.

#include "AppliedSettings.h"
#include "PortListController.h"
#include "WindowActions.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace comdebug::ui {
namespace {

// What the command line gives holds for the run and never reaches the file;
// what the user changes does, with what the file held before; each part hears
// the change with what applied before it.
TEST(AppliedSettings, KeepsTheUsersChangesAndNotTheCommandLines)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("comdebug.conf"));
    KeptSettings inFile;
    inFile.view.timestamps = true;
    Settings(path).save(inFile);

    AppliedSettings settings(path);
    std::vector<std::pair<KeptSettings, KeptSettings>> heard; // before, after
    bool applyingWhenHeard = false;
    QObject::connect(&settings, &AppliedSettings::applied, [&](const KeptSettings& before) {
        heard.emplace_back(before, settings.current());
        applyingWhenHeard = settings.applying();
    });
    GivenSettings given;
    given.give("--eol").send.lineEnding = text::LineEnding::CrLf;
    settings.start(given);
    ASSERT_EQ(heard.size(), 1U);
    EXPECT_TRUE(applyingWhenHeard);
    EXPECT_FALSE(settings.applying());
    EXPECT_TRUE(settings.current().view.timestamps);
    EXPECT_EQ(settings.current().send.lineEnding, text::LineEnding::CrLf);

    settings.edit([](KeptSettings& next) { next.view.showSent = true; });
    ASSERT_EQ(heard.size(), 2U);
    EXPECT_FALSE(heard[1].first.view.showSent);
    EXPECT_TRUE(heard[1].second.view.showSent);
    EXPECT_EQ(heard[1].second.send.lineEnding, text::LineEnding::CrLf);

    const KeptSettings reread = Settings(path).load();
    EXPECT_TRUE(reread.view.timestamps);
    EXPECT_TRUE(reread.view.showSent);
    EXPECT_EQ(reread.send.lineEnding, text::LineEnding::None);

    // The window's size is kept when the file is next written, without the
    // parts being told again.
    settings.keepWindowSize(900, 700);
    EXPECT_EQ(heard.size(), 2U);
    settings.save();
    EXPECT_EQ(Settings(path).load().console.width, 900);
    EXPECT_EQ(Settings(path).load().console.height, 700);
}

// A key reaches one action only, in either mode; in terminal mode no window
// action takes a Ctrl+letter, which is the device's.
TEST(WindowActionTable, KeysAreDistinctAndLeaveCtrlLettersToTheTerminal)
{
    for (const bool terminal : {false, true}) {
        std::map<QString, std::string> owners;
        for (const ActionRow& row : windowActionRows()) {
            const QKeySequence key = keyOf(row, terminal);
            if (key.isEmpty())
                continue;
            const auto [at, added] = owners.emplace(key.toString(), row.name);
            EXPECT_TRUE(added) << key.toString().toStdString() << " is both " << at->second << " and "
                               << row.name;
            const QKeyCombination combination = key[0];
            const bool letter = combination.key() >= Qt::Key_A && combination.key() <= Qt::Key_Z;
            if (terminal && letter) {
                EXPECT_EQ(combination.keyboardModifiers(), Qt::ControlModifier | Qt::ShiftModifier)
                    << row.name;
            }
        }
        EXPECT_EQ(owners.count(QStringLiteral("F12")), 1U);
        EXPECT_EQ(owners.count(terminal ? QStringLiteral("Ctrl+Shift+Q") : QStringLiteral("Ctrl+Q")), 1U);
    }
}

// A row that mirrors a setting shows checked what its trigger set, and one of
// a group is checked after any of them is triggered.
TEST(WindowActionTable, EachSettingRowShowsWhatItSets)
{
    const std::vector<ActionRow>& rows = windowActionRows();
    for (const ActionRow& row : rows) {
        if (!row.set)
            continue;
        ASSERT_TRUE(row.checked) << row.name;
        KeptSettings settings;
        row.set(settings, true);
        EXPECT_TRUE(row.checked(settings)) << row.name << " " << row.value;
        if (row.exclusive == nullptr) {
            row.set(settings, false);
            EXPECT_FALSE(row.checked(settings)) << row.name;
            continue;
        }
        int checked = 0;
        for (const ActionRow& other : rows)
            if (other.exclusive != nullptr && std::string(other.exclusive) == row.exclusive)
                checked += other.checked(settings) ? 1 : 0;
        EXPECT_EQ(checked, 1) << row.name << " " << row.value;
    }
}

TEST(PortChoices, OffersTheComNamesTheDevicesFoundAndTheAddedOnesOnce)
{
    struct Case {
        const char* what;
        std::vector<comm::SerialDevice> found;
        QStringList added;
        QStringList expected; // after COM1…COM6
    };
    comm::SerialDevice usb;
    usb.path = "/dev/ttyUSB0";
    usb.description = "FT232R USB UART";
    const Case cases[] = {
        {"nothing found", {}, {}, {}},
        {"a device and an added pty", {usb}, {QStringLiteral("/dev/pts/7")},
            {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/pts/7")}},
        {"added and found", {usb}, {QStringLiteral("/dev/ttyUSB0")}, {QStringLiteral("/dev/ttyUSB0")}},
        {"a COM name in another case", {}, {QStringLiteral("com3")}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<PortChoice> choices = portChoices(c.found, c.added);
        QStringList names;
        for (const PortChoice& choice : choices)
            names << choice.name;
        QStringList expected;
        for (int n = 1; n <= 6; ++n)
            expected << QStringLiteral("COM%1").arg(n);
        expected << c.expected;
        EXPECT_EQ(names, expected) << c.what;
        for (const PortChoice& choice : choices)
            EXPECT_EQ(choice.description,
                choice.name == QStringLiteral("/dev/ttyUSB0") ? QStringLiteral("FT232R USB UART") : QString())
                << c.what;
    }
}

} // namespace
} // namespace comdebug::ui

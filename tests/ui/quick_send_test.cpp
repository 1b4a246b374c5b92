/*
 * Tests the quick-send group, a list of named sends kept in the file at
 * QuickSendStore::defaultPath(). Items are edited through an editor dialog and sent by button,
 * double click, Ctrl+digit shortcuts or a whole-list run, and the list can be imported and
 * exported. The fixture puts a line edit and the group in a window, records each sent name in
 * `sent` and each message in `messages`, and `failAt` makes one chosen send fail. Each edit is
 * checked both in the group's items and in what keptItems parses back from disk. Calling
 * `window.reset()` and then make() again plays a restart that reads the kept file.
 */
#include "QuickSendGroup.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

namespace comdebug::text {

// Lets gtest print a QuickSendItem as "name / text" when an EXPECT_EQ on items fails; it sits in
// the item's namespace so argument-dependent lookup finds it.
inline void PrintTo(const QuickSendItem& item, std::ostream* out)
{
    *out << QString::fromStdU16String(item.name).toStdString() << " / "
         << QString::fromStdU16String(item.text).toStdString();
}

} // namespace comdebug::text

namespace comdebug::ui::testing {
namespace {

using text::LineEnding;
using text::QuickSendItem;
using Items = std::vector<QuickSendItem>;

// Parses the whole kept file as the group would read it; the cast is needed because
// QByteArray::size() is signed.
Items keptItems()
{
    const QByteArray file = contentsOf(QuickSendStore::defaultPath());
    return text::parseQuickSendList(std::string_view(file.constData(), static_cast<std::size_t>(file.size())))
        .items;
}

// The three items differ in hex flag, line ending (none, CrLf, Lf) and delay (5, 10, 0), so a
// field dropped by the editor, the store or import/export shows up in a comparison.
const Items kThree = {
    {u"读版本", u"01 03 00 00 00 01", true, std::nullopt, 5},
    {u"复位", u"AT+RST", false, LineEnding::CrLf, 10},
    {u"查询", u"AT?", false, LineEnding::Lf, 0},
};

// A window holding the group as the panel will, the group's sends and
// messages caught. The list starts as `start`, kept before the group reads it.
class QuickSend : public ::testing::Test {
protected:
    // Only a non-empty `start` is written, so make() with no argument keeps whatever file an
    // earlier run left, which the restart and broken-file tests rely on.
    void make(const Items& start = {})
    {
        if (!start.empty()) {
            // The settings folder may not exist yet, and writeQuickSendFile is expected to return
            // an empty string on success.
            QDir().mkpath(QFileInfo(QuickSendStore::defaultPath()).path());
            ASSERT_EQ(writeQuickSendFile(QuickSendStore::defaultPath(), start), QString());
        }
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // A second focusable widget, so shortcuts can be pressed while focus is outside the group.
        layout->addWidget(new QLineEdit);
        group = new QuickSendGroup;
        layout->addWidget(group);
        // Shortcuts are installed on the window, not the group, so they still fire after the group
        // is hidden.
        group->installShortcuts(window.get());
        group->setSendItem([this](const QuickSendItem& item) {
            sent.push_back(item.name);
            // The send is counted before the check, so with failAt 0 the size is never 0 here and
            // every send succeeds; with failAt 2 only the second fails.
            return sent.size() != failAt;
        });
        group->setMessageSink([this](const QString& text, QMessageBox::Icon icon) {
            messages.push_back({text, icon});
        });
    }

    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a value; a
    // missing child records a failure and yields nullptr.
    template <class T> T* get(const char* name) const
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QToolButton* button(const char* name) const { return get<QToolButton>(name); }
    QListWidget* list() const { return get<QListWidget>("quickSendList"); }
    // The visible texts of the list rows, numbered from 1, e.g. "1. 读版本".
    QStringList rows() const
    {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i)
            texts << list()->item(i)->text();
        return texts;
    }

    // Opens the editor with `opener`, fills it in with `item` and presses 确定.
    // The editor, when it stayed open.
    QuickSendEditor* edit(const char* opener, const QuickSendItem& item)
    {
        button(opener)->click();
        auto* editor = group->findChild<QuickSendEditor*>();
        if (!editor) {
            ADD_FAILURE() << "no editor";
            return nullptr;
        }
        editor->findChild<QLineEdit*>(QStringLiteral("quickNameEdit"))
            ->setText(QString::fromStdU16String(item.name));
        editor->findChild<QLineEdit*>(QStringLiteral("quickTextEdit"))
            ->setText(QString::fromStdU16String(item.text));
        editor->findChild<QCheckBox*>(QStringLiteral("quickHexCheck"))->setChecked(item.hex);
        auto* ending = editor->findChild<QComboBox*>(QStringLiteral("quickEndingList"));
        // Index 0 means no line ending; each LineEnding value sits one index later, so the enum's
        // own value plus one selects it.
        ending->setCurrentIndex(item.lineEnding ? 1 + static_cast<int>(*item.lineEnding) : 0);
        editor->findChild<QSpinBox*>(QStringLiteral("quickDelaySpin"))->setValue(item.delayMs);
        editor->findChild<QPushButton*>(QStringLiteral("quickEditorOk"))->click();
        // A still-visible editor refused the input and shows its problem label.
        if (editor->isVisible())
            return editor;
        // Runs pending deferred deletions so a closed editor is gone before the next findChild
        // looks for one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return nullptr;
    }

    // Maps row indices to names in the group's current order, for comparison with `sent`.
    std::vector<std::u16string> names(std::initializer_list<int> rows) const
    {
        std::vector<std::u16string> out;
        for (const int row : rows)
            out.push_back(group->items()[static_cast<std::size_t>(row)].name);
        return out;
    }

    std::unique_ptr<QWidget> window;
    QuickSendGroup* group = nullptr;
    std::vector<std::u16string> sent;
    std::size_t failAt = 0; // the send, counted from 1, that does not go out; 0 for none
    std::vector<Message> messages;
};

TEST_F(QuickSend, EditsChangeTheListAndAreKeptAtOnce)
{
    make();
    EXPECT_TRUE(group->items().empty());
    // With an empty list there is nothing to edit or send, so both buttons start disabled.
    EXPECT_FALSE(button("quickEditButton")->isEnabled());
    EXPECT_FALSE(button("quickSendAllButton")->isEnabled());

    for (const QuickSendItem& item : kThree)
        ASSERT_EQ(edit("quickAddButton", item), nullptr);
    EXPECT_EQ(group->items(), kThree);
    EXPECT_EQ(keptItems(), kThree);
    EXPECT_EQ(rows(), (QStringList {U(u"1. 读版本"), U(u"2. 复位"), U(u"3. 查询")}));
    // Row 3 (index 2) is reached by Ctrl+3; the shortcut number is the row number.
    EXPECT_EQ(list()->item(2)->toolTip(), U(u"快捷键 Ctrl+3"));
    EXPECT_EQ(list()->currentRow(), 2) << "an added item is selected";

    // Edit the second, move it to the top, then remove the (new) second.
    list()->setCurrentRow(1);
    // The delay is 3,600,000, the top of the range the import check names, and the text holds a
    // tab, which content allows but a name does not.
    const QuickSendItem edited {u"复位 2", u"AT+RST\t1", true, std::nullopt, 3'600'000};
    ASSERT_EQ(edit("quickEditButton", edited), nullptr);
    button("quickUpButton")->click();
    EXPECT_FALSE(button("quickUpButton")->isEnabled()) << "the first item cannot go further up";
    EXPECT_EQ(group->items(), (Items {edited, kThree[0], kThree[2]}));
    EXPECT_EQ(keptItems(), group->items());
    // Two presses move the edited item from row 0 to row 2, after which Down is disabled.
    button("quickDownButton")->click();
    button("quickDownButton")->click();
    EXPECT_FALSE(button("quickDownButton")->isEnabled());
    EXPECT_EQ(group->items(), (Items {kThree[0], kThree[2], edited}));
    list()->setCurrentRow(1);
    button("quickRemoveButton")->click();
    const Items left {kThree[0], edited};
    EXPECT_EQ(group->items(), left);
    EXPECT_EQ(rows(), (QStringList {U(u"1. 读版本"), U(u"2. 复位 2")}));
    EXPECT_EQ(list()->currentRow(), 1) << "the item after a removed one is selected";

    // The next start reads what was kept.
    window.reset();
    make();
    EXPECT_EQ(group->items(), left);
    EXPECT_TRUE(group->problem().isEmpty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(QuickSend, TheEditorRefusesWhatTheListCannotHold)
{
    make(kThree);
    const QByteArray kept = contentsOf(QuickSendStore::defaultPath());
    struct Case {
        QuickSendItem item;
        const char16_t* problem;
    };
    const Case cases[] = {
        {{u"", u"01", true, std::nullopt, 100}, u"名称为空。"},
        {{u"name", u"", true, std::nullopt, 100}, u"内容为空。"},
        {{u"na\tme", u"01", true, std::nullopt, 100}, u"名称不能含制表符或换行。"},
        {{u"name", u"AT\nAT", false, std::nullopt, 100}, u"内容不能含换行。"},
    };
    // Each refused case must leave both the in-memory list and the kept bytes untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.problem).toStdString());
        QuickSendEditor* editor = edit("quickAddButton", c.item);
        ASSERT_NE(editor, nullptr) << "the editor stays open";
        const auto* problem = editor->findChild<QLabel*>(QStringLiteral("quickEditorProblem"));
        EXPECT_FALSE(problem->isHidden());
        EXPECT_EQ(problem->text(), QString::fromUtf16(c.problem));
        // Rejecting closes the editor without adding anything, and the deferred delete clears it
        // before the next case.
        editor->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(group->items(), kThree);
        EXPECT_EQ(contentsOf(QuickSendStore::defaultPath()), kept);
    }
}

TEST_F(QuickSend, AClickADoubleClickOrCtrlNSendsThatItem)
{
    make(kThree);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    list()->setCurrentRow(1);
    button("quickSendButton")->click();
    QListWidget* view = list();
    // As a real double-click comes: a click, then the second press.
    const QPoint third = view->visualItemRect(view->item(2)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, third);
    EXPECT_EQ(sent, names({1, 2}));

    // From anywhere in the window, the group shown or not; past the list, nothing.
    sent.clear();
    auto* entry = window->findChild<QLineEdit*>();
    entry->setFocus();
    // Ctrl+3 sends index 2, and Ctrl+1 still sends index 0 with the group hidden. Ctrl+4 is past
    // the three items and sends nothing, so `sent` ends as {2, 0}.
    QTest::keyClick(entry, Qt::Key_3, Qt::ControlModifier);
    group->hide();
    QTest::keyClick(entry, Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(entry, Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(sent, names({2, 0}));
    EXPECT_TRUE(entry->text().isEmpty()) << "the keys went to the shortcuts, not the entry";
}

TEST_F(QuickSend, TheWholeListGoesOutInOrderOnceOrInALoop)
{
    make(kThree);
    QSignalSpy runs(group, &QuickSendGroup::runningChanged);
    QToolButton* all = button("quickSendAllButton");
    all->click();
    // The first item goes out synchronously on the click; the later ones wait on their delays of 5
    // and 10 ms.
    EXPECT_EQ(sent, names({0})) << "the first item goes at once, the next after its delay";
    EXPECT_EQ(all->text(), U(u"停止"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !group->running(); }));
    EXPECT_EQ(sent, names({0, 1, 2}));
    EXPECT_EQ(all->text(), U(u"全部发送"));
    // One run emits runningChanged twice, true at the start and false at the end.
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(runs[0][0].toBool());
    EXPECT_FALSE(runs[1][0].toBool());

    // In a loop, item 1 follows item 3 until the window stops the run.
    sent.clear();
    get<QCheckBox>("quickLoopCheck")->setChecked(true);
    all->click();
    // Seven sends means the loop wrapped past item 3 at least twice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() >= 7; }));
    group->stopRun();
    // A zero delay may let more go out before the wait looks.
    const std::size_t stoppedAt = sent.size();
    for (std::size_t i = 0; i < stoppedAt; ++i)
        EXPECT_EQ(sent[i], kThree[i % 3].name) << "send " << i;
    EXPECT_FALSE(group->running());
    EXPECT_EQ(all->text(), U(u"全部发送"));
    QTest::qWait(50);
    EXPECT_EQ(sent.size(), stoppedAt) << "nothing goes out after the stop";

    // The button stops a run too.
    sent.clear();
    all->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() >= 4; }));
    all->click();
    const std::size_t count = sent.size();
    QTest::qWait(50);
    EXPECT_EQ(sent.size(), count);
    // Three runs, each started and stopped, give six runningChanged signals.
    EXPECT_EQ(runs.size(), 6);
}

TEST_F(QuickSend, AnItemThatDoesNotGoOutEndsTheRun)
{
    make(kThree);
    get<QCheckBox>("quickLoopCheck")->setChecked(true);
    // With the second send failing, the run ends even in loop mode, so the third item is never
    // sent.
    failAt = 2;
    group->startRun();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !group->running(); }));
    EXPECT_EQ(sent, names({0, 1}));
    QTest::qWait(50);
    EXPECT_EQ(sent.size(), 2U);

    // A run of an empty list does nothing.
    window.reset();
    // Removing the kept file makes the next make() start with an empty list.
    QFile::remove(QuickSendStore::defaultPath());
    make();
    QSignalSpy runs(group, &QuickSendGroup::runningChanged);
    group->startRun();
    EXPECT_FALSE(group->running());
    EXPECT_EQ(runs.size(), 0);
}

TEST_F(QuickSend, ARefusedImportNamesTheLineAndChangesNothing)
{
    make(kThree);
    const QByteArray kept = contentsOf(QuickSendStore::defaultPath());
    QTemporaryDir folder;
    const QString bad = folder.filePath(QStringLiteral("bad.txt"));
    writeFile(bad, "# list\nhex\tnone\t10\tone\t01\nhex\tnone\tsoon\ttwo\t02\n");
    struct Case {
        QString path;
        QString message;
    };
    const Case cases[] = {
        {bad, U(u"快捷发送列表文件第 3 行有误：延时应为 0 到 3600000 之间的整数，未导入任何内容。")},
        {folder.filePath(QStringLiteral("missing.txt")),
            U(u"无法读取快捷发送列表文件 %1：文件或文件夹不存在（")
                .arg(folder.filePath(QStringLiteral("missing.txt")))},
        {folder.path(), U(u"无法读取快捷发送列表文件 %1：这是一个文件夹，不是文件（").arg(folder.path())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        messages.clear();
        EXPECT_FALSE(group->importFrom(c.path));
        ASSERT_EQ(messages.size(), 1U);
        // startsWith, because read errors end with the system's error text in parentheses.
        EXPECT_TRUE(messages[0].text.startsWith(c.message)) << messages[0].text.toStdString();
        EXPECT_EQ(messages[0].icon, QMessageBox::Warning);
        EXPECT_EQ(group->items(), kThree);
        EXPECT_EQ(contentsOf(QuickSendStore::defaultPath()), kept);
    }
}

TEST_F(QuickSend, AnExportImportsBackAsItWas)
{
    make(kThree);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("list.txt"));
    ASSERT_TRUE(group->exportTo(path));
    // Export writes exactly the bytes the store keeps, so one parser serves both.
    EXPECT_EQ(contentsOf(path), contentsOf(QuickSendStore::defaultPath())) << "one format for both";
    while (!group->items().empty()) {
        list()->setCurrentRow(0);
        button("quickRemoveButton")->click();
    }
    EXPECT_TRUE(keptItems().empty());

    ASSERT_TRUE(group->importFrom(path));
    EXPECT_EQ(group->items(), kThree);
    EXPECT_EQ(keptItems(), kThree);
    EXPECT_EQ(rows().size(), 3);
    EXPECT_TRUE(messages.empty());

    // The parent folder does not exist, so export fails with one warning ending in the system text
    // for ENOENT.
    EXPECT_FALSE(group->exportTo(folder.filePath(QStringLiteral("no-such-folder/list.txt"))));
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages[0].text.startsWith(U(u"无法导出快捷发送列表到 "))) << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.endsWith(
        U(u"：文件或文件夹不存在（%1）").arg(QString::fromLocal8Bit(std::strerror(ENOENT)))))
        << messages[0].text.toStdString();
}

// A kept list that is not as the program writes it: an empty list, the file
// moved aside beside any older backup, and a message for the window.
TEST_F(QuickSend, ABrokenKeptListStartsEmptyAndIsMovedAside)
{
    const QString path = QuickSendStore::defaultPath();
    const QByteArray broken = "hex\tnone\t10\tone\t01\nascii\tlf\t10\ttwo\n";
    // An older .bad file already exists, so the broken file must go to .bad.2 and leave .bad as it
    // was.
    writeFile(path + QStringLiteral(".bad"), "older");
    writeFile(path, broken);
    make();
    EXPECT_TRUE(group->items().empty());
    const QString backup = path + QStringLiteral(".bad.2");
    EXPECT_EQ(contentsOf(backup), broken);
    EXPECT_EQ(contentsOf(path + QStringLiteral(".bad")), "older");
    // The second line has only four fields, and the problem text names both that line and where
    // the file was moved.
    EXPECT_TRUE(group->problem().contains(U(u"第 2 行有误：缺少字段"))) << group->problem().toStdString();
    EXPECT_TRUE(group->problem().contains(backup)) << group->problem().toStdString();

    // The next change starts a fresh file.
    ASSERT_EQ(edit("quickAddButton", kThree[0]), nullptr);
    EXPECT_EQ(keptItems(), Items {kThree[0]});
    EXPECT_TRUE(messages.empty());
}

TEST_F(QuickSend, AListThatCannotBeKeptIsToldOnce)
{
    // The settings folder is a file: nothing can be written in it.
    writeFile(QFileInfo(QuickSendStore::defaultPath()).path(), "not a folder");
    make();
    ASSERT_EQ(edit("quickAddButton", kThree[0]), nullptr);
    ASSERT_EQ(edit("quickAddButton", kThree[1]), nullptr);
    EXPECT_EQ(group->items(), (Items {kThree[0], kThree[1]})) << "the list works for this run";
    // Two failed saves produce only one message, so the user is not warned on every edit.
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages[0].text.startsWith(U(u"快捷发送列表无法保存到 "))) << messages[0].text.toStdString();
}

} // namespace
} // namespace comdebug::ui::testing

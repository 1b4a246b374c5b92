// The find bar in the window, against bytes that arrive on a real
// pseudo-terminal: Ctrl+F, typing, the count, next and previous by keys and
// buttons, the matches lit, Escape; HEX and text.
#include "FindBar.h"
#include "PtyDevice.h"
#include "WindowFixture.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace comdebug::ui {
namespace {

using capture::TextPlace;
using comdebug::testing::PtyDevice;
using Range = ReceivePane::Range;
using testing::U;

class Find : public testing::WindowTest {
protected:
    void SetUp() override
    {
        device.holdDevice();
        makeWindow({QString::fromStdString(device.devicePath())});
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        open();
    }

    void send(const QByteArray& bytes)
    {
        ASSERT_TRUE(device.writeAll(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size()))));
    }
    FindBar* bar() const { return get<FindBar>("findBar"); }
    QString status() const { return bar()->status(); }
    bool waitForStatus(const QString& expected)
    {
        return QTest::qWaitFor([&] { return status() == expected; }, 20000);
    }
    void type(const QString& query)
    {
        QLineEdit* field = bar()->queryField();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        // Keys for ASCII; what no key types comes as an input method's would.
        bool ascii = true;
        for (const QChar c : query)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            QTest::keyClicks(field, query);
        else
            field->insert(query);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    std::pair<TextPlace, TextPlace> selection() const
    {
        return {pane()->selectionAnchor(), pane()->selectionPosition()};
    }
    // Whether the range is among the lit ones.
    bool lit(const Range& range) const
    {
        const auto& all = pane()->highlights();
        return std::find(all.begin(), all.end(), range) != all.end();
    }

    PtyDevice device;
};

// 64 HEX lines of 00 with 55 AA at 5, across the first line's end (15), at
// 300 and near the end (1000).
TEST_F(Find, HexPatternsAreCountedSteppedThroughAndLit)
{
    QByteArray bytes(1024, '\0');
    for (const int at : {5, 15, 300, 1000}) {
        bytes[at] = '\x55';
        bytes[at + 1] = '\xAA';
    }
    send(bytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->shownBytes() == 1024; }, 20000));
    const QRect paneAt = pane()->geometry();

    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), bar()->queryField());
    // Over the pane's bottom, the pane where it was.
    EXPECT_EQ(pane()->geometry(), paneAt);
    EXPECT_TRUE(paneAt.contains(bar()->geometry()));
    EXPECT_EQ(bar()->geometry().bottom(), paneAt.bottom());

    // The view is at the bottom: the match in sight is the current one.
    type(QStringLiteral("55aa"));
    ASSERT_TRUE(waitForStatus(QStringLiteral("4/4"))) << status().toStdString();
    EXPECT_EQ(selection(), std::make_pair(TextPlace {62, 24}, TextPlace {62, 29})); // 1000 = 62 * 16 + 8
    EXPECT_TRUE(lit({{62, 24}, {62, 29}}));

    // Around the end to the top, scrolled there; then across a line's end.
    key(Qt::Key_F3);
    ASSERT_TRUE(waitForStatus(QStringLiteral("1/4"))) << status().toStdString();
    EXPECT_EQ(selection(), std::make_pair(TextPlace {0, 15}, TextPlace {0, 20}));
    EXPECT_EQ(pane()->verticalScrollBar()->value(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lit({{0, 45}, {1, 2}}); }, 20000));
    EXPECT_TRUE(lit({{0, 15}, {0, 20}}));
    EXPECT_FALSE(lit({{62, 24}, {62, 29}})) << "out of sight";
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForStatus(QStringLiteral("2/4")));
    EXPECT_EQ(selection(), std::make_pair(TextPlace {0, 45}, TextPlace {1, 2}));
    bar()->findChild<QToolButton*>(QStringLiteral("findNext"))->click();
    ASSERT_TRUE(waitForStatus(QStringLiteral("3/4")));
    EXPECT_EQ(selection(), std::make_pair(TextPlace {18, 36}, TextPlace {18, 41})); // 300 = 18 * 16 + 12
    const int scrolled = pane()->verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    EXPECT_LE(scrolled, 18);
    key(Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_TRUE(waitForStatus(QStringLiteral("2/4")));
    key(Qt::Key_F3, Qt::ShiftModifier);
    ASSERT_TRUE(waitForStatus(QStringLiteral("1/4")));
    bar()->findChild<QToolButton*>(QStringLiteral("findPrevious"))->click();
    ASSERT_TRUE(waitForStatus(QStringLiteral("4/4")));
    // Keys faster than the search (F3 held down): each goes on from where
    // the one before it landed.
    key(Qt::Key_F3);
    key(Qt::Key_F3);
    key(Qt::Key_F3);
    key(Qt::Key_F3, Qt::ShiftModifier);
    ASSERT_TRUE(waitForStatus(QStringLiteral("2/4"))) << status().toStdString();
    QTest::qWait(100);
    EXPECT_EQ(status(), QStringLiteral("2/4"));

    EXPECT_FALSE(bar()->findChild<QToolButton*>(QStringLiteral("findCase"))->isVisible())
        << "HEX has no case";

    // Not HEX: said in the bar, no box, nothing lit.
    type(QStringLiteral("55 A"));
    EXPECT_EQ(status(), U(u"非 HEX 格式"));
    type(QStringLiteral("5G"));
    EXPECT_EQ(status(), U(u"非 HEX 格式"));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(pane()->highlights().empty());
    type(QStringLiteral("AA 55 AA"));
    ASSERT_TRUE(waitForStatus(U(u"无匹配")));

    // Escape closes the bar; the highlights go.
    type(QStringLiteral("00 00 00"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane()->highlights().empty(); }, 20000));
    key(Qt::Key_Escape);
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_TRUE(pane()->highlights().empty());
    EXPECT_EQ(pane()->geometry(), paneAt);
}

// Text is searched as the bytes of the pane's encoding; what arrives while
// the bar is open is counted on; a clear starts afresh.
TEST_F(Find, TextIsFoundInTheEncodingAndArrivalsAreCountedOn)
{
    get<QRadioButton>("receiveText")->click();
    send(QByteArray("hello \xE4\xB8\x96\xE7\x95\x8C\r\nsay "));
    // After the break of the mode change.
    ASSERT_TRUE(waitForPane(U(u"\r\nhello 世界\r\nsay "))) << paneText().toStdString();
    key(Qt::Key_F, Qt::ControlModifier);
    type(U(u"世界"));
    ASSERT_TRUE(waitForStatus(QStringLiteral("1/1"))) << status().toStdString();
    EXPECT_EQ(selection(), std::make_pair(TextPlace {1, 6}, TextPlace {1, 8}));

    send(QByteArray("\xE4\xB8\x96\xE7\x95\x8C again"));
    ASSERT_TRUE(waitForStatus(U(u"1/2"))) << status().toStdString();
    key(Qt::Key_F3);
    ASSERT_TRUE(waitForStatus(U(u"2/2")));
    EXPECT_EQ(selection(), std::make_pair(TextPlace {2, 4}, TextPlace {2, 6}));

    // Case counts: "Hello" is not "hello".
    type(QStringLiteral("Hello"));
    ASSERT_TRUE(waitForStatus(U(u"无匹配")));
    // Unless asked: then ASCII letters match in either case.
    auto* caseButton = bar()->findChild<QToolButton*>(QStringLiteral("findCase"));
    ASSERT_TRUE(caseButton->isVisible());
    caseButton->click();
    ASSERT_TRUE(waitForStatus(U(u"1/1"))) << status().toStdString();
    EXPECT_EQ(selection(), std::make_pair(TextPlace {1, 0}, TextPlace {1, 5}));
    caseButton->click();
    ASSERT_TRUE(waitForStatus(U(u"无匹配")));
    type(QStringLiteral("hello"));
    ASSERT_TRUE(waitForStatus(U(u"1/1")));
    window->findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
    ASSERT_TRUE(waitForStatus(U(u"无匹配"))) << status().toStdString();
}

} // namespace
} // namespace comdebug::ui

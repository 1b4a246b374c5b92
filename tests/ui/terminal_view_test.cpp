// The console's terminal view over a receive log, without the window: what
// the device drew, the keys it gets, the scrollback and following the end,
// a rebuild from the last clear.
#include "TerminalView.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace comdebug::ui {
namespace {

class TerminalScreenView : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<TerminalView>(log, 1000);
        view->resize(640, 400);
        view->setSend([this](std::vector<std::uint8_t> bytes) { sent.append(bytes.begin(), bytes.end()); });
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void receive(std::string_view bytes)
    {
        log.append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        view->refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isCaughtUp(); }, 20000));
    }
    std::string row(int index) const
    {
        terminal::Line line;
        view->screen().line(view->screen().scrollbackSize() + static_cast<std::size_t>(index), line);
        std::string out;
        for (const terminal::Cell& cell : line)
            if (cell.width != 0)
                out += cell.chars[0] == 0 ? ' '
                                          : static_cast<char>(cell.chars[0] < 0x80 ? cell.chars[0] : '?');
        out.erase(out.find_last_not_of(' ') + 1);
        return out;
    }
    std::string typed(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        sent.clear();
        QTest::keyClick(view.get(), static_cast<Qt::Key>(key), modifiers);
        return sent;
    }

    capture::ReceiveLog log;
    std::unique_ptr<TerminalView> view;
    std::string sent;
};

TEST_F(TerminalScreenView, ShowsWhatTheDeviceDrewOnAScreenAsLargeAsTheView)
{
    EXPECT_EQ(view->screen().columns(), view->viewport()->width() / view->cellSize().width());
    EXPECT_EQ(view->screen().rows(), view->viewport()->height() / view->cellSize().height());
    receive("=> verxsion\b\b\b\b\bsion\x1b[K\r\nabc\rXY");
    EXPECT_EQ(row(0), "=> version");
    EXPECT_EQ(row(1), "XYc");
    // Its answers go to the device.
    sent.clear();
    receive("\x1b[6n");
    EXPECT_EQ(sent, "\x1b[2;3R");
}

TEST_F(TerminalScreenView, KeysGoToTheDeviceAndCtrlShiftLettersStayTheWindows)
{
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::string bytes;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a"},
        {Qt::Key_C, Qt::ControlModifier, "\x03"},
        {Qt::Key_S, Qt::ControlModifier, "\x13"},
        {Qt::Key_Return, Qt::NoModifier, "\r"},
        {Qt::Key_Tab, Qt::NoModifier, "\t"},
        {Qt::Key_Backspace, Qt::NoModifier, "\x7f"},
        {Qt::Key_Up, Qt::NoModifier, "\x1b[A"},
        {Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, ""},
        {Qt::Key_PageUp, Qt::ShiftModifier, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed(c.key, c.modifiers), c.bytes) << c.key;
    // The modes the device sets: application cursor keys.
    receive("\x1b[?1h");
    EXPECT_EQ(typed(Qt::Key_Up), "\x1bOA");
}

// Lines that scroll off are kept above the screen; the view follows new
// output only while it is at the bottom, and typing brings it back.
TEST_F(TerminalScreenView, TheScrollbackIsReachedAndTheEndFollowedOnlyFromTheBottom)
{
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    receive(lines);
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(view->screen().scrollbackSize(), 0U);
    EXPECT_EQ(bar->value(), bar->maximum());
    typed(Qt::Key_PageUp, Qt::ShiftModifier);
    const int up = bar->value();
    EXPECT_EQ(up, bar->maximum() - view->screen().rows());
    receive("more\r\n");
    EXPECT_EQ(bar->value(), up);
    typed(Qt::Key_X);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A character a font maps to a glyph without ink (WenQuanYi Micro Hei
// Mono's ℃, ℉ and ǎ, reached directly or as another font's fallback) is drawn
// by an installed font that has it, inside its own cell.
TEST_F(TerminalScreenView, CharactersAFontLeavesBlankAreDrawnInTheirCells)
{
    const QFont wenQuanYi(QStringLiteral("WenQuanYi Micro Hei Mono"), 12);
    ASSERT_EQ(QFontInfo(wenQuanYi).family(), wenQuanYi.family()) << "fonts-wqy-microhei (scripts/setup-deps)";
    for (const QFont& font : {wenQuanYi, QFontDatabase::systemFont(QFontDatabase::FixedFont)}) {
        SCOPED_TRACE(QFontInfo(font).family().toStdString());
        view->setFont(font);
        receive("\x1b[2J\x1b[H25\u2103 77\u2109 \u01CE");
        const QImage image = view->viewport()->grab().toImage();
        terminal::Line line;
        view->screen().line(view->screen().scrollbackSize(), line);
        const QSize cell = view->cellSize();
        for (int column = 0; column < 10; ++column) {
            SCOPED_TRACE(column);
            const terminal::Cell& at = line[static_cast<std::size_t>(column)];
            ASSERT_EQ(at.width, 1);
            bool inked = false;
            for (int y = 0; y < cell.height(); ++y)
                for (int x = column * cell.width(); x < (column + 1) * cell.width(); ++x)
                    inked = inked || qGray(image.pixel(x, y)) < 128;
            // A space's cell stays clear: nothing spills into it.
            EXPECT_EQ(inked, at.chars[0] != U' ');
        }
    }
}

// A view made later, or rebuilt, shows what came since the last clear,
// without answering the device's old queries again.
TEST_F(TerminalScreenView, ARebuildStartsFromTheLastClearWithoutAnsweringAgain)
{
    receive("old\r\n");
    log.addMark(capture::ReceiveLog::Mark::Clear);
    receive("new\x1b[6n");
    sent.clear();
    view->rebuild();
    EXPECT_EQ(row(0), "new");
    EXPECT_EQ(sent, "");
    TerminalView later(log, 1000);
    later.resize(640, 400);
    terminal::Line line;
    later.screen().line(later.screen().scrollbackSize(), line);
    EXPECT_EQ(line[0].chars[0], U'n');
}

} // namespace
} // namespace comdebug::ui

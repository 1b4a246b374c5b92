// The receive pane on its own, over a log the test fills: what the user does
// with it by mouse and keyboard, what it copies and what it paints.
#include "WindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace comdebug::ui {
namespace {

using Position = ReceivePane::Position;
using Mark = capture::ReceiveLog::Mark;

class Pane : public ::testing::Test {
protected:
    void SetUp() override
    {
        pane = std::make_unique<ReceivePane>(log);
        // One width for every character, so a column is a fixed distance.
        pane->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        pane->resize(420, 200);
        pane->setMessageSink([this](const QString& text) { messages << text; });
        pane->show();
        QApplication::clipboard()->clear();
    }

    // Values 00, 01, ... as HEX lines of sixteen.
    void receiveHex(int count)
    {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i));
        log.append(bytes);
        ASSERT_TRUE(pane->refresh());
    }
    void receiveText(std::string_view text)
    {
        log.addMark(Mark::TextMode);
        log.append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        ASSERT_TRUE(pane->refresh());
    }

    // The middle of a character cell, in the viewport.
    QPoint at(std::int64_t line, int column) const
    {
        const QFontMetricsF metrics(pane->font());
        const double x = 4 + (column + 0.1) * metrics.horizontalAdvance(QLatin1Char('0'));
        const double y = 4 + (static_cast<double>(line) + 0.5) * std::ceil(metrics.height());
        return QPointF(x, y).toPoint();
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(pane.get(), static_cast<Qt::Key>(key), modifiers);
    }

    capture::ReceiveLog log;
    std::unique_ptr<ReceivePane> pane;
    QStringList messages;
};

TEST_F(Pane, TheMouseSelectsAndCopyGivesTheTextAsATextBoxWould)
{
    receiveHex(40);
    QWidget* surface = pane->viewport();
    QTest::mousePress(surface, Qt::LeftButton, {}, at(0, 3));
    QTest::mouseMove(surface, at(1, 5));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, at(1, 5));
    EXPECT_EQ(pane->selectionAnchor(), (Position {0, 3}));
    EXPECT_EQ(pane->selectionPosition(), (Position {1, 5}));
    const QString expected = QStringLiteral("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n10 11");
    EXPECT_EQ(pane->selectedText(), expected);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);

    // Shift and a click move only the selection's end; a double click takes
    // the value under the pointer.
    QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, at(2, 1));
    EXPECT_EQ(pane->selectionAnchor(), (Position {0, 3}));
    EXPECT_EQ(pane->selectionPosition(), (Position {2, 1}));
    QTest::mouseDClick(surface, Qt::LeftButton, {}, at(1, 7));
    EXPECT_EQ(pane->selectedText(), QStringLiteral("12"));
}

TEST_F(Pane, TheKeyboardSelectsAndScrolls)
{
    receiveText("ab\r\n\xF0\x9F\x98\x80x\r\nlast");
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(pane->selectedText(), pane->toPlainText());
    EXPECT_EQ(pane->toPlainText(), QString::fromUtf16(u"ab\n\U0001F600x\nlast"));

    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        Position position;
    };
    pane->setSelection({0, 1}, {0, 1});
    const Step steps[] = {
        {Qt::Key_Right, Qt::ShiftModifier, {0, 2}},
        {Qt::Key_Right, Qt::ShiftModifier, {1, 0}}, // over the break
        {Qt::Key_Right, Qt::ShiftModifier, {1, 2}}, // a surrogate pair is one step
        {Qt::Key_Left, Qt::ShiftModifier, {1, 0}},
        {Qt::Key_Left, Qt::ShiftModifier, {0, 2}},
        {Qt::Key_Down, Qt::ShiftModifier, {1, 2}},
        {Qt::Key_End, Qt::ShiftModifier, {1, 3}},
        {Qt::Key_Home, Qt::ShiftModifier, {1, 0}},
        {Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier, {2, 4}},
        {Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier, {0, 0}},
    };
    for (const Step& step : steps) {
        key(step.key, step.modifiers);
        EXPECT_EQ(pane->selectionPosition(), step.position) << step.key;
        EXPECT_EQ(pane->selectionAnchor(), (Position {0, 1})) << step.key;
    }

    // Without Shift the keys scroll and leave the selection alone.
    receiveHex(16 * 100);
    QScrollBar* bar = pane->verticalScrollBar();
    bar->setValue(0);
    key(Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 1);
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    key(Qt::Key_Up);
    EXPECT_EQ(bar->value(), bar->maximum() - 1);
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(pane->selectionPosition(), (Position {0, 0}));
}

TEST_F(Pane, TheContextMenuCopiesAndSelectsAll)
{
    receiveHex(3);
    // Each pass opens the menu, checks what it offers and picks an entry.
    const auto pick = [&](int index, std::vector<bool>& enabled) {
        QTimer::singleShot(0, [&, index] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            std::vector<QAction*> entries;
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    entries.push_back(action);
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_TRUE(entries[0]->text().startsWith(QString::fromUtf16(u"复制(&C)")));
            EXPECT_TRUE(entries[1]->text().startsWith(QString::fromUtf16(u"全选(&A)")));
            enabled = {entries[0]->isEnabled(), entries[1]->isEnabled()};
            entries[static_cast<std::size_t>(index)]->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at(0, 1), pane->viewport()->mapToGlobal(at(0, 1)));
        QApplication::sendEvent(pane->viewport(), &event);
    };
    std::vector<bool> enabled;
    pick(1, enabled);
    EXPECT_EQ(enabled, (std::vector<bool> {false, true})) << "nothing to copy yet";
    EXPECT_EQ(pane->selectedText(), QStringLiteral("00 01 02 "));
    pick(0, enabled);
    EXPECT_EQ(enabled, (std::vector<bool> {true, true}));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("00 01 02 "));
}

TEST_F(Pane, CopyRefusesASelectionTooBigForTheClipboard)
{
    receiveHex(64); // four lines of 48 characters
    pane->setCopyLimit(100);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    pane->selectAll();
    pane->copy();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0],
        QString::fromUtf16(u"所选内容超过 100 个字符，太大，无法复制到剪贴板。\n请少选一些，分几次复制。"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    pane->setSelection({1, 0}, {2, 48}); // 97 characters
    pane->copy();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(QApplication::clipboard()->text().size(), 97);
}

// What the user sees: the selection's colour only where selected, and grey
// text when the pane is disabled.
TEST_F(Pane, PaintsTheSelectionAndTheDisabledLook)
{
    receiveHex(48);
    pane->setSelection({1, 0}, {1, 47});
    const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(pane->font()).height()));
    const auto hasColour = [&](const QImage& image, int line, QColor colour) {
        for (int y = 4 + line * lineHeight; y < 4 + (line + 1) * lineHeight; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    const auto darkest = [](const QImage& image) {
        int value = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                value = std::min(value, qGray(image.pixel(x, y)));
        return value;
    };
    QImage image = pane->viewport()->grab().toImage();
    const QColor highlight = pane->palette().color(QPalette::Inactive, QPalette::Highlight);
    EXPECT_FALSE(hasColour(image, 0, highlight));
    EXPECT_TRUE(hasColour(image, 1, highlight));
    EXPECT_FALSE(hasColour(image, 2, highlight));
    const int enabledDarkest = darkest(image);

    pane->setSelection({}, {});
    pane->setEnabled(false);
    image = pane->viewport()->grab().toImage();
    EXPECT_GT(darkest(image), enabledDarkest + 40) << "disabled text is grey";
}

} // namespace
} // namespace comdebug::ui

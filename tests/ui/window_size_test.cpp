// A window that grows (可调整窗口大小): the pane and the send entry take the
// room, every other classic control keeps its place beside its neighbours, the
// size is kept; off, the classic fixed window, exactly.
#include "ClassicControls.h"
#include "WindowFixture.h"

#include "ExtensionPanel.h"
#include "WindowGeometry.h"

#include <QCheckBox>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>

namespace comdebug::ui::testing {
namespace {

const QSize kClassic(653, 409);

class WindowSize : public WindowTest {
protected:
    void start(const StartOptions& options = {})
    {
        window.reset();
        makeWindow(options);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ExtensionPanel* panel() const { return get<ExtensionPanel>("extensionPanel"); }
    // Every widget outside the panel, where it sits in the window.
    std::map<QWidget*, QRect> classicGeometry() const
    {
        std::map<QWidget*, QRect> places;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w != panel() && !panel()->isAncestorOf(w)
                && w->window() == window.get()) // not in the lists' popups
                places[w] = QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        return places;
    }
    QRect placeOf(const char* name) const
    {
        const QWidget* w = get(name);
        return {w->mapTo(window.get(), QPoint(0, 0)), w->size()};
    }
    void expectSame(const std::map<QWidget*, QRect>& classic) const
    {
        const std::map<QWidget*, QRect> now = classicGeometry();
        EXPECT_EQ(now.size(), classic.size());
        for (const auto& [widget, place] : classic)
            EXPECT_EQ(now.at(widget), place)
                << widget->objectName().toStdString() << " " << widget->metaObject()->className();
    }
    bool fixed() const { return window->minimumSize() == window->maximumSize(); }
    void setResizable(bool on) const
    {
        if (get<QCheckBox>("resizableCheck")->isChecked() != on)
            get<QCheckBox>("resizableCheck")->click();
    }
};

TEST_F(WindowSize, OffTheClassicWindowIsFixedAndExactAgain)
{
    start();
    EXPECT_EQ(window->size(), kClassic);
    EXPECT_TRUE(fixed());
    EXPECT_FALSE(window->windowHandle()->flags().testFlag(Qt::WindowMaximizeButtonHint));
    expectClassicControlsFit(*window, "classic");
    const std::map<QWidget*, QRect> classic = classicGeometry();

    setResizable(true);
    window->resize(kClassic + QSize(240, 130));
    ASSERT_NE(classicGeometry(), classic);
    setResizable(false);
    EXPECT_EQ(window->size(), kClassic);
    EXPECT_TRUE(fixed());
    expectSame(classic);

    // With the panel: wider by the panel, still fixed, the classic part as it was.
    action("panelAction")->trigger();
    EXPECT_EQ(window->size(), kClassic + QSize(panel()->width(), 0));
    EXPECT_TRUE(fixed());
    expectSame(classic);
}

TEST_F(WindowSize, OnThePaneAndEntryTakeTheRoomTheRestFollowTheirNeighbours)
{
    start();
    std::map<std::string, QRect> before;
    const std::vector<const char*>& names = classicControls();
    for (const char* name : names)
        before[name] = placeOf(name);

    StartOptions options;
    options.settings.give("--resizable").console.resizable = true;
    start(options);
    EXPECT_FALSE(fixed());
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowMaximizeButtonHint));
    const QSize extra(210, 150);
    window->resize(kClassic + extra);
    expectClassicControlsFit(*window, "grown");
    // The pane and the entry take the room.
    EXPECT_EQ(placeOf("receivePane").size(), before["receivePane"].size() + extra);
    EXPECT_EQ(placeOf("sendEntry").size(), before["sendEntry"].size() + QSize(extra.width(), 0));
    // What lies below the receive group moves down with its bottom, the rest
    // keeps its top (a group's controls go with it). The send button keeps to
    // the right edge, the buttons below spread evenly from the first's place
    // to that edge; the rest keep their left.
    const int paneBottom = before["receiveGroup"].bottom();
    const char* const row[] = {"clearButton", "topButton", "helpButton", "exitButton"};
    for (const char* name : names) {
        const QRect was = before[name];
        const QRect now = placeOf(name);
        const QWidget* outer = get(name);
        while (outer->parentWidget() != window.get())
            outer = outer->parentWidget();
        const bool below = before[outer->objectName().toStdString()].top() > paneBottom;
        EXPECT_EQ(now.top(), was.top() + (below ? extra.height() : 0)) << name;
        if (std::string_view(name) == "sendButton") {
            EXPECT_EQ(now.right(), was.right() + extra.width()) << name;
        } else if (std::find(std::begin(row), std::end(row), std::string_view(name)) == std::end(row)) {
            EXPECT_EQ(now.left(), was.left()) << name;
        }
    }
    const int steps = static_cast<int>(std::size(row)) - 1;
    for (int i = 0; i <= steps; ++i) {
        const char* name = row[i];
        EXPECT_EQ(placeOf(name), before[name].translated(extra.width() * i / steps, extra.height())) << name;
    }
    EXPECT_EQ(placeOf("exitButton").right(), placeOf("receiveGroup").right());

    // Maximized, the pane takes the screen's room; the kept size is the one
    // the window returns to.
    window->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }));
    QTest::qWait(50);
    EXPECT_EQ(
        placeOf("receivePane").right() + (before["receiveGroup"].right() - before["receivePane"].right()),
        placeOf("receiveGroup").right());
    EXPECT_EQ(placeOf("exitButton").right(), placeOf("receiveGroup").right());
    expectClassicControlsFit(*window, "maximized");
    EXPECT_EQ(window->keptSettings().console.width, kClassic.width() + 210);
    EXPECT_EQ(window->keptSettings().console.height, kClassic.height() + 150);

    start();
    EXPECT_TRUE(fixed()) << "--resizable holds for its run only";
}

TEST_F(WindowSize, TheSizeIsKeptWithThePanelBesideAndReturnsWhenOn)
{
    start();
    setResizable(true);
    action("panelAction")->trigger();
    const int panelWidth = panel()->width();
    EXPECT_EQ(window->size(), kClassic + QSize(panelWidth, 0)) << "the panel widens the window by itself";
    window->resize(kClassic + QSize(panelWidth + 100, 80));
    EXPECT_EQ(
        placeOf("extensionPanel"), QRect(kClassic.width() + 100, 0, panelWidth, kClassic.height() + 80));
    EXPECT_EQ(placeOf("receivePane").width(), 417 + 100);
    action("panelAction")->trigger();
    EXPECT_EQ(window->size(), kClassic + QSize(100, 80)) << "the classic part keeps its size";

    start();
    EXPECT_EQ(window->size(), kClassic + QSize(100, 80));
    EXPECT_FALSE(fixed());
    setResizable(false);
    start();
    EXPECT_EQ(window->size(), kClassic);
    EXPECT_TRUE(fixed());
    setResizable(true);
    EXPECT_EQ(window->size(), kClassic + QSize(100, 80));
}

TEST(KeepOnScreen, MovesLeftOrUpAsFarAsNeededOnly)
{
    const QRect screen(100, 30, 1600, 870); // a panel above, another at the left
    struct Case {
        const char* what;
        QRect frame;
        QPoint expected;
    };
    const Case cases[] = {
        {"inside stays", {300, 200, 800, 400}, {300, 200}},
        {"touching the edges stays", {100, 30, 1600, 870}, {100, 30}},
        {"past the right moves left", {900, 200, 1000, 400}, {700, 200}},
        {"past the bottom moves up", {300, 700, 800, 400}, {300, 500}},
        {"past both", {1500, 800, 400, 300}, {1300, 600}},
        {"off the left comes back", {-50, 200, 800, 400}, {100, 200}},
        {"above the top comes back", {300, 0, 800, 400}, {300, 30}},
        {"wider than the screen: its left edge", {900, 200, 1700, 400}, {100, 200}},
        {"taller than the screen: its top edge", {300, 200, 800, 1000}, {300, 30}},
    };
    for (const Case& c : cases) {
        const QRect placed = keepOnScreen(c.frame, screen);
        EXPECT_EQ(placed.topLeft(), c.expected) << c.what;
        EXPECT_EQ(placed.size(), c.frame.size()) << c.what;
    }
    EXPECT_EQ(keepOnScreen({900, 200, 1000, 400}, {}), QRect(900, 200, 1000, 400)) << "no screen known";
}

// The panel shown beside a window at the screen's right edge: the window moves
// left as far as it must, and none of it leaves the screen; a window wider
// than the screen keeps its left edge on the screen's.
TEST_F(WindowSize, ShowingThePanelKeepsTheWindowOnItsScreen)
{
    StartOptions options;
    options.settings.give("--resizable").console.resizable = true;
    start(options);
    const QRect screen = window->screen()->availableGeometry();
    const int panelWidth = panel()->width();
    const QSize frame = window->frameGeometry().size() - window->size();
    // As wide as leaves room for the panel, when there is any; at the right
    // edge and lowered a little.
    const int width = std::max(kClassic.width(), screen.width() - panelWidth - frame.width() - 40);
    window->resize(width, kClassic.height() + 20);
    window->move(screen.right() + 1 - window->frameGeometry().width(), screen.top() + 10);
    QCoreApplication::processEvents();
    ASSERT_TRUE(screen.contains(window->frameGeometry()));

    action("panelAction")->trigger();
    QCoreApplication::processEvents();
    const QRect shown = window->frameGeometry();
    EXPECT_EQ(window->size(), QSize(width + panelWidth, kClassic.height() + 20));
    EXPECT_EQ(shown.top(), screen.top() + 10) << "only moved as far as needed";
    if (shown.width() <= screen.width()) {
        EXPECT_TRUE(screen.contains(shown))
            << "window " << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
            << ", screen " << screen.width() << "x" << screen.height();
        EXPECT_EQ(shown.right(), screen.right()) << "only moved as far as needed";
    } else {
        EXPECT_EQ(shown.left(), screen.left());
    }

    // The page names all show at once, none cut short or scrolled away.
    auto* pages = get<QTabWidget>("sendTabs");
    const QTabBar* names = pages->tabBar();
    for (int page = 0; page < pages->count(); ++page) {
        const QRect place = names->tabRect(page);
        EXPECT_TRUE(names->rect().contains(place)) << page;
        EXPECT_TRUE(pages->rect().contains(QRect(names->mapTo(pages, place.topLeft()), place.size())))
            << page;
        EXPECT_GE(place.width(), names->fontMetrics().horizontalAdvance(pages->tabText(page))) << page;
    }
    for (const QWidget* arrow : names->findChildren<QToolButton*>())
        EXPECT_FALSE(arrow->isVisible()) << "no page scrolled out of sight";
}

} // namespace
} // namespace comdebug::ui::testing

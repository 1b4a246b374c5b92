// Where the window's widgets lie as the program lays them out on this
// display, with the extension panel shown on one of its pages: a line
// "NAME X Y" for each name asked for, the centre in the window's own
// coordinates, as xdotool's --window takes them. The panel's places depend on
// the fonts the display has, so the end-to-end scripts ask rather than
// hard-code them. "tab:TEXT" names the panel's tab with that text.
//
//   widget_centres PAGE NAME...

#include "MainWindow.h"
#include "Workspace.h"

#include <QAction>
#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("usage: widget_centres PAGE NAME...\n", stderr);
        return 2;
    }
    // Its settings stay out of the program's own.
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    comdebug::ui::Workspace workspace;
    comdebug::ui::MainWindow window(workspace);
    window.findChild<QAction*>(QStringLiteral("panelAction"))->trigger();
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("sendTabs"));
    const QString page = QString::fromLocal8Bit(argv[1]);
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == page)
            tabs->setCurrentIndex(i);
    window.show();
    QApplication::processEvents();

    int status = 0;
    for (int arg = 2; arg < argc; ++arg) {
        const QString name = QString::fromLocal8Bit(argv[arg]);
        QPoint centre;
        if (name.startsWith(QStringLiteral("tab:"))) {
            const QTabBar* bar = tabs->tabBar();
            int index = -1;
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == name.mid(4))
                    index = i;
            if (index < 0) {
                std::fprintf(stderr, "widget_centres: no tab %s\n", argv[arg]);
                status = 1;
                continue;
            }
            centre = bar->mapTo(&window, bar->tabRect(index).center());
        } else {
            const QWidget* widget = window.findChild<QWidget*>(name);
            if (widget == nullptr || !widget->isVisible()) {
                std::fprintf(stderr, "widget_centres: no visible %s\n", argv[arg]);
                status = 1;
                continue;
            }
            centre = widget->mapTo(&window, widget->rect().center());
        }
        std::printf("%s %d %d\n", argv[arg], centre.x(), centre.y());
    }
    return status;
}

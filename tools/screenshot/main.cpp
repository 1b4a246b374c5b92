// comdebug-screenshot OUT.png [WINDOW-ID]: saves the whole screen, or one X
// window with the frame the window manager put around it, as a PNG. A window
// is taken as it shows on the screen, with whatever lies on top of it.

#include <QGuiApplication>
#include <QMargins>
#include <QPixmap>
#include <QScreen>
#include <QSize>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "comdebug-screenshot: %s\n", qPrintable(message));
    return 1;
}

template <typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

// The frame the window manager put around a window (_NET_FRAME_EXTENTS), in
// device pixels; none when it set none.
QMargins frameExtents(xcb_connection_t* connection, xcb_window_t window)
{
    static constexpr char kName[] = "_NET_FRAME_EXTENTS";
    const XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    const XcbReply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(connection,
            xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr),
        &std::free);
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) != 16)
        return {};
    // Left, right, top, bottom.
    const auto* extents = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    return {static_cast<int>(extents[0]), static_cast<int>(extents[2]), static_cast<int>(extents[1]),
        static_cast<int>(extents[3])};
}

// The window with its frame, or the window alone when it has no frame.
QPixmap grabWithFrame(const QGuiApplication& app, QScreen& screen, WId id)
{
    // Fails (null) when there is no such window.
    const QPixmap bare = screen.grabWindow(id);
    const auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (bare.isNull() || x11 == nullptr)
        return bare;
    const QMargins frame
        = frameExtents(x11->connection(), static_cast<xcb_window_t>(id)) / screen.devicePixelRatio();
    if (frame.isNull())
        return bare;
    // For a window as deep as the root (any but a translucent one) grabWindow
    // copies from the root window, so a region reaching outside the window
    // takes in the frame around it.
    const QSize size = bare.deviceIndependentSize().toSize().grownBy(frame);
    const QPixmap framed = screen.grabWindow(id, -frame.left(), -frame.top(), size.width(), size.height());
    return framed.isNull() ? bare : framed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("usage: comdebug-screenshot OUT.png [WINDOW-ID]\n"
                   "Saves the whole screen, or the X window WINDOW-ID (decimal or 0x hex) with its frame.\n",
            stderr);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    WId window = 0;
    if (argc == 3) {
        bool ok = false;
        window = static_cast<WId>(QString::fromLocal8Bit(argv[2]).toULongLong(&ok, 0));
        if (!ok || window == 0)
            return fail(QStringLiteral("not a window id: %1").arg(QString::fromLocal8Bit(argv[2])));
    }
    // Without this check Qt aborts with a long plugin message.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return fail(QStringLiteral("no X display (DISPLAY is not set); try scripts/with-display"));

    const QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return fail(QStringLiteral("no screen"));

    const QPixmap shot = window == 0 ? screen->grabWindow(0) : grabWithFrame(app, *screen, window);
    if (shot.isNull()) {
        return fail(window == 0 ? QStringLiteral("cannot grab the screen")
                                : QStringLiteral("cannot grab window 0x%1").arg(window, 0, 16));
    }
    if (!shot.save(out, "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(out));
    return 0;
}

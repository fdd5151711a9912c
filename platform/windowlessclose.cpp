#include "windowlessclose.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace {

// Asked together, answered in one wait.
void InternAtoms(xcb_connection_t* connection, std::initializer_list<std::pair<const char*, std::uint32_t*>> atoms)
{
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto& [name, atom] : atoms)
        cookies.push_back(xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    auto cookie = cookies.begin();
    for (const auto& [name, atom] : atoms) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, *cookie++, nullptr);
        *atom = reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
        std::free(reply);
    }
}

bool HasWindowOfItsOwn(xcb_window_t window)
{
    for (QWindow* shown : QGuiApplication::allWindows())
        if (shown->handle() && shown->winId() == window)
            return true;
    return false;
}

}  // namespace

TWindowlessClose::TWindowlessClose(QWidget& mainWindow) : mainWindow_(&mainWindow)
{
    // The offscreen platform answers for X11 too, with no connection.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    connection_ = x11->connection();
    InternAtoms(connection_, {{"WM_PROTOCOLS", &protocols_}, {"WM_DELETE_WINDOW", &deleteWindow_}});
    if (protocols_ != XCB_ATOM_NONE && deleteWindow_ != XCB_ATOM_NONE)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

TWindowlessClose::~TWindowlessClose()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TWindowlessClose::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* close = static_cast<const xcb_client_message_event_t*>(message);
    if (close->format != 32 || close->type != protocols_ || close->data.data32[0] != deleteWindow_)
        return false;
    QWindow* main = mainWindow_ ? mainWindow_->windowHandle() : nullptr;
    if (!main || !main->handle() || HasWindowOfItsOwn(close->window))
        return false;
    // Sent on through the server, it arrives as a window manager's own
    // would: the close box's path in every respect, including that a window
    // a modal box blocks ignores it, as it ignores its close box.
    xcb_client_message_event_t passed = *close;
    passed.response_type = XCB_CLIENT_MESSAGE;
    passed.window = static_cast<xcb_window_t>(main->winId());
    xcb_send_event(connection_, 0, passed.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&passed));
    xcb_flush(connection_);
    return true;
}

#include "e2e/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace kd::e2e {

namespace {

int ignore_errors(Display*, XErrorEvent*)
{
    return 0; // windows come and go while the tree is walked
}

std::optional<unsigned long> window_pid(Display* display, Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &rest, &data)
            != Success
        || !data)
        return std::nullopt;
    std::optional<unsigned long> pid;
    if (type == XA_CARDINAL && format == 32 && count == 1)
        pid = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return pid;
}

bool matches(Display* display, Window window, pid_t pid, const std::string& name, const std::string& instance)
{
    auto owner = window_pid(display, window);
    if (!owner || *owner != static_cast<unsigned long>(pid))
        return false;
    char* title = nullptr;
    bool same = XFetchName(display, window, &title) && title && name == title;
    if (title)
        XFree(title);
    XClassHint hint{};
    if (same && XGetClassHint(display, window, &hint)) {
        same = hint.res_name && instance == hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
    } else {
        same = false;
    }
    return same;
}

} // namespace

std::uint32_t Image::pixel(int x, int y) const
{
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return (std::uint32_t(rgb[at]) << 16) | (std::uint32_t(rgb[at + 1]) << 8) | rgb[at + 2];
}

double Image::share_of(std::uint32_t colour) const
{
    if (width <= 0 || height <= 0)
        return 0;
    std::size_t same = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            same += pixel(x, y) == colour;
    return static_cast<double>(same) / (static_cast<double>(width) * height);
}

double Image::share_brighter(std::uint8_t level) const
{
    if (rgb.empty())
        return 0;
    std::size_t bright = 0;
    for (std::size_t at = 0; at + 2 < rgb.size(); at += 3)
        bright += rgb[at] >= level || rgb[at + 1] >= level || rgb[at + 2] >= level;
    return static_cast<double>(bright) / (static_cast<double>(rgb.size()) / 3);
}

bool Image::write_png(const std::filesystem::path& path) const
{
    auto ppm = path;
    ppm.replace_extension(".ppm");
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        if (!out)
            return false;
    }
    const std::string command = "convert '" + ppm.string() + "' '" + path.string() + "'";
    const bool converted = std::system(command.c_str()) == 0;
    std::remove(ppm.c_str());
    return converted;
}

XSession::XSession() : m_display(XOpenDisplay(nullptr))
{
    if (!m_display)
        return;
    XSetErrorHandler(ignore_errors);
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    XFlush(m_display);
}

XSession::~XSession()
{
    if (m_display)
        XCloseDisplay(m_display);
}

int XSession::descriptor() const
{
    return m_display ? ConnectionNumber(m_display) : -1;
}

void XSession::drain()
{
    while (m_display && XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
    }
}

std::optional<unsigned long> XSession::find_window(pid_t pid, const std::string& name, const std::string& instance)
{
    drain();
    std::function<std::optional<Window>(Window)> walk = [&](Window parent) -> std::optional<Window> {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, parent, &root, &up, &children, &count))
            return std::nullopt;
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i)
            found = matches(m_display, children[i], pid, name, instance) ? std::optional<Window>(children[i])
                                                                           : walk(children[i]);
        if (children)
            XFree(children);
        return found;
    };
    auto found = walk(DefaultRootWindow(m_display));
    return found ? std::optional<unsigned long>(*found) : std::nullopt;
}

bool XSession::viewable(unsigned long window)
{
    drain();
    XWindowAttributes attributes{};
    return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
}

std::optional<Box> XSession::geometry(unsigned long window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
        return std::nullopt;
    return Box{x, y, attributes.width, attributes.height};
}

bool XSession::request_close(unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(m_display, window, False, NoEventMask, &event) != 0;
    XFlush(m_display);
    return sent;
}

bool XSession::tray_selection_owned()
{
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(m_display));
    return XGetSelectionOwner(m_display, XInternAtom(m_display, name.c_str(), False)) != 0;
}

std::optional<Image> XSession::capture(unsigned long window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(attributes.width),
        static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    Image result{attributes.width, attributes.height, {}};
    result.rgb.reserve(static_cast<std::size_t>(attributes.width) * attributes.height * 3);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long value = XGetPixel(image, x, y);
            // A 24-bit TrueColor visual, as Xvfb's screen in the tests.
            result.rgb.push_back(static_cast<std::uint8_t>((value & image->red_mask) >> 16));
            result.rgb.push_back(static_cast<std::uint8_t>((value & image->green_mask) >> 8));
            result.rgb.push_back(static_cast<std::uint8_t>(value & image->blue_mask));
        }
    XDestroyImage(image);
    return result;
}

} // namespace kd::e2e

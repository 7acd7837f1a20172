#include "ui/outerframe.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "ui/geometry.h"

namespace ui {

namespace {

// How long the window system has to say nothing more of the window before
// a maximise, minimise or restore counts as told in full. A window manager
// sends its pieces of one change within milliseconds; this leaves room for
// a busy machine, and the user does not notice a size stored this late.
constexpr auto kStateChangeQuiet = std::chrono::milliseconds(200);

// Under X11 a window manager tells the frame it puts around a window in a
// property of the window (_NET_FRAME_EXTENTS) and by reparenting the window
// into the frame. Qt reads the frame anew after such a notification, but
// the widget hears of it only when its client area moved or changed size
// as well. This filter passes on every property, configure and reparent
// notification of one window.
class X11FrameNotifications final : public QAbstractNativeEventFilter
{
public:
    X11FrameNotifications(WId window, std::function<void()> notify)
        : m_window(static_cast<std::uint32_t>(window))
        , m_notify(std::move(notify))
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        // The X11 protocol's event layouts: the window that a PropertyNotify
        // is about lies at byte 4, that of a ReparentNotify or a
        // ConfigureNotify at byte 8. The top bit of the type marks an event
        // sent by another client, as a window manager sends some of them.
        constexpr unsigned kReparentNotify = 21;
        constexpr unsigned kConfigureNotify = 22;
        constexpr unsigned kPropertyNotify = 28;
        const auto* bytes = static_cast<const unsigned char*>(message);
        std::size_t offset = 0;
        switch (bytes[0] & 0x7Fu) {
        case kPropertyNotify:
            offset = 4;
            break;
        case kReparentNotify:
        case kConfigureNotify:
            offset = 8;
            break;
        default:
            return false;
        }
        std::uint32_t window = 0;
        std::memcpy(&window, bytes + offset, sizeof window);
        if (window == m_window)
            m_notify();
        return false;  // Qt handles the event as ever
    }

private:
    std::uint32_t m_window;
    std::function<void()> m_notify;
};

// Wayland tells a window nothing of its place on the screen: Qt keeps the
// native window at (0, 0), and the window keeps the place the program gave
// it, which the compositor need not follow.
bool PlacesAreTold()
{
    static const bool told = QGuiApplication::platformName() != QLatin1String("wayland");
    return told;
}

}  // namespace

OuterFrame::OuterFrame(QWidget& window, const QRect& outer)
    : m_window(window)
{
    // Where the window system tells the frame before the window is shown,
    // sizes are exact from the start. Elsewhere the frame becomes known
    // later (see SettleFrame).
    m_frame = LiveFrame();
    m_frameSettled = !m_frame.isNull();
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        m_frameNotifications =
            std::make_unique<X11FrameNotifications>(m_window.winId(), [this] { ReportWhenToldAll(); });
        QCoreApplication::instance()->installNativeEventFilter(m_frameNotifications.get());
    }
    m_window.installEventFilter(this);
    m_window.windowHandle()->installEventFilter(this);
    m_stateChange.setSingleShot(true);
    m_stateChange.setInterval(kStateChangeQuiet);
    connect(&m_stateChange, &QTimer::timeout, this, [this] { ReportGeometry(true); });

    const QRect client = outer.marginsRemoved(m_frame);
    m_window.setGeometry(QRect(client.topLeft(), Ask(client.size())));
    ReportGeometry();
}

OuterFrame::~OuterFrame() = default;

void OuterFrame::StartReporting()
{
    m_reporting = true;
}

QMargins OuterFrame::LiveFrame() const
{
    const QWindow* window = m_window.windowHandle();
    return window ? window->frameMargins() : QMargins();
}

void OuterFrame::SettleFrame()
{
    if (m_closedOuter)
        return;
    // While a window manager builds its frame around the shown window, the
    // frame reads as passing values; it holds once the window is on screen.
    if (!m_frameSettled && m_window.isVisible() && !m_window.windowHandle()->isExposed())
        return;
    const QMargins frame = LiveFrame();
    if (frame == m_frame)
        return;
    const QMargins before = std::exchange(m_frame, frame);
    if (m_frameSettled)
        return;  // from the second time on the frame is only followed
    m_frameSettled = true;

    // An X11 window manager puts its frame around the window once it is
    // shown, and until then the frame reads as empty: the size that start-up
    // restored went to the client area, and the outer frame came out larger
    // by the frame. Correct that once: the outer frame gets the size, and,
    // unless the window was moved meanwhile, the place that the program gave
    // it. Where the window system changed the size along with the frame, or
    // the window is no longer in its normal state, its geometry is its own
    // choice and stays.
    const QRect client = ClientGeometry();
    if (!m_window.isVisible() || ShownState() != Qt::WindowStates() || client.size() != m_reportedSize)
        return;
    QPoint topLeft = client.topLeft();
    if (topLeft == m_reportedPosition)
        topLeft += QPoint(frame.left() - before.left(), frame.top() - before.top());
    const QSize size = client.size().grownBy(before).shrunkBy(frame);
    m_windowSystemPosition.reset();
    m_window.setGeometry(QRect(topLeft, Ask(size)));
}

QRect OuterFrame::ClientGeometry() const
{
    if (m_closedOuter)
        return m_closedOuter->marginsRemoved(m_frame);
    QRect client = m_window.geometry();
    if (m_windowSystemPosition)
        client.moveTopLeft(*m_windowSystemPosition);
    client.setSize(AsAsked(client.size()));
    return client;
}

QSize OuterFrame::Ask(QSize client)
{
    m_askedClient = client.expandedTo(m_window.minimumSize()).boundedTo(m_window.maximumSize());
    return m_askedClient;
}

QSize OuterFrame::AsAsked(QSize applied) const
{
    // At a fractional scale (1.5) a logical pixel is not a whole number of
    // device pixels, and Qt has an X11 window manager size the window in
    // steps of two device pixels: the size the program asks for comes back
    // a logical pixel smaller or larger. Taken as it comes, every start
    // would store the window a pixel smaller. A size one logical pixel off
    // the one asked for is that size, applied as well as the scale allows.
    const qreal ratio = m_window.devicePixelRatio();
    if (ratio == std::floor(ratio))
        return applied;
    const auto near = [](int value, int asked) { return std::abs(value - asked) <= 1 ? asked : value; };
    return {near(applied.width(), m_askedClient.width()), near(applied.height(), m_askedClient.height())};
}

QRect OuterFrame::Outer() const
{
    return ClientGeometry().marginsAdded(m_frame);
}

int OuterFrame::OuterLeft() const
{
    return Outer().x();
}

int OuterFrame::OuterTop() const
{
    return Outer().y();
}

int OuterFrame::OuterWidth() const
{
    return Outer().width();
}

int OuterFrame::OuterHeight() const
{
    return Outer().height();
}

void OuterFrame::SetOuterLeft(int left)
{
    SettleFrame();
    MoveFrame({ClampPosition(left), OuterTop()});
}

void OuterFrame::SetOuterTop(int top)
{
    SettleFrame();
    MoveFrame({OuterLeft(), ClampPosition(top)});
}

QSize OuterFrame::LargestSize() const
{
    // Windows holds a window to about the screen and its frame; a window
    // as large as the coordinates allow would cost gigabytes of pixels to
    // draw. The available area of the desktop, all its screens together,
    // is as far as the window can be seen.
    const QScreen* desktop = m_window.screen();
    if (!desktop)
        return {kMaxExtent, kMaxExtent};
    return desktop->availableVirtualGeometry().size().boundedTo({kMaxExtent, kMaxExtent});
}

void OuterFrame::SetOuterWidth(int width)
{
    SettleFrame();
    const int outer = std::min(ClampExtent(width), LargestSize().width());
    ResizeClient({outer - m_frame.left() - m_frame.right(), ClientGeometry().height()});
}

void OuterFrame::SetOuterHeight(int height)
{
    SettleFrame();
    const int outer = std::min(ClampExtent(height), LargestSize().height());
    ResizeClient({ClientGeometry().width(), outer - m_frame.top() - m_frame.bottom()});
}

void OuterFrame::MoveFrame(QPoint topLeft)
{
    if (m_window.isVisible()) {
        m_window.move(topLeft);  // a shown window's position is that of its frame
    } else {
        m_window.setGeometry(QRect(topLeft + QPoint(m_frame.left(), m_frame.top()), ClientGeometry().size()));
    }
    if (m_closedOuter)
        m_closedOuter->moveTopLeft(topLeft);
    ReportGeometry();
}

void OuterFrame::ResizeClient(QSize size)
{
    // resize() keeps the top-left corner.
    m_window.resize(Ask(size));
    if (m_closedOuter)
        m_closedOuter->setSize(m_window.size().grownBy(m_frame));
    ReportGeometry();
}

bool OuterFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window.windowHandle()) {
        // Once the window is on screen its frame holds (see SettleFrame).
        if (event->type() == QEvent::Expose && !m_frameSettled)
            ReportWhenToldAll();
        return false;
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::WindowStateChange:
        ReportWhenToldAll();
        break;
    case QEvent::Resize:
        if (event->spontaneous())
            WindowSystemResized();
        else
            ReportWhenToldAll();
        break;
    case QEvent::Close:
        Closing();
        break;
    case QEvent::Hide:
        // A window the window system unmaps (minimised) is still the
        // program's to follow; one the program hides has closed.
        if (!event->spontaneous())
            Hidden();
        break;
    case QEvent::Show:
        if (!event->spontaneous() && m_closedOuter) {
            m_closedOuter.reset();
            ReportWhenToldAll();
        }
        break;
    default:
        break;
    }
    return false;
}

void OuterFrame::Closing()
{
    // What the window system told before the close happened all the same
    // and is reported as it stands: a maximise, minimise or restore still
    // being told, and a move whose report waits for the rest of its pieces.
    // The frame is read now, while the window is still in it.
    if (m_stateChange.isActive()) {
        m_stateChange.stop();
        ReportGeometry(true);
    } else if (m_reportQueued) {
        ReportGeometry();
    }
}

void OuterFrame::Hidden()
{
    // From the moment the window is unmapped, the window manager takes it
    // out of its frame and puts it where the frame was; the frame then
    // reads as none, and the client area as the whole window. Read now, the
    // size would come out smaller by the frame, and a report already queued
    // would store it. The window keeps the frame it had.
    m_stateChange.stop();
    m_closedOuter = Outer();
}

void OuterFrame::WindowSystemResized()
{
    // The window system resized the window, which is repainted as soon as
    // this returns: the controls are laid out now, or a frame would show
    // them in their old place and a second paint would follow. The native
    // window holds the whole change already, its new place included, which
    // the widget learns only from a move event that comes next.
    if (PlacesAreTold())
        m_windowSystemPosition = m_window.windowHandle()->geometry().topLeft();
    else
        m_windowSystemResize = true;
    ReportGeometry();
    m_windowSystemPosition.reset();
    m_windowSystemResize = false;
}

void OuterFrame::ReportWhenToldAll()
{
    if (m_closedOuter)
        return;
    // The window system tells one change in pieces: a maximise comes as
    // the new state, then the new size, then the new place, and the frame
    // may follow later still; a restore may tell the new place before the
    // new size. Reporting a move or a state at once would store sizes the
    // window never had: the report waits until the pieces that have
    // arrived are all in. A change of state waits longer (see
    // ReportGeometry): each piece that comes meanwhile starts its wait anew.
    if (m_stateChange.isActive()) {
        m_stateChange.start();
        return;
    }
    if (m_reportQueued)
        return;
    m_reportQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reportQueued = false;
            ReportGeometry();
        },
        Qt::QueuedConnection);
}

bool OuterFrame::ResizeCountsAsMove(QSize clientSize) const
{
    // Under Wayland no move is ever told, so no move would store the size:
    // each change of size that the compositor makes counts as a move, a
    // resize at the right or bottom edge included.
    return m_windowSystemResize && clientSize != m_reportedSize;
}

Qt::WindowStates OuterFrame::ShownState() const
{
    return m_window.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
}

void OuterFrame::ReportGeometry(bool stateChangeTold)
{
    if (m_closedOuter)
        return;
    SettleFrame();
    const QRect client = ClientGeometry();
    const Qt::WindowStates state = ShownState();
    // A change of state (minimised, maximised, restored) counts as a move:
    // on Windows each of them moves the client area. A frame told late
    // (a maximised window loses its borders) changes the outer frame's
    // place and size.
    const bool hasMoved = client.topLeft() != m_reportedPosition || state != m_reportedState ||
                       m_frame != m_reportedFrame || ResizeCountsAsMove(client.size());
    const bool hasResized = client.size() != m_reportedSize || m_frame != m_laidOutFrame;
    m_reportedSize = client.size();
    m_laidOutFrame = m_frame;

    // Of a maximise, a minimise or a restore, the window system tells the
    // new state, the new size, the new place and the new frame in pieces,
    // in no fixed order, and, under X11, as the window manager sends them,
    // which may be more than one turn of the event loop apart. The window
    // is laid out for each size as it comes, but the change is reported as
    // a move only once the window system has said nothing more of the
    // window for a while: then it sees the size after the change.
    const bool stateChanging =
        m_reporting && !stateChangeTold && (m_stateChange.isActive() || state != m_reportedState);
    if (stateChanging) {
        m_stateChange.start();
    } else {
        m_reportedPosition = client.topLeft();
        m_reportedState = state;
        m_reportedFrame = m_frame;
    }
    if (!m_reporting)
        return;
    if (hasMoved && !stateChanging)
        emit moved();
    if (hasResized)
        emit resized();
}

}  // namespace ui

#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <memory>
#include <optional>

class QAbstractNativeEventFilter;
class QWidget;

namespace ui {

// The outer frame of a top-level window: its place on the screen and its
// size with caption and borders, as the program reads and writes them, and
// the reports of its changes.
//
// The window system gives a program its client area; the frame around it
// is the window manager's. Where the window system tells the frame only
// once the window is shown (X11), the outer size that the program wrote is
// kept when the frame appears. Under Wayland the compositor keeps the
// window's place to itself: left and top are those the program gave, and
// every change of size the compositor makes counts as a move. Where the
// compositor draws the frame, the program never learns it, and the outer
// frame is the client area.
//
// Once the program has hidden the window (it closed), the window system's
// reports of it are no longer followed: while a window manager lets a
// closed window go it takes its frame away and moves it, and none of that
// is a change of the window's size. The outer frame stays as it was.
class OuterFrame final : public QObject
{
    Q_OBJECT

public:
    // Follows the frame of `window`, whose native window exists, and gives
    // it the outer geometry `outer`. Nothing is reported before
    // StartReporting().
    OuterFrame(QWidget& window, const QRect& outer);
    ~OuterFrame() override;

    int OuterLeft() const;
    int OuterTop() const;
    int OuterWidth() const;
    int OuterHeight() const;
    // Moves the window, keeping its size.
    void SetOuterLeft(int left);
    void SetOuterTop(int top);
    // Resizes the window at once, keeping its top-left corner and the other
    // dimension; a size beyond the desktop's available area is applied as
    // that area's. When the size changes, resized() is raised before the
    // write returns.
    void SetOuterWidth(int width);
    void SetOuterHeight(int height);

    // From here on, every change is reported.
    void StartReporting();

signals:
    // The client area moved on the screen, or the window was minimised,
    // maximised or restored, or its frame changed. Never raised by a size
    // the program writes.
    void moved();
    // The client area changed its size, or the frame around it did: raised
    // inside a size write of the program, and after every other change.
    // When one move of the window system raises both, moved() comes first,
    // and both see the geometry after the whole change. A maximise,
    // minimise or restore is laid out for each size the window system tells
    // on the way; its moved() comes once all of it is told, and sees the
    // geometry after the change.
    void resized();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The largest outer size the window is given.
    QSize LargestSize() const;
    // The frame as the window system tells it now.
    QMargins LiveFrame() const;
    // Takes up the frame that the window system tells now; the first time a
    // frame appears around the shown window, the outer size is kept.
    void SettleFrame();
    // The client area: as the widget has it, or, while a resize by the
    // window system is reported, in the place the window system gave it.
    QRect ClientGeometry() const;
    // Gives the window this client size (within its minimum and maximum),
    // as the size the program asked for; gives the size as bounded.
    QSize Ask(QSize client);
    // The client size the window system applied, taken as the one the
    // program asked for where it differs by the rounding of a fractional
    // scale alone.
    QSize AsAsked(QSize applied) const;
    // The client area with the frame as last settled around it; once the
    // window is closed, as it was then.
    QRect Outer() const;
    void MoveFrame(QPoint topLeft);
    void ResizeClient(QSize size);
    // A resize by the window system, which repaints the window as soon as
    // it has been handled.
    void WindowSystemResized();
    // Minimised, maximised, full screen, or none of them.
    Qt::WindowStates ShownState() const;
    // The program closed the window: what was told before the close is
    // reported now, and nothing the window system tells after it is
    // followed.
    void Closing();
    void Hidden();
    // Raises the events for what changed since the last report: at once
    // for a write of the program, ...
    void ReportGeometry(bool stateChangeTold = false);
    // ... and, for a move or a change of state by the window system, once
    // it has told all of the change; ReportGeometry(true) ends a change of
    // state.
    void ReportWhenToldAll();
    // Whether a report stands for a move, where the window system tells no
    // moves (Wayland).
    bool ResizeCountsAsMove(QSize clientSize) const;

    QWidget& m_window;
    bool m_reporting = false;
    // What the last moved() report told ...
    QPoint m_reportedPosition;
    Qt::WindowStates m_reportedState;
    QMargins m_reportedFrame;
    // ... and the last resized() report.
    QSize m_reportedSize;
    QMargins m_laidOutFrame;
    // Runs while the window system tells a change of state.
    QTimer m_stateChange;
    std::optional<QPoint> m_windowSystemPosition;
    // While a resize by the window system is reported.
    bool m_windowSystemResize = false;
    bool m_reportQueued = false;
    // The frame as last settled: outer geometry is read and written with it.
    QMargins m_frame;
    bool m_frameSettled = false;
    // The client size the program last asked for.
    QSize m_askedClient;
    // While the program has the window hidden: its outer frame as it was
    // when it went.
    std::optional<QRect> m_closedOuter;
    std::unique_ptr<QAbstractNativeEventFilter> m_frameNotifications;
};

}  // namespace ui

/*
 * Draws a row of folder tab headers above a styled page frame, and turns left presses on the
 * headers into a current tab. Each tab keeps its title bytes, the decoded text that is shown, and
 * its measured width. m_starts holds running sums of those widths, so placing a header is one
 * subtraction and hit testing is a binary search. m_firstShown shifts the row for scrolling;
 * UpdateScrollButtons must run after any width change or resize, since it resets that shift and
 * its button visibility decides RowWidth. Screen readers are told of every added, renamed or
 * chosen tab.
 */
#include "ui/foldertabs.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>
#include <utility>

#include "ui/accessibility.h"
#include "ui/codec.h"
#include "ui/look.h"

namespace ui {

namespace {

constexpr int kRowMargin = 2;          // free pixels before the first header
constexpr int kTitlePadding = 6;       // on either side of a title
constexpr int kMinimumHeaderWidth = 24;
// The buttons are square and sit side by side at the right end, so while shown they take 32 pixels
// from the row.
constexpr int kScrollButtonSize = 16;

// Lets TabName return a reference for an index out of range; static storage outlives every
// caller's use of it.
const std::string kNoTitle;

// Tells a screen reader of a change of the tab at index.
void TellScreenReader(FolderTabs& tabs, int index, QAccessible::Event change)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(&tabs);
    // Either lookup may give null, and then no event is sent.
    QAccessibleInterface* tab = strip ? strip->child(index) : nullptr;
    if (!tab)
        return;
    QAccessibleEvent event(tab, change);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

FolderTabs::FolderTabs(QWidget* parent)
    : QWidget(parent)
{
    InstallAccessibleInterfaces();
    setObjectName(QStringLiteral("高级选择夹1"));
    setAccessibleName(QStringLiteral("子夹"));
    setFont(FolderTabsFont());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    // Auto-repeat lets a held button scroll one tab per repeat. The buttons stay hidden until
    // UpdateScrollButtons finds the headers overflowing.
    const auto makeButton = [this](const QString& text, const QString& tip, int step) {
        auto* button = new QToolButton(this);
        button->setText(text);
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->setFixedSize(kScrollButtonSize, kScrollButtonSize);
        button->hide();
        connect(button, &QToolButton::clicked, this, [this, step] { ScrollBy(step); });
        return button;
    };
    m_scrollLeft = makeButton(QStringLiteral("<"), QStringLiteral("向左滚动子夹头"), -1);
    m_scrollRight = makeButton(QStringLiteral(">"), QStringLiteral("向右滚动子夹头"), 1);
    m_scrollLeft->setObjectName(QStringLiteral("scrollLeft"));
    m_scrollRight->setObjectName(QStringLiteral("scrollRight"));

    // The one tab of the design, with the empty title, current.
    AppendTab({});
}

int FolderTabs::TabCount() const
{
    return static_cast<int>(m_tabs.size());
}

int FolderTabs::AppendTab(std::string title)
{
    Tab tab;
    tab.shown = DecodeText(title);
    tab.title = std::move(title);
    tab.width = MeasureHeader(tab.shown);
    // With widths 40 and 30, m_starts is {0, 40, 70}; appending a 50-wide tab adds 120, the new
    // end of the row.
    m_starts.push_back(m_starts.back() + tab.width);
    m_tabs.push_back(std::move(tab));
    UpdateScrollButtons();
    update();
    // Sent only after the tab is in m_tabs, so the reader's child lookup finds it.
    TellScreenReader(*this, TabCount() - 1, QAccessible::ObjectCreated);
    return TabCount() - 1;
}

const std::string& FolderTabs::TabName(int index) const
{
    if (index < 0 || index >= TabCount())
        return kNoTitle;
    return m_tabs[static_cast<std::size_t>(index)].title;
}

bool FolderTabs::SetTabName(int index, std::string title)
{
    if (index < 0 || index >= TabCount())
        return false;
    Tab& tab = m_tabs[static_cast<std::size_t>(index)];
    tab.shown = DecodeText(title);
    tab.title = std::move(title);
    // A tab growing from 30 to 44 gives a change of 14; every later start, the end element
    // included, moves right by 14.
    const int change = MeasureHeader(tab.shown) - tab.width;
    tab.width += change;
    if (change != 0) {
        for (std::size_t i = static_cast<std::size_t>(index) + 1; i < m_starts.size(); ++i)
            m_starts[i] += change;
    }
    UpdateScrollButtons();
    update();
    TellScreenReader(*this, index, QAccessible::NameChanged);
    return true;
}

int FolderTabs::CurrentTab() const
{
    return m_current;
}

QRect FolderTabs::HeaderRect(int index) const
{
    if (index < m_firstShown || index >= TabCount())
        return {};
    // With starts {0, 40, 70, 120} and the first shown tab 1, tab 2 lands at 2 + 70 - 40 = 32. A
    // header that starts inside the row but ends past it is still given whole; painting clips it.
    const int x = kRowMargin + HeaderStart(index) - HeaderStart(m_firstShown);
    if (x >= RowWidth())
        return {};
    return {x, 0, m_tabs[static_cast<std::size_t>(index)].width, kHeaderHeight};
}

QString FolderTabs::ShownTitle(int index) const
{
    if (index < 0 || index >= TabCount())
        return {};
    return m_tabs[static_cast<std::size_t>(index)].shown;
}

void FolderTabs::ChooseTab(int index)
{
    if (index < 0 || index >= TabCount() || index == m_current)
        return;
    // The old index is kept for the SelectionRemove event below.
    const int before = std::exchange(m_current, index);
    update();
    // As a tab bar tells it: the tab that was selected is no longer, the
    // new current one is.
    TellScreenReader(*this, before, QAccessible::SelectionRemove);
    TellScreenReader(*this, index, QAccessible::Selection);
    emit tabChanged();
}

int FolderTabs::MeasureHeader(const QString& shown) const
{
    // An empty title gives 0 + 12 = 12, raised to 24, so its header can still be pressed.
    return std::max(kMinimumHeaderWidth, fontMetrics().horizontalAdvance(shown) + 2 * kTitlePadding);
}

int FolderTabs::HeaderStart(int index) const
{
    return m_starts[static_cast<std::size_t>(index)];
}

int FolderTabs::AllHeadersWidth() const
{
    return kRowMargin + m_starts.back();
}

int FolderTabs::RowWidth() const
{
    // The right button's visibility stands for both buttons, which UpdateScrollButtons always
    // shows and hides together.
    return m_scrollRight->isHidden() ? width() : width() - 2 * kScrollButtonSize;
}

int FolderTabs::TabAt(const QPoint& point) const
{
    if (point.y() < 0 || point.y() >= kHeaderHeight || point.x() < kRowMargin
        || point.x() >= RowWidth())
        return -1;
    // The header whose span holds x, counted from the first one shown.
    const int x = point.x() - kRowMargin + HeaderStart(m_firstShown);
    // With starts {0, 40, 70, 120}, x = 43 finds 70 at position 2, so the tab is 1. x = 130 finds
    // the end, position 4, giving 3, which is not a tab, so -1 is returned.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), x);
    const int index = static_cast<int>(after - m_starts.begin()) - 1;
    return index < TabCount() ? index : -1;
}

void FolderTabs::ScrollBy(int tabs)
{
    // The tab added by the constructor keeps TabCount() at least one, so the upper bound is never
    // negative.
    const int first = std::clamp(m_firstShown + tabs, 0, TabCount() - 1);
    if (first == m_firstShown)
        return;
    m_firstShown = first;
    UpdateScrollButtons();
    update();
}

void FolderTabs::UpdateScrollButtons()
{
    // Compared with the whole width, since the buttons are not yet counted.
    const bool overflow = AllHeadersWidth() > width();
    if (!overflow)
        m_firstShown = 0;
    m_scrollLeft->setVisible(overflow);
    m_scrollRight->setVisible(overflow);
    if (!overflow)
        return;
    // Centres the buttons in the header row: (20 - 16) / 2 = 2.
    const int y = (kHeaderHeight - kScrollButtonSize) / 2;
    m_scrollLeft->move(width() - 2 * kScrollButtonSize, y);
    m_scrollRight->move(width() - kScrollButtonSize, y);
    m_scrollLeft->setEnabled(m_firstShown > 0);
    // Scrolling on is useful while the last header does not end inside the row.
    const int restWidth = kRowMargin + m_starts.back() - HeaderStart(m_firstShown);
    m_scrollRight->setEnabled(restWidth > RowWidth());
}

void FolderTabs::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateScrollButtons();
}

void FolderTabs::paintEvent(QPaintEvent*)
{
    QPainter painter(this);

    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // The frame starts one pixel up, so its top line lies under the headers' bottom edge.
    frame.rect = QRect(0, kHeaderHeight - 1, width(), height() - kHeaderHeight + 1);
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);

    // Headers are kept out from under the scroll buttons. The extra pixel keeps the shared line
    // with the frame.
    painter.setClipRect(0, 0, RowWidth(), kHeaderHeight + 1);
    const auto drawHeader = [&](int index) {
        QStyleOptionTab option;
        option.initFrom(this);
        // The strip takes no focus, so no header is drawn with a focus mark.
        option.state &= ~QStyle::State_HasFocus;
        option.rect = HeaderRect(index);
        option.text = m_tabs[static_cast<std::size_t>(index)].shown;
        option.shape = QTabBar::RoundedNorth;
        option.documentMode = false;
        // The style uses the position to choose which header edges to draw.
        if (TabCount() == 1)
            option.position = QStyleOptionTab::OnlyOneTab;
        else if (index == 0)
            option.position = QStyleOptionTab::Beginning;
        else if (index == TabCount() - 1)
            option.position = QStyleOptionTab::End;
        else
            option.position = QStyleOptionTab::Middle;
        if (index == m_current)
            option.state |= QStyle::State_Selected;
        else if (index + 1 == m_current)
            option.selectedPosition = QStyleOptionTab::NextIsSelected;
        else if (index - 1 == m_current)
            option.selectedPosition = QStyleOptionTab::PreviousIsSelected;
        style()->drawControl(QStyle::CE_TabBarTabShape, &option, &painter, this);
        // The title is drawn whole, centred: the header was measured for it.
        painter.setPen(palette().color(QPalette::WindowText));
        // Titles of headers that are not current are moved down 2 pixels, matching their lower
        // shapes.
        const QRect text = option.rect.adjusted(0, index == m_current ? 0 : 2, 0, 0);
        painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, option.text);
    };
    for (int i = m_firstShown; i < TabCount(); ++i) {
        // The starts only grow, so once one header falls past the row, every later one does too.
        if (HeaderRect(i).isEmpty())
            break;
        if (i != m_current)
            drawHeader(i);
    }
    // The current header is drawn last, over its neighbours' edges.
    if (!HeaderRect(m_current).isEmpty())
        drawHeader(m_current);
}

void FolderTabs::mousePressEvent(QMouseEvent* event)
{
    // Raised for a press anywhere in the widget, the page area included.
    if (event->button() == Qt::RightButton) {
        emit rightPressed();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Gives -1 outside the header row, and ChooseTab ignores the tab that is already current.
    const int index = TabAt(event->position().toPoint());
    if (index >= 0)
        ChooseTab(index);
}

}  // namespace ui

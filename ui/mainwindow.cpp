#include "ui/mainwindow.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include <array>

#include "ui/accessibility.h"
#include "ui/contentbox.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/layout.h"
#include "ui/outerframe.h"
#include "ui/promotionlabel.h"

namespace ui {

namespace {

// A menu shows its top-left corner this far right of and below the pointer.
constexpr QPoint kMenuOffset{3, 3};

// The window system keeps the client area at least one pixel in each
// direction (an empty one would unmap the window).
constexpr QSize kMinimumClientSize{1, 1};

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Under Wayland: gives Qt the token for the next activation, or none.
void HandOnActivationToken(const QString& token)
{
    // A Wayland compositor raises a window only for a token it gave out.
    // Qt hands it the one in XDG_ACTIVATION_TOKEN with the next activation
    // and clears it; without one, Qt asks for a token of its own, which a
    // compositor grants only to the window the user works in.
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    if (token.isEmpty())
        qunsetenv("XDG_ACTIVATION_TOKEN");
    else
        qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
}

}  // namespace

MainWindow::MainWindow()
{
    InstallAccessibleInterfaces();
    setObjectName(QStringLiteral("Tovrimo"));
    setWindowTitle(QStringLiteral("Tovrimo"));
    setWindowIcon(QIcon(QStringLiteral(":/tovrimo.svg")));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
    setMinimumSize(kMinimumClientSize);

    // Where controls overlap, one made later lies above: the entry list,
    // made last, covers the page area of the folder tabs, made first.
    m_folderTabs = new FolderTabs(this);
    m_addButton = MakeButton(this, QStringLiteral("按钮加添内容"), QStringLiteral("加添内容"));
    m_contentBox = new ContentBox(this);
    m_modifyButton = MakeButton(this, QStringLiteral("按钮修改内容"), QStringLiteral("修改内容"));
    m_promotionLabel = new PromotionLabel(this);
    m_entryList = new EntryList(this);
    PlaceControls(DesignGeometry());

    setTabOrder(m_entryList, m_contentBox);
    setTabOrder(m_contentBox, m_addButton);
    setTabOrder(m_addButton, m_modifyButton);
    m_entryList->setFocus();

    // Esc closes the window from wherever the focus is.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // The native window exists from here on, so that its frame is known
    // (where the window system tells it before the window is shown) and the
    // outer size can be kept exact.
    create();

    // Centred on the primary screen for the design size of the outer frame.
    QPoint topLeft;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        topLeft = {area.x() + (area.width() - kDesignSize.width()) / 2,
                   area.y() + (area.height() - kDesignSize.height()) / 2};
    }
    m_frame = std::make_unique<OuterFrame>(*this, QRect(topLeft, kDesignSize));
    connect(m_frame.get(), &OuterFrame::moved, this, &MainWindow::positionChanged);
    connect(m_frame.get(), &OuterFrame::resized, this, &MainWindow::sizeChanged);
}

MainWindow::~MainWindow() = default;

void MainWindow::PlaceControls(const ControlGeometry& geometry)
{
    m_folderTabs->setGeometry(geometry[Control::FolderTabs]);
    m_entryList->setGeometry(geometry[Control::EntryList]);
    m_contentBox->setGeometry(geometry[Control::ContentBox]);
    m_addButton->setGeometry(geometry[Control::AddButton]);
    m_modifyButton->setGeometry(geometry[Control::ModifyButton]);
    m_promotionLabel->setGeometry(geometry[Control::PromotionLabel]);
}

void MainWindow::Start()
{
    m_frame->StartReporting();
    emit created();
    emit positionChanged();
    emit sizeChanged();
    show();
}

void MainWindow::PopUpMenu(Menu menu, std::optional<QPoint> at)
{
    struct Item
    {
        QString text;
        void (MainWindow::*chosen)();
    };
    const std::array<Item, 2> items =
        menu == Menu::Folder
            ? std::array<Item, 2>{{{QStringLiteral("增加子夹"), &MainWindow::addFolderChosen},
                                   {QStringLiteral("重命名子夹"), &MainWindow::renameFolderChosen}}}
            : std::array<Item, 2>{{{QStringLiteral("删除表项"), &MainWindow::deleteEntryChosen},
                                   {QStringLiteral("向上移"), &MainWindow::moveEntryUpChosen}}};

    // Built anew each time, from its items.
    QMenu popup(this);
    popup.setObjectName(menu == Menu::Folder ? QStringLiteral("菜单") : QStringLiteral("菜单2"));
    for (const Item& item : items)
        popup.addAction(item.text);
    const QAction* chosen = popup.exec(at.value_or(QCursor::pos() + kMenuOffset));
    if (!chosen)
        return;
    const QList<QAction*> actions = popup.actions();
    const auto signal = items[static_cast<std::size_t>(actions.indexOf(chosen))].chosen;
    // The item runs as an event of its own, after the press that popped the
    // menu up has reached its control.
    QMetaObject::invokeMethod(this, [this, signal] { emit(this->*signal)(); }, Qt::QueuedConnection);
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        emit activated();
}

void MainWindow::BringToFront(const QString& activationToken)
{
    HandOnActivationToken(activationToken);
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

}  // namespace ui

#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <map>

#include "ui/foldertabs.h"

namespace ui {

// A folder's tab as a screen reader sees it: a page tab named by the folder,
// selected while it is current, and pressed (the screen reader's action) as
// its header is pressed with the left button. It lives as long as the tabs'
// own interface, which made it.
class FolderTabAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    FolderTabAccessible(FolderTabs& tabs, int index)
        : m_tabs(&tabs)
        , m_index(index)
    {
    }

    bool isValid() const override { return m_tabs && m_index < m_tabs->TabCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_tabs ? m_tabs->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_tabs); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text type) const override
    {
        return type == QAccessible::Name && isValid() ? m_tabs->ShownTitle(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect header = m_tabs->HeaderRect(m_index);
        return header.isEmpty() ? QRect() : QRect(m_tabs->mapToGlobal(header.topLeft()), header.size());
    }

    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = m_index == m_tabs->CurrentTab();
        state.disabled = !m_tabs->isEnabled();
        // Scrolled out of the header row.
        state.offscreen = m_tabs->HeaderRect(m_index).isEmpty();
        state.invisible = state.offscreen || !m_tabs->isVisible();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action != pressAction() || !isValid() || !m_tabs->isEnabled())
            return;
        // A press of the mouse does not reach a window that a modal one
        // (the rename window) blocks; neither does this.
        if (const QWidget* modal = QApplication::activeModalWidget(); modal && modal != m_tabs->window())
            return;
        m_tabs->ChooseTab(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<FolderTabs> m_tabs;
    int m_index;
};

// The folder tabs as a screen reader sees them: a page tab list of the
// folders' tabs, then the two scroll buttons (invisible while hidden). The
// tabs' interfaces are made when first asked for, and go with this one.
class FolderTabsAccessible final : public QAccessibleWidget
{
public:
    explicit FolderTabsAccessible(FolderTabs* tabs)
        : QAccessibleWidget(tabs, QAccessible::PageTabList)
    {
    }

    int childCount() const override { return Tabs().TabCount() + 2; }

    QAccessibleInterface* child(int index) const override
    {
        const int tabs = Tabs().TabCount();
        if (index < 0 || index >= tabs + 2)
            return nullptr;
        if (index >= tabs)
            return QAccessible::queryAccessibleInterface(index == tabs ? Tabs().m_scrollLeft : Tabs().m_scrollRight);
        const auto made = m_tabs.find(index);
        if (made != m_tabs.end())
            return QAccessible::accessibleInterface(made->second);
        const QAccessible::Id id = QAccessible::registerAccessibleInterface(new FolderTabAccessible(Tabs(), index));
        m_tabs.emplace(index, id);
        return QAccessible::accessibleInterface(id);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        const int tabs = Tabs().TabCount();
        if (child->object() == Tabs().m_scrollLeft)
            return tabs;
        if (child->object() == Tabs().m_scrollRight)
            return tabs + 1;
        for (const auto& [index, id] : m_tabs) {
            if (QAccessible::accessibleInterface(id) == child)
                return index;
        }
        return -1;
    }

protected:
    ~FolderTabsAccessible() override
    {
        for (const auto& [index, id] : m_tabs)
            QAccessible::deleteAccessibleInterface(id);
    }

private:
    FolderTabs& Tabs() const { return *static_cast<FolderTabs*>(widget()); }

    mutable std::map<int, QAccessible::Id> m_tabs;
};

namespace {

QAccessibleInterface* MakeAccessible(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // A plain top-level widget is a client area to Qt, a filler over AT-SPI.
    if (className == QLatin1String("ui::MainWindow"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("ui::FolderTabs"))
        return new FolderTabsAccessible(static_cast<FolderTabs*>(widget));
    return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces()
{
    static const bool installed = (QAccessible::installFactory(&MakeAccessible), true);
    (void)installed;
}

}  // namespace ui

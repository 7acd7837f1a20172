#pragma once

// What the program asks of Qt itself before the window comes: the
// arguments its application object is built with, and Qt's own words in
// the language of the window.

#include <QTranslator>

#include <array>

namespace desktop {

// The words that Qt itself puts into the window, the standard menus of the
// content box and the rename box above all (撤消, 剪切, 复制, 粘贴, 全选,
// ...), in Chinese, the language of the rest of the window, whatever the
// system's locale. Qt's translations come with qt6-translations-l10n;
// without them the words stay English, and a start says so on standard
// error. Made after the application object, and lives as long as it.
class ToolkitWords final
{
public:
    ToolkitWords();
    ~ToolkitWords();
    ToolkitWords(const ToolkitWords&) = delete;
    ToolkitWords& operator=(const ToolkitWords&) = delete;

private:
    QTranslator m_translator;
};

// What the application object is built with: the program's name alone.
// The program takes no arguments, and the window toolkit's own (-style,
// -reverse, -platform, -stylesheet, ...) must not act either. Lives as
// long as the application object.
class ApplicationArguments final
{
public:
    ApplicationArguments(int argc, char** argv)
        : m_count(argc > 0 && argv ? 1 : 0)
        , m_values{m_count > 0 ? argv[0] : nullptr, nullptr}
    {
    }
    ApplicationArguments(const ApplicationArguments&) = delete;
    ApplicationArguments& operator=(const ApplicationArguments&) = delete;

    int& Count() { return m_count; }
    char** Values() { return m_values.data(); }

private:
    int m_count;
    std::array<char*, 2> m_values;
};

}  // namespace desktop

/*
 * Loads Qt's Chinese translation for its own widget words when built and installs it only if
 * loading succeeded; the destructor takes it out again.
 */
#include "desktop/toolkit.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <cstdio>

namespace desktop {

ToolkitWords::ToolkitWords()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The locale is fixed rather than the system's, so the file sought is qtbase's Chinese one in
    // Qt's translations folder.
    if (!m_translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                           QStringLiteral("_"), folder)) {
        std::fprintf(stderr, "tovrimo: Qt's Chinese words are not in %s (qt6-translations-l10n); its menus speak English\n",
                     folder.toLocal8Bit().constData());
        // Returning here leaves the translator uninstalled, so Qt's words stay English.
        return;
    }
    QCoreApplication::installTranslator(&m_translator);
}

ToolkitWords::~ToolkitWords()
{
    QCoreApplication::removeTranslator(&m_translator);
}

}  // namespace desktop

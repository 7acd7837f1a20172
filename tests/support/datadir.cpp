/*
 * Gives a test a fresh temporary folder as XDG_DATA_HOME and makes the program's DATA inside it;
 * Write puts bytes into a file there, Files reads every file back, and the destructor restores the
 * variable.
 */
#include "support/datadir.h"

#include <QDir>
#include <QFile>

#include <fstream>
#include <iterator>

namespace testing_support {

DataDir::DataDir()
    : m_savedHome(qgetenv("XDG_DATA_HOME"))
    , m_hadHome(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
{
    QDir().mkpath(QString::fromStdString(Path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path()));
}

DataDir::~DataDir()
{
    // An unset variable and one set to empty both read as empty, so m_hadHome decides whether to
    // restore or unset.
    if (m_hadHome)
        qputenv("XDG_DATA_HOME", m_savedHome);
    else
        qunsetenv("XDG_DATA_HOME");
}

std::string DataDir::Home() const
{
    return QFile::encodeName(m_home.path()).toStdString();
}

std::string DataDir::Path() const
{
    return Home() + "/tovrimo/DATA/";
}

void DataDir::Write(const std::string& name, std::string_view bytes) const
{
    // trunc replaces an earlier file of that name whole.
    std::ofstream out(Path() + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::string> DataDir::Files() const
{
    std::map<std::string, std::string> files;
    const QDir dir(QString::fromStdString(Path()));
    // Hidden also lists files whose names begin with a dot.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        std::ifstream in(Path() + QFile::encodeName(name).toStdString(), std::ios::binary);
        files[QFile::encodeName(name).toStdString()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

}  // namespace testing_support

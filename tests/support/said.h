#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

#include "support/stderr_capture.h"

namespace testing_support {

// What the program says on standard error while it lives. The offscreen
// platform of the tests notes what it cannot do for a menu or a dialog
// ("This plugin does not support raise()"); those notes are no part of it.
class Said
{
public:
    Said() { s_previous = qInstallMessageHandler(&Said::Filter); }
    ~Said() { qInstallMessageHandler(s_previous); }
    Said(const Said&) = delete;
    Said& operator=(const Said&) = delete;

    std::string finish() { return m_capture.finish(); }

private:
    static void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (!message.startsWith(QLatin1String("This plugin does not support")))
            s_previous(type, context, message);
    }

    static inline QtMessageHandler s_previous = nullptr;
    StderrCapture m_capture;
};

}  // namespace testing_support

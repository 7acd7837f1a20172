#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstring>

namespace testing_support {

// Qt's model tester over a model for as long as it lives: it checks the
// model after each of its signals, and each of its complaints fails the
// running test with the tester's own words (Qt's Fatal mode would abort the
// whole test program instead; its Warning mode fails nothing).
class CheckedModel
{
public:
    explicit CheckedModel(QAbstractItemModel* model)
        : m_installed(Install())
        , m_tester(model, QAbstractItemModelTester::FailureReportingMode::Warning)
    {
    }
    ~CheckedModel() { qInstallMessageHandler(s_previous); }
    CheckedModel(const CheckedModel&) = delete;
    CheckedModel& operator=(const CheckedModel&) = delete;

private:
    static bool Install()
    {
        s_previous = qInstallMessageHandler(&CheckedModel::Complaint);
        return true;
    }

    static void Complaint(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg && context.category
            && std::strcmp(context.category, "qt.modeltest") == 0) {
            ADD_FAILURE() << "the model tester: " << message.toStdString();
            return;
        }
        if (s_previous)
            s_previous(type, context, message);
    }

    static inline QtMessageHandler s_previous = nullptr;
    bool m_installed;
    QAbstractItemModelTester m_tester;
};

}  // namespace testing_support

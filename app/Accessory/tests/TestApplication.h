#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace accessory_testing {

// The tests share one program: the first one that needs an application makes it for all.
inline void ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "accessory_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
}

// Collects what QAbstractItemModelTester reports in its warning mode while it lives. One at a time.
class ModelTesterReports {
public:
    ModelTesterReports() { mPrevious = qInstallMessageHandler(&ModelTesterReports::handle); }
    ~ModelTesterReports() { qInstallMessageHandler(mPrevious); }
    ModelTesterReports(const ModelTesterReports&) = delete;
    ModelTesterReports& operator=(const ModelTesterReports&) = delete;

    static QStringList& reports()
    {
        static QStringList all;
        return all;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category != nullptr && QString::fromLatin1(context.category) == QLatin1String("qt.modeltest")) {
            reports().append(message);
        }
    }

    QtMessageHandler mPrevious = nullptr;
};

} // namespace accessory_testing

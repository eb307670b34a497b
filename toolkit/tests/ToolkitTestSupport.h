#pragma once

#include "IWApplication.h"
#include "WApplication.h"

#include <QColor>
#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Readable failure messages for the Qt values the tests compare (found by argument lookup).
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QColor& color, std::ostream* out)
{
    *out << color.name(QColor::HexArgb).toStdString() << (color.isValid() ? "" : " (invalid)");
}

namespace {

// Collects Qt's messages for one test (the toolkit reports through them) and puts the previous
// handler back when it goes.
class MessageCapture {
public:
    MessageCapture() { mPrevious = qInstallMessageHandler(&MessageCapture::handle); current() = this; }
    ~MessageCapture()
    {
        qInstallMessageHandler(mPrevious);
        current() = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<QString> warnings() const { return of(QtWarningMsg); }
    std::vector<QString> debugs() const { return of(QtDebugMsg); }
    std::vector<QString> infos() const { return of(QtInfoMsg); }

    size_t countInfos(const QString& text) const
    {
        const auto lines = infos();
        return size_t(std::count(lines.begin(), lines.end(), text));
    }

    size_t countWarnings(const QString& part) const
    {
        size_t n = 0;
        for (const QString& line : warnings()) {
            n += line.contains(part) ? 1 : 0;
        }
        return n;
    }
    bool hasWarning(const QString& part) const { return countWarnings(part) > 0; }
    void clear()
    {
        std::lock_guard lock(mMutex);
        mMessages.clear();
    }

private:
    static MessageCapture*& current()
    {
        static MessageCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (MessageCapture* capture = current()) {
            std::lock_guard lock(capture->mMutex);
            capture->mMessages.emplace_back(type, text);
        }
    }
    std::vector<QString> of(QtMsgType type) const
    {
        std::lock_guard lock(mMutex);
        std::vector<QString> out;
        for (const auto& [kind, text] : mMessages) {
            if (kind == type) {
                out.push_back(text);
            }
        }
        return out;
    }

    QtMessageHandler mPrevious = nullptr;
    mutable std::mutex mMutex;
    std::vector<std::pair<QtMsgType, QString>> mMessages;
};

// The program's application class as the toolkit sees it: it registers its QML types when asked.
template <typename Base>
class CountingApplication : public Base {
public:
    CountingApplication(int& argc, char** argv) : Base(argc, argv) {}
    void registerQmlTypes(QQmlEngine* engine) override
    {
        ++registrations;
        lastEngine = engine;
    }
    int registrations = 0;
    QQmlEngine* lastEngine = nullptr;
};
using TestIWApplication = CountingApplication<IWApplication>;
using TestWApplication = CountingApplication<WApplication>;

// A fresh settings folder for each test, named as the program names itself, so the theme mode a
// test writes lands in <folder>/Varen/Varen Perivox.conf and no test sees another's.
class SettingsFolder {
public:
    SettingsFolder()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Varen"));
        QCoreApplication::setApplicationName(QStringLiteral("Varen Perivox"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, mDir.path());
    }
    QString path() const { return mDir.path(); }
    QString file() const { return mDir.path() + QStringLiteral("/Varen/Varen Perivox.conf"); }

private:
    QTemporaryDir mDir;
};

inline int& testArgc()
{
    static int argc = 1;
    return argc;
}
inline char** testArgv()
{
    static char name[] = "Faceloom_tests";
    static char* argv[] = {name, nullptr};
    return argv;
}

template <typename App>
std::unique_ptr<App> makeApplication()
{
    return std::make_unique<App>(testArgc(), testArgv());
}

} // namespace

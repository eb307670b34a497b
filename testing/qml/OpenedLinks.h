#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace testing_support {

// Stands in for the desktop's URL handler in QML tests: every link the program hands to the
// desktop (Qt.openUrlExternally) for the schemes below lands here instead of starting a browser
// or any other program. QML sees it as the singleton `OpenedLinks` of "PerivoxTesting" 1.0.
class OpenedLinks : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList urls READ urls NOTIFY urlsChanged)

public:
    explicit OpenedLinks(QObject* parent = nullptr);
    ~OpenedLinks() override;

    QStringList urls() const { return mUrls; }
    Q_INVOKABLE void clear();

    static const QStringList& schemes();

public slots:
    void open(const QUrl& url);

signals:
    void urlsChanged();

private:
    QStringList mUrls;
};

} // namespace testing_support

#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace EmbeddedBrowser::Core {

// The object a page's window.chrome.webview.postMessage reaches through the web channel: it
// hands the message's JSON text to the browser that published it.
class WebMessageBridge : public QObject {
    Q_OBJECT
public:
    explicit WebMessageBridge(std::function<void(const QString&)> received, QObject* parent = nullptr)
        : QObject(parent), mReceived(std::move(received))
    {
    }

    Q_INVOKABLE void postMessage(const QString& json)
    {
        if (mReceived) {
            mReceived(json);
        }
    }

private:
    std::function<void(const QString&)> mReceived;
};

} // namespace EmbeddedBrowser::Core

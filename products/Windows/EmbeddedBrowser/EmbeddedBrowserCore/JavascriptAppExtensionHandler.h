#pragma once

#include <cpprest/json.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace EmbeddedBrowser::Core {

// Named methods of the program that pages may call, and the script that answers them.
class IJavascriptCommunicationHandler {
public:
    using Handler = std::function<void(web::json::value)>;

    virtual void registerMethod(const std::string& name, std::vector<std::string> parameterNames,
                                Handler handler) = 0;
    // `arguments` is expected to be a JSON object.
    virtual void handleRequest(const std::string& name, const web::json::value& arguments) = 0;
    virtual std::string buildResponseScript(const std::string& text) = 0;

protected:
    ~IJavascriptCommunicationHandler() = default;
};

// The registry behind the page-side application extension. A request is handed to its handler
// only when every registered parameter (other than one named "optional") is present; refusals
// are logged at Error level. No lock: registration and requests come on the GUI thread.
class JavascriptAppExtensionHandler final : public IJavascriptCommunicationHandler {
public:
    JavascriptAppExtensionHandler() = default;
    virtual ~JavascriptAppExtensionHandler() = default;

    // Replaces an earlier entry of the same name.
    void registerMethod(const std::string& name, std::vector<std::string> parameterNames, Handler handler) override;
    void handleRequest(const std::string& name, const web::json::value& arguments) override;
    // The page callback around `text`, which is inserted unchanged (callers pass JSON text).
    std::string buildResponseScript(const std::string& text) override;

private:
    struct Entry {
        std::vector<std::string> parameterNames;
        Handler handler;
    };
    std::map<std::string, Entry> mMethods;
};

} // namespace EmbeddedBrowser::Core

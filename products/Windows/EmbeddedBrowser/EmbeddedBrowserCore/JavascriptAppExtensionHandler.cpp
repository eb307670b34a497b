/*
 * Keeps a table of callable methods by name and decides for each page request whether its handler
 * runs. A request goes through the name checks, the lookup and the parameter check, and its
 * handler then runs before handleRequest returns. Answers take a separate path: the caller wraps
 * its text with buildResponseScript.
 */
#include "EmbeddedBrowserCore/JavascriptAppExtensionHandler.h"

#include "Utilities/RootLogger.h"

namespace EmbeddedBrowser::Core {

namespace {

constexpr const char* kIgnoredMethods[] = {"initializeGetApplication", "application.performance"};
constexpr const char* kSetShareUrl = "application.setShareUrl";
constexpr const char* kShareUrlParameters[] = {"externalUrl", "title"};
constexpr const char* kOptionalParameter = "optional";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

} // namespace

void JavascriptAppExtensionHandler::registerMethod(const std::string& name, std::vector<std::string> parameterNames,
                                                   Handler handler)
{
    mMethods[name] = Entry{std::move(parameterNames), std::move(handler)};
}

void JavascriptAppExtensionHandler::handleRequest(const std::string& name, const web::json::value& arguments)
{
    if (name.empty()) {
        DOVRA_LOG_ERROR("Empty Javascript method name");
        return;
    }
    // Checked before the lookup, so these names are dropped without a log line, and a handler
    // registered under one of them would not run.
    for (const char* ignored : kIgnoredMethods) {
        if (name == ignored) {
            return;
        }
    }
    const auto found = mMethods.find(name);
    if (found == mMethods.end()) {
        DOVRA_LOG_ERROR("Can't find " + quoted(name) + " from registered methods");
        return;
    }
    const Entry& entry = found->second;
    web::json::value copy = arguments;
    // Share requests may leave out these two fields. With both registered, {"title":"A"} reaches
    // the handler with externalUrl set to "". Filling works on the copy, so the caller's arguments
    // stay unchanged.
    if (name == kSetShareUrl && copy.is_object()) {
        for (const auto& parameter : entry.parameterNames) {
            for (const char* filled : kShareUrlParameters) {
                if (parameter == filled && !copy.has_field(parameter)) {
                    copy[parameter] = web::json::value::string("");
                }
            }
        }
    }
    // With nothing to check, the arguments go through in whatever form they came, object or not.
    if (entry.parameterNames.empty()) {
        entry.handler(copy);
        return;
    }
    // The loop runs to its end, so every missing parameter is logged before the request is
    // refused.
    bool missing = false;
    for (const auto& parameter : entry.parameterNames) {
        if (parameter != kOptionalParameter && !copy.has_field(parameter)) {
            DOVRA_LOG_ERROR("Javascript didn't provide parameter " + quoted(parameter));
            missing = true;
        }
    }
    if (missing) {
        DOVRA_LOG_ERROR("Missing parameters, not going to call " + quoted(name));
        return;
    }
    // "optional" may still be absent here, so a handler that uses it has to look first.
    entry.handler(copy);
}

std::string JavascriptAppExtensionHandler::buildResponseScript(const std::string& text)
{
    return "halvo.application.jsRequestCallback(" + text + ");";
}

} // namespace EmbeddedBrowser::Core

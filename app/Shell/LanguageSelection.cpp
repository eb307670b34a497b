/*
 * Picks the interface language from a fixed set of tags, trying the command line first, then one
 * system language, then a default. The result is a member of that set whichever branch supplies
 * it.
 */
#include "LanguageSelection.h"

#include "Utilities/RootLogger.h"

#include <QDebug>

namespace LanguageSelection {

const std::set<std::string>& supportedLanguages()
{
    static const std::set<std::string> languages = {
        "ar-SA", "bg-BG", "ca-ES", "cs-CZ", "da-DK", "de-DE", "en-GB", "en-US", "es-CO", "es-ES", "fr-CA",
        "fr-FR", "he-IL", "hr-HR", "hu-HU", "id-ID", "it-IT", "ja-JP", "ko-KR", "nb-NO", "nl-NL", "pl-PL",
        "pt-BR", "ro-RO", "ru-RU", "sr-RS", "sv-SE", "tr-TR", "uk-UA", "zh-CN", "zh-TW"};
    return languages;
}

QString choose(const QString& commandLineValue, const QStringList& uiLanguages)
{
    const auto& supported = supportedLanguages();
    // The match is exact and case-sensitive, so "en-us" or an empty value falls through to the
    // system languages.
    if (supported.count(commandLineValue.toStdString()) != 0) {
        qDebug().noquote() << "Use command line language =" << commandLineValue;
        return commandLineValue;
    }
    DOVRA_LOG_DEBUG("Could not find command line language \"" + commandLineValue.toStdString() +
                    "\" from supported languages");
    // Only the first entry of that shape is tried, supported or not.
    for (const QString& language : uiLanguages) {
        // With "en", "pt-PT", "de-DE" the first is skipped for its length, "pt-PT" fits but is not
        // in the set, and the loop ends: the result is "en-US" and "de-DE" is never looked at.
        if (language.size() == 5 && language.at(2) == QLatin1Char('-')) {
            DOVRA_LOG_DEBUG("Use system language = " + language.toStdString());
            if (supported.count(language.toStdString()) != 0) {
                return language;
            }
            break;
        }
    }
    DOVRA_LOG_DEBUG("Use default language = en-US");
    return QStringLiteral("en-US");
}

bool isRightToLeft(const QString& tag)
{
    return tag == QLatin1String("ar-SA") || tag == QLatin1String("he-IL");
}

} // namespace LanguageSelection

#pragma once

#include <QString>
#include <QStringList>

#include <set>
#include <string>

namespace LanguageSelection {

// The 31 language tags the program has catalogues for.
const std::set<std::string>& supportedLanguages();

// The "/Language" value when supported; else the first of the system's user-interface languages
// that looks like "xx-YY", when that one is supported; else "en-US". Logs which one it took.
QString choose(const QString& commandLineValue, const QStringList& uiLanguages);

// Arabic and Hebrew lay the window out right to left.
bool isRightToLeft(const QString& tag);

} // namespace LanguageSelection

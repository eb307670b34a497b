#pragma once

#include <string>

namespace accessories_builtin {

// The text of configurations/<fileName> as compiled into the program; empty for an unknown name.
const std::string& configurationText(const std::string& fileName);

} // namespace accessories_builtin

#pragma once

namespace testing_support {

// The path the build gave this program under `name` (perivox_test_paths in cmake/Perivox.cmake): a
// program or library built beside it, or a file or folder of the source tree. The paths live in one
// generated file of the program, not in its compile lines, so the program's other files compile the
// same in every checkout and a second checkout takes them from the shared compiler cache. A name the
// build did not give this program stops it with a message naming it.
const char* testPath(const char* name);

} // namespace testing_support

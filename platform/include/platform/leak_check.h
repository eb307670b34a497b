#pragma once

// What the sanitizer tree's leak check leaves out.
//
// A library may leave blocks of its own behind, in frames that have no names (the browser engine
// does, while it runs and as it ends). A suppression could name such frames only by their library,
// and a suppression matches any frame of a block's stack: where the library calls our code (the
// engine calls our page's handlers), a block our code lost beneath it would be hidden too. Left out
// here instead are only the blocks the library's own code asked the allocator for.

namespace platform {

// In a tree built with AddressSanitizer: from now on, every block that code of the library holding
// `addressInLibrary` (any function or object of it) allocates itself, the allocator's caller lying
// in that library's code, is left out of the leak check, with what it points to. A block that any
// other code allocates is checked as before, whoever called that code. Blocks allocated before the
// call are checked too: call it before the library starts its work. Elsewhere (the release and
// race-detector trees) it does nothing. Any thread; a library given twice is kept once, and at most
// four libraries are kept.
void leaveOutLeaksAllocatedBy(const void* addressInLibrary);

} // namespace platform

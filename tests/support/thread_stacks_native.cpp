// The native build's debugger prints the stacks: the shell that std::system starts is a child of this
// process, so its parent is the process to look at. gdb's own output goes to standard error with ours.
#include <cstdlib>

#include "support/watchdog.h"

namespace quorvel::test {

bool PrintEveryThreadStack() {
  const int status = std::system(
      "gdb -batch -nx -p $PPID -ex 'info threads' -ex 'thread apply all bt' 1>&2 </dev/null"
      " || { echo 'watchdog: gdb could not attach' >&2; exit 1; }");
  return status == 0;
}

}  // namespace quorvel::test

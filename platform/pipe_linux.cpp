/*
 * Creates the pipe with pipe2, which sets the flags in the same call, so a fork in another thread
 * never sees an end without them.
 */
#include "platform/pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::platform {

bool closeOnExecPipe(int (&fds)[2], PipeEnds ends) {
    return pipe2(fds, O_CLOEXEC | (ends == PipeEnds::NonBlocking ? O_NONBLOCK : 0)) == 0;
}

}  // namespace ostrel::platform

#pragma once
// Pipes whose ends a started program does not inherit.

namespace ostrel::platform {

enum class PipeEnds { Blocking, NonBlocking };

// pipe(fds), both ends closed on exec from the start and, when asked, set not to block;
// false (errno set) when none is made.
bool closeOnExecPipe(int (&fds)[2], PipeEnds ends = PipeEnds::Blocking);

}  // namespace ostrel::platform

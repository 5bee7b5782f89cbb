#pragma once
// The main loop: repeating timers and functions posted from any thread, run on the thread
// that calls runMainLoop.

#include <functional>

namespace ostrel::platform {

// Adds a timer that first fires one period from now and then every period; returns its id.
int scheduleRepeatingTimer(double periodSeconds, std::function<void()> fire);

// Queues a function to run on the main loop; safe from any thread.
void postToMainLoop(std::function<void()> work);

// Runs timers and posted functions until stopMainLoop is called (from the loop itself).
void runMainLoop();

// Makes runMainLoop return after the current callback.
void stopMainLoop();

// Removes every timer and every queued function (for tests).
void resetMainLoop();

}  // namespace ostrel::platform

#include "platform/idle.h"

#include <cstdlib>
#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace ostrel::platform {

namespace {

// The declarations come from the X headers; the libraries themselves are loaded only when
// asked, so that a hook run without a display never pays for them.
using OpenDisplay = decltype(&XOpenDisplay);
using CloseDisplay = decltype(&XCloseDisplay);
using DefaultRootWindow = decltype(&XDefaultRootWindow);
using Free = decltype(&XFree);
using QueryExtension = decltype(&XScreenSaverQueryExtension);
using AllocInfo = decltype(&XScreenSaverAllocInfo);
using QueryInfo = decltype(&XScreenSaverQueryInfo);

template <typename Function>
Function symbol(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

}  // namespace

double idleSeconds() {
    // Without a display there is nobody to watch, and nothing is loaded.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return kAwaySeconds;

    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    void* xss = x11 ? dlopen("libXss.so.1", RTLD_LAZY | RTLD_LOCAL) : nullptr;
    double seconds = kAwaySeconds;
    if (xss) {
        auto openDisplay = symbol<OpenDisplay>(x11, "XOpenDisplay");
        auto closeDisplay = symbol<CloseDisplay>(x11, "XCloseDisplay");
        auto rootWindow = symbol<DefaultRootWindow>(x11, "XDefaultRootWindow");
        auto release = symbol<Free>(x11, "XFree");
        auto hasExtension = symbol<QueryExtension>(xss, "XScreenSaverQueryExtension");
        auto allocInfo = symbol<AllocInfo>(xss, "XScreenSaverAllocInfo");
        auto queryInfo = symbol<QueryInfo>(xss, "XScreenSaverQueryInfo");
        if (openDisplay && closeDisplay && rootWindow && release && hasExtension && allocInfo && queryInfo) {
            if (Display* connection = openDisplay(display)) {
                // Asking a server without the extension would make Xlib complain on stderr.
                int eventBase = 0, errorBase = 0;
                XScreenSaverInfo* info = hasExtension(connection, &eventBase, &errorBase) ? allocInfo() : nullptr;
                if (info) {
                    if (queryInfo(connection, rootWindow(connection), info))
                        seconds = double(info->idle) / 1000.0;
                    release(info);
                }
                closeDisplay(connection);
            }
        }
    }
    // The libraries stay loaded: X registers handlers that may still run at exit.
    return seconds;
}

}  // namespace ostrel::platform

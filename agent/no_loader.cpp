// ostrel-agent is linked statically and loads no shared object: a second C library in the
// process would not be the one it was linked with. The one call of the loader left in what
// it links is ICU's plug-in loading, which Debian's ICU is built without. The static link
// sends every dlopen here (--wrap=dlopen), a loader that refuses, so that none can load
// anything and the linker has no call to warn about.

extern "C" void* __wrap_dlopen(const char*, int) { return nullptr; }

// The cross toolchain's language support library is built for glibc, which
// tells it through this flag whether a second thread can exist. It stays 0
// (there may be threads), so that its guards of function-local statics are
// always the thread-safe ones.

extern "C" {
char __libc_single_threaded = 0;
}

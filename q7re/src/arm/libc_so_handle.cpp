// The handle of libc.so for the destructors its static objects register
// with the C library (a shared object's start files would define it; the C
// library links none).

extern "C" {
void *__dso_handle = &__dso_handle;
}

#pragma once
/* hello_c's use of its file layer. */

/* Reads the head of the program's own boot module self. */
void hello_own_file(char const *self);

/* With the module rom/hello.txt: the file layer's calls one by one, a
 * fixed mapping over the loader's image at loader_at (when not 0) among
 * them; standard output is closed afterwards. */
void hello_files(char const *self, unsigned long loader_at);

#pragma once
// The two doors through which every map and unmap enters the mapping code:
// they decide whether a flexpage names memory or capabilities, whether both
// tasks take part in that kind of mapping, and pass the request on.

#include "kern/fpage.h"

class Reap_list;
class Space;

// Maps send flexpage f of from into window w of to with control word c; a
// Map_result, Map_done also when the request does not apply. Objects whose
// last capability went meanwhile are put on reap for the caller to process.
Mword map_fpage(Space *from, q7_fpage f, Space *to, q7_fpage w, Map_control c, Reap_list *reap);

// Revokes flexpage f of space with the unmap control word ctl (the
// whole-space flexpage revokes memory and capabilities at once); the OR of
// both sides' result bytes.
Mword unmap_fpage(Space *space, q7_fpage f, Mword ctl, Reap_list *reap);

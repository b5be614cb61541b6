#pragma once
// The browser's commands: "K" shows one object, "Q" lists every object in
// the list's modes, "s" lists the tasks.

void kmon_init_kobject_browser();

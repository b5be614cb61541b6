#pragma once
// Boot-time code patches: records in .initcall_data whose condition decides
// whether their replacement bytes are copied over the target code.

void apply_boot_patches();

// The reproducibility branch: reading, checking and setting it.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The setting that ZEB_CBWR asks for (OFF when unset).
int32_t zeb_serv_cbwr_read_from_env(void) noexcept;
// The branch that AUTO stands for on this processor.
int zeb_serv_cbwr_get_auto_branch(void) noexcept;
// 0 on success; -8 once the processor class is resolved (unless the value is
// the current one); -3 or -2 for a value the processor or the table refuses.
int zeb_serv_cbwr_set(int value) noexcept;
// The name a trace line shows for a branch; branches without a name are
// written as "?" and the number in hexadecimal into `unnamed`.
const char* zeb_serv_cbwr_branch_name(int branch, char* unnamed, size_t size) noexcept;

}  // extern "C"

#include <string>
#include "src/b/b_internal.h"
#include "src/c/c.h"
// #include "src/app/main.h"

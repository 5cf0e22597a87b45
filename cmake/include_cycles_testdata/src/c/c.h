#include "src/base/base.h"
  #  include "src/d/d.h"

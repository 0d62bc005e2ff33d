#include "high/high.h"
  #  include "low_detail.h"

#pragma once
#include <cstdint>
#include "low/low_detail.h"

# Two layers, high above low, for the include check's own test.
set(QUORLITH_LAYER_FOLDERS "src/low;src/high")
set(QUORLITH_LAYER_src_low "")
set(QUORLITH_LAYER_src_high "src/low")

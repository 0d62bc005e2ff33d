// The HT block decoder (ISO/IEC 15444-15) alone, on one code-block's segments: whatever the bytes, the values
// fill exactly the code-block, a refused code-block contributes only zeros, and the portable quad decoding
// gives the result and values of the best form the processor has.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/jpeg2000/forms.h"
#include "codecs/jpeg2000/ht_block_decoder.h"
#include "ht_block_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HtBlockInput in;
  if (!TakeHtBlockInput(data, size, in)) return 0;
  jpeg2000::HtBlockState state;
  jpeg2000::HtSet set;
  set.cleanup = in.cleanup;
  set.refinement = in.refinement;
  set.refinementPasses = in.refinementPasses;
  set.bitPlane = in.bitPlane;
  std::vector<int32_t> out;
  const jpeg2000::HtBlockResult result =
      jpeg2000::DecodeHtSet(state, set, in.width, in.height, in.magnitudeBitPlanes, in.verticallyCausal, out);
  if (out.size() != size_t(in.width) * size_t(in.height)) std::abort();
  if (result != jpeg2000::HtBlockResult::ok) {
    for (int32_t v : out)
      if (v != 0) std::abort();
  }
  std::vector<int32_t> portable;
  jpeg2000::SetForms(jpeg2000::Forms::portable);
  const jpeg2000::HtBlockResult portableResult =
      jpeg2000::DecodeHtSet(state, set, in.width, in.height, in.magnitudeBitPlanes, in.verticallyCausal, portable);
  jpeg2000::SetForms(jpeg2000::Forms::best);
  if (portableResult != result || portable != out) std::abort();
  return 0;
}

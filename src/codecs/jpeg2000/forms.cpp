/*
 * Keeps a process-wide switch that can turn the AVX2 loops off, never on without processor
 * support.
 */
#include "codecs/jpeg2000/forms.h"

#include "base/processor.h"

namespace jpeg2000 {
namespace {
Forms gForms = Forms::best;
}  // namespace

void SetForms(Forms forms) { gForms = forms; }

bool UseAvx2() {
#if defined(__GNUC__) && defined(__x86_64__)
  return kProcessorHasAvx2 && gForms == Forms::best;
#else
  // The HT decoder compiles no AVX2 code here either.
  return false;
#endif
}

}  // namespace jpeg2000

#include "codecs/common/decode_status.h"

std::string_view DecodeStatusName(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::ok: return "ok";
    case DecodeStatus::unsupportedTransferSyntax: return "unsupportedTransferSyntax";
    case DecodeStatus::geometryInvalid: return "geometryInvalid";
    case DecodeStatus::overBudget: return "overBudget";
    case DecodeStatus::fragmentOutsideFile: return "fragmentOutsideFile";
    case DecodeStatus::fileReadFailed: return "fileReadFailed";
    case DecodeStatus::truncated: return "truncated";
    case DecodeStatus::geometryMismatch: return "geometryMismatch";
    case DecodeStatus::unsupportedCoding: return "unsupportedCoding";
    case DecodeStatus::damagedData: return "damagedData";
  }
  return "unknown";
}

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
    case DecodeStatus::missingSoc: return "missingSoc";
    case DecodeStatus::badSiz: return "badSiz";
    case DecodeStatus::badCod: return "badCod";
    case DecodeStatus::badQcd: return "badQcd";
    case DecodeStatus::badComponentIndex: return "badComponentIndex";
    case DecodeStatus::unsupportedMarker: return "unsupportedMarker";
    case DecodeStatus::unsupportedCodeBlockStyle: return "unsupportedCodeBlockStyle";
    case DecodeStatus::missingCod: return "missingCod";
    case DecodeStatus::missingQcd: return "missingQcd";
    case DecodeStatus::eocInMainHeader: return "eocInMainHeader";
    case DecodeStatus::badTileGrid: return "badTileGrid";
    case DecodeStatus::badTileIndex: return "badTileIndex";
    case DecodeStatus::badPacketHeader: return "badPacketHeader";
  }
  return "unknown";
}

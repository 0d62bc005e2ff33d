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
    case DecodeStatus::rleSegmentCountMismatch: return "rleSegmentCountMismatch";
    case DecodeStatus::rleTooManySegments: return "rleTooManySegments";
    case DecodeStatus::rleSegmentOffsetInvalid: return "rleSegmentOffsetInvalid";
    case DecodeStatus::missingSoi: return "missingSoi";
    case DecodeStatus::segmentPastEnd: return "segmentPastEnd";
    case DecodeStatus::segmentTooShort: return "segmentTooShort";
    case DecodeStatus::segmentLengthMismatch: return "segmentLengthMismatch";
    case DecodeStatus::endOfImageBeforeScan: return "endOfImageBeforeScan";
    case DecodeStatus::missingFrameHeader: return "missingFrameHeader";
    case DecodeStatus::precisionInvalid: return "precisionInvalid";
    case DecodeStatus::componentCountInvalid: return "componentCountInvalid";
    case DecodeStatus::scanComponentsMismatch: return "scanComponentsMismatch";
    case DecodeStatus::unsupportedProcess: return "unsupportedProcess";
    case DecodeStatus::badHuffmanTable: return "badHuffmanTable";
    case DecodeStatus::huffmanTableIdentifierInvalid: return "huffmanTableIdentifierInvalid";
    case DecodeStatus::huffmanTableMissing: return "huffmanTableMissing";
    case DecodeStatus::badPredictor: return "badPredictor";
    case DecodeStatus::huffmanCodeInvalid: return "huffmanCodeInvalid";
    case DecodeStatus::differenceCategoryInvalid: return "differenceCategoryInvalid";
    case DecodeStatus::interleaveInvalid: return "interleaveInvalid";
    case DecodeStatus::codingParametersInvalid: return "codingParametersInvalid";
    case DecodeStatus::arithmeticCodingUnsupported: return "arithmeticCodingUnsupported";
    case DecodeStatus::samplingFactorsInvalid: return "samplingFactorsInvalid";
    case DecodeStatus::quantizationTableInvalid: return "quantizationTableInvalid";
    case DecodeStatus::quantizationTableMissing: return "quantizationTableMissing";
    case DecodeStatus::spectralSelectionInvalid: return "spectralSelectionInvalid";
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

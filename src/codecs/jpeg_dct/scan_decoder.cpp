#include "codecs/jpeg_dct/scan_decoder.h"

#include <algorithm>
#include <cstring>

#include "base/decode_budget.h"
#include "codecs/jpeg_dct/idct.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jpegdct {
namespace {

// Rounds up for a not below zero and b above it, as 17 over 8 gives 3. The sum is formed in 64
// bits, so adding b - 1 cannot overflow for the sizes used here.
int32_t CeilDiv(int64_t a, int64_t b) { return int32_t((a + b - 1) / b); }

// One scan's view of a component: its plane, tables and DC prediction.
struct ScanUnit {
  ComponentPlane* plane = nullptr;
  const HuffmanTable* dc = nullptr;
  const HuffmanTable* ac = nullptr;
  uint16_t* rowSamples = nullptr;  // sequential scans: the first sample row of the current MCU row
  int32_t predictor = 0;
};

// The tables and run state one scan decodes with.
struct ScanContext {
  const ScanHeader* scan = nullptr;
  int32_t precision = 8;
  bool progressive = false;
  // Between blocks this is the number of blocks still to come whose band has already ended.
  uint32_t endOfBandRun = 0;  // G.1.2.2 EOBRUN
  bool exhausted = false;     // the interval's data ran out: its remaining MCUs are not decoded
};

// T.81 F.2.2.1: the DC difference, added to the prediction (which wraps as a 32-bit int does).
template <typename Reader>
inline DecodeStatus DecodeDc(Reader& reader, const HuffmanTable& table, int32_t& predictor) {
  reader.EnsureBits(32);
  int32_t difference = 0;
  const int32_t category = DecodeSymbolAndValue(reader, table, difference);
  if (category < 0) return DecodeStatus::huffmanCodeInvalid;
  if (category > 15) return DecodeStatus::differenceCategoryInvalid;
  predictor = int32_t(uint32_t(predictor) + uint32_t(difference));
  return DecodeStatus::ok;
}

// Where a sequential block's AC coefficient lands for each zigzag index a step can reach: 1 to 63 in
// natural order; past 63, in a damaged block, on the last coefficient (as the IJG library places
// them); from kEndOfBlockStep on, after an EOB, on a slot past the 64 the inverse DCT reads.
constexpr int32_t kSpareSlot = 64;
std::array<uint8_t, 256> MakePlacement() {
  std::array<uint8_t, 256> placement{};
  for (size_t k = 0; k < placement.size(); ++k)
    placement[k] = k < 64 ? kNaturalOrder[k] : (k < size_t(kEndOfBlockStep) ? 63 : uint8_t(kSpareSlot));
  return placement;
}
const std::array<uint8_t, 256> kPlacement = MakePlacement();

// T.81 F.2.2: one block of a sequential scan into `block` (zero beforehand, 64 coefficients and a
// spare slot). Coefficients are kept to 16 bits, as the IJG library keeps them. `dcOnly` tells
// whether the block ended at its first AC symbol, an EOB.
inline DecodeStatus DecodeSequentialCoefficients(LocalBits& reader, ScanUnit& unit, int16_t* block, bool& dcOnly) {
  if (const DecodeStatus status = DecodeDc(reader, *unit.dc, unit.predictor); status != DecodeStatus::ok) return status;
  block[0] = int16_t(unit.predictor);
  const uint64_t* pairs = unit.ac->acPairs.data();
  // k: the zigzag index of the next coefficient. Each symbol moves it by its step (ZRL by 15, EOB
  // past the block), places its value there and moves on by one.
  int32_t k = 1;
  do {
    reader.EnsureBits(kFastBits);
    const uint64_t entry = pairs[reader.Peek(kFastBits)];
    if (entry == 0) {
      reader.EnsureBits(32);
      const int32_t rs = DecodeSymbol(reader, *unit.ac);
      if (rs < 0) return DecodeStatus::huffmanCodeInvalid;
      const int32_t size = rs & 15;
      const int32_t step = size != 0 ? rs >> 4 : (rs == 0xF0 ? 15 : kEndOfBlockStep);
      const int32_t value = Extend(reader.Take(size), size);
      k += step;
      block[kPlacement[size_t(k)]] = int16_t(value);
      continue;
    }
    k += int32_t((entry >> 16) & 0xFF);
    if (k >= 63) {
      // The first symbol ends the block (EOB, or a coefficient at or past the last): the bits after
      // it are the next block's.
      reader.Skip(int32_t((entry >> 8) & 0xFF));
      block[kPlacement[size_t(k)]] = int16_t(entry >> 32);
      continue;
    }
    reader.Skip(int32_t(entry & 0xFF));
    block[kPlacement[size_t(k)]] = int16_t(entry >> 32);
    k += 1 + int32_t(int8_t(entry >> 24));
    block[kPlacement[size_t(k)]] = int16_t(entry >> 48);
  } while (++k < 64);
  dcOnly = k == 1 + kEndOfBlockStep + 1;
  return DecodeStatus::ok;
}

// The same on a copy of the row's bits, which stays in registers.
inline DecodeStatus DecodeSequentialBlock(LocalBits& bits, ScanUnit& unit, int16_t* block, bool& dcOnly) {
  LocalBits reader = bits;
  const DecodeStatus status = DecodeSequentialCoefficients(reader, unit, block, dcOnly);
  bits = reader;
  return status;
}

// G.1.2.1: the DC term's first scan and its refinements.
inline DecodeStatus DecodeDcFirst(BitReader& reader, ScanUnit& unit, int32_t al, int16_t* block) {
  if (const DecodeStatus status = DecodeDc(reader, *unit.dc, unit.predictor); status != DecodeStatus::ok) return status;
  // Only the stored coefficient is scaled; the predictor stays in unscaled units for the next
  // difference. The shift is done unsigned because the value may be negative: -3 with al = 1 is
  // stored as -6.
  block[0] = int16_t(uint32_t(unit.predictor) << al);
  return DecodeStatus::ok;
}
inline void DecodeDcRefine(BitReader& reader, int32_t al, int16_t* block) {
  // Setting the bit also works on negative values in two's complement: -8 with al = 1 becomes -6.
  // No Huffman table is involved, so DecodeScan does not ask for one.
  if (reader.TakeBit() != 0) block[0] = int16_t(block[0] | (1 << al));
}

// G.1.2.2: the first scan of an AC band, with runs of blocks that end the band early.
inline DecodeStatus DecodeAcFirst(BitReader& reader, ScanUnit& unit, ScanContext& context, int16_t* block) {
  // An earlier block's run covers this one, so it reads no bits and its band stays zero.
  if (context.endOfBandRun > 0) {
    --context.endOfBandRun;
    return DecodeStatus::ok;
  }
  const ScanHeader& scan = *context.scan;
  for (int k = scan.ss; k <= scan.se; ++k) {
    reader.EnsureBits(32);
    const int32_t rs = DecodeSymbol(reader, *unit.ac);
    if (rs < 0) return DecodeStatus::huffmanCodeInvalid;
    const int32_t run = rs >> 4;
    const int32_t size = rs & 15;
    if (size != 0) {
      k += run;
      block[kNaturalOrder[size_t(k)]] = int16_t(uint32_t(Extend(reader.Take(size), size)) << scan.al);
    } else if (run == 15) {
      k += 15;
    } else {
      // The run counts this block too, hence the minus one: run 3 with extra bits 101 gives 8 + 5
      // = 13 blocks, of which 12 are still to come.
      context.endOfBandRun = (uint32_t(1) << run) - 1;
      if (run != 0) context.endOfBandRun += uint32_t(reader.Take(run));
      break;
    }
  }
  return DecodeStatus::ok;
}

// G.1.2.3: a refinement scan of an AC band. Coefficients already nonzero take one correction bit
// each; new ones are +-2^Al, placed after the run of still-zero coefficients.
inline DecodeStatus DecodeAcRefine(BitReader& reader, ScanUnit& unit, ScanContext& context, int16_t* block) {
  const ScanHeader& scan = *context.scan;
  const int32_t plus = int32_t(1) << scan.al;
  const int32_t minus = -plus;
  int k = scan.ss;
  // Moves a coefficient away from zero by one bit of precision: with al = 1, 4 becomes 6 and -4
  // becomes -6. If that bit is already set the correction is read but not applied. The refill is
  // made here because one symbol may be followed by more correction bits than the 32 secured
  // before it.
  auto refine = [&](int16_t& coefficient) {
    reader.EnsureBits(1);
    if (reader.Take(1) != 0 && (coefficient & plus) == 0)
      coefficient = int16_t(coefficient >= 0 ? coefficient + plus : coefficient + minus);
  };
  if (context.endOfBandRun == 0) {
    for (; k <= scan.se; ++k) {
      reader.EnsureBits(32);
      const int32_t rs = DecodeSymbol(reader, *unit.ac);
      if (rs < 0) return DecodeStatus::huffmanCodeInvalid;
      int32_t run = rs >> 4;
      // Stays 0 for a run of sixteen zeros, which places no coefficient. Otherwise the sign bit
      // must be read now, since it precedes the correction bits that the loop below consumes.
      int32_t value = 0;
      if ((rs & 15) != 0) {
        // The size can only be 1; another is taken as 1, as the IJG library does.
        value = reader.Take(1) != 0 ? plus : minus;
      } else if (run != 15) {
        // Unlike in DecodeAcFirst this block is still counted, because the tail of the function
        // finishes it and then takes one off. Run 0 therefore gives 1, meaning this block alone.
        context.endOfBandRun = uint32_t(1) << run;
        if (run != 0) context.endOfBandRun += uint32_t(reader.Take(run));
        break;
      }
      // Nonzero coefficients are refined in passing and do not use up the run. With run 2 two
      // zeros are passed and the third is where the new value goes; with run 15 and no value the
      // loop stops on the sixteenth zero, which the outer increment steps over.
      do {
        int16_t& coefficient = block[kNaturalOrder[size_t(k)]];
        if (coefficient != 0) {
          refine(coefficient);
        } else {
          if (--run < 0) break;
        }
        ++k;
      } while (k <= scan.se);
      // If no zero was left in the band, k is now se + 1, at most 64, an index the table still
      // has.
      if (value != 0) block[kNaturalOrder[size_t(k)]] = int16_t(value);
    }
  }
  // An ended band gets no new coefficients, but its nonzero ones still have correction bits in the
  // stream. Skipping them would put the reader out of step for the blocks that follow.
  if (context.endOfBandRun > 0) {
    for (; k <= scan.se; ++k) {
      int16_t& coefficient = block[kNaturalOrder[size_t(k)]];
      if (coefficient != 0) refine(coefficient);
    }
    --context.endOfBandRun;
  }
  return DecodeStatus::ok;
}

// The 64 coefficients zeroed by plain stores, written out so that the compiler does not turn them
// into a string instruction or a call, either of which costs more at this size.
inline void ZeroBlock(int16_t* block) {
#if defined(__SSE2__)
  __m128i* at = reinterpret_cast<__m128i*>(block);
  __m128i zero = _mm_setzero_si128();
  __asm__("" : "+x"(zero));  // a value the compiler cannot see is zero
  _mm_store_si128(at + 0, zero);
  _mm_store_si128(at + 1, zero);
  _mm_store_si128(at + 2, zero);
  _mm_store_si128(at + 3, zero);
  _mm_store_si128(at + 4, zero);
  _mm_store_si128(at + 5, zero);
  _mm_store_si128(at + 6, zero);
  _mm_store_si128(at + 7, zero);
#else
  std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

// Block bx of block row `rowInMcu` of the unit's plane in the current MCU row, of a sequential
// scan: decoded, unless the interval's data ran out, and through the inverse DCT into the plane.
// Inlined into the MCU loop (measured a little faster on 8-bit grey frames).
[[gnu::always_inline]] inline DecodeStatus DecodeSequentialUnit(LocalBits& bits, ScanUnit& unit,
                                                                const ScanContext& context, int32_t bx,
                                                                int32_t rowInMcu) {
  ComponentPlane& plane = *unit.plane;
  alignas(16) int16_t block[72];
  ZeroBlock(block);
  bool dcOnly = true;
  if (!context.exhausted) {
    if (const DecodeStatus status = DecodeSequentialBlock(bits, unit, block, dcOnly); status != DecodeStatus::ok)
      return status;
  }
  // The rows of one MCU row lie together in the plane, a streamed one's ring included.
  uint16_t* samples = unit.rowSamples + size_t(rowInMcu) * 8 * plane.stride + size_t(bx) * 8;
  if (dcOnly) {
    InverseDctDcOnly(block[0], plane.quantization.data(), context.precision, samples, plane.stride);
  } else {
    InverseDct(block, plane.quantization.data(), context.precision, samples, plane.stride);
  }
  return DecodeStatus::ok;
}

// Block (bx, by) of the unit's plane, of a progressive scan.
DecodeStatus DecodeProgressiveBlock(BitReader& reader, ScanUnit& unit, ScanContext& context, int32_t bx, int32_t by) {
  ComponentPlane& plane = *unit.plane;
  const ScanHeader& scan = *context.scan;
  if (context.exhausted) return DecodeStatus::ok;
  int16_t* block = plane.coefficients.data() + (size_t(by) * size_t(plane.blocksWide) + size_t(bx)) * 64;
  if (scan.ss == 0) {
    if (scan.ah == 0) return DecodeDcFirst(reader, unit, scan.al, block);
    DecodeDcRefine(reader, scan.al, block);
    return DecodeStatus::ok;
  }
  if (scan.ah == 0) return DecodeAcFirst(reader, unit, context, block);
  return DecodeAcRefine(reader, unit, context, block);
}

// The table a scan component names, or T.81 K.3's for slots 0 and 1 never defined.
const HuffmanTable* ResolveTable(const std::array<HuffmanTable, kTableSlots>& tables, int32_t slot, bool ac,
                                 HuffmanTable& fallback) {
  // The result may point into `fallback`, which must therefore live as long as the scan uses it.
  // Slots 2 and 3 have no default, and the caller reports null as a missing table.
  if (tables[size_t(slot)].defined) return &tables[size_t(slot)];
  if (slot > 1) return nullptr;
  DefaultHuffmanTable(ac, slot, fallback);
  return &fallback;
}

}  // namespace

// A lone component must be sampled 1 x 1 to stream. Its scan advances 8 lines at a time, while
// RowsReadyAfter counts 8 x vMax lines for each MCU row, and the two agree only when vMax is 1.
bool ScanStreams(const FrameHeader& header, const ScanHeader& scan) {
  if (header.kind == FrameKind::progressive || scan.componentCount != header.componentCount) return false;
  return header.componentCount > 1 || (header.components[0].h == 1 && header.components[0].v == 1);
}

DecodeStatus PrepareFrame(FrameState& frame, const FrameHeader& header, int32_t lines, bool streaming) {
  frame.header = header;
  frame.lines = lines;
  frame.hMax = 1;
  frame.vMax = 1;
  for (int32_t k = 0; k < header.componentCount; ++k) {
    frame.hMax = std::max(frame.hMax, header.components[size_t(k)].h);
    frame.vMax = std::max(frame.vMax, header.components[size_t(k)].v);
  }
  frame.mcusWide = CeilDiv(header.samplesPerLine, 8 * frame.hMax);
  frame.mcusHigh = CeilDiv(lines, 8 * frame.vMax);
  const bool progressive = header.kind == FrameKind::progressive;
  uint64_t bytes = 0;
  for (int32_t k = 0; k < header.componentCount; ++k) {
    const FrameComponent& c = header.components[size_t(k)];
    ComponentPlane& plane = frame.planes[size_t(k)];
    plane.h = c.h;
    plane.v = c.v;
    // Two widths are kept because the scan types differ. For 100 columns with luma h = 2 and
    // chroma h = 1 there are 7 MCUs across: luma needs 13 blocks to cover its samples (codedWide)
    // but has 14 with MCU padding (blocksWide), while chroma has 7 of both.
    plane.width = CeilDiv(int64_t(header.samplesPerLine) * c.h, frame.hMax);
    plane.height = CeilDiv(int64_t(lines) * c.v, frame.vMax);
    plane.codedWide = CeilDiv(plane.width, 8);
    plane.codedHigh = CeilDiv(plane.height, 8);
    plane.blocksWide = frame.mcusWide * c.h;
    plane.blocksHigh = frame.mcusHigh * c.v;
    plane.stride = size_t(plane.blocksWide) * 8;
    // After an MCU row is decoded, output resumes in the last rows of the one before it, whose
    // upsampling neighbours lie in those same two MCU rows. Three MCU rows thus keep all the
    // samples still needed; v = 2 gives 48 rows.
    plane.ringRows = streaming ? 3 * 8 * c.v : 0;
    // Two bytes for each sample, and as many again for the stored coefficients of a progressive
    // frame. Whole planes are counted even when streaming, and the total is checked before
    // anything is allocated.
    bytes += uint64_t(plane.blocksWide) * uint64_t(plane.blocksHigh) * 64 * 2 * (progressive ? 2 : 1);
  }
  if (bytes > 2 * kDecodeBudget) return DecodeStatus::overBudget;
  for (int32_t k = 0; k < header.componentCount; ++k) {
    ComponentPlane& plane = frame.planes[size_t(k)];
    const size_t blocks = size_t(plane.blocksWide) * size_t(plane.blocksHigh);
    plane.samples.assign(plane.ringRows != 0 ? size_t(plane.ringRows) * plane.stride : blocks * 64, 0);
    // Zero here means not yet coded, which is how refinement scans tell new coefficients from
    // known ones.
    if (progressive) plane.coefficients.assign(blocks * 64, 0);
  }
  return DecodeStatus::ok;
}

DecodeStatus DecodeScan(FrameState& frame, const ScanHeader& scan, BitReader& reader, McuRowDone rowDone,
                        void* rowContext) {
  const FrameHeader& header = frame.header;
  ScanContext context;
  context.scan = &scan;
  context.precision = header.precision;
  context.progressive = header.kind == FrameKind::progressive;
  const bool needDc = !context.progressive || (scan.ss == 0 && scan.ah == 0);
  const bool needAc = !context.progressive || scan.ss != 0;

  std::array<ScanUnit, kMaxComponents> units{};
  for (int32_t k = 0; k < scan.componentCount; ++k) {
    const ScanComponent& sc = scan.components[size_t(k)];
    ComponentPlane& plane = frame.planes[size_t(sc.index)];
    if (!plane.quantizationLatched) {
      const QuantizationTable& table = frame.quantization[size_t(header.components[size_t(sc.index)].tq)];
      if (!table.defined) return DecodeStatus::quantizationTableMissing;
      // B.2.4.1: 16-bit entries only with 12-bit samples; a zero step divides by nothing.
      if (table.wide && header.kind == FrameKind::baseline) return DecodeStatus::quantizationTableInvalid;
      for (uint16_t step : table.values)
        if (step == 0) return DecodeStatus::quantizationTableInvalid;
      plane.quantization = table.values;
      plane.quantizationLatched = true;
    }
    ScanUnit& unit = units[size_t(k)];
    unit.plane = &plane;
    if (needDc && !(unit.dc = ResolveTable(frame.dcTables, sc.dcTable, false, frame.dcFallback[size_t(k)])))
      return DecodeStatus::huffmanTableMissing;
    if (needAc && !(unit.ac = ResolveTable(frame.acTables, sc.acTable, true, frame.acFallback[size_t(k)])))
      return DecodeStatus::huffmanTableMissing;
  }

  const bool single = scan.componentCount == 1;
  const int32_t mcusWide = single ? units[0].plane->codedWide : frame.mcusWide;
  const int32_t mcusHigh = single ? units[0].plane->codedHigh : frame.mcusHigh;
  // A.2.3: the blocks of an interleaved MCU, component by component, each one's rows top to bottom
  // (one loop of a fixed count, which branch predictors follow better than three nested ones).
  struct McuBlock {
    int32_t unit, x, y;
  };
  std::array<McuBlock, kMaxBlocksInMcu> mcuBlocks{};
  int32_t mcuBlockCount = 0;
  if (!single) {
    for (int32_t k = 0; k < scan.componentCount; ++k)
      for (int32_t by = 0; by < units[size_t(k)].plane->v; ++by)
        for (int32_t bx = 0; bx < units[size_t(k)].plane->h; ++bx) {
          // The scan header was checked for this already; the list's bound is kept here as well.
          if (mcuBlockCount == kMaxBlocksInMcu) return DecodeStatus::samplingFactorsInvalid;
          mcuBlocks[size_t(mcuBlockCount++)] = {k, bx, by};
        }
  }
  uint32_t untilRestart = frame.restartInterval;
  int expectedRestart = 0;
  // Once a scan's data ran out within an interval, the IJG library leaves that interval's remaining
  // MCUs alone: their coefficients stay zero (or, in a progressive scan, as they were).
  context.exhausted = false;
  for (int32_t my = 0; my < mcusHigh; ++my) {
    if (!context.progressive) {
      for (int32_t k = 0; k < scan.componentCount; ++k) {
        ComponentPlane& plane = *units[size_t(k)].plane;
        units[size_t(k)].rowSamples = PlaneRow(plane, (single ? my : my * plane.v) * 8);
      }
    }
    // A sequential scan's bits stay in locals through the row, handed back at a restart marker,
    // at an error and at the row's end; a progressive scan reads from the reader itself.
    LocalBits bits(reader);
    const auto handBack = [&] {
      if (!context.progressive) bits.Commit();
    };
    for (int32_t mx = 0; mx < mcusWide; ++mx) {
      if (frame.restartInterval != 0) {
        if (untilRestart == 0) {
          // E.2.4: each interval starts afresh.
          handBack();
          reader.Restart(expectedRestart);
          bits.Reload();
          expectedRestart = (expectedRestart + 1) & 7;
          for (ScanUnit& unit : units) unit.predictor = 0;
          context.endOfBandRun = 0;
          context.exhausted = false;
          untilRestart = frame.restartInterval;
        }
        --untilRestart;
      }
      DecodeStatus status = DecodeStatus::ok;
      if (!context.progressive) {
        if (single) {
          status = DecodeSequentialUnit(bits, units[0], context, mx, 0);
        } else {
          for (int32_t b = 0; b < mcuBlockCount && status == DecodeStatus::ok; ++b) {
            const McuBlock& block = mcuBlocks[size_t(b)];
            ScanUnit& unit = units[size_t(block.unit)];
            status = DecodeSequentialUnit(bits, unit, context, mx * unit.plane->h + block.x, block.y);
          }
        }
        if (bits.Exhausted()) context.exhausted = true;
      } else {
        if (single) {
          status = DecodeProgressiveBlock(reader, units[0], context, mx, my);
        } else {
          for (int32_t b = 0; b < mcuBlockCount && status == DecodeStatus::ok; ++b) {
            const McuBlock& block = mcuBlocks[size_t(b)];
            ScanUnit& unit = units[size_t(block.unit)];
            status = DecodeProgressiveBlock(reader, unit, context, mx * unit.plane->h + block.x,
                                            my * unit.plane->v + block.y);
          }
        }
        if (reader.Exhausted()) context.exhausted = true;
      }
      if (status != DecodeStatus::ok) {
        handBack();
        return status;
      }
    }
    handBack();
    if (rowDone) rowDone(rowContext, my);
  }
  return DecodeStatus::ok;
}

// Meant to run after the last scan, since a refinement decoded later would not reach the samples.
// It covers padding blocks too and leaves the coefficients unchanged.
void FinishProgressiveFrame(FrameState& frame) {
  for (int32_t k = 0; k < frame.header.componentCount; ++k) {
    ComponentPlane& plane = frame.planes[size_t(k)];
    // A component no scan reached has no latched table: its zero coefficients give mid-gray.
    for (int32_t by = 0; by < plane.blocksHigh; ++by) {
      for (int32_t bx = 0; bx < plane.blocksWide; ++bx) {
        const int16_t* block = plane.coefficients.data() + (size_t(by) * size_t(plane.blocksWide) + size_t(bx)) * 64;
        InverseDct(block, plane.quantization.data(), frame.header.precision, PlaneRow(plane, by * 8) + size_t(bx) * 8,
                   plane.stride);
      }
    }
  }
}

}  // namespace jpegdct

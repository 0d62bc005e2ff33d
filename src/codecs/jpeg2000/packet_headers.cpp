// ISO/IEC 15444-1 B.9 and B.10: packets and their headers (tier-2 decoding).
#include "codecs/jpeg2000/packet_headers.h"

#include <algorithm>
#include <array>

#include "codecs/jpeg2000/progression.h"

namespace jpeg2000 {
namespace {

constexpr int32_t kMaxZeroPlaneThreshold = 64;
constexpr int32_t kMaxLblock = 40;
constexpr int32_t kMaxPassesPerSegment = 109;

// What one packet header gives one code-block: passes added to one of its segments.
struct SegmentContribution {
  int32_t segment;
  int32_t passes;
};

// The one per-thread scratch of the decoder: emptied before each code-block of each packet header, so reading
// packet headers stops allocating once it has grown.
thread_local std::vector<SegmentContribution> tScratch;

// Packet header bits, B.10.1: after an FF byte only seven bits of the next byte are used.
struct HeaderBits {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  uint32_t byte = 0;
  int32_t bits = 0;
  bool failed = false;

  uint32_t Bit() {
    if (bits == 0) {
      if (pos >= size) {
        failed = true;
        return 0;
      }
      bool stuffed = byte == 0xFF;
      byte = data[pos++];
      bits = stuffed ? 7 : 8;
    }
    --bits;
    return (byte >> bits) & 1;
  }
  uint64_t Bits(int32_t n) {
    uint64_t v = 0;
    for (int32_t i = 0; i < n && !failed; ++i) v = (v << 1) | Bit();
    return v;
  }
};

void NodeStack(const TagTree& tree, int32_t leaf, std::array<int32_t, 64>& stack, int32_t& depth) {
  depth = 0;
  for (int32_t n = leaf; n >= 0 && depth < 64; n = tree.nodes[size_t(n)].parent) stack[size_t(depth++)] = n;
}

// B.10.2: true when the leaf's value is below `threshold`.
bool TagTreeDecode(TagTree& tree, int32_t leaf, int32_t threshold, HeaderBits& bits) {
  std::array<int32_t, 64> stack;
  int32_t depth = 0;
  NodeStack(tree, leaf, stack, depth);
  int32_t low = 0;
  for (int32_t i = depth - 1; i >= 0; --i) {
    TagTree::Node& node = tree.nodes[size_t(stack[size_t(i)])];
    if (low > node.low) {
      node.low = low;
    } else {
      low = node.low;
    }
    while (low < threshold && low < node.value) {
      if (bits.Bit()) {
        node.value = low;
      } else {
        ++low;
      }
      if (bits.failed) return false;
    }
    node.low = low;
  }
  return tree.nodes[size_t(leaf)].value < threshold;
}

// Table B.4.
int32_t ReadPassCount(HeaderBits& bits) {
  if (!bits.Bit()) return 1;
  if (!bits.Bit()) return 2;
  uint32_t two = uint32_t(bits.Bits(2));
  if (two < 3) return 3 + int32_t(two);
  uint32_t five = uint32_t(bits.Bits(5));
  if (five < 31) return 6 + int32_t(five);
  return 37 + int32_t(bits.Bits(7));
}

int32_t FloorLog2(uint32_t v) {
  int32_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

int32_t SegmentMaxPasses(uint8_t style, const std::vector<CodewordSegment>& segments) {
  if (style & kTermAll) return 1;
  if (style & kBypass) {
    if (segments.empty()) return 10;
    return segments.back().maxPasses == 2 ? 1 : 2;
  }
  return kMaxPassesPerSegment;
}

struct BodyEntry {
  CodeBlock* block;
  uint64_t length;
};

// ISO/IEC 15444-15 B.4: codeword segments of an HT code-block. The first segment holds the placeholder passes
// and the first real cleanup pass; after it, the significance propagation and magnitude refinement passes of
// a set form one segment and every further cleanup pass one of its own. Before the real cleanup pass has
// come, a contribution's passes up to its last cleanup position get one length; a zero length says they are
// all placeholders, and its field then spans the whole contribution's passes.
DecodeStatus ReadHtLengths(CodeBlock& cb, int32_t passes, HeaderBits& bits, uint64_t& total) {
  int32_t pass = 0;
  for (const CodewordSegment& s : cb.segments) pass += s.passes;
  if (cb.segments.empty()) cb.segments.push_back({});
  if (cb.segments[0].length == 0) {
    CodewordSegment& first = cb.segments[0];
    const int32_t last = pass + passes - 1;
    const int32_t cleanup = last - last % 3;
    const int32_t count = cleanup - pass + 1;
    if (count <= 0) {
      if (bits.Bits(cb.lblock + FloorLog2(uint32_t(passes))) != 0) return DecodeStatus::badPacketHeader;
      first.passes += passes;
      return bits.failed ? DecodeStatus::truncated : DecodeStatus::ok;
    }
    const uint64_t length = bits.Bits(cb.lblock + FloorLog2(uint32_t(count)));
    if (length == 0) {
      const int32_t rest = FloorLog2(uint32_t(passes)) - FloorLog2(uint32_t(count));
      if (rest > 0 && bits.Bits(rest) != 0) return DecodeStatus::badPacketHeader;
      first.passes += passes;
      return bits.failed ? DecodeStatus::truncated : DecodeStatus::ok;
    }
    first.passes += count;
    first.length = length;
    total += length;
    pass += count;
    passes -= count;
  }
  while (passes > 0 && !bits.failed) {
    int32_t take = 1;
    if (pass % 3 == 2) {
      // The magnitude refinement pass joins the significance propagation pass that came in an earlier packet.
    } else {
      if (pass % 3 == 1) take = std::min(passes, 2);
      cb.segments.push_back({});
    }
    CodewordSegment& s = cb.segments.back();
    const uint64_t length = bits.Bits(cb.lblock + FloorLog2(uint32_t(take)));
    s.passes += take;
    s.length += length;
    total += length;
    pass += take;
    passes -= take;
  }
  return bits.failed ? DecodeStatus::truncated : DecodeStatus::ok;
}

// B.10: one packet header; the contributing code-blocks and their body lengths go to `bodies`.
// Header bits running out before the header ends make the packet `truncated`.
DecodeStatus ReadPacketHeader(Precinct& precinct, int32_t bandCount, const Resolution& res, int32_t layer,
                              uint8_t blockStyle, HeaderBits& bits, std::vector<BodyEntry>& bodies) {
  if (!bits.Bit()) return bits.failed ? DecodeStatus::truncated : DecodeStatus::ok;  // empty packet
  for (int32_t b = 0; b < bandCount; ++b) {
    PrecinctBand& pb = precinct.bands[size_t(b)];
    for (size_t i = 0; i < pb.blocks.size(); ++i) {
      CodeBlock& cb = pb.blocks[i];
      bool firstInclusion = !cb.included;
      bool included = firstInclusion ? TagTreeDecode(pb.inclusion, int32_t(i), layer + 1, bits) : bits.Bit() != 0;
      if (bits.failed) return DecodeStatus::truncated;
      if (!included) continue;
      if (firstInclusion) {
        if (!TagTreeDecode(pb.zeroPlanes, int32_t(i), kMaxZeroPlaneThreshold, bits))
          return bits.failed ? DecodeStatus::truncated : DecodeStatus::badPacketHeader;
        cb.included = true;
        cb.numBps = res.bands[size_t(b)].mb - pb.zeroPlanes.nodes[i].value;
        cb.lblock = 3;
      }
      int32_t passes = ReadPassCount(bits);
      while (bits.Bit()) {
        if (++cb.lblock > kMaxLblock) return DecodeStatus::badPacketHeader;
      }
      if (bits.failed) return DecodeStatus::truncated;
      if (blockStyle & kHighThroughput) {
        uint64_t total = 0;
        if (DecodeStatus status = ReadHtLengths(cb, passes, bits, total); status != DecodeStatus::ok) return status;
        bodies.push_back({&cb, total});
        continue;
      }
      // B.10.7: the new passes fill the current segment and open new ones as its mode switches require.
      tScratch.clear();
      while (passes > 0) {
        if (cb.segments.empty() || cb.segments.back().passes >= cb.segments.back().maxPasses) {
          CodewordSegment s;
          s.maxPasses = SegmentMaxPasses(blockStyle, cb.segments);
          cb.segments.push_back(s);
        }
        CodewordSegment& s = cb.segments.back();
        int32_t take = std::min(passes, s.maxPasses - s.passes);
        s.passes += take;
        passes -= take;
        tScratch.push_back({int32_t(cb.segments.size() - 1), take});
      }
      uint64_t total = 0;
      for (const SegmentContribution& sc : tScratch) {
        uint64_t length = bits.Bits(cb.lblock + FloorLog2(uint32_t(sc.passes)));
        cb.segments[size_t(sc.segment)].length += length;
        total += length;
      }
      if (bits.failed) return DecodeStatus::truncated;
      bodies.push_back({&cb, total});
    }
  }
  return bits.failed ? DecodeStatus::truncated : DecodeStatus::ok;
}

}  // namespace

DecodeStatus ReadPackets(const Tile& tile, std::vector<TileComponent>& tcs) {
  std::vector<PacketEntry> list;
  BuildPacketList(tile, tcs, list);
  const uint8_t* data = tile.data.data();
  size_t size = tile.data.size();
  size_t pos = 0;
  std::vector<BodyEntry> bodies;
  for (const PacketEntry& e : list) {
    if (pos >= size) break;
    if ((tile.scod & 2) && size - pos >= 2 && data[pos] == 0xFF && data[pos + 1] == 0x91) {
      pos = std::min(size, pos + 6);  // SOP; its sequence number is not examined
      if (pos >= size) break;
    }
    TileComponent& tc = tcs[size_t(e.component)];
    Resolution& res = tc.resolutions[size_t(e.resolution)];
    Precinct& precinct = PrecinctOf(res, e.resolution, e.precinct);
    HeaderBits bits{data, size, pos};
    bodies.clear();
    if (DecodeStatus status = ReadPacketHeader(precinct, res.bandCount, res, e.layer, tc.blockStyle, bits, bodies);
        status != DecodeStatus::ok)
      return status;
    pos = bits.pos;
    if (bits.byte == 0xFF && pos < size) ++pos;  // the stuffed bit after a final FF fills a byte of its own
    if ((tile.scod & 4) && size - pos >= 2 && data[pos] == 0xFF && data[pos + 1] == 0x92) pos += 2;
    for (const BodyEntry& body : bodies) {
      size_t n = size_t(std::min<uint64_t>(body.length, size - pos));
      body.block->data.insert(body.block->data.end(), data + pos, data + pos + n);
      pos += n;
    }
  }
  return DecodeStatus::ok;
}

}  // namespace jpeg2000

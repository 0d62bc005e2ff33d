#pragma once
// One frame's picture, resolved from the file once: the frame's own description (shared and
// per-frame functional groups applied), its class, the lookup tables of the modality and VOI stages
// and the palette tables with their bytes loaded, and the budget checked. The renderer works from
// the plan and the frame's samples alone; nothing of it reaches back into the file.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/byte_buffer.h"
#include "dicom/dicom_file.h"
#include "imaging/image_description.h"
#include "imaging/lookup_table.h"

// PS3.3 C.7.6.3.1.5 and C.7.9: the three tables of PALETTE COLOR, as far as the file holds them.
struct PaletteTables {
  int64_t entries = 0;  // 1 to 65536
  int64_t firstMapped = 0;
  int32_t bits = 8;  // bits per entry the descriptor declares
  // Blue, green and red data (the bitmap's order), and each one's entry width: one byte when the
  // declared data are shorter than two bytes an entry, else two.
  ByteBuffer bytes[3];
  int width[3] = {1, 1, 1};
  bool bigEndian = false;  // the byte order of 16-bit entries
};

// Why a frame has no plan.
enum class PlanStatus : uint8_t {
  ok,
  unsupportedImage,  // no picture is made of this class of image
  overBudget,        // one frame's samples or bitmap would pass the decode budget
  noPalette,         // PALETTE COLOR without its descriptor or one of its three tables
  fileReadFailed,    // a table's bytes could not be read again
};

struct FramePlan {
  ImageDescription description;
  ImageClass imageClass = ImageClass::unsupported;
  // The stages of PS3.4 N.2 for gray images: a Modality LUT replaces the rescale and a VOI LUT the
  // window when they load; null otherwise.
  std::shared_ptr<const LookupTable> modalityLut;
  std::shared_ptr<const LookupTable> voiLut;
  std::shared_ptr<const PaletteTables> palette;  // for PALETTE COLOR
};

// The tables of one description, loaded at their first use and shared by every frame that uses the
// same sequence item (frames of a multi-frame image whose per-frame groups do not replace them).
// Safe to use from several threads at once. What it keeps stays below kMaxKeptTableBytes: past that,
// a table is loaded for its frame alone (a multi-frame image may give every frame tables of its own).
class PlanTables {
 public:
  std::shared_ptr<const LookupTable> Lut(const DicomFile& file, const std::vector<DicomElement>& item,
                                         bool signedInput);
  PlanStatus Palette(const DicomFile& file, const ImageDescription& d, std::shared_ptr<const PaletteTables>& out);

 private:
  static constexpr uint64_t kMaxKeptTableBytes = uint64_t(16) << 20;
  std::mutex mutex_;
  uint64_t keptBytes_ = 0;
  std::map<std::pair<const void*, bool>, std::shared_ptr<const LookupTable>> luts_;
  std::map<const void*, std::shared_ptr<const PaletteTables>> palettes_;
};

// The plan of a description already made for one frame (DescribeFrame, or DecodedFrameDescription
// for a decoded one). `tables`, when given, keeps the tables for the next frame.
PlanStatus PlanFrame(const DicomFile& file, const ImageDescription& frame, FramePlan& plan,
                     PlanTables* tables = nullptr);

#include "imaging/frame_plan.h"

#include <algorithm>

#include "dicom/values.h"
#include "imaging/picture_budget.h"

namespace {

// PS3.3 F.7: an icon item carries its own palette tables; the top level's serve when it has none.
const DicomElement* FindPaletteElement(const DicomFile& file, const ImageDescription& d, uint16_t element) {
  if (d.source && d.source != &file.elements)
    if (const DicomElement* e = FindElement(*d.source, 0x0028, element)) return e;
  return FindElement(file, 0x0028, element);
}

PlanStatus LoadPalette(const DicomFile& file, const ImageDescription& d, PaletteTables& palette) {
  const DicomElement* descriptor = FindPaletteElement(file, d, 0x1101);
  const DicomElement* data[3] = {FindPaletteElement(file, d, 0x1203), FindPaletteElement(file, d, 0x1202),
                                 FindPaletteElement(file, d, 0x1201)};  // blue, green, red
  std::vector<double> numbers = ElementNumbers(file, descriptor);
  if (numbers.size() < 3 || !data[0] || !data[1] || !data[2]) return PlanStatus::noPalette;
  // PS3.3 C.7.6.3.1.5: the entry count is unsigned whatever the descriptor's VR; 0 means 65536. A
  // descriptor read as SS gives 32768 and above as negative numbers.
  int64_t entries = TruncateToInt32(numbers[0]);
  if (entries < 0) entries += 65536;
  if (entries <= 0) entries = 65536;
  palette.entries = entries;
  palette.firstMapped = TruncateToInt32(numbers[1]);
  palette.bits = TruncateToInt32(numbers[2]);
  palette.bigEndian = file.bigEndian;
  // Each table as far as the data holds it: entries past its end read as 0. The declared length, not
  // the bytes held, says whether an entry is one byte or two.
  for (int t = 0; t < 3; ++t) {
    palette.width[t] = uint64_t(data[t]->length) < 2 * uint64_t(entries) ? 1 : 2;
    if (data[t]->valueOffset > file.DataSize()) continue;
    DataReader reader(file);
    const uint64_t held = std::min<uint64_t>(data[t]->length, file.DataSize() - data[t]->valueOffset);
    if (!reader.Append(data[t]->valueOffset, held, palette.bytes[t]) && reader.readFailed)
      return PlanStatus::fileReadFailed;
  }
  return PlanStatus::ok;
}

}  // namespace

std::shared_ptr<const LookupTable> PlanTables::Lut(const DicomFile& file, const std::vector<DicomElement>& item,
                                                   bool signedInput) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto key = std::make_pair(static_cast<const void*>(&item), signedInput);
  if (auto found = luts_.find(key); found != luts_.end()) return found->second;
  auto table = std::make_shared<LookupTable>();
  std::shared_ptr<const LookupTable> loaded;
  if (ReadLookupTable(file, item, signedInput, *table)) loaded = std::move(table);
  const uint64_t bytes = 64 + (loaded ? 2 * uint64_t(loaded->entries.size()) : 0);
  if (keptBytes_ + bytes <= kMaxKeptTableBytes) {
    keptBytes_ += bytes;
    luts_.emplace(key, loaded);  // a table that does not load is remembered as null
  }
  return loaded;
}

PlanStatus PlanTables::Palette(const DicomFile& file, const ImageDescription& d,
                               std::shared_ptr<const PaletteTables>& out) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (auto found = palettes_.find(d.source); found != palettes_.end()) {
    out = found->second;
    return PlanStatus::ok;
  }
  auto palette = std::make_shared<PaletteTables>();
  const PlanStatus status = LoadPalette(file, d, *palette);
  if (status != PlanStatus::ok) return status;
  const uint64_t bytes = 64 + palette->bytes[0].size() + palette->bytes[1].size() + palette->bytes[2].size();
  out = std::move(palette);
  if (keptBytes_ + bytes <= kMaxKeptTableBytes) {
    keptBytes_ += bytes;
    palettes_.emplace(d.source, out);
  }
  return PlanStatus::ok;
}

PlanStatus PlanFrame(const DicomFile& file, const ImageDescription& frame, FramePlan& plan, PlanTables* tables) {
  plan = FramePlan{};
  plan.description = frame;
  const ImageDescription& d = plan.description;
  if (!PictureWithinBudget(d)) return PlanStatus::overBudget;
  plan.imageClass = ClassifyImage(d);
  if (plan.imageClass == ImageClass::unsupported) return PlanStatus::unsupportedImage;
  PlanTables own;
  PlanTables& cache = tables ? *tables : own;
  if (d.samplesPerPixel == 1 && d.photometric == "PALETTE COLOR") return cache.Palette(file, d, plan.palette);
  if (d.samplesPerPixel != 1) return PlanStatus::ok;
  // PS3.4 N.2: Modality LUT (or rescale), then the VOI stage; a usable window takes precedence over
  // the VOI LUT, whose first mapped value is signed when the modality stage's output may be.
  if (d.modalityLut) plan.modalityLut = cache.Lut(file, *d.modalityLut, d.pixelRepresentation != 0);
  const bool modalityOutputSigned =
      !plan.modalityLut && (d.pixelRepresentation != 0 || d.rescaleIntercept < 0 || d.rescaleSlope < 0);
  if (!d.hasWindow && d.voiLut) plan.voiLut = cache.Lut(file, *d.voiLut, modalityOutputSigned);
  return PlanStatus::ok;
}

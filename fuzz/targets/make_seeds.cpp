// Builds the seed corpora from DICOM fixtures: whole files for the plug-in and listing targets,
// and each first compressed frame, prefixed with its geometry, for the decoder of its syntax.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dicom/dicom_file.h"
#include "dicom/encapsulated_frames.h"
#include "imaging/image_description.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& folder, const std::string& name, const ByteBuffer& bytes) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const char* DecoderFor(const std::string& uid) {
  if (uid == "1.2.840.10008.1.2.5") return "rle";
  if (uid == "1.2.840.10008.1.2.4.57" || uid == "1.2.840.10008.1.2.4.70") return "lossless_jpeg";
  if (uid == "1.2.840.10008.1.2.4.80" || uid == "1.2.840.10008.1.2.4.81") return "jpeg_ls";
  if (uid == "1.2.840.10008.1.2.4.90" || uid == "1.2.840.10008.1.2.4.91") return "jpeg2000";
  if (uid == "1.2.840.10008.1.2.4.201" || uid == "1.2.840.10008.1.2.4.202" || uid == "1.2.840.10008.1.2.4.203")
    return "jpeg2000";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_seeds CORPUS_DIR FILE...\n");
    return 2;
  }
  fs::path corpus = argv[1];
  size_t maxWhole = 96 * 1024;
  for (int i = 2; i < argc; ++i) {
    fs::path path = argv[i];
    std::ifstream in(path, std::ios::binary);
    DicomFile file;
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    file.fileSize = file.bytes.size();
    std::string stem = path.parent_path().filename().string() + "_" + path.stem().string();
    if (file.bytes.size() <= maxWhole) {
      Write(corpus / "plugin", stem + ".dcm", file.bytes);
      Write(corpus / "load_listing", stem + ".dcm", file.bytes);
    }
    if (!LoadDicomBytes(file)) continue;
    const char* decoder = DecoderFor(file.transferSyntax);
    ImageDescription description;
    if (!decoder || !DescribeImage(file, file.elements, description)) continue;
    auto frames = SplitEncapsulatedFrames(file, *description.pixelData, description.numberOfFrames);
    if (frames.empty()) continue;
    ByteBuffer seed;
    auto put16 = [&](int v) {
      seed.push_back(uint8_t(v));
      seed.push_back(uint8_t(v >> 8));
    };
    put16(description.rows - 1);
    put16(description.columns - 1);
    seed.push_back(uint8_t(description.samplesPerPixel - 1));
    seed.push_back(uint8_t(description.bitsAllocated == 8 ? 0 : description.bitsAllocated == 16 ? 1 : 2));
    for (const FragmentSpan& span : frames[0])
      if (span.offset + span.length <= file.bytes.size())
        seed.insert(seed.end(), file.bytes.begin() + long(span.offset),
                    file.bytes.begin() + long(span.offset + span.length));
    if (seed.size() <= maxWhole) Write(corpus / decoder, stem + ".bin", seed);
  }
  return 0;
}

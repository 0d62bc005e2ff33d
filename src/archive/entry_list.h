#pragma once
// How a loaded file becomes the archive's listing: the appenders that make one entry each and the
// naming tables.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_handle.h"
#include "archive/picture_entries.h"  // AddImageEntryPair
#include "dicom/dicom_file.h"
#include "imaging/image_description.h"

// A text entry, made now: EF BB BF then the text as UTF-8; the size is exact.
void AddTextEntry(ArchiveHandle& handle, std::u16string name, std::u16string_view text);

// An element value, located only; copied out when the entry is produced.
void AddValueEntry(ArchiveHandle& handle, std::u16string name, uint64_t position, uint32_t length);

// A compressed stream. With a provenance index of 0 or more the JPEG provenance segment is
// inserted after the stream's SOI, and the listed size counts it.
void AddStreamEntry(ArchiveHandle& handle, std::u16string name, std::vector<FragmentSpan> spans,
                    int32_t provenanceIndex);

struct SyntaxExtension {
  std::u16string_view extension;
  bool video = false;
};

// The file extension of a frame's compressed stream, and whether the syntax is a video one.
SyntaxExtension TransferSyntaxExtension(std::string_view transferSyntax);

// The extension of an encapsulated document from the raw bytes of its MIME Type of Encapsulated
// Document (0042,0012).
std::u16string_view DocumentExtension(std::string_view mimeType);

// How many native frames are listed: the declared NumberOfFrames, cut to the whole frames the pixel
// data value holds. For a supported image (not ImageClass::unsupported) whose pixelData is set.
int32_t NativeFrameCount(const ImageDescription& description);

// With at most 32 estimated entries whose estimates add up to at most 256 MiB, produces them all
// now so that the host lists exact sizes; those whose producer fails leave the listing. Otherwise
// every estimate stays and the pictures are made on extraction. The pictures are shared out over
// OpenThreadCount() threads (as many helpers as the process-wide thread budget grants, which the
// frame decoders' helpers share), all joined before the call returns; the listing and the bytes are
// the same whatever the number of threads.
void PreproduceEstimatedEntries(ArchiveHandle& handle);

// The most threads that make the pictures of an opening archive, the calling one included.
constexpr int32_t kMaxOpenThreads = 8;

// Threads that make the pictures of an opening archive: the machine's cores up to 4, or the limit
// set below.
int32_t OpenThreadCount();

// 0 (the default) follows the machine; n >= 1 uses min(n, kMaxOpenThreads) threads. For the tests
// and the benchmark, which compare one thread with many; set it while no archive opens.
void SetOpenThreadLimit(int32_t limit);

// At most this many estimated entries are produced while the archive opens.
constexpr size_t kMaxPreproducedEntries = 32;
// ...and only while their estimated sizes add up to at most this. A 7 KiB JPEG 2000 frame may
// declare 16384 x 16384 samples; sixteen of them would keep the open busy for minutes.
constexpr uint64_t kMaxPreproducedBytes = uint64_t(256) << 20;

// The Windows side of the imaging component: the Windows Imaging Component through COM.
#include <initguid.h>
#include <objbase.h>
#include <ocidl.h>
#include <wincodec.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "base/decode_budget.h"
#include "platform/image_codec.h"

namespace platform {
namespace {

// Owns one COM interface pointer: released on every path out, exceptions included.
template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** operator&() { return &p; }
};

bool IsGrayTarget(const WICPixelFormatGUID& format) {
  return IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed) || IsEqualGUID(format, GUID_WICPixelFormat8bppGray) ||
         IsEqualGUID(format, GUID_WICPixelFormat16bppGray) || IsEqualGUID(format, GUID_WICPixelFormatBlackWhite);
}

// Wine's encoders refuse sources made by WICConvertBitmapSource (WINCODEC_ERR_UNSUPPORTEDOPERATION)
// while they take bitmaps made from memory. So the decoded frame's pixels are copied, mapped through
// its palette when it is indexed, into a bitmap of the target format. Never reached on Windows.
HRESULT MemoryBitmapOfTarget(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                             const WICPixelFormatGUID& sourceFormat, const WICPixelFormatGUID& target, UINT width,
                             UINT height, IWICBitmap** bitmap) {
  const bool gray = IsEqualGUID(target, GUID_WICPixelFormat8bppGray);
  const UINT targetStride = (width * (gray ? 1 : 3) + 3) & ~3u;
  const uint64_t targetBytes = uint64_t(targetStride) * height;
  if (targetBytes > 0xFFFFFFFFull) return E_OUTOFMEMORY;
  std::vector<BYTE> pixels(size_t(targetBytes), 0);

  if (IsEqualGUID(sourceFormat, GUID_WICPixelFormat8bppIndexed)) {
    Com<IWICPalette> palette;
    HRESULT hr = factory->CreatePalette(&palette);
    if (SUCCEEDED(hr)) hr = frame->CopyPalette(palette.p);
    WICColor colours[256] = {};
    UINT count = 0;
    if (SUCCEEDED(hr)) hr = palette->GetColors(256, colours, &count);
    if (FAILED(hr)) return hr;
    const UINT sourceStride = (width + 3) & ~3u;
    std::vector<BYTE> indices(size_t(uint64_t(sourceStride) * height), 0);
    hr = frame->CopyPixels(nullptr, sourceStride, UINT(indices.size()), indices.data());
    if (FAILED(hr)) return hr;
    for (UINT y = 0; y < height; ++y) {
      const BYTE* in = indices.data() + size_t(y) * sourceStride;
      BYTE* out = pixels.data() + size_t(y) * targetStride;
      for (UINT x = 0; x < width; ++x) {
        const WICColor c = in[x] < count ? colours[in[x]] : 0;
        const BYTE red = BYTE(c >> 16), green = BYTE(c >> 8), blue = BYTE(c);
        if (gray) {
          out[x] = (red == green && green == blue) ? red : BYTE((299 * red + 587 * green + 114 * blue + 500) / 1000);
        } else {
          out[3 * x] = blue;
          out[3 * x + 1] = green;
          out[3 * x + 2] = red;
        }
      }
    }
  } else {
    // Any other source: let the converter produce the pixels and copy them out of it.
    Com<IWICBitmapSource> converted;
    HRESULT hr = WICConvertBitmapSource(target, frame, &converted);
    if (SUCCEEDED(hr)) hr = converted->CopyPixels(nullptr, targetStride, UINT(pixels.size()), pixels.data());
    if (FAILED(hr)) return hr;
  }
  return factory->CreateBitmapFromMemory(width, height, target, targetStride, UINT(pixels.size()), pixels.data(),
                                         bitmap);
}

// Encodes `source` (of pixel format `target`) as one PNG or JPEG frame into `out`. When the encoder
// refuses the source, `fallback` may offer the same pixels as a bitmap in memory.
template <typename Fallback>
bool EncodeSource(IWICImagingFactory* factory, IWICBitmapSource* source, const WICPixelFormatGUID& target, UINT width,
                  UINT height, bool jpeg, Fallback fallback, ByteBuffer& out) {
  Com<IWICBitmapEncoder> encoder;
  Com<IStream> output;
  Com<IWICBitmapFrameEncode> frameEncode;
  Com<IPropertyBag2> options;
  Com<IWICBitmap> copy;
  bool ok = false;
  HRESULT hr = factory->CreateEncoder(jpeg ? GUID_ContainerFormatJpeg : GUID_ContainerFormatPng, nullptr, &encoder);
  if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, &output);
  if (SUCCEEDED(hr)) hr = encoder->Initialize(output.p, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frameEncode, &options);
  if (SUCCEEDED(hr) && jpeg && options.p) {
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = 0.95f;
    options->Write(1, &option, &value);  // the quality is a wish; its result does not matter
  }
  if (SUCCEEDED(hr)) hr = frameEncode->Initialize(options.p);
  if (SUCCEEDED(hr)) hr = frameEncode->SetSize(width, height);
  WICPixelFormatGUID format = target;
  if (SUCCEEDED(hr)) hr = frameEncode->SetPixelFormat(&format);
  if (SUCCEEDED(hr)) {
    hr = frameEncode->WriteSource(source, nullptr);
    if (FAILED(hr)) {
      hr = fallback(&copy);
      if (SUCCEEDED(hr)) hr = frameEncode->WriteSource(copy.p, nullptr);
    }
  }
  if (SUCCEEDED(hr)) hr = frameEncode->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  STATSTG stat{};
  if (SUCCEEDED(hr)) hr = output->Stat(&stat, STATFLAG_NONAME);
  if (SUCCEEDED(hr) && stat.cbSize.QuadPart > 0xFFFFFFFFull) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) {
    LARGE_INTEGER start{};
    hr = output->Seek(start, STREAM_SEEK_SET, nullptr);
  }
  if (SUCCEEDED(hr)) {
    const ULONG length = ULONG(stat.cbSize.QuadPart);
    out.resize(length);
    ULONG read = 0;
    hr = output->Read(out.data(), length, &read);
    ok = SUCCEEDED(hr) && read == length;
  }
  return ok;
}

bool Encode(const uint8_t* data, size_t size, bool jpeg, ByteBuffer& out) {
  Com<IWICImagingFactory> factory;
  Com<IWICStream> input;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICBitmapSource> converted;

  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.p));
  if (SUCCEEDED(hr)) hr = factory->CreateStream(&input);
  if (SUCCEEDED(hr)) hr = input->InitializeFromMemory(const_cast<BYTE*>(data), DWORD(size));
  if (SUCCEEDED(hr)) hr = factory->CreateDecoderFromStream(input.p, nullptr, WICDecodeMetadataCacheOnLoad, &decoder);
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  WICPixelFormatGUID sourceFormat{};
  if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&sourceFormat);
  WICPixelFormatGUID target = GUID_WICPixelFormat24bppBGR;
  IWICBitmapSource* source = nullptr;
  if (SUCCEEDED(hr)) {
    if (IsGrayTarget(sourceFormat)) target = GUID_WICPixelFormat8bppGray;
    // The frame's pixels are not decoded yet: a picture over the budget is refused from its size, as
    // the POSIX codec refuses its raster.
    UINT frameWidth = 0, frameHeight = 0;
    hr = frame->GetSize(&frameWidth, &frameHeight);
    const int channels = IsEqualGUID(target, GUID_WICPixelFormat8bppGray) ? 1 : 3;
    if (SUCCEEDED(hr) && !WithinDecodeBudget(PictureBytes(frameHeight, frameWidth, channels, 1))) return false;
  }
  if (SUCCEEDED(hr)) {
    if (IsEqualGUID(sourceFormat, target)) {
      source = frame.p;
    } else {
      hr = WICConvertBitmapSource(target, frame.p, &converted);
      source = converted.p;
    }
  }
  UINT width = 0, height = 0;
  if (SUCCEEDED(hr)) hr = source->GetSize(&width, &height);
  if (FAILED(hr)) return false;
  // Wine's encoders refuse a converted source: the fallback copies the pixels into memory.
  auto fallback = [&](IWICBitmap** bitmap) -> HRESULT {
    if (!converted.p) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    return MemoryBitmapOfTarget(factory.p, frame.p, sourceFormat, target, width, height, bitmap);
  };
  return EncodeSource(factory.p, source, target, width, height, jpeg, fallback, out);
}

// The rows laid top-down in a buffer of their own, blue first.
HRESULT TopDownCopy(IWICImagingFactory* factory, const PixelRows& p, const WICPixelFormatGUID& target,
                    std::vector<BYTE>& pixels, IWICBitmap** bitmap) {
  const size_t rowBytes = size_t(p.width) * size_t(p.channels);
  const size_t stride = (rowBytes + 3) & ~size_t(3);
  pixels.resize(stride * p.height);
  for (UINT y = 0; y < p.height; ++y) {
    BYTE* row = pixels.data() + size_t(y) * stride;
    const uint8_t* in = p.Row(y);
    if (p.channels == 3 && !p.bgr) {
      for (size_t x = 0; x < rowBytes; x += 3) {
        row[x] = in[x + 2];
        row[x + 1] = in[x + 1];
        row[x + 2] = in[x];
      }
    } else {
      std::memcpy(row, in, rowBytes);
    }
  }
  return factory->CreateBitmapFromMemory(p.width, p.height, target, UINT(stride), UINT(pixels.size()), pixels.data(),
                                         bitmap);
}

// Pixels in memory: a bitmap made from them as they lie, shown upside down through a flip when the
// rows are held bottom-up; no decoder and no conversion.
bool EncodeRows(const PixelRows& p, bool jpeg, ByteBuffer& out) {
  Com<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.p));
  if (FAILED(hr)) return false;
  const WICPixelFormatGUID target = p.channels == 1 ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
  const uint64_t rowBytes = uint64_t(p.width) * uint64_t(p.channels);
  const uint64_t stride = uint64_t(p.stride < 0 ? -int64_t(p.stride) : int64_t(p.stride));
  if (stride < rowBytes || stride * p.height > 0xFFFFFFFFull) return false;
  std::vector<BYTE> copyPixels;
  auto copy = [&](IWICBitmap** bitmap) { return TopDownCopy(factory.p, p, target, copyPixels, bitmap); };
  Com<IWICBitmap> bitmap;
  Com<IWICBitmapFlipRotator> flip;
  IWICBitmapSource* source = nullptr;
  if (p.channels == 3 && !p.bgr) {
    hr = copy(&bitmap);
    source = bitmap.p;
  } else {
    const BYTE* lowest = p.stride < 0 ? p.Row(p.height - 1) : p.top;
    hr = factory->CreateBitmapFromMemory(p.width, p.height, target, UINT(stride), UINT(stride * p.height),
                                         const_cast<BYTE*>(lowest), &bitmap);
    source = bitmap.p;
    if (SUCCEEDED(hr) && p.stride < 0) {
      hr = factory->CreateBitmapFlipRotator(&flip);
      if (SUCCEEDED(hr)) hr = flip->Initialize(bitmap.p, WICBitmapTransformFlipVertical);
      source = flip.p;
    }
  }
  if (FAILED(hr)) return false;
  // An encoder that refuses the flipped source takes the rows copied top-down.
  auto fallback = [&](IWICBitmap** made) -> HRESULT {
    if (!flip.p) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    return copy(made);
  };
  return EncodeSource(factory.p, source, target, p.width, p.height, jpeg, fallback, out);
}

// A thread already in a single-threaded apartment keeps it; the encoding works there as well.
template <typename Work>
bool InApartment(Work work) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool ok = false;
  try {
    ok = work();
  } catch (...) {
    if (SUCCEEDED(init)) CoUninitialize();
    throw;
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return ok;
}

}  // namespace

bool EncodePixels(const PixelRows& pixels, ImageFormat format, ByteBuffer& out) {
  if (!pixels.top || pixels.width == 0 || pixels.height == 0 || (pixels.channels != 1 && pixels.channels != 3))
    return false;
  if (!WithinDecodeBudget(PictureBytes(pixels.height, pixels.width, pixels.channels, 1))) return false;
  return InApartment([&] { return EncodeRows(pixels, format == ImageFormat::jpeg, out); });
}

bool EncodeImageFile(const uint8_t* data, size_t size, ImageFormat format, ByteBuffer& out) {
  if (!data || size == 0) return false;
  if constexpr (sizeof(size_t) > 4) {
    if (size > 0xFFFFFFFFu) return false;  // the memory stream takes a 32-bit count
  }
  return InApartment([&] { return Encode(data, size, format == ImageFormat::jpeg, out); });
}

}  // namespace platform

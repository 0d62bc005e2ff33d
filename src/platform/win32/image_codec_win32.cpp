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

bool Encode(const uint8_t* data, size_t size, bool jpeg, ByteBuffer& out) {
  Com<IWICImagingFactory> factory;
  Com<IWICStream> input;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICBitmapSource> converted;
  Com<IWICBitmapEncoder> encoder;
  Com<IStream> output;
  Com<IWICBitmapFrameEncode> frameEncode;
  Com<IPropertyBag2> options;
  Com<IWICBitmap> fallback;
  bool ok = false;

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
  if (SUCCEEDED(hr))
    hr = factory->CreateEncoder(jpeg ? GUID_ContainerFormatJpeg : GUID_ContainerFormatPng, nullptr, &encoder);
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
    if (FAILED(hr) && converted.p) {
      hr = MemoryBitmapOfTarget(factory.p, frame.p, sourceFormat, target, width, height, &fallback);
      if (SUCCEEDED(hr)) hr = frameEncode->WriteSource(fallback.p, nullptr);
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

}  // namespace

bool EncodeImageFile(const uint8_t* data, size_t size, ImageFormat format, ByteBuffer& out) {
  if (!data || size == 0) return false;
  if constexpr (sizeof(size_t) > 4) {
    if (size > 0xFFFFFFFFu) return false;  // the memory stream takes a 32-bit count
  }
  // A thread already in a single-threaded apartment keeps it; the encoding works there as well.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool ok = false;
  try {
    ok = Encode(data, size, format == ImageFormat::jpeg, out);
  } catch (...) {
    if (SUCCEEDED(init)) CoUninitialize();
    throw;
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return ok;
}

}  // namespace platform

/*
 * Converts between PNG bytes and 32-bit RGBA pixels through WIC. Decoding and encoding share one
 * shape: check the sizes, enter COM, make a factory, then run a chain of calls in which each step
 * depends on hr still being a success. The first failure therefore skips the later steps and is
 * the one pngError reports. In both functions the ComScope is declared before the interface
 * holders, so that the interfaces are released before COM is left.
 */
#include "platform/png.h"

#include <objbase.h>
#include <wincodec.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

// Owns one reference of a COM interface.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // For calls that return an interface through a pointer. It releases nothing, so the holder must
  // still be empty, or the old reference leaks.
  T** put() { return &p_; }

 private:
  T* p_ = nullptr;
};

// COM on the calling thread for the length of one call. A thread that already runs an apartment
// of the other kind (a window's thread) keeps it: WIC's objects work in either.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    // S_FALSE, COM already running here in the same mode, also counts as success and needs its
    // CoUninitialize. RPC_E_CHANGED_MODE took no reference, so there is none to give back.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

Error pngError(HRESULT hr) {
  std::string text = win::windowsErrorText(static_cast<DWORD>(hr));
  // Imaging codes often have no system text; the number in hexadecimal is what one looks up.
  if (text.starts_with("windows error ")) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(hr));
    text = std::string("error ") + hex;
  }
  return fail("png: " + text);
}

// PNG stores its integers high byte first: 00 00 01 00 gives 256. Each byte is widened before the
// shift so that a top byte of 0x80 or more does not land in a signed int's sign bit.
uint32_t bigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A negative limit is tested first because the cast would turn it into a huge one. A side equal to
// maxSide passes.
bool tooLarge(uint64_t width, uint64_t height, int maxSide) {
  return maxSide < 0 || width > static_cast<uint64_t>(maxSide) ||
         height > static_cast<uint64_t>(maxSide);
}

// A decoder may take the whole image into memory as it opens the stream, so the size the header
// claims is checked first: a PNG begins with its signature and the IHDR chunk, width and height
// its first fields.
bool headerClaimsTooLarge(std::string_view png, int maxSide) {
  static constexpr unsigned char kStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                             0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // False here does not mean the image is acceptable: data shorter than 24 bytes or with another
  // start is left for the decoder to judge, and decodePng checks the size again afterwards.
  if (png.size() < sizeof kStart + 8 || std::memcmp(png.data(), kStart, sizeof kStart) != 0)
    return false;
  const auto* fields = reinterpret_cast<const unsigned char*>(png.data()) + sizeof kStart;
  return tooLarge(bigEndian32(fields), bigEndian32(fields + 4), maxSide);
}

Result<void> makeFactory(Com<IWICImagingFactory>& factory) {
  const HRESULT hr =
      CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return pngError(hr);
  return okStatus();
}

}  // namespace

Result<RgbaPixels> decodePng(std::string_view png, int maxSide) {
  if (headerClaimsTooLarge(png, maxSide)) return fail("png: image too large");
  // InitializeFromMemory takes a DWORD length, and the cast below would cut a longer one short.
  if (png.size() > std::numeric_limits<DWORD>::max()) return fail("png: image too large");
  const ComScope com;
  if (!com.usable()) return pngError(com.result());
  Com<IWICImagingFactory> factory;
  if (auto made = makeFactory(factory); !made) return made.takeError();

  Com<IWICStream> stream;
  HRESULT hr = factory->CreateStream(stream.put());
  // WIC only reads the bytes; the stream's interface just has no const.
  static BYTE empty = 0;
  // An empty view may hold a null pointer, so the stream gets a real address together with the
  // length 0.
  BYTE* data = png.empty() ? &empty : reinterpret_cast<BYTE*>(const_cast<char*>(png.data()));
  if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(data, static_cast<DWORD>(png.size()));
  Com<IWICBitmapDecoder> decoder;
  if (SUCCEEDED(hr)) hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.put());
  // The stream reads straight from the caller's bytes and the decoder from the stream, so both
  // must stay alive until CopyPixels is done.
  if (SUCCEEDED(hr)) hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
  Com<IWICBitmapFrameDecode> frame;
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.put());
  UINT width = 0, height = 0;
  if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
  if (FAILED(hr)) return pngError(hr);
  // This is the size the decoder found, which also covers input that the header check let through.
  if (tooLarge(width, height, maxSide)) return fail("png: image too large");
  // Both sides are at most INT_MAX by now, so the product fits 64 bits.
  const uint64_t size = uint64_t{width} * height * 4;
  if (width == 0 || height == 0) return fail("png: image has no pixels");
  // CopyPixels takes a UINT size. 32768 by 32768 pixels need 4294967296 bytes, one more than fits.
  // The bound also keeps width * 4 below from overflowing.
  if (size > std::numeric_limits<UINT>::max()) return fail("png: image too large");

  Com<IWICFormatConverter> converter;
  hr = factory->CreateFormatConverter(converter.put());
  if (SUCCEEDED(hr))
    hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                               nullptr, 0.0, WICBitmapPaletteTypeCustom);
  RgbaPixels out;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(static_cast<size_t>(size));
  if (SUCCEEDED(hr))
    hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(size), out.pixels.data());
  if (FAILED(hr)) return pngError(hr);
  return out;
}

Result<Bytes> encodePng(const RgbaPixels& image) {
  // The signs are checked before the casts, which would make a negative side huge. A 3 by 2 image
  // must come with exactly 24 bytes.
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() !=
          static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
    return fail("png: bad image size");
  }
  if (image.pixels.size() > std::numeric_limits<UINT>::max()) return fail("png: bad image size");
  const ComScope com;
  if (!com.usable()) return pngError(com.result());
  Com<IWICImagingFactory> factory;
  if (auto made = makeFactory(factory); !made) return made.takeError();

  const auto width = static_cast<UINT>(image.width);
  const auto height = static_cast<UINT>(image.height);
  // The bitmap copies the pixels, so the encoder gets them in whatever order it takes.
  Com<IWICBitmap> source;
  HRESULT hr = factory->CreateBitmapFromMemory(
      width, height, GUID_WICPixelFormat32bppRGBA, width * 4,
      static_cast<UINT>(image.pixels.size()), const_cast<BYTE*>(image.pixels.data()), source.put());
  Com<IStream> stream;
  // TRUE makes the stream free its memory block on its last release, so the bytes have to be
  // copied out while the stream is still held.
  if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  Com<IWICBitmapEncoder> encoder;
  if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put());
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.put(), options.put());
  if (SUCCEEDED(hr)) hr = frame->Initialize(options.get());
  if (SUCCEEDED(hr)) hr = frame->SetSize(width, height);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppRGBA;
  // The call may replace format with the closest one the encoder supports; WriteSource then
  // converts the bitmap to it.
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  if (SUCCEEDED(hr)) hr = frame->WriteSource(source.get(), nullptr);
  // The frame has to be committed before the encoder, whose commit finishes the file.
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  STATSTG stat{};
  // The length comes from the stream because the memory block can be larger than the PNG in it.
  // STATFLAG_NONAME avoids a name string that would have to be freed.
  if (SUCCEEDED(hr)) hr = stream->Stat(&stat, STATFLAG_NONAME);
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream.get(), &memory);
  if (FAILED(hr)) return pngError(hr);

  const auto* bytes = static_cast<const unsigned char*>(GlobalLock(memory));
  if (!bytes) return pngError(HRESULT_FROM_WIN32(GetLastError()));
  Bytes out(bytes, bytes + stat.cbSize.QuadPart);
  GlobalUnlock(memory);
  return out;
}

}  // namespace pelicove::platform

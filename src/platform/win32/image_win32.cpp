/*
 * Decodes the first frame of an in-memory image with WIC and rejects frames with a zero side or a
 * side above `max_side`. It scales the frame to size×size with Fant interpolation, converts it to
 * 32-bit RGBA and returns size*size*4 bytes. COM is entered and left within the call.
 */
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include "platform/image.hpp"

namespace velko::platform {

namespace {
// Minimal COM owner: it releases the pointer on destruction, and out() hands its address to the
// creating calls.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};
}  // namespace

std::optional<std::vector<std::uint8_t>> decode_image_square(std::span<const std::uint8_t> bytes, unsigned max_side,
                                                             unsigned size) {
  // Fails when the thread already uses another apartment model. S_FALSE, meaning already
  // initialised, still counts as success and is balanced by CoUninitialize.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> result;
  {
    // Rows are size*4 bytes, so size 64 gives a 256-byte stride and 16384 bytes in all.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4, 0);
    Com<IStream> stream;
    Com<IWICImagingFactory> factory;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICBitmapScaler> scaler;
    Com<IWICFormatConverter> converter;
    UINT w = 0, h = 0;
    stream.p = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    // The && chain stops at the first failure, leaving `result` empty.
    if (stream.p &&
        SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(factory.out()))) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) &&
        SUCCEEDED(decoder->GetFrame(0, frame.out())) && SUCCEEDED(frame->GetSize(&w, &h)) && w >= 1 && h >= 1 &&
        w <= max_side && h <= max_side && SUCCEEDED(factory->CreateBitmapScaler(scaler.out())) &&
        SUCCEEDED(scaler->Initialize(frame.p, size, size, WICBitmapInterpolationModeFant)) &&
        SUCCEEDED(factory->CreateFormatConverter(converter.out())) &&
        SUCCEEDED(converter->Initialize(scaler.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->CopyPixels(nullptr, size * 4, static_cast<UINT>(out.size()), out.data())))
      result = std::move(out);
    // The objects are released here, before COM is left.
  }
  CoUninitialize();
  return result;
}

}  // namespace velko::platform

// Image files through Leptonica, bounded: the file's size is capped while it is
// read, and each page's header is checked against the pixel cap and against
// what the file's bytes can hold before Leptonica decodes it.
#include "image_file.h"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mojird::tools {
namespace {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

void QuietLeptonica() {
  static const bool once = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)once;
}

bool ReadBounded(int fd, int64_t maxBytes, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (int64_t(out->size()) + n > maxBytes) {
      *error = "larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    out->insert(out->end(), chunk, chunk + n);
  }
}

// Bytes of the decoded raster: width * bits per pixel, rounded up per row.
int64_t RasterBytes(int64_t w, int64_t h, int64_t bps, int64_t spp) {
  return (w * bps * spp + 7) / 8 * h;
}

// Whether a file of size bytes can hold a raster of the claimed size. Deflate
// packs at most about 1032 to 1; a baseline JPEG needs a few bits per 8 x 8
// block. Formats whose coding can be denser (TIFF G4, WebP) rely on the cap.
bool Plausible(int format, int64_t w, int64_t h, int bps, int spp, size_t size) {
  const int64_t raster = RasterBytes(w, h, bps, spp);
  switch (format) {
    case IFF_PNM:
      return raster <= int64_t(size);
    case IFF_PNG:
      return raster <= 1032 * int64_t(size) + 4096;
    case IFF_JFIF_JPEG:
      return w * h <= 256 * int64_t(size) + (int64_t{1} << 16);
    case IFF_BMP:
      return raster <= int64_t(size);
    default:
      return true;
  }
}

bool IsTiff(int format) {
  return format == IFF_TIFF || format == IFF_TIFF_PACKBITS || format == IFF_TIFF_RLE ||
         format == IFF_TIFF_G3 || format == IFF_TIFF_G4 || format == IFF_TIFF_LZW ||
         format == IFF_TIFF_ZIP || format == IFF_TIFF_JPEG;
}

bool ToGreyPage(PIX* source, GreyPage* page, std::string* error) {
  PixPtr pix(pixClone(source));
  const int depth = pixGetDepth(pix.get());
  page->bilevel = depth == 1 && pixGetColormap(pix.get()) == nullptr;
  if (pixGetSpp(pix.get()) == 4) pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
  if (pix && pixGetDepth(pix.get()) != 8) pix.reset(pixConvertTo8(pix.get(), 0));
  else if (pix && pixGetColormap(pix.get()) != nullptr)
    pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_TO_GRAYSCALE));
  if (!pix || pixGetDepth(pix.get()) != 8) {
    *error = "cannot convert the image to grey";
    return false;
  }
  page->width = pixGetWidth(pix.get());
  page->height = pixGetHeight(pix.get());
  page->dpi = pixGetXRes(source);
  page->pixels.resize(size_t(page->width) * size_t(page->height));
  const l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < page->height; ++y) {
    const l_uint32* line = data + size_t(y) * wpl;
    uint8_t* out = page->pixels.data() + size_t(y) * page->width;
    for (int x = 0; x < page->width; ++x) out[x] = uint8_t(GET_DATA_BYTE(line, x));
  }
  return true;
}

bool CheckClaim(int format, int w, int h, int bps, int spp, size_t size, const ReadLimits& limits,
                std::string* error) {
  if (w < 1 || h < 1) {
    *error = "damaged image header";
    return false;
  }
  if (int64_t(w) * h > limits.maxPixels) {
    *error = "image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is larger than " +
             std::to_string(limits.maxPixels) + " pixels";
    return false;
  }
  if (!Plausible(format, w, h, bps < 1 ? 8 : bps, spp < 1 ? 1 : spp, size)) {
    *error = "header claims " + std::to_string(w) + " x " + std::to_string(h) +
             " pixels, more than the file's data can hold";
    return false;
  }
  return true;
}

}  // namespace

bool DecodeImagePages(const uint8_t* data, size_t size, const ReadLimits& limits,
                      std::vector<GreyPage>* pages, std::string* error) {
  QuietLeptonica();
  pages->clear();
  // Leptonica looks at up to 12 leading bytes to tell the format.
  uint8_t head[16] = {};
  if (size > 0) std::memcpy(head, data, size < sizeof head ? size : sizeof head);
  int format = IFF_UNKNOWN;
  if (size < 2 || findFileFormatBuffer(head, &format) != 0 || format == IFF_UNKNOWN) {
    *error = "not an image file of a supported format (PNG, TIFF, JPEG, PNM, WebP, BMP)";
    return false;
  }

  if (IsTiff(format)) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    int count = 0;
    const bool counted = f != nullptr && tiffGetCount(f, &count) == 0;
    if (f != nullptr) fclose(f);
    if (!counted || count < 1) {
      *error = "damaged TIFF file";
      return false;
    }
    if (count > limits.maxPages) {
      *error = "TIFF file of " + std::to_string(count) + " pages, more than " +
               std::to_string(limits.maxPages);
      return false;
    }
    for (int n = 0; n < count; ++n) {
      int w = 0, h = 0, bps = 0, spp = 0, res = 0, cmap = 0, pageFormat = 0;
      if (readHeaderMemTiff(data, size, n, &w, &h, &bps, &spp, &res, &cmap, &pageFormat) != 0) {
        *error = "damaged TIFF page " + std::to_string(n + 1);
        return false;
      }
      if (!CheckClaim(format, w, h, bps, spp, size, limits, error)) return false;
      PixPtr pix(pixReadMemTiff(data, size, n));
      GreyPage page;
      if (!pix) {
        *error = "damaged TIFF page " + std::to_string(n + 1);
        return false;
      }
      if (!ToGreyPage(pix.get(), &page, error)) return false;
      pages->push_back(std::move(page));
    }
    return true;
  }

  int w = 0, h = 0, bps = 0, spp = 0, cmap = 0, headerFormat = 0;
  if (pixReadHeaderMem(data, size, &headerFormat, &w, &h, &bps, &spp, &cmap) != 0) {
    *error = "damaged image header";
    return false;
  }
  if (!CheckClaim(format, w, h, bps, spp, size, limits, error)) return false;
  PixPtr pix(pixReadMem(data, size));
  if (!pix) {
    *error = "damaged or truncated image data";
    return false;
  }
  GreyPage page;
  if (!ToGreyPage(pix.get(), &page, error)) return false;
  pages->push_back(std::move(page));
  return true;
}

bool ReadImagePages(const std::string& path, const ReadLimits& limits, std::vector<GreyPage>* pages,
                    std::string* error) {
  const bool useStdin = path == "-";
  const int fd = useStdin ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : std::strerror(errno);
    if (!useStdin) close(fd);
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_size > limits.maxFileBytes) {
    *error = "larger than " + std::to_string(limits.maxFileBytes) + " bytes";
    if (!useStdin) close(fd);
    return false;
  }
  std::vector<uint8_t> bytes;
  const bool read = ReadBounded(fd, limits.maxFileBytes, &bytes, error);
  if (!useStdin) close(fd);
  if (!read) return false;
  return DecodeImagePages(bytes.data(), bytes.size(), limits, pages, error);
}

}  // namespace mojird::tools

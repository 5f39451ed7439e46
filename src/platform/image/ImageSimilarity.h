#pragma once
// The motion measure: mean luminance difference of two 24-bit pictures over
// their common top-left area, as a similarity from 0 (every pixel differs by
// the whole range) to 1 (equal luminance everywhere). Optionally writes the
// per-pixel difference into an 8-bit map.
#include "platform/image/IEBitmap.h"

#include <functional>

namespace lumora::image {

// The picture processor of a view: bound to the view's picture, which may be
// absent. The progress and finish notifications are optional.
struct TImageEnProc {
    TIEBitmap* AttachedBitmap = nullptr;
    std::function<void(int percent)> OnProgress;
    std::function<void()> OnFinishWork;
};

// Luminance weights: red 21, green 71, blue 8; Y = (21R + 71G + 8B) div 100.
inline int Luminance(int r, int g, int b) { return (21 * r + 71 * g + 8 * b) / 100; }

// 0.0 when either input is not 24-bit (map untouched) and when the common area
// is empty. A map that is neither 8-bit gray nor palette is ignored; a usable
// map is resized to the common area, keeps its format, and gets every pixel.
double ImageSimilarity(const TIEBitmap& first, const TIEBitmap& second, TIEBitmap* map);

// ImageSimilarity(the processor's picture, other, map), then the processor's
// progress (100) and finish notifications. 0.0 and nothing touched without a picture.
double AttachedImageSimilarity(TImageEnProc& proc, const TIEBitmap& other, TIEBitmap* map);
// The processor's progress (100) and finish notifications, as after a measure
// of its picture that was made elsewhere.
void NotifyWorkDone(TImageEnProc& proc);

// Which row kernel runs; the best one the processor offers is the default.
// Every kernel gives the same bits.
enum class TSimdLevel { Scalar, SSE41, AVX2 };
TSimdLevel BestSimdLevel();
double ImageSimilarityUsing(TSimdLevel level, const TIEBitmap& first, const TIEBitmap& second, TIEBitmap* map);

} // namespace lumora::image

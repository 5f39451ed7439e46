#pragma once
// Separable bicubic resampling of 32-bit pictures (Keys' kernel, a = -0.5); the
// kernel widens when shrinking so that a reduced picture does not alias.
//
// The horizontal pass runs over every source row into a 16-bit intermediate,
// the vertical pass over that. An AVX2 form, picked at run time, gives exactly
// the scalar form's pixels. A scaler keeps its tap tables and intermediate
// rows between calls, so a stream of pictures of one size allocates nothing.
#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

namespace lumora {

class TBicubicScaler {
public:
    enum class Form { Best, Scalar };

    // Scales source (any format; RGB32 is read in place) into out, reusing
    // out's memory when it has the size and no other owner. A null source or
    // an empty size gives a null picture.
    void Scale(const QImage& source, QSize size, QImage& out, Form form = Form::Best);

    // Whether this machine runs the AVX2 form.
    static bool HasSimd();

    // For each destination index: the first source index, the tap count and
    // weights in 14-bit fixed point (Stride per entry).
    struct Taps {
        int Source = 0;
        int Dest = 0;
        int Stride = 0;
        std::vector<int> First;
        std::vector<int> Count;
        std::vector<int> Weights;
    };

private:
    void ScaleScalar(const QImage& source, QImage& out);
    void ScaleSimd(const QImage& source, QImage& out);

    Taps columns_;
    Taps rows_;
    std::vector<std::int32_t> columnPairs_; // AVX2: per column, weights as 16-bit pairs in groups of four taps
    std::vector<int> columnFirst_;          // AVX2: first tap, moved back so every group stays inside the row
    int columnGroups_ = 0;
    int columnSource_ = 0, columnDest_ = 0; // the sizes the AVX2 column tables were built for
    std::vector<std::int16_t> middle_; // the horizontal pass's result: width x source height x 4 channels
};

} // namespace lumora
